#pragma once

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <memory>

namespace Platform::View {
class TextView;
}

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

class Card;

// The message a task was found in: a small line saying where and when, then the words themselves in
// typographic quotation marks. Carded, it stands as a card of its own; otherwise it is a tinted inset
// with a quote bar down its leading edge, for use inside another card.
class QuoteBox final : public QWidget {
    Q_OBJECT

public:
    QuoteBox(std::shared_ptr<TaskItem> task, Platform::Date now, bool carded, QWidget* parent = nullptr);

    // The task's source line, then the sender unless it is empty or already named by the source
    // line, then how long ago the message came when its time is known; joined with " · ".
    static QString metaLine(const TaskItem& task, Platform::Date now, const QTimeZone& zone, const QLocale& locale);
    // The quote between U+201C and U+201D; an absent quote gives just the two marks.
    static QString quotedText(const TaskItem& task);

    bool isCarded() const { return m_carded; }
    const std::shared_ptr<TaskItem>& task() const { return m_task; }
    // Reads the task's fields again and describes its time against `now`.
    void refresh(Platform::Date now);
    QString shownMetaLine() const;
    QString shownQuote() const;

    // The inset's quote bar in this widget's coordinates; empty when carded.
    QRectF quoteBarRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<TaskItem> m_task;
    Platform::Date m_now;
    bool m_carded;
    Card* m_card = nullptr;
    Platform::View::TextView* m_meta;
    Platform::View::TextView* m_quote;
};

} // namespace Halvorn::UI
