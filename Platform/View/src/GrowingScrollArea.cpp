#include "PlatformView/GrowingScrollArea.h"

#include "PlatformView/ScrollBars.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace Platform::View {

GrowingScrollArea::GrowingScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is sized here: QScrollArea would keep it at least as tall as its minimum size hint,
    // which counts every text at whatever width it last had, however narrow, and so grows without end.
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    useThinScrollBars(this);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void GrowingScrollArea::setContent(QWidget* content)
{
    content->installEventFilter(this);
    setWidget(content);
    fit();
}

int GrowingScrollArea::heightForWidth(int width) const
{
    const QWidget* content = widget();
    if (!content)
        return 0;
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
}

// The bar, while it shows, takes room beside the content rather than from it.
int GrowingScrollArea::barExtent() const
{
    return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? verticalScrollBar()->sizeHint().width() : 0;
}

// A width the content asks for, within the limits set on it (a content of a fixed width takes that).
static int boundedWidth(const QWidget* content, int asked)
{
    return std::clamp(asked, content->minimumWidth(), std::max(content->minimumWidth(), content->maximumWidth()));
}

QSize GrowingScrollArea::sizeHint() const
{
    const QWidget* content = widget();
    const int width = content ? boundedWidth(content, content->sizeHint().width()) : 0;
    return {width + barExtent(), heightForWidth(width)};
}

QSize GrowingScrollArea::minimumSizeHint() const
{
    const QWidget* content = widget();
    return {(content ? boundedWidth(content, content->minimumSizeHint().width()) : 0) + barExtent(), 0};
}

bool GrowingScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeBar();
        fit();
    }
    return QScrollArea::eventFilter(watched, event);
}

void GrowingScrollArea::resizeEvent(QResizeEvent* event)
{
    placeBar();
    QScrollArea::resizeEvent(event);
    fit();
}

// The content takes the view's width and the height it needs there, at least the view's.
void GrowingScrollArea::fit()
{
    QWidget* content = widget();
    if (!content)
        return;
    const int width = viewport()->width();
    const QSize size(width, std::max(heightForWidth(width), viewport()->height()));
    if (content->size() != size)
        content->resize(size);
}

// The bar is there exactly when the content needs more than the view at its full width: left to
// itself, the view keeps a bar it once needed, the content beside it being taller.
void GrowingScrollArea::placeBar()
{
    const Qt::ScrollBarPolicy policy = heightForWidth(width()) > height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) {
        setVerticalScrollBarPolicy(policy);
        updateGeometry();
    }
}

} // namespace Platform::View
