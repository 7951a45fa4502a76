/*
 * Checks how two settings become a motion mode and then an animation, and how feedback calls
 * become sounds. SystemFeedback asks a callback whether sound is on and passes a name to a
 * SoundPlayer, which is a recording one in its test; LiveSoundPlayer is tried on its own with
 * files in a temporary folder. The last test runs the sound script again and compares its output
 * with the committed and embedded files, so it needs /usr/bin/python3 and the source tree.
 */
#include "HalvornUI/effects/Resources.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/effects/SoundPlayer.h"

#include <PlatformViewTesting/Harness.h>
#include <TestSupport/Oracle.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace Halvorn::UI;

namespace {

struct MotionCase {
    bool reduceMotion;
    bool effects;
    MotionMode expected;
};

class MotionModes : public testing::TestWithParam<MotionCase> {};

// Checks the mode twice, from the plain flags and from a widget's environment, then the animation
// that animationFor picks for it.
TEST_P(MotionModes, DeriveFromReduceMotionThenEffects)
{
    const MotionCase& c = GetParam();
    EXPECT_EQ(motionMode(c.reduceMotion, c.effects), c.expected);
    QWidget root;
    auto* child = new QWidget(&root);
    // The values are set on the parent and read through the child, so this also shows that a
    // widget inherits them.
    Platform::View::Environment::set(&root, Platform::View::reduceMotion, c.reduceMotion);
    Platform::View::Environment::set(&root, rewardEffects, c.effects);
    EXPECT_EQ(motionMode(child), c.expected);

    // The caller's own animation is a spring, which makes it easy to tell apart: if spring
    // parameters are still present, it was kept.
    const auto own = Platform::View::Animation::spring({0.35, 0.7});
    const auto picked = animationFor(c.expected, own);
    switch (c.expected) {
    case MotionMode::full:
        EXPECT_TRUE(picked.springParameters.has_value());
        break;
    // Fade replaces the spring with a 0.2 second curve; the two control points are those of the
    // usual ease-in-out.
    case MotionMode::fade:
        EXPECT_DOUBLE_EQ(picked.duration, 0.2);
        EXPECT_DOUBLE_EQ(picked.bezier.x1, 0.42);
        EXPECT_DOUBLE_EQ(picked.bezier.x2, 0.58);
        break;
    case MotionMode::instant:
        EXPECT_EQ(picked.totalDuration(), 0);
        break;
    }
}

// The four combinations of two flags. With reduced motion on, the result is fade whether effects
// are on or off.
INSTANTIATE_TEST_SUITE_P(Table, MotionModes,
                         testing::Values(MotionCase{false, false, MotionMode::instant}, MotionCase{false, true, MotionMode::full},
                                         MotionCase{true, false, MotionMode::fade}, MotionCase{true, true, MotionMode::fade}));

// Keeps the requested names in order and plays nothing, so a test can compare the whole sequence.
class RecordingPlayer final : public SoundPlayer {
public:
    void play(const QString& name) override { played.push_back(name); }
    std::vector<QString> played;
};

} // namespace

TEST(RewardFeedback, SystemFeedbackAsksTheSettingAtEveryCallAndOnlyTicksAndClearsSound)
{
    auto player = std::make_shared<RecordingPlayer>();
    bool soundOn = false;
    int asked = 0;
    // The callback reads soundOn by reference, so flipping the variable later takes effect without
    // building a new SystemFeedback.
    SystemFeedback feedback([&] {
        ++asked;
        return soundOn;
    }, player);
    feedback.tick();
    EXPECT_TRUE(player->played.empty()) << "sound off plays nothing";
    soundOn = true;
    feedback.tick();
    feedback.tick();
    feedback.cleared();
    feedback.advance();
    feedback.caughtUp();
    EXPECT_EQ(player->played, (std::vector<QString>{"tick", "tick", "cleared"}));
    // Four questions: one tick with sound off, two ticks with it on, and one cleared. The calls to
    // advance and caughtUp neither ask nor play.
    EXPECT_EQ(asked, 4);

    QWidget screen;
    // Nothing was set on this widget, so these are the defaults of the environment keys.
    const auto fallback = Platform::View::Environment::value(&screen, rewardFeedback);
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(dynamic_cast<SilentFeedback*>(fallback.get()), nullptr) << "silent unless set";
    EXPECT_FALSE(Platform::View::Environment::value(&screen, rewardEffects));
}

