/*
 * Supplies the store tests with two record types and the helpers to open a container, run queued
 * signals and compare notes by title. Each type's field list is a macro used twice, in the class
 * here and in the entity definition in the source file, so both follow from one edit.
 */
#pragma once

#include <PlatformStore/Container.h>
#include <PlatformStore/RecordFields.h>

#include <QCoreApplication>
#include <memory>

namespace StoreTest {

// One field of every kind, with defaults that differ from the kinds' empty values.
#define STORE_TEST_NOTE_FIELDS(F)                                       \
    F(id, Id, uuid, {}, identity)                                       \
    F(ref, Ref, optionalUuid, {}, plain)                                \
    F(title, Title, string, {QStringLiteral("untitled")}, plain)        \
    F(comment, Comment, optionalString, {}, plain)                      \
    F(rank, Rank, integer, {7}, plain)                                  \
    F(minutes, Minutes, optionalInteger, {}, plain)                     \
    F(done, Done, boolean, {}, plain)                                   \
    F(createdAt, CreatedAt, date, {Platform::Date(100.5)}, plain)       \
    F(dueAt, DueAt, optionalDate, {}, plain)

class Note final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(Note, STORE_TEST_NOTE_FIELDS)

public:
    // The default rank repeats the one in the field list, so change both together. Fields are set
    // before any context knows the note.
    static std::shared_ptr<Note> make(const QString& title, qint64 rank = 7)
    {
        auto note = std::make_shared<Note>();
        note->setTitle(title);
        note->setRank(rank);
        return note;
    }
};

#define STORE_TEST_TAG_FIELDS(F)           \
    F(id, Id, uuid, {}, identity)          \
    F(label, Label, string, {}, plain)

class Tag final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(Tag, STORE_TEST_TAG_FIELDS)
};

const Platform::Store::Schema& schema();
std::shared_ptr<Platform::Store::Container> openInMemory();

// Runs queued calls, so coalesced "changed" signals arrive.
inline void settle()
{
    // Handles what is already queued, then returns. It needs a running application object.
    QCoreApplication::processEvents();
}

// Keeps the order of the notes, so it can check sorting as well.
QStringList titles(const std::vector<std::shared_ptr<Note>>& notes);

} // namespace StoreTest
