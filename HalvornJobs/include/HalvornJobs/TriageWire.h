/*
 * Wire values for triage, coded field by field from each type's wireFields() list. A TriageRequest
 * carries tasks, questions, people and conversations under numbers or tags, and the TriageResponse
 * points back with such numbers and tags instead of repeating the records. The caller therefore
 * has to keep its own mapping from numbers to records until the answer is in. Decoding into these
 * types checks the shape of the answer, not whether a reference exists in the request. Usage has
 * to stand before TriageResponse, because a member needs a complete type.
 */
#pragma once

#include "HalvornJobs/WireCoding.h"
#include "HalvornJobs/WireEnums.h"

#include <PlatformFoundation/Date.h>

#include <QString>
#include <optional>
#include <tuple>
#include <vector>

// The body of POST "v1/triage" and its answer. Reference numbers (ref, taskRef, questionRef, msgRef,
// needMore) live only within one request and its answer; person tags name the request's people, and a
// message's `from` is a tag or "me".
namespace Halvorn {

struct WireOpenTask {
    qint64 ref = 0;
    QString title;
    QString notes;
    // Plain text rather than an enumeration, so an unexpected status is not caught by the type or
    // by encoding.
    QString status;

    friend bool operator==(const WireOpenTask&, const WireOpenTask&) = default;
    // This function is what makes the type a WireObject; without it, coding a vector of these
    // stops at the static_assert in encodeValue.
    static constexpr auto wireFields()
    {
        using T = WireOpenTask;
        return std::tuple{WireField{"ref", &T::ref}, WireField{"title", &T::title}, WireField{"notes", &T::notes},
                          WireField{"status", &T::status}};
    }
};

struct WireOpenQuestion {
    qint64 ref = 0;
    // Not optional: a question is sent with a task number in any case, and one left unset goes out
    // as 0.
    qint64 taskRef = 0;
    QString text;

    friend bool operator==(const WireOpenQuestion&, const WireOpenQuestion&) = default;
    static constexpr auto wireFields()
    {
        using T = WireOpenQuestion;
        return std::tuple{WireField{"ref", &T::ref}, WireField{"taskRef", &T::taskRef}, WireField{"text", &T::text}};
    }
};

struct WirePerson {
    QString tag;
    // No value leaves the key out, while an empty QString is written as "", so the two look
    // different to the backend.
    std::optional<QString> name;
    std::optional<QString> note;

    friend bool operator==(const WirePerson&, const WirePerson&) = default;
    static constexpr auto wireFields()
    {
        using T = WirePerson;
        return std::tuple{WireField{"tag", &T::tag}, WireField{"name", &T::name}, WireField{"note", &T::note}};
    }
};

// Has no ref, unlike WireMessage, so a msgRef in the answer has nothing here to point at.
struct WireEarlierMessage {
    QString from;
    Platform::Date at;
    QString text;

    friend bool operator==(const WireEarlierMessage&, const WireEarlierMessage&) = default;
    static constexpr auto wireFields()
    {
        using T = WireEarlierMessage;
        return std::tuple{WireField{"from", &T::from}, WireField{"at", &T::at}, WireField{"text", &T::text}};
    }
};

struct WireMessage {
    // Answers give a msgRef without the conversation's number, so a message number has to be
    // unique across the whole request to be resolved. If the first conversation holds messages 1
    // and 2, the next one has to go on from 3.
    qint64 ref = 0;
    QString from;
    // Encoding drops the fraction of a second: 09:30:00.7 goes out as 09:30:00, and two messages
    // within one second share a time on the wire. Their order then shows only in the order of the
    // vector, which encoding keeps.
    Platform::Date at;
    QString text;

    friend bool operator==(const WireMessage&, const WireMessage&) = default;
    static constexpr auto wireFields()
    {
        using T = WireMessage;
        return std::tuple{WireField{"ref", &T::ref}, WireField{"from", &T::from}, WireField{"at", &T::at},
                          WireField{"text", &T::text}};
    }
};

struct WireConversation {
    qint64 ref = 0;
    QString source;
    QString label;
    bool isGroup = false;
    std::vector<WireEarlierMessage> earlier;
    std::vector<WireMessage> messages;

    friend bool operator==(const WireConversation&, const WireConversation&) = default;
    static constexpr auto wireFields()
    {
        using T = WireConversation;
        return std::tuple{WireField{"ref", &T::ref},         WireField{"source", &T::source},
                          WireField{"label", &T::label},     WireField{"isGroup", &T::isGroup},
                          WireField{"earlier", &T::earlier}, WireField{"messages", &T::messages}};
    }
};

struct TriageRequest {
    qint64 formatVersion = 0;
    Platform::Date now;
    QString timeZone;
    std::optional<QString> aboutMe;
    // A legal member name, since final is a keyword only in certain places of a class or function
    // declaration.
    bool final = false;
    std::vector<WireOpenTask> openTasks;
    std::vector<WireOpenQuestion> openQuestions;
    std::vector<WirePerson> people;
    // Encoding recurses from conversation to message to field and hands a path along, so a date
    // without a wire form raises an EncodingError that tells which message held it.
    std::vector<WireConversation> conversations;

