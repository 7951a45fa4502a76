/*
 * Moves between pages and sheets, and closes them through a dismiss action looked up in the
 * widget's environment. NavigationStack keeps the root at index 0 of its layout and one return
 * record for each pushed page, which lets truncate() give the focus back to the control it came
 * from. presentSheet() supplies a dismiss action of its own that closes the dialog.
 */
#include "PlatformView/Navigation.h"

#include "PlatformView/FocusRing.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace Platform::View {

// Returns whether an action was found, not whether anything closed. The local copy keeps the
// function alive even if running it destroys the widget.
bool dismissFrom(QWidget* widget)
{
    const std::function<void()> action = Environment::value(widget, dismiss);
    if (!action)
        return false;
    action();
    return true;
}

NavigationStack::NavigationStack(QWidget* root, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
{
    m_layout->addWidget(root);
}

void NavigationStack::pushPage(QWidget* page)
{
    // Read before the page is switched, because hiding the old page takes the focus from its
    // control.
    QWidget* focused = QApplication::focusWidget();
    Return back;
    if (focused && isAncestorOf(focused)) {
        back.control = focused;
        const FocusRingLayer* ring = currentFocusRing();
        // The focus ring being on the control is what marks the push as made from the keyboard.
        back.keyboard = ring && ring->control() == focused;
    }
    m_returns.push_back(back);
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    // A page opened from the keyboard is used from the keyboard: its first control takes the focus
    // the hidden page gave up.
    if (back.keyboard) {
        // The focus chain is a ring through the whole window, so widgets outside the page are
        // skipped and the search ends when it comes back to the page.
        for (QWidget* next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain()) {
            if (!page->isAncestorOf(next))
                continue;
            if ((next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && next->isVisible() && next->isEnabled() && !next->focusProxy()) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    emit pathChanged();
}

// Keeps the root and the given number of pages above it, dropping the rest from the top.
void NavigationStack::truncate(int depth)
{
    bool changed = false;
    QWidget* focused = QApplication::focusWidget();
    bool focusLeaves = false;
    // Checked before any page is hidden, since hiding would already have moved the focus.
    for (int level = std::max(depth + 1, 1); level < m_layout->count(); ++level)
        focusLeaves = focusLeaves || (focused && m_layout->widget(level)->isAncestorOf(focused)) || focused == m_layout->widget(level);
    std::optional<Return> back;
    if (depth < static_cast<int>(m_returns.size())) {
        // With three pages pushed and depth 1, record 1 is used: it was saved when the second page
        // was pushed, so its control lies on the page that shows again.
        back = m_returns[static_cast<std::size_t>(std::max(depth, 0))];
        m_returns.resize(static_cast<std::size_t>(std::max(depth, 0)));
    }
    while (m_layout->count() - 1 > depth) {
        QWidget* page = m_layout->widget(m_layout->count() - 1);
        m_layout->removeWidget(page);
        page->hide();
        // Deletion is deferred because the call may come from a handler of a control on this very
        // page.
        page->deleteLater();
        changed = true;
    }
    // Must come before the focus is restored, as the control has to be visible by then.
    m_layout->setCurrentIndex(m_layout->count() - 1);
    // Without this the focus would fall to whatever follows the stack in the window, far from where
    // the user was.
    if (focusLeaves && back && back->control && back->control->isVisible() && back->control->isEnabled())
        back->control->setFocus(back->keyboard ? Qt::OtherFocusReason : Qt::MouseFocusReason);
    if (changed)
        emit pathChanged();
}

void NavigationStack::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed only above the root and only if the top page has a dismiss action;
    // otherwise it takes the usual route.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && depth() > 0 && dismissFrom(top())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The returned dialog deletes itself when closed, so callers should not keep a bare pointer to it.
QDialog* presentSheet(QWidget* parent, QWidget* content, std::function<void()> onDismiss)
{
    auto* sheet = new QDialog(parent, Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The action may be copied and outlive the dialog; the guard turns a late call into nothing.
    QPointer<QDialog> guard(sheet);
    Environment::set(sheet, dismiss, std::function<void()>([guard] {
        if (guard)
            guard->close();
    }));
    // The finished signal comes however the dialog ends, so onDismiss is not tied to the dismiss
    // action.
    if (onDismiss)
        QObject::connect(sheet, &QDialog::finished, sheet, [onDismiss = std::move(onDismiss)](int) { onDismiss(); });
    // Returns at once without waiting for the sheet to close.
    sheet->open();
    return sheet;
}

} // namespace Platform::View