// Follows a name through the player's cache: missing, undecodable, still loading and loaded. The
// folder is declared before the player and so outlives it.
TEST(LiveSoundPlayer, LoadsOnceRestartsAndRetriesWhatCouldNotBeLoaded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(resourceBundle() + "/sounds/tick.wav", folder.filePath("tick.wav")));
    {
        // The inner block closes the file, which gets its bytes onto disk before the player reads
        // it. A run of 256 'x' characters has no WAV header.
        QFile broken(folder.filePath("broken.wav"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(256, 'x'));
    }
    LiveSoundPlayer player(folder.path());

    player.play("missing");
    EXPECT_FALSE(player.isCached("missing")) << "a missing sound is not kept";

    player.play("broken");
    // Decoding finishes later, through the event loop, so the test waits up to two seconds for the
    // entry to go. Dropping it lets a later play try the file again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isCached("broken"); }, 2000)) << "an undecodable sound is dropped";
    EXPECT_EQ(player.startCount("broken"), 0);

    player.play("tick");
    player.play("tick"); // asked again while loading: still one start once ready
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.startCount("tick") == 1; }, 2000));
    // No wait is needed now: the sound is loaded, so the start count goes from 1 to 2 within the
    // call.
    player.play("tick");
    EXPECT_EQ(player.startCount("tick"), 2) << "a loaded sound restarts at once";
    EXPECT_TRUE(player.isCached("tick"));

    // The compiled-in sounds load too.
    LiveSoundPlayer builtIn;
    // Built without a folder, this player finds its sounds in the resources.
    builtIn.play("cleared");
    ASSERT_TRUE(QTest::qWaitFor([&] { return builtIn.startCount("cleared") == 1; }, 2000));
}

TEST(Sounds, CommittedFilesAreWhatTheScriptMakes)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // The script takes the output folder as its argument, so the committed files are not
    // overwritten.
    const auto result = TestSupport::run("/usr/bin/python3", {QStringLiteral(HALVORN_SOURCE_DIR "/scripts/make-sounds.py"), out.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    for (const char* name : {"tick", "cleared"}) {
        QFile made(out.filePath(QString::fromLatin1(name) + ".wav"));
        QFile committed(QStringLiteral(HALVORN_SOURCE_DIR "/HalvornUI/resources/sounds/") + name + ".wav");
        QFile embedded(resourceBundle() + "/sounds/" + name + ".wav");
        ASSERT_TRUE(made.open(QIODevice::ReadOnly) && committed.open(QIODevice::ReadOnly) && embedded.open(QIODevice::ReadOnly)) << name;
        // Read once and kept, because a second readAll on the same file would return nothing.
        // After changing the script, commit its new output and rebuild, or one of the two
        // comparisons fails.
        const QByteArray bytes = made.readAll();
        EXPECT_EQ(bytes, committed.readAll()) << name;
        EXPECT_EQ(bytes, embedded.readAll()) << name;
    }
    // Read back with python's own wave module: 16-bit mono PCM within the length limits.
    const auto check = TestSupport::python(R"(
import sys, wave
for name, limit in (("tick", 0.2), ("cleared", 1.0)):
    w = wave.open(sys.argv[1] + "/" + name + ".wav")
    assert w.getsampwidth() == 2 and w.getnchannels() == 1, name
    assert w.getnframes() / w.getframerate() <= limit, name
print("ok")
)", {QStringLiteral(HALVORN_SOURCE_DIR "/HalvornUI/resources/sounds")});
    // "ok" is printed after both files pass; a failed assert leaves the output empty and its
    // message in err.
    EXPECT_EQ(check.out.trimmed(), "ok") << check.err.toStdString();
}
