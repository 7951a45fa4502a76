#pragma once

// The engine benchmarks' day: a home of 10,000 messages in 300 chats and 1,000 mails on 21 October 2025
// in Berlin, and a backend on 127.0.0.1 that answers at once. The backend answers triage with a task
// (every third of them with a question) for every fourth conversation and marks every fifth open task
// done, and answers planning with a slot for each placeable task, so that applying answers and saving
// them is part of every figure.
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornModel/CalendarDay.h>
#include <TestSupport/HttpServer.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimeZone>

namespace BenchEngineDay {

using namespace Halvorn;
using Platform::Date;
using TestSupport::HttpResponse;

const QTimeZone berlin("Europe/Berlin");
const QDate day(2025, 10, 21);

inline Date at(int hour, int minute)
{
    return *CalendarDay::wallTime(day, hour, minute, berlin);
}

// The readers' files, written once for every iteration.
struct Home {
    QTemporaryDir dir;
    Home()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Library/Messages"));
        ChatDBBuilder chats;
        std::vector<qint64> rows;
        for (int c = 0; c < 300; ++c) {
            const QString handle = QStringLiteral("+49151%1").arg(c, 7, 10, QLatin1Char('0'));
            rows.push_back(chats.addChat(QStringLiteral("iMessage;-;") + handle, std::nullopt, {handle}));
        }
        for (int m = 0; m < 10'000; ++m) {
            const int c = m % 300;
            chats.addMessage(rows[size_t(c)], {}, chats.handles().at(c),
                             QStringLiteral("Message %1 about the plans for later, nothing urgent").arg(m), std::nullopt,
                             m % 5 == 0, QStringLiteral("iMessage"), at(0, 0).addingSeconds(m * 3.5), 0, 0);
        }
        chats.write(dir.filePath(QStringLiteral("Library/Messages")), 0);
        MailTreeBuilder mail(10);
        const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
        for (int m = 1; m <= 1000; ++m) {
            mail.addMessage(m, inbox, QStringLiteral("Sender %1 <s%1@example.org>").arg(m % 97), QStringLiteral("Subject %1").arg(m),
                            at(0, 0).addingSeconds(m * 30), QStringLiteral("Summary"), m, m,
                            MailFile{MailFile::Whole{QStringLiteral("Body of mail %1.").arg(m), {}}});
        }
        mail.write(dir.path());
    }
};

inline Home& home()
{
    static Home instance;
    return instance;
}

// A task for every fourth conversation, on its last message, every third task with a question; every
// fifth open task done by the first conversation's first message.
inline TriageResponse triageAnswer(const TriageRequest& request)
{
    TriageResponse answer;
    int made = 0;
    for (std::size_t i = 0; i < request.conversations.size(); ++i) {
        const WireConversation& conversation = request.conversations[i];
        if (i % 4 != 0 || conversation.messages.empty())
            continue;
        TriageItem item;
        item.msgRef = conversation.messages.back().ref;
        item.title = QStringLiteral("Reply to %1 about the plans").arg(conversation.label);
        item.confidence = Confidence::high;
        item.bucket = Jobs::Bucket(made % 4);
        item.durationMin = 15;
        item.reason = QStringLiteral("They asked for an answer.");
        if (made % 3 == 0)
            item.question = QStringLiteral("Which day suits you?");
        answer.items.push_back(item);
        ++made;
    }
    if (!request.conversations.empty() && !request.conversations.front().messages.empty()) {
        for (std::size_t i = 0; i < request.openTasks.size(); i += 5)
            answer.done.push_back(TriageDone{request.openTasks[i].ref, request.conversations.front().messages.front().ref});
    }
    answer.usage.inputTokens = 1000;
    return answer;
}

// A half-hour slot for each placeable task, one after another through the window.
inline PlanResponse planAnswer(const PlanRequest& request)
{
    PlanResponse answer;
    Date start = request.window.start;
    for (const PlanTaskInput& task : request.tasks) {
        if (!task.placeable)
            continue;
        if (start.addingSeconds(1800) > request.window.end)
            break;
        answer.planSlots.push_back(Jobs::PlanSlot{task.ref, start, start.addingSeconds(1800)});
        start = start.addingSeconds(2700);
    }
    answer.usage.inputTokens = 1000;
    return answer;
}

struct Backend {
    TestSupport::HttpServer server;
    QNetworkAccessManager session;
    HTTPJobClient client{server.url(QStringLiteral("/")), std::make_shared<MemoryTokenStore>(QStringLiteral("t")),
                         QStringLiteral("1.0.0"), &session};
    Backend()
    {
        server.respond("/v1/me", HttpResponse::json(200, R"({"analyticsID":"a"})"));
        server.handle("/v1/triage", [](const TestSupport::HttpRequest& request) {
            return HttpResponse::json(200, WireCoding::encode(triageAnswer(WireCoding::decode<TriageRequest>(request.body))));
        });
        server.handle("/v1/plan", [](const TestSupport::HttpRequest& request) {
            return HttpResponse::json(200, WireCoding::encode(planAnswer(WireCoding::decode<PlanRequest>(request.body))));
        });
    }
};

} // namespace BenchEngineDay
