#pragma once

// Typed record classes are generated from one field table per record type, so that every field is
// declared exactly once. A table is a macro taking a macro F and listing one row per field:
//
//   #define MY_NOTE_FIELDS(F) <backslash>
//       F(id, Id, uuid, {}, identity) <backslash>
//       F(text, Text, string, {QStringLiteral("?")}, plain) <backslash>
//       F(seenAt, SeenAt, optionalDate, {}, plain)
//
// with: the field name, the same name capitalised (for the setter), the FieldKind, the default written
// as a braced initialiser of the kind's C++ type, and the FieldRole. In the class body,
// PLATFORM_STORE_RECORD(MyNote, MY_NOTE_FIELDS) declares the getter `text()`, the setter `setText()`,
// `MyNote::FieldIndex::text`, `MyNote::Key::text` (for predicates and sorting) and `MyNote::entity()`;
// PLATFORM_STORE_DEFINE_ENTITY(MyNote, MY_NOTE_FIELDS) in one source file defines entity().

#include <PlatformStore/Predicate.h>
#include <PlatformStore/Record.h>
#include <PlatformStore/Schema.h>

#include <memory>

#define PLATFORM_STORE_KIND_(Kind) ::Platform::Store::FieldKind::Kind
#define PLATFORM_STORE_TYPE_(Kind) ::Platform::Store::KindType<PLATFORM_STORE_KIND_(Kind)>

#define PLATFORM_STORE_FIELD_INDEX_(name, Name, Kind, Default, Role) name,

#define PLATFORM_STORE_FIELD_ACCESSORS_(name, Name, Kind, Default, Role)                                  \
    PLATFORM_STORE_TYPE_(Kind) name() const { return get<PLATFORM_STORE_KIND_(Kind)>(FieldIndex::name); } \
    void set##Name(const PLATFORM_STORE_TYPE_(Kind) & value)                                              \
    {                                                                                                     \
        set<PLATFORM_STORE_KIND_(Kind)>(FieldIndex::name, value);                                         \
    }

#define PLATFORM_STORE_FIELD_KEY_(name, Name, Kind, Default, Role)                                        \
    static constexpr ::Platform::Store::FieldKey<PLATFORM_STORE_KIND_(Kind)> name{&entity, FieldIndex::name};

#define PLATFORM_STORE_FIELD_SPEC_(name, Name, Kind, Default, Role)                                       \
    ::Platform::Store::FieldSpec{QStringLiteral(#name), PLATFORM_STORE_KIND_(Kind),                       \
                                 ::Platform::Store::toValue<PLATFORM_STORE_KIND_(Kind)>(                  \
                                     PLATFORM_STORE_TYPE_(Kind) Default),                                 \
                                 ::Platform::Store::FieldRole::Role},

#define PLATFORM_STORE_RECORD(Class, FIELDS)                                                              \
public:                                                                                                   \
    struct FieldIndex {                                                                                   \
        enum : int { FIELDS(PLATFORM_STORE_FIELD_INDEX_) };                                               \
    };                                                                                                    \
    static const ::Platform::Store::EntitySpec& entity();                                                 \
    explicit Class(::Platform::Store::RecordOrigin origin = ::Platform::Store::RecordOrigin::blank)       \
        : ::Platform::Store::Record(entity(), origin)                                                     \
    {                                                                                                     \
    }                                                                                                     \
    FIELDS(PLATFORM_STORE_FIELD_ACCESSORS_)                                                               \
    struct Key {                                                                                          \
        FIELDS(PLATFORM_STORE_FIELD_KEY_)                                                                 \
    };

#define PLATFORM_STORE_DEFINE_ENTITY(Class, FIELDS)                                                       \
    const ::Platform::Store::EntitySpec& Class::entity()                                                  \
    {                                                                                                     \
        static const ::Platform::Store::EntitySpec spec(                                                  \
            QStringLiteral(#Class), {FIELDS(PLATFORM_STORE_FIELD_SPEC_)},                                 \
            [](const ::Platform::Store::EntitySpec&,                                                      \
               ::Platform::Store::RecordOrigin origin) -> std::shared_ptr<::Platform::Store::Record> {    \
                return std::make_shared<Class>(origin);                                                   \
            });                                                                                           \
        return spec;                                                                                      \
    }
