#include "PlatformFoundation/SerialThread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(SerialThread, DoesTheWorkInTheOrderPostedOnOneThreadOfItsOwn)
{
    std::mutex lock;
    std::vector<int> done;
    std::vector<std::thread::id> threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        Platform::SerialThread serial;
        // The first piece holds the thread while the rest are posted: they wait their turn behind it.
        serial.post([released] { released.wait(); });
        for (int i = 0; i < 50; ++i) {
            serial.post([&, i] {
                const std::lock_guard guard(lock);
                done.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        {
            const std::lock_guard guard(lock);
            EXPECT_TRUE(done.empty());
        }
        release.set_value();
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(done, expected);
    ASSERT_FALSE(threads.empty());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, threads.front());
}

TEST(SerialThread, WorkPostedByWorkIsDoneBeforeTheThreadGoes)
{
    auto count = std::make_shared<int>(0);
    {
        Platform::SerialThread serial;
        serial.post([&serial, count] {
            ++*count;
            serial.post([count] { ++*count; });
        });
    }
    EXPECT_EQ(*count, 2);
}

} // namespace
