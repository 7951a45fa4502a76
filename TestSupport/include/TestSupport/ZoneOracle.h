#pragma once

#include <PlatformFoundation/Date.h>
#include "TestSupport/Oracle.h"

#include <QDate>
#include <QStringList>
#include <QTime>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace TestSupport::ZoneOracle {

struct WallQuery {
    const char* zone;
    QDate day;
    QTime time;
};

// The instants at which python's zoneinfo shows the given wall times, resolved by the same rules as
// the calendar: a time that occurs twice is its first occurrence (fold 0), and a skipped time is the
// first instant whose wall time is not earlier than it. None when python could not answer.
inline std::optional<std::vector<Platform::Date>> wallTimes(const std::vector<WallQuery>& queries)
{
    static const char* const script = R"(
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

def shows(t, z):
    return datetime.fromtimestamp(t, z).replace(tzinfo=None)

for line in sys.stdin.read().split('\n'):
    if not line.strip():
        continue
    name, *parts = line.split()
    z = ZoneInfo(name)
    naive = datetime(*map(int, parts))
    times = [int(naive.replace(tzinfo=z, fold=f).timestamp()) for f in (0, 1)]
    exact = [t for t in times if shows(t, z) == naive]
    if exact:
        print(min(exact))
        continue
    lo, hi = min(times), max(times)
    while lo < hi:
        mid = (lo + hi) // 2
        if shows(mid, z) >= naive:
            hi = mid
        else:
            lo = mid + 1
    print(lo)
)";
    QByteArray input;
    for (const WallQuery& q : queries) {
        input += QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                     .arg(QLatin1String(q.zone))
                     .arg(q.day.year())
                     .arg(q.day.month())
                     .arg(q.day.day())
                     .arg(q.time.hour())
                     .arg(q.time.minute())
                     .arg(q.time.second())
                     .toUtf8();
    }
    const auto result = python(QString::fromLatin1(script), {}, input);
    if (result.exitCode != 0) {
        ADD_FAILURE() << "python: " << result.err.toStdString();
        return std::nullopt;
    }
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    if (queries.empty())
        return std::vector<Platform::Date>{};
    if (lines.size() != qsizetype(queries.size())) {
        ADD_FAILURE() << "python gave " << lines.size() << " answers for " << queries.size() << " queries";
        return std::nullopt;
    }
    std::vector<Platform::Date> instants;
    for (const QByteArray& line : lines)
        instants.emplace_back(line.toDouble());
    return instants;
}

} // namespace TestSupport::ZoneOracle
