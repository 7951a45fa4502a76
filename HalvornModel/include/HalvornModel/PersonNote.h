#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <memory>

namespace Halvorn {

// A short note about a person the user writes with, keyed by the person's handle key.
#define HALVORN_PERSON_NOTE_FIELDS(F)                                                          \
    F(id, Id, uuid, {}, identity)                                                              \
    F(personKey, PersonKey, string, {}, plain)                                                 \
    F(name, Name, string, {}, plain)                                                           \
    F(note, Note, string, {}, plain)                                                           \
    F(noteByUser, NoteByUser, boolean, {}, plain)                                              \
    F(updatedAt, UpdatedAt, date, {}, plain)

class PersonNote final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(PersonNote, HALVORN_PERSON_NOTE_FIELDS)

public:
    // A new note, in no context yet: key and name stored as given, the note trimmed and clipped to
    // Caps::personNote.
    static std::shared_ptr<PersonNote> make(const QString& personKey, const QString& name, const QString& note,
                                            bool noteByUser, Platform::Date updatedAt);
};

} // namespace Halvorn