    friend bool operator==(const TriageRequest&, const TriageRequest&) = default;
    static constexpr auto wireFields()
    {
        using T = TriageRequest;
        return std::tuple{WireField{"formatVersion", &T::formatVersion}, WireField{"now", &T::now},
                          WireField{"timeZone", &T::timeZone},           WireField{"aboutMe", &T::aboutMe},
                          WireField{"final", &T::final},                 WireField{"openTasks", &T::openTasks},
                          WireField{"openQuestions", &T::openQuestions}, WireField{"people", &T::people},
                          WireField{"conversations", &T::conversations}};
    }
};

struct TriageItem {
    qint64 msgRef = 0;
    QString title;
    // The raw string must match exactly; an unknown confidence or bucket throws and loses the
    // entire answer, not just this item.
    Confidence confidence = Confidence::low;
    std::optional<Platform::Date> dueAt;
    Jobs::Bucket bucket = Jobs::Bucket::now;
    std::optional<qint64> durationMin;
    QString reason;
    std::optional<QString> question;
    // Missing and null both read as no value, but a 0 in the body is kept as a value of 0, so test
    // for presence and not for zero.
    std::optional<qint64> sameAsTaskRef;
    std::optional<QString> context;

    friend bool operator==(const TriageItem&, const TriageItem&) = default;
    static constexpr auto wireFields()
    {
        using T = TriageItem;
        return std::tuple{WireField{"msgRef", &T::msgRef},         WireField{"title", &T::title},
                          WireField{"confidence", &T::confidence}, WireField{"dueAt", &T::dueAt},
                          WireField{"bucket", &T::bucket},         WireField{"durationMin", &T::durationMin},
                          WireField{"reason", &T::reason},         WireField{"question", &T::question},
                          WireField{"sameAsTaskRef", &T::sameAsTaskRef}, WireField{"context", &T::context}};
    }
};

// A pair of references with no text of its own; it can be read only next to the request it
// answers.
struct TriageDone {
    qint64 taskRef = 0;
    qint64 msgRef = 0;

    friend bool operator==(const TriageDone&, const TriageDone&) = default;
    static constexpr auto wireFields()
    {
        using T = TriageDone;
        return std::tuple{WireField{"taskRef", &T::taskRef}, WireField{"msgRef", &T::msgRef}};
    }
};

struct TriageAnswered {
    // Points to a WireOpenQuestion. The task is not repeated here, so the caller reaches it
    // through that question's taskRef.
    qint64 questionRef = 0;
    qint64 msgRef = 0;
    QString answer;

    friend bool operator==(const TriageAnswered&, const TriageAnswered&) = default;
    static constexpr auto wireFields()
    {
        using T = TriageAnswered;
        return std::tuple{WireField{"questionRef", &T::questionRef}, WireField{"msgRef", &T::msgRef},
                          WireField{"answer", &T::answer}};
    }
};

namespace Jobs {
// A note about one of the request's people; not the model's stored PersonNote.
struct PersonNote {
    QString tag;
    // Required, where WirePerson::note is optional: a person with nothing to note has to be left
    // out of the list, not sent without this key.
    QString note;

    friend bool operator==(const PersonNote&, const PersonNote&) = default;
    static constexpr auto wireFields()
    {
        using T = PersonNote;
        return std::tuple{WireField{"tag", &T::tag}, WireField{"note", &T::note}};
    }
};
} // namespace Jobs

// What one job call cost; shared by the triage and the plan answer.
struct Usage {
    QString model;
    // Zero has to be written out: an answer that omits a count, such as cacheReadTokens, fails
    // with keyNotFound and does not fall back to the 0 given here.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheWriteTokens = 0;
    // An integer, so the costs of several calls add up without rounding.
    qint64 costMicros = 0;

    friend bool operator==(const Usage&, const Usage&) = default;
    static constexpr auto wireFields()
    {
        using T = Usage;
        return std::tuple{WireField{"model", &T::model},
                          WireField{"inputTokens", &T::inputTokens},
                          WireField{"outputTokens", &T::outputTokens},
                          WireField{"cacheReadTokens", &T::cacheReadTokens},
                          WireField{"cacheWriteTokens", &T::cacheWriteTokens},
                          WireField{"costMicros", &T::costMicros}};
    }
};

struct TriageResponse {
    std::vector<TriageItem> items;
    std::vector<TriageDone> done;
    std::vector<TriageAnswered> answered;
    std::vector<Jobs::PersonNote> people;
    // Bare numbers, decoded one by one: [2, 5] gives two elements, while [2, null] throws
    // valueNotFound with the path of position 1.
    std::vector<qint64> needMore;
    Usage usage;

    friend bool operator==(const TriageResponse&, const TriageResponse&) = default;
    static constexpr auto wireFields()
    {
        using T = TriageResponse;
        // Fields are decoded from left to right and the first failure ends the work: a body
        // lacking both items and usage reports items. A list with nothing in it must still be
        // present as [].
        return std::tuple{WireField{"items", &T::items},       WireField{"done", &T::done},
                          WireField{"answered", &T::answered}, WireField{"people", &T::people},
                          WireField{"needMore", &T::needMore}, WireField{"usage", &T::usage}};
    }
};

} // namespace Halvorn
