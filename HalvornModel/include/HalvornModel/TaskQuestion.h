#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace Halvorn {

// A short question about a task that the user is asked to answer.
#define HALVORN_TASK_QUESTION_FIELDS(F)                                                        \
    F(id, Id, uuid, {}, identity)                                                              \
    F(taskID, TaskID, optionalUuid, {}, plain)                                                 \
    F(text, Text, string, {}, plain)                                                           \
    F(answer, Answer, optionalString, {}, plain)                                               \
    F(answeredAt, AnsweredAt, optionalDate, {}, plain)                                         \
    F(answerFromMessage, AnswerFromMessage, boolean, {}, plain)                                \
    F(closed, Closed, boolean, {}, plain)                                                      \
    F(createdAt, CreatedAt, date, {}, plain)

class TaskQuestion final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(TaskQuestion, HALVORN_TASK_QUESTION_FIELDS)

public:
    // A new open question, in no context yet: the text trimmed and clipped to Caps::question.
    static std::shared_ptr<TaskQuestion> make(std::optional<QUuid> taskID, const QString& text, Platform::Date now);
};

} // namespace Halvorn
