/*
 * Creates the stored note about a person, limiting the note's length on the way in.
 */
#include "HalvornModel/PersonNote.h"

#include "HalvornModel/Caps.h"

namespace Halvorn {

PLATFORM_STORE_DEFINE_ENTITY(PersonNote, HALVORN_PERSON_NOTE_FIELDS)

std::shared_ptr<PersonNote> PersonNote::make(const QString& personKey, const QString& name, const QString& note,
                                             bool noteByUser, Platform::Date updatedAt)
{
    auto record = std::make_shared<PersonNote>();
    record->setPersonKey(personKey);
    record->setName(name);
    // Trims blanks at both ends first, then cuts by visible characters, so the blanks don't use up
    // the limit. Key and name are stored as given.
    record->setNote(Caps::clip(note, Caps::personNote));
    record->setNoteByUser(noteByUser);
    record->setUpdatedAt(updatedAt);
    return record;
}

} // namespace Halvorn
