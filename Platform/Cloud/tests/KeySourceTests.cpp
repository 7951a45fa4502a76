#include "PlatformCloud/KeySource.h"

#include <gtest/gtest.h>

using namespace Platform::Cloud;

TEST(MemoryKeySource, MakesOneRandomKeyAndKeepsIt)
{
    MemoryKeySource first;
    MemoryKeySource second;
    const QByteArray key = first.key();
    EXPECT_EQ(key.size(), KeySource::keySize);
    EXPECT_EQ(first.key(), key);
    EXPECT_NE(second.key(), key);
    EXPECT_EQ(MemoryKeySource(key).key(), key);
}
