// Reading an address book whose one version 2.1 card carries 1 MB of quoted-printable value folded
// into 76-byte lines, as phones export long notes. Each physical line used to re-parse the growing
// logical line, which made the read quadratic in the value's length.

#include <PlatformContacts/ContactStore.h>

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QByteArray foldedCard(qsizetype valueBytes)
{
    QByteArray card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg\r\n"
                      "TEL;HOME;VOICE:+49 30 1234567\r\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
    const QByteArray chunk = "Gr=C3=BC=C3=9Fe aus Berlin und bis bald, ";
    qsizetype written = 0;
    while (written < valueBytes) {
        for (qsizetype line = 0; line + chunk.size() <= 75 && written < valueBytes; line += chunk.size()) {
            card += chunk;
            written += chunk.size();
        }
        card += "=\r\n";
    }
    card += "end\r\nEND:VCARD\r\n";
    return card;
}

void BM_FoldedQuotedPrintableValue(benchmark::State& state)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("long.vcf")));
    file.open(QIODevice::WriteOnly);
    file.write(foldedCard(state.range(0)));
    file.close();
    const Platform::ContactStore store(Platform::ContactStore::Configuration{dir.path(), dir.filePath("access.json")});
    for (auto _ : state) {
        int cards = 0;
        store.enumerateContacts([&](const Platform::Contact&) { ++cards; });
        if (cards != 1)
            state.SkipWithError("the card was not read");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_FoldedQuotedPrintableValue)->Arg(440 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
