/*
 * Checks the motion curves and springs against values worked out separately, then the Animator
 * that plays them over time. For the first, the test sends its parameters to a Python script as
 * JSON and compares the answers point by point. For the second, it records the frames under the
 * harness's virtual clock and computes each expected value from the time of that frame. Pending
 * scheduler actions are counted as well, because an idle animator must not keep asking for frames.
 */
#include <PlatformView/Motion.h>
#include <PlatformViewTesting/Harness.h>
#include <TestSupport/Oracle.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Platform::View;

namespace {

// python3 works the curves out its own way: the bezier by bisection on its parametric form, the
// spring by integrating its differential equation (RK4), not from the closed form used here.
const char* oracleScript = R"(
import json, math, sys
req = json.load(sys.stdin)
def bezier(x1, y1, x2, y2, t):
    def coord(p1, p2, s):
        return 3*(1-s)**2*s*p1 + 3*(1-s)*s*s*p2 + s**3
    lo, hi = 0.0, 1.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if coord(x1, x2, mid) < t: lo = mid
        else: hi = mid
    return coord(y1, y2, (lo + hi) / 2)
def springs(response, damping, times):
    # One integration to the last time, read off at each time on the way. RK4's error at this step
    # is far below the tolerance checked against.
    w = 2 * math.pi / response
    x, v, h = 0.0, 0.0, 1e-4
    def acc(x, v): return w*w*(1 - x) - 2*damping*w*v
    values, step = [], 0
    for t in times:
        for _ in range(int(round(t / h)) - step):
            k1x, k1v = v, acc(x, v)
            k2x, k2v = v + h/2*k1v, acc(x + h/2*k1x, v + h/2*k1v)
            k3x, k3v = v + h/2*k2v, acc(x + h/2*k2x, v + h/2*k2v)
            k4x, k4v = v + h*k3v, acc(x + h*k3x, v + h*k3v)
            x += h/6*(k1x + 2*k2x + 2*k3x + k4x)
            v += h/6*(k1v + 2*k2v + 2*k3v + k4v)
        step = int(round(t / h))
        values.append(x)
    return values
out = {"curves": [[bezier(*c, t) for t in req["ts"]] for c in req["curves"]],
       "springs": [springs(s[0], s[1], req["springTimes"]) for s in req["springs"]]}
print(json.dumps(out))
)";

} // namespace

TEST(Motion, CurvesAndSpringsMatchAnIndependentSolution)
{
    const std::vector<CubicBezier> curves{easeIn, easeOut, easeInOut};
    // The dampings lie below, at and above 1, so the springs that overshoot, the critical one and
    // the overdamped one are all compared.
    const std::vector<Spring> springs{{0.55, 0.825}, {0.3, 0.5}, {0.4, 1.0}, {0.5, 1.4}};
    const std::vector<double> ts{0.05, 0.2, 0.37, 0.5, 0.73, 0.9, 0.99};
    // Must be in ascending order, as the script integrates onward from one time to the next; an
    // earlier time after a later one would just repeat the last value. Each is a whole number of
    // its 0.0001 s steps, for example 500 for 0.05.
    const std::vector<double> springTimes{0.05, 0.1, 0.25, 0.4, 0.8};
    QJsonObject request;
    QJsonArray curveArray, springArray, tArray, springTimeArray;
    for (const auto& c : curves)
        curveArray.append(QJsonArray{c.x1, c.y1, c.x2, c.y2});
    for (const auto& s : springs)
        springArray.append(QJsonArray{s.response, s.damping});
    for (double t : ts)
        tArray.append(t);
    for (double t : springTimes)
        springTimeArray.append(t);
    // These four names are the ones the script reads from its input, so a change here needs the
    // same change there.
    request["curves"] = curveArray;
    request["springs"] = springArray;
    request["ts"] = tArray;
    request["springTimes"] = springTimeArray;
    const auto result = TestSupport::python(QString::fromUtf8(oracleScript), {}, QJsonDocument(request).toJson());
    // Stops here when the script fails and shows its error output. Otherwise every comparison
    // below would run against an empty answer, which reads as 0.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    // The answer is nested like the request: first the curve, then the time.
    for (std::size_t c = 0; c < curves.size(); ++c)
        for (std::size_t i = 0; i < ts.size(); ++i)
            EXPECT_NEAR(curves[c].value(ts[i]), answer["curves"][int(c)][int(i)].toDouble(), 1e-6) << "curve " << c << " t " << ts[i];
    for (std::size_t s = 0; s < springs.size(); ++s)
        for (std::size_t i = 0; i < springTimes.size(); ++i)
            EXPECT_NEAR(springs[s].value(springTimes[i]), answer["springs"][int(s)][int(i)].toDouble(), 1e-6)
                << "spring " << s << " t " << springTimes[i];
}

