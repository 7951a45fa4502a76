#include "PlatformView/Navigation.h"

#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>

namespace Platform::View {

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
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    emit pathChanged();
}

void NavigationStack::truncate(int depth)
{
    bool changed = false;
    while (m_layout->count() - 1 > depth) {
        QWidget* page = m_layout->widget(m_layout->count() - 1);
        m_layout->removeWidget(page);
        page->hide();
        page->deleteLater();
        changed = true;
    }
    m_layout->setCurrentIndex(m_layout->count() - 1);
    if (changed)
        emit pathChanged();
}

QDialog* presentSheet(QWidget* parent, QWidget* content, std::function<void()> onDismiss)
{
    auto* sheet = new QDialog(parent, Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    QPointer<QDialog> guard(sheet);
    Environment::set(sheet, dismiss, std::function<void()>([guard] {
        if (guard)
            guard->close();
    }));
    if (onDismiss)
        QObject::connect(sheet, &QDialog::finished, sheet, [onDismiss = std::move(onDismiss)](int) { onDismiss(); });
    sheet->open();
    return sheet;
}

} // namespace Platform::View
