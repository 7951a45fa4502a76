// Decoding speed of message files, side by side with python's email package on the same messages.
// The corpus is CPython's email test messages (Debian's libpython3.11-testsuite), each made into a
// message file by its length line, repeated to at least 50 MB. Another folder of msg_*.txt files
// may be given in HALVORN_MIME_CORPUS.
#include "HalvornReaders/AutomatedSender.h"
#include "HalvornReaders/MailFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype minimumBytes = 50 * 1000 * 1000;

QString corpusFolder()
{
    const QByteArray configured = qgetenv("HALVORN_MIME_CORPUS");
    return configured.isEmpty() ? QStringLiteral("/usr/lib/python3.11/test/test_email/data")
                                : QString::fromLocal8Bit(configured);
}

struct Corpus {
    std::vector<QByteArray> files; // message files, repeated
    qsizetype messageBytes = 0; // the messages alone, as python reads them
};

const Corpus& corpus()
{
    static const Corpus loaded = [] {
        Corpus c;
        std::vector<QByteArray> messages;
        const QDir folder(corpusFolder());
        for (const QString& name : folder.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                messages.push_back(file.readAll());
        }
        if (messages.empty())
            return c;
        while (c.messageBytes < minimumBytes) {
            for (const QByteArray& message : messages) {
                c.files.push_back(QByteArray::number(message.size()) + '\n' + message);
                c.messageBytes += message.size();
            }
        }
        return c;
    }();
    return loaded;
}

double bestOwnBytesPerSecond = 0;

void DecodeMessageFiles(benchmark::State& state)
{
    const Corpus& c = corpus();
    if (c.files.empty()) {
        state.SkipWithError("no msg_*.txt files in the corpus folder");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const QByteArray& file : c.files) {
            auto parsed = Halvorn::EMLX::parse(file);
            if (parsed) {
                benchmark::DoNotOptimize(parsed->text);
                benchmark::DoNotOptimize(Halvorn::EMLX::isAutomated(parsed->headers, QString()));
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        bestOwnBytesPerSecond = std::max(bestOwnBytesPerSecond, static_cast<double>(c.messageBytes) / elapsed.count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.messageBytes);
}
BENCHMARK(DecodeMessageFiles)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

double pythonBytesPerSecond()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(HALVORN_BENCH_DIR "/mime_python_bench.py"), corpusFolder(),
                  QString::number(minimumBytes)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return 0;
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const double seconds = result.value(QStringLiteral("seconds")).toDouble();
    return seconds > 0 ? result.value(QStringLiteral("bytes")).toDouble() / seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (bestOwnBytesPerSecond <= 0)
        return 1;

    const double python = pythonBytesPerSecond();
    std::printf("\nCorpus: %s, %.1f MB of messages\n", qPrintable(corpusFolder()), corpus().messageBytes / 1e6);
    std::printf("Halvorn message files: %8.1f MB/s (best pass)\n", bestOwnBytesPerSecond / 1e6);
    if (python <= 0) {
        std::printf("python3 email package: could not be measured\n");
        return 1;
    }
    std::printf("python3 email package: %8.1f MB/s\n", python / 1e6);
    std::printf("Ratio: %.1fx\n", bestOwnBytesPerSecond / python);
    return 0;
}