TEST(Motion, CurvesAreClampedAndSpringsEndOnceSettled)
{
    // Input outside 0 to 1 gives the nearest end value, so a frame that comes after the end cannot
    // run past the target.
    EXPECT_EQ(easeInOut.value(-1), 0);
    EXPECT_EQ(easeInOut.value(2), 1);
    EXPECT_NEAR(easeInOut.value(0.5), 0.5, 1e-9) << "symmetric";
    const Spring bouncy{0.5, 0.3};
    const double settle = bouncy.settleTime();
    EXPECT_GT(settle, 0.5);
    // A spring this bouncy swings around 1 and passes through it again and again, so one sample
    // could look settled by chance. Three seconds in steps of 0.01 show that it stays there.
    for (double t = settle; t < settle + 3; t += 0.01)
        EXPECT_NEAR(bouncy.value(t), 1, 0.0011) << t;
    EXPECT_GT(std::abs(bouncy.value(settle - 0.1) - 1), 0.0005) << "not settled long before";
    EXPECT_LT((Spring{0.5, 1}.settleTime()), settle) << "critical damping settles sooner";
}

TEST(Motion, AnimationsRunOnSchedulerFramesOnlyWhileSomethingMoves)
{
    Testing::Harness harness;
    QObject owner;
    std::vector<std::pair<double, double>> frames;
    bool done = false;
    const double start = harness.scheduler().now().secondsSince1970();
    // From 10 to 20 in 0.5 s after a delay of 0.1 s, so it ends at 0.6 s. The frames are recorded
    // with their own times because the test does not assume a frame rate.
    Animator::animate(&owner, 10, 20, Animation::curve(easeOut, 0.5, 0.1),
                      [&](double v) { frames.emplace_back(harness.scheduler().now().secondsSince1970() - start, v); },
                      [&] { done = true; });
    EXPECT_TRUE(frames.empty()) << "never inside the call";
    harness.advance(0.3);
    ASSERT_FALSE(frames.empty());
    for (const auto& [at, v] : frames) {
        // During the delay the value stays at 10. At 0.3 s, for example, the curve is read at (0.3
        // - 0.1) / 0.5 = 0.4.
        const double expected = at <= 0.1 ? 10 : 10 + 10 * easeOut.value((at - 0.1) / 0.5);
        EXPECT_NEAR(v, expected, 1e-9) << "value from the scheduler's time at " << at;
    }
    EXPECT_FALSE(done);
    // Brings the total to 0.8 s, past the end at 0.6 s. The last frame must be exactly 20, with no
    // rounding left over from the curve.
    harness.advance(0.5);
    EXPECT_TRUE(done);
    EXPECT_EQ(frames.back().second, 20);
    EXPECT_EQ(Animator::runningCount(), 0u);
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u) << "no frames once nothing moves";

    // An owner that goes ends its animation without a call.
    auto shortLived = std::make_unique<QObject>();
    int calls = 0;
    Animator::animate(shortLived.get(), 0, 1, Animation::spring({0.4, 0.8}), [&](double) { ++calls; });
    harness.advance(0.1);
    const int before = calls;
    // Destroys the owner while the spring is still moving. The 2 s that follow would bring more
    // calls if the animation had outlived it, and the pending frame has to be gone too.
    shortLived.reset();
    harness.advance(2);
    EXPECT_EQ(calls, before);
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u);
}
