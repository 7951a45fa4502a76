#include "PlatformFoundation/SerialThread.h"

#include <QFuture>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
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

// The warnings and worse the program logs, from whatever thread, while one is alive.
class CapturedMessages {
public:
    CapturedMessages()
    {
        {
            const std::lock_guard guard(lock());
            kept().clear();
        }
        m_previous = qInstallMessageHandler(&CapturedMessages::handle);
    }
    ~CapturedMessages() { qInstallMessageHandler(m_previous); }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    QStringList messages() const
    {
        const std::lock_guard guard(lock());
        return kept();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex instance;
        return instance;
    }
    static QStringList& kept()
    {
        static QStringList instance;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        const std::lock_guard guard(lock());
        kept().append(message);
    }

    QtMessageHandler m_previous = nullptr;
};

TEST(SerialThread, AWorkThatThrowsIsLoggedAndTheThreadGoesOnWithTheNext)
{
    const CapturedMessages captured;
    std::atomic<int> after{0};
    {
        Platform::SerialThread serial;
        serial.post([] { throw std::runtime_error("the disk went away"); });
        serial.post([&after] { ++after; });
    }
    EXPECT_EQ(after.load(), 1);
    ASSERT_EQ(captured.messages().size(), 1);
    EXPECT_TRUE(captured.messages().front().contains(QStringLiteral("the disk went away"))) << captured.messages().front().toStdString();
}

TEST(SerialThread, WhoWaitsForAWorkLearnsWhatItThrew)
{
    const CapturedMessages captured;
    Platform::SerialThread serial;
    QFuture<void> failed = serial.run([] { throw std::runtime_error("the disk is full"); });
    QFuture<void> done = serial.run([] {});
    try {
        failed.waitForFinished();
        ADD_FAILURE() << "the failure was not given to its waiter";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the disk is full");
    }
    done.waitForFinished();
    EXPECT_TRUE(done.isFinished());
}

// What a piece of work holds goes when the work is done; a destructor that posts again (a last
// write handed on) must find the queue free. The post is made from another thread, so that a queue
// still locked shows as a post that does not come instead of a thread that locks itself for good.
TEST(SerialThread, WhatAWorkHoldsIsLetGoWithTheQueueFree)
{
    auto again = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> postedInTime{false};
    {
        Platform::SerialThread serial;
        struct PostsWhenGone {
            Platform::SerialThread* serial;
            std::shared_ptr<std::atomic<bool>> again;
            std::atomic<bool>* postedInTime;
            ~PostsWhenGone()
            {
                auto posted = std::make_shared<std::promise<void>>();
                std::future<void> arrived = posted->get_future();
                std::thread([serial = serial, again = again, posted] {
                    serial->post([again] { *again = true; });
                    posted->set_value();
                }).detach();
                // Only a watchdog: a free queue takes the post at once.
                *postedInTime = arrived.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            }
        };
        auto holder = std::make_shared<PostsWhenGone>(&serial, again, &postedInTime);
        serial.post([holder = std::move(holder)] {});
    }
    EXPECT_TRUE(postedInTime.load()) << "the work's captured state was destroyed with the queue locked";
    EXPECT_TRUE(again->load());
}

// At quit the writers are drained whoever owns them: one whose owner is never destroyed (held by a
// coroutine frame that will not be resumed) still does the commit queued behind a slow piece.
TEST(SerialThread, DrainAllWaitsForTheWorkOfEveryThreadLeftRunning)
{
    auto serial = std::make_unique<Platform::SerialThread>();
    std::promise<void> slowDisk;
    std::shared_future<void> synced = slowDisk.get_future().share();
    std::atomic<bool> committed{false};
    serial->post([synced] { synced.wait(); });
    serial->post([&committed] { committed = true; });
    std::thread disk([&slowDisk] { slowDisk.set_value(); });
    Platform::SerialThread::drainAll();
    EXPECT_TRUE(committed.load());
    disk.join();
}

} // namespace
