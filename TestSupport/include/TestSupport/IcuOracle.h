#pragma once

#include <TestSupport/Oracle.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace TestSupport {

// One date text as python's own ICU binding (PyICU) writes it: the locale's short time style when
// the skeleton is empty, otherwise the locale's best pattern for the skeleton, in an ICU time zone.
struct IcuQuery {
    QString locale;   // ICU form: "en_US", "de_DE"
    QString zone;     // IANA name: "Europe/Berlin"
    double seconds;   // since 1970
    QString skeleton; // "dMMM"; empty for the short time style
};

// The texts for every query, in order; none when python could not answer. Made in one python run,
// independently of our own pattern choice and of Qt's view of the zone.
inline std::optional<QStringList> icuTexts(const std::vector<IcuQuery>& queries)
{
    static const char* const script = R"(
import sys, icu
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    locale, zone, seconds, skeleton = line.split('\t')
    loc = icu.Locale(locale)
    if skeleton:
        pattern = icu.DateTimePatternGenerator.createInstance(loc).getBestPattern(skeleton)
        fmt = icu.SimpleDateFormat(pattern, loc)
    else:
        fmt = icu.DateFormat.createTimeInstance(icu.DateFormat.SHORT, loc)
    fmt.setTimeZone(icu.TimeZone.createTimeZone(zone))
    out.append(fmt.format(float(seconds)))
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)";
    QByteArray input;
    for (const IcuQuery& q : queries)
        input += (q.locale + u'\t' + q.zone + u'\t' + QString::number(q.seconds, 'f', 3) + u'\t' + q.skeleton + u'\n')
                     .toUtf8();
    const ProcessResult result = python(QString::fromLatin1(script), {}, input);
    if (result.exitCode != 0)
        return std::nullopt;
    QStringList texts = QString::fromUtf8(result.out).split(u'\n');
    if (queries.empty())
        texts.clear();
    if (texts.size() != static_cast<qsizetype>(queries.size()))
        return std::nullopt;
    return texts;
}

} // namespace TestSupport
