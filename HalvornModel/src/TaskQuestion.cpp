/*
 * Defines the stored TaskQuestion entity and makes a new question with its text clipped to the
 * cap; the answer fields are left untouched and the caller inserts it.
 */
#include "HalvornModel/TaskQuestion.h"

#include "HalvornModel/Caps.h"

namespace Halvorn {

PLATFORM_STORE_DEFINE_ENTITY(TaskQuestion, HALVORN_TASK_QUESTION_FIELDS)

std::shared_ptr<TaskQuestion> TaskQuestion::make(std::optional<QUuid> taskID, const QString& text, Platform::Date now)
{
    auto question = std::make_shared<TaskQuestion>();
    question->setTaskID(taskID);
    question->setText(Caps::clip(text, Caps::question));
    question->setCreatedAt(now);
    return question;
}

} // namespace Halvorn
