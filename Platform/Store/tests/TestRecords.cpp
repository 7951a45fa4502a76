/*
 * Defines the test entities from the header's field lists, along with the shared schema and the
 * helpers built on it.
 */
#include "TestRecords.h"

namespace StoreTest {

PLATFORM_STORE_DEFINE_ENTITY(Note, STORE_TEST_NOTE_FIELDS)
PLATFORM_STORE_DEFINE_ENTITY(Tag, STORE_TEST_TAG_FIELDS)

const Platform::Store::Schema& schema()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const Platform::Store::Schema value{QStringLiteral("1.0.0"), {&Note::entity(), &Tag::entity()}};
    return value;
}

std::shared_ptr<Platform::Store::Container> openInMemory()
{
    return Platform::Store::Container::open(schema(), {QStringLiteral("Test"), true, {}});
}

QStringList titles(const std::vector<std::shared_ptr<Note>>& notes)
{
    QStringList result;
    for (const auto& note : notes)
        result << note->title();
    return result;
}

} // namespace StoreTest
