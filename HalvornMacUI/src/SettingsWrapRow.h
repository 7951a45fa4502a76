/*
 * Places two child widgets by hand, without a QLayout. The height it reports for a width and the
 * placing in place() rest on the same sideBySide test, so both settle on the same arrangement.
 * setParts has to run before the row is measured, since the parts start out null; after that a
 * resize or a child's layout request places them again.
 */
#pragma once

#include <QEvent>
#include <QSizePolicy>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace Halvorn {

// Two parts side by side while both fit, the trailing one under the leading one when they do not
// (large text in a narrow window). Side by side, the leading part takes the width it wants, or all
// that is left when it stretches; stacked, the trailing part sits at the given edge.
class SettingsWrapRow final : public QWidget {
public:
    // leadingWanted is a function because it is asked again at each measurement. stackedIndent
    // sets the trailing part's left edge when stacked, unless stackedAlignment is right.
    struct Parts {
        QWidget* leading;
        QWidget* trailing;
        std::function<int()> leadingWanted;
        bool leadingStretches;
        Qt::Alignment stackedAlignment;
        int stackedIndent;
    };

    explicit SettingsWrapRow(QWidget* parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setParts(Parts parts)
    {
        m_parts = std::move(parts);
        // setParent makes the row the owner of both widgets.
        m_parts.leading->setParent(this);
        m_parts.trailing->setParent(this);
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // With a leading part wanting 200 by 20 and a trailing one of 100 by 30, a width of 308
        // gives a height of 30; at 307 they stack and need 20 + 8 + 30 = 58.
        const int trailingHeight = heightOf(m_parts.trailing, trailingWidth());
        if (sideBySide(width))
            return std::max(heightOf(m_parts.leading, leadingWidth(width)), trailingHeight);
        return heightOf(m_parts.leading, width) + spacing + trailingHeight;
    }
    QSize sizeHint() const override
    {
        const int width = m_parts.leadingWanted() + spacing + trailingWidth();
        return {width, heightForWidth(width)};
    }
    // Capped at 120, so a wide trailing part does not keep the row from being narrowed until it
    // stacks.
    QSize minimumSizeHint() const override { return {std::min(trailingWidth() + m_parts.stackedIndent, 120), 0}; }

protected:
    bool event(QEvent* event) override
    {
        // A child whose size hint changes posts this to its parent. The row's own size may stay
        // the same, and then no resize event would place the parts again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    static constexpr int spacing = 8;
    static bool leftOut(const QWidget* widget)
    {
        // A child not shown yet is hidden too; the attribute tells it from one hidden on purpose,
        // so the row measures right before its first showing.
        return widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden();
    }
    static int heightOf(const QWidget* widget, int width)
    {
        if (leftOut(widget))
            return 0;
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    }
    int trailingWidth() const { return leftOut(m_parts.trailing) ? 0 : m_parts.trailing->sizeHint().width(); }
    bool sideBySide(int width) const { return m_parts.leadingWanted() + spacing + trailingWidth() <= width; }
    int leadingWidth(int width) const
    {
        return m_parts.leadingStretches ? width - spacing - trailingWidth() : m_parts.leadingWanted();
    }
    void place()
    {
        // A resize can come before setParts.
        if (!m_parts.leading)
            return;
        const int w = width();
        // Keeps a stacked part inside the row: at width 150 with an indent of 30, one wanting 140
        // gets 120 and ends at the right edge.
        const int trailingW = std::min(trailingWidth(), w - m_parts.stackedIndent);
        const int trailingH = heightOf(m_parts.trailing, trailingW);
        if (sideBySide(w)) {
            const int leadingW = leadingWidth(w);
            const int h = height();
            m_parts.leading->setGeometry(0, (h - heightOf(m_parts.leading, leadingW)) / 2, leadingW,
                                         heightOf(m_parts.leading, leadingW));
            m_parts.trailing->setGeometry(w - trailingW, (h - trailingH) / 2, trailingW, trailingH);
            return;
        }
        const int leadingH = heightOf(m_parts.leading, w);
        const int leadingW = m_parts.leadingStretches ? w : std::min(w, m_parts.leadingWanted());
        m_parts.leading->setGeometry(0, 0, leadingW, leadingH);
        const int x = m_parts.stackedAlignment & Qt::AlignRight ? w - trailingW : m_parts.stackedIndent;
        m_parts.trailing->setGeometry(x, leadingH + spacing, trailingW, trailingH);
    }

    Parts m_parts{nullptr, nullptr, [] { return 0; }, false, Qt::AlignLeft, 0};
};

} // namespace Halvorn
