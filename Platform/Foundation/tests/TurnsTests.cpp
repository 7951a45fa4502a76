#include "PlatformFoundation/Turns.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

using namespace Platform;

// While the loop runs, a turn waits for it; ended at quit, the turns left run once each, in the order
// posted, those they post meanwhile included, and they see that they are being ended. The calls the
// application still had queued for them then find nothing to run.
TEST(Turns, TheTurnsLeftWhenTheLoopEndsRunOnceInOrderAndKnowTheyAreEnding)
{
    std::vector<int> ran;
    std::vector<bool> sawEnding;
    const auto turn = [&](int id) {
        return [&, id] {
            ran.push_back(id);
            sawEnding.push_back(Turns::ending());
        };
    };
    Turns::post(turn(1));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, std::vector<int>{1});

    Turns::post(turn(2));
    Turns::post([&] {
        ran.push_back(3);
        Turns::post(turn(5));
    });
    Turns::post(turn(4));
    Turns::endAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(sawEnding, (std::vector<bool>{false, true, true, true}));
    EXPECT_FALSE(Turns::ending());

    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran.size(), 5u) << "a turn ran a second time";
}
