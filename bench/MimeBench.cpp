// Decoding speed of message files, side by side with python's email package on the same messages.
// The corpus is about 50 MB of distinct messages shaped like a real mailbox (plain replies, HTML
// newsletters, alternatives, attachments, inline images; several charsets and transfer encodings),
// written by the seeded generator that HalvornReaders' tests check against python. Another folder of
// msg_*.txt files may be given in HALVORN_MIME_CORPUS. Python is timed on two ways to the same text and
// the faster one is the baseline. Figures are CPU time, which a busy machine disturbs less than the
// clock on the wall; the wall figures are printed too.
#include "HalvornReaders/AutomatedSender.h"
#include "HalvornReaders/MailFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr qint64 generatedBytes = 50 * 1000 * 1000;
constexpr int generatorSeed = 1;
constexpr int pythonPassCount = 3;

QString corpusFolder()
{
    const QByteArray configured = qgetenv("HALVORN_MIME_CORPUS");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    static QTemporaryDir generated;
    static const bool written = [] {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(HALVORN_BENCH_DIR "/../HalvornReaders/tests/data/mail_corpus.py"), generated.path(),
                      QString::number(generatorSeed), QStringLiteral("--bytes"), QString::number(generatedBytes)});
        return python.waitForFinished(-1) && python.exitCode() == 0;
    }();
    return written ? generated.path() : QString();
}

struct Corpus {
    std::vector<QByteArray> files; // message files
    qsizetype messageBytes = 0; // the messages alone, as python reads them
};

const Corpus& corpus()
{
    static const Corpus loaded = [] {
        Corpus c;
        const QDir folder(corpusFolder());
        for (const QString& name : folder.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray message = file.readAll();
            c.files.push_back(QByteArray::number(message.size()) + '\n' + message);
            c.messageBytes += message.size();
        }
        return c;
    }();
    return loaded;
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<double> ownCPU;
std::vector<double> ownWall;

void DecodeMessageFiles(benchmark::State& state)
{
    const Corpus& c = corpus();
    if (c.files.empty()) {
        state.SkipWithError("no msg_*.txt files in the corpus folder");
        return;
    }
    for (auto _ : state) {
        const double cpuStart = threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (const QByteArray& file : c.files) {
            auto parsed = Halvorn::EMLX::parse(file);
            if (parsed) {
                benchmark::DoNotOptimize(parsed->text);
                benchmark::DoNotOptimize(Halvorn::EMLX::isAutomated(parsed->headers, QString()));
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        ownCPU.push_back(threadSeconds() - cpuStart);
        ownWall.push_back(elapsed.count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.messageBytes);
}
BENCHMARK(DecodeMessageFiles)->Unit(benchmark::kMillisecond)->MinTime(3.0);

struct Passes {
    std::vector<double> cpu;
    std::vector<double> wall;
};

std::vector<double> numbers(const QJsonValue& value)
{
    std::vector<double> result;
    for (const QJsonValue& item : value.toArray())
        result.push_back(item.toDouble());
    return result;
}

// Python's passes by way ("default", "compat32"); empty when python could not be run.
std::vector<std::pair<QString, Passes>> pythonPasses()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(HALVORN_BENCH_DIR "/mime_python_bench.py"),
                                                      corpusFolder(), QString::number(pythonPassCount)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return {};
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    std::vector<std::pair<QString, Passes>> ways;
    for (const QString& way : {QStringLiteral("default"), QStringLiteral("compat32")}) {
        const QJsonObject passes = result.value(way).toObject();
        ways.emplace_back(way, Passes{numbers(passes.value(QStringLiteral("cpu"))),
                                      numbers(passes.value(QStringLiteral("wall")))});
    }
    return ways;
}

// MB/s of the fastest, median and slowest pass.
struct Rates {
    double best = 0;
    double median = 0;
    double worst = 0;
};

Rates rates(std::vector<double> seconds, qsizetype bytes)
{
    if (seconds.empty())
        return {};
    std::sort(seconds.begin(), seconds.end());
    const auto rate = [bytes](double s) { return s > 0 ? static_cast<double>(bytes) / s / 1e6 : 0.0; };
    return {rate(seconds.front()), rate(seconds[seconds.size() / 2]), rate(seconds.back())};
}

void print(const char* label, const Rates& cpu, const Rates& wall)
{
    std::printf("%-28s CPU %7.1f MB/s (passes %.1f .. %.1f)   wall %7.1f MB/s\n", label, cpu.median, cpu.worst,
                cpu.best, wall.median);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ownCPU.empty())
        return 1;

    const Corpus& c = corpus();
    const Rates ownRates = rates(ownCPU, c.messageBytes);
    std::printf("\nCorpus: %s, %zu distinct messages, %.1f MB\n", qPrintable(corpusFolder()), c.files.size(),
                c.messageBytes / 1e6);
    std::printf("Median of the passes; CPU time of the decoding thread or process.\n");
    print("Halvorn message files", ownRates, rates(ownWall, c.messageBytes));
    const auto python = pythonPasses();
    if (python.empty()) {
        std::printf("python3 email package: could not be measured\n");
        return 1;
    }
    double fastest = 0;
    QString fastestWay;
    for (const auto& [way, passes] : python) {
        const Rates cpu = rates(passes.cpu, c.messageBytes);
        print(qPrintable(QStringLiteral("python3 email, ") + way), cpu, rates(passes.wall, c.messageBytes));
        if (cpu.median > fastest) {
            fastest = cpu.median;
            fastestWay = way;
        }
    }
    if (fastest <= 0)
        return 1;
    std::printf("Ratio to python's faster way (%s), CPU medians: %.1fx\n", qPrintable(fastestWay),
                ownRates.median / fastest);
    return 0;
}
