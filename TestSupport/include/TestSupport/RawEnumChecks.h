#pragma once

#include <PlatformFoundation/RawEnum.h>

#include <QString>
#include <cstddef>
#include <gtest/gtest.h>
#include <initializer_list>

namespace TestSupport {

template <class E>
struct NamedCase {
    E value;
    const char* name;
};

// A case with its name as the source spells it, so that a table of cases comes from the enumerators
// themselves and not from strings typed a second time.
#define NAMED(E, c) ::TestSupport::NamedCase<E>{E::c, #c}

// Each raw string must be the case's own name, spelled the same, and read back as that case; the
// table must list every case in declaration order. `alsoCheck(value, name)` runs within each case's
// trace, for the further readers of raw strings a module has.
template <class E, class AlsoCheck>
void expectRawValuesAreCaseNames(std::initializer_list<NamedCase<E>> declared, AlsoCheck alsoCheck)
{
    const auto all = Platform::allCases<E>();
    ASSERT_EQ(all.size(), declared.size());
    std::size_t index = 0;
    for (const NamedCase<E>& c : declared) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(all[index++], c.value) << "declaration order";
        EXPECT_EQ(Platform::rawValue(c.value), name);
        EXPECT_EQ(Platform::fromRaw<E>(name), c.value);
        alsoCheck(c.value, name);
    }
}

template <class E>
void expectRawValuesAreCaseNames(std::initializer_list<NamedCase<E>> declared)
{
    expectRawValuesAreCaseNames<E>(declared, [](E, const QString&) {});
}

} // namespace TestSupport
