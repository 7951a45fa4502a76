// Decoding speed of message files, side by side with python's email package on the same messages, on
// two corpora. "generated": about 50 MB of distinct messages shaped like a whole mailbox (plain replies,
// HTML newsletters, alternatives, attachments, inline images; several charsets and transfer encodings),
// written by the seeded generator that HalvornReaders' tests check against python; most of its bytes
// are attachments, which python passes over in bulk and the decoder here mostly never reaches, as
// its walk of the parts ends at the first plain-text part. "everyday": 2,000 messages written by python's
// email package itself (the other generator beside it, also checked against python), median about
// 4 KB, 70 % text alone or text and HTML, where the headers and the text parts are most of the work.
// Another folder of msg_*.txt files may replace the generated one through HALVORN_MIME_CORPUS. Python
// is timed on two ways to the same text and the faster one is the baseline. Figures are CPU time,
// which a busy machine disturbs less than the clock on the wall; the wall figures are printed too.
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
constexpr int everydayCount = 2000;
constexpr int generatorSeed = 1;
constexpr int pythonPassCount = 3;

enum CorpusKind { generatedCorpus, everydayCorpus };
const char* const corpusNames[] = {"generated", "everyday"};

QString writtenBy(const QString& script, const QStringList& arguments, QTemporaryDir& folder)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{script, folder.path()} + arguments);
    return python.waitForFinished(-1) && python.exitCode() == 0 ? folder.path() : QString();
}

QString corpusFolder(CorpusKind kind)
{
    if (kind == everydayCorpus) {
        static QTemporaryDir everyday;
        static const QString written =
            writtenBy(QStringLiteral(HALVORN_BENCH_DIR "/../HalvornReaders/tests/data/mime_real_corpus.py"),
                      {QString::number(generatorSeed), QStringLiteral("--count"), QString::number(everydayCount)}, everyday);
        return written;
    }
    const QByteArray configured = qgetenv("HALVORN_MIME_CORPUS");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    static QTemporaryDir generated;
    static const QString written =
        writtenBy(QStringLiteral(HALVORN_BENCH_DIR "/../HalvornReaders/tests/data/mail_corpus.py"),
                  {QString::number(generatorSeed), QStringLiteral("--bytes"), QString::number(generatedBytes)}, generated);
    return written;
}

struct Corpus {
    std::vector<QByteArray> files; // message files
    qsizetype messageBytes = 0; // the messages alone, as python reads them
};

Corpus load(CorpusKind kind)
{
    Corpus c;
    const QDir folder(corpusFolder(kind));
    for (const QString& name : folder.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray message = file.readAll();
        c.files.push_back(QByteArray::number(message.size()) + '\n' + message);
        c.messageBytes += message.size();
    }
    return c;
}

const Corpus& corpus(CorpusKind kind)
{
    static const Corpus generated = load(generatedCorpus);
    static const Corpus everyday = load(everydayCorpus);
    return kind == everydayCorpus ? everyday : generated;
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<double> ownCPU[2];
std::vector<double> ownWall[2];

void DecodeMessageFiles(benchmark::State& state)
{
    const auto kind = static_cast<CorpusKind>(state.range(0));
    state.SetLabel(corpusNames[kind]);
    const Corpus& c = corpus(kind);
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
        ownCPU[kind].push_back(threadSeconds() - cpuStart);
        ownWall[kind].push_back(elapsed.count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.messageBytes);
}
BENCHMARK(DecodeMessageFiles)->Arg(generatedCorpus)->Arg(everydayCorpus)->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
std::vector<std::pair<QString, Passes>> pythonPasses(CorpusKind kind)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(HALVORN_BENCH_DIR "/mime_python_bench.py"),
                                                      corpusFolder(kind), QString::number(pythonPassCount)});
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
    int failed = 0;
    for (const CorpusKind kind : {generatedCorpus, everydayCorpus}) {
        if (ownCPU[kind].empty()) {
            failed = 1;
            continue;
        }
        const Corpus& c = corpus(kind);
        const Rates ownRates = rates(ownCPU[kind], c.messageBytes);
        std::printf("\nCorpus %s: %s, %zu distinct messages, %.1f MB\n", corpusNames[kind], qPrintable(corpusFolder(kind)),
                    c.files.size(), c.messageBytes / 1e6);
        std::printf("Median of the passes; CPU time of the decoding thread or process.\n");
        print("Halvorn message files", ownRates, rates(ownWall[kind], c.messageBytes));
        const auto python = pythonPasses(kind);
        if (python.empty()) {
            std::printf("python3 email package: could not be measured\n");
            failed = 1;
            continue;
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
        if (fastest <= 0) {
            failed = 1;
            continue;
        }
        std::printf("Ratio to python's faster way (%s), CPU medians: %.1fx\n", qPrintable(fastestWay),
                    ownRates.median / fastest);
    }
    return failed;
}
