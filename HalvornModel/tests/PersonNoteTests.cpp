#include "HalvornModel/HalvornStore.h"
#include "HalvornModel/PersonNote.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

TEST(PersonNote, MakeClipsOnlyTheNote)
{
    const QString text(260, u'n');
    const auto note = PersonNote::make(QStringLiteral(" phone:123 "), QStringLiteral(" Ann "), text + QStringLiteral("\n"),
                                       true, Date(7));
    EXPECT_EQ(note->personKey(), QStringLiteral(" phone:123 "));
    EXPECT_EQ(note->name(), QStringLiteral(" Ann "));
    EXPECT_EQ(note->note(), text.left(200));
    EXPECT_TRUE(note->noteByUser());
    EXPECT_EQ(note->updatedAt(), Date(7));
    EXPECT_EQ(PersonNote::make({}, {}, QStringLiteral("  \n"), false, Date(0))->note(), QString());
}

TEST(PersonNote, SettingTheNoteLeavesUpdatedAt)
{
    const auto note = PersonNote::make(QStringLiteral("email:a@b.c"), {}, QStringLiteral("x"), false, Date(7));
    note->setNote(QStringLiteral("y"));
    EXPECT_EQ(note->updatedAt(), Date(7));
}

TEST(PersonNote, NotesMayShareAKey)
{
    const auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    context.insert(PersonNote::make(QStringLiteral("phone:1"), {}, QStringLiteral("a"), false, Date(1)));
    context.insert(PersonNote::make(QStringLiteral("phone:1"), {}, QStringLiteral("b"), false, Date(2)));
    context.save();
    EXPECT_EQ(container->makeContext()->fetchCount<PersonNote>(PersonNote::Key::personKey == QStringLiteral("phone:1")),
              2);
}

} // namespace
