#pragma once

// What the main thread did with SQLite during its longest hold of the event loop: every connection the
// process opens after install() is profiled through SQLite's own hook, and each statement that ran on
// the main thread is charged to the hold it fell in. A benchmark ticks the watch from its 1 ms timer
// and prints the longest hold's statements after its runs, so that a figure comes with what made it.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BenchHolds {

class HoldWatch final {
public:
    struct Statement {
        std::string label;
        double ms = 0;
    };

    static HoldWatch& instance()
    {
        static HoldWatch watch;
        return watch;
    }

    // Profiles every connection opened from now on; the thread calling this is the main thread.
    void install()
    {
        m_mainThread = std::this_thread::get_id();
        static const bool installed = [] {
            return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&HoldWatch::attach)) == SQLITE_OK;
        }();
        (void)installed;
    }

    // Forgets the longest hold so far.
    void reset()
    {
        const std::lock_guard lock(m_mutex);
        m_longest = 0;
        m_longestStatements.clear();
        m_slowest.clear();
    }

    // Starts counting a new run.
    void start()
    {
        const std::lock_guard lock(m_mutex);
        m_current.clear();
        m_since.start();
    }

    // Called from the 1 ms timer: ends the hold that this turn of the loop ends.
    void tick()
    {
        const std::lock_guard lock(m_mutex);
        const double held = double(m_since.nsecsElapsed()) / 1e6;
        if (held > m_longest) {
            m_longest = held;
            m_longestStatements = m_current;
        }
        m_current.clear();
        m_since.restart();
    }

    // The longest hold seen so far with what SQLite did in it, the slowest first, and the slowest
    // statements of the main thread over all runs.
    void print(const char* title) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Statement> inHold = m_longestStatements;
        std::sort(inHold.begin(), inHold.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
        double sqlMs = 0;
        for (const Statement& statement : inHold)
            sqlMs += statement.ms;
        std::fprintf(stderr, "%s: longest hold %.1f ms, %.1f ms of it in %zu SQLite statements:\n", title, m_longest,
                     sqlMs, inHold.size());
        for (std::size_t i = 0; i < std::min<std::size_t>(inHold.size(), 8); ++i)
            std::fprintf(stderr, "  %7.1f ms  %s\n", inHold[i].ms, inHold[i].label.c_str());
        std::vector<std::pair<std::string, double>> slowest(m_slowest.begin(), m_slowest.end());
        std::sort(slowest.begin(), slowest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::fprintf(stderr, "%s: slowest statements on the main thread:\n", title);
        for (std::size_t i = 0; i < std::min<std::size_t>(slowest.size(), 8); ++i)
            std::fprintf(stderr, "  %7.1f ms  %s\n", slowest[i].second, slowest[i].first.c_str());
    }

private:
    static int attach(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &HoldWatch::profiled, nullptr);
        return SQLITE_OK;
    }

    static int profiled(unsigned, void*, void* prepared, void* nanoseconds)
    {
        HoldWatch& watch = instance();
        if (std::this_thread::get_id() != watch.m_mainThread)
            return 0;
        auto* statement = static_cast<sqlite3_stmt*>(prepared);
        const char* file = sqlite3_db_filename(sqlite3_db_handle(statement), "main");
        std::string label = QFileInfo(QString::fromUtf8(file ? file : "")).fileName().toStdString();
        label += ": ";
        const char* sql = sqlite3_sql(statement);
        label += QByteArray(sql ? sql : "").simplified().left(70).toStdString();
        const double ms = double(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6;
        const std::lock_guard lock(watch.m_mutex);
        watch.m_current.push_back({label, ms});
        double& slowest = watch.m_slowest[label];
        slowest = std::max(slowest, ms);
        return 0;
    }

    mutable std::mutex m_mutex;
    std::thread::id m_mainThread;
    QElapsedTimer m_since;
    std::vector<Statement> m_current;
    std::vector<Statement> m_longestStatements;
    double m_longest = 0;
    std::map<std::string, double> m_slowest;
};

} // namespace BenchHolds
