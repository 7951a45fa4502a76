#include "PlatformView/FittedScrollArea.h"

#include "PlatformView/ScrollBars.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace Platform::View {

FittedScrollArea::FittedScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useThinScrollBars(this);
}

void FittedScrollArea::setContent(QWidget* content)
{
    setWidget(content);
    fit();
}

bool FittedScrollArea::event(QEvent* event)
{
    // QScrollArea measures the content on a layout request; only the scroll bars are placed here, and
    // the content is measured again only when the view's room changed.
    if (event->type() == QEvent::LayoutRequest) {
        const bool handled = QAbstractScrollArea::event(event);
        if (maximumViewportSize() != m_fittedView)
            fit();
        return handled;
    }
    return QScrollArea::event(event);
}

bool FittedScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // QScrollArea measures the content on every resize of it; the content is sized here instead.
    if (watched == widget()) {
        if (event->type() == QEvent::LayoutRequest)
            fit();
        return false;
    }
    return QScrollArea::eventFilter(watched, event);
}

void FittedScrollArea::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    fit();
}

void FittedScrollArea::fit()
{
    QWidget* content = widget();
    if (!content)
        return;
    const QSize view = maximumViewportSize();
    const auto heightAt = [content](int width) {
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    };
    const int full = view.width();
    const int narrow = full - verticalScrollBar()->sizeHint().width();
    // Whether the scroll bar is needed rarely changes between two fits, so the width beside it is
    // tried first when it was there last time: one measurement instead of two.
    int width = m_barNeeded ? narrow : full;
    int height = heightAt(width);
    if (m_barNeeded && height <= view.height()) {
        width = full;
        height = heightAt(width);
        if (height > view.height()) {
            width = narrow;
            height = heightAt(width);
        }
    } else if (!m_barNeeded && height > view.height()) {
        width = narrow;
        height = heightAt(width);
    }
    m_barNeeded = width == narrow;
    m_fittedView = view;
    const QSize size(std::max(width, 0), std::max(height, view.height()));
    if (content->size() != size)
        content->resize(size);
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(view.height());
    bar->setSingleStep(20);
    bar->setRange(0, std::max(0, size.height() - view.height()));
    content->move(0, -bar->value());
}

} // namespace Platform::View
