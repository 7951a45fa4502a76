/*
 * Checks that a new question, with or without a task, starts open with its text trimmed and cut to
 * 200 characters, and that storing an answer leaves the answer time and the message flag alone.
 */
#include "HalvornModel/TaskQuestion.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

TEST(TaskQuestion, MakeClipsTheTextAndLeavesTheQuestionOpen)
{
    const QUuid task = QUuid::createUuid();
    // Spaces go before the cut: cutting first would count the two leading spaces and leave 198
    // letters.
    const auto question = TaskQuestion::make(task, QStringLiteral("  ") + QString(250, u'q') + QStringLiteral("  "), Date(42));
    EXPECT_EQ(question->taskID(), task);
    EXPECT_EQ(question->text(), QString(200, u'q'));
    EXPECT_FALSE(question->answer().has_value());
    EXPECT_FALSE(question->answeredAt().has_value());
    EXPECT_FALSE(question->answerFromMessage());
    EXPECT_FALSE(question->closed());
    EXPECT_EQ(question->createdAt(), Date(42));
    EXPECT_EQ(question->context(), nullptr);
}

TEST(TaskQuestion, QuestionWithoutTaskOrText)
{
    const auto question = TaskQuestion::make(std::nullopt, QStringLiteral("\n \t"), Date(1));
    EXPECT_FALSE(question->taskID().has_value());
    EXPECT_EQ(question->text(), QString());
}

TEST(TaskQuestion, SettingTheAnswerTouchesNothingElse)
{
    const auto question = TaskQuestion::make(std::nullopt, QStringLiteral("When?"), Date(1));
    // The 200-character limit on the text doesn't apply to answers, so all 300 letters stay.
    question->setAnswer(QString(300, u'a'));
    EXPECT_EQ(question->answer(), QString(300, u'a'));
    EXPECT_FALSE(question->answeredAt().has_value());
    EXPECT_FALSE(question->answerFromMessage());
}

} // namespace
