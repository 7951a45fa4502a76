#include "PlatformViewTesting/Harness.h"

#include <PlatformView/Identity.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

namespace Platform::View::Testing {

Harness::Harness(Platform::Date start, QSize size)
    : m_scheduler(std::make_shared<Platform::VirtualScheduler>(start))
    , m_root(std::make_unique<QWidget>())
{
    setUiScheduler(m_scheduler);
    auto* layout = new QVBoxLayout(m_root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_root->setAttribute(Qt::WA_DontShowOnScreen);
    m_root->resize(size);
}

Harness::~Harness()
{
    m_root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setUiScheduler(nullptr);
}

void Harness::setContent(QWidget* content)
{
    if (m_content)
        delete m_content;
    m_content = content;
    m_root->layout()->addWidget(content);
    m_root->show();
    settle();
}

std::vector<QWidget*> Harness::findAll(const QString& identifier) const
{
    std::vector<QWidget*> found;
    for (QWidget* w : m_root->findChildren<QWidget*>(identifier)) {
        if (!w->isVisible() || isLeaving(w) || isDecorative(w))
            continue;
        found.push_back(w);
    }
    const QWidget* rootWindow = m_root->window();
    std::stable_sort(found.begin(), found.end(), [rootWindow](QWidget* a, QWidget* b) {
        // Sheets and popups come after the window they cover.
        const bool aOnRoot = a->window() == rootWindow;
        const bool bOnRoot = b->window() == rootWindow;
        if (aOnRoot != bOnRoot)
            return aOnRoot;
        const QPoint pa = a->mapTo(a->window(), QPoint(0, 0));
        const QPoint pb = b->mapTo(b->window(), QPoint(0, 0));
        if (pa.y() != pb.y())
            return pa.y() < pb.y();
        return a->layoutDirection() == Qt::RightToLeft ? pa.x() > pb.x() : pa.x() < pb.x();
    });
    return found;
}

QWidget* Harness::find(const QString& identifier) const
{
    const auto all = findAll(identifier);
    EXPECT_FALSE(all.empty()) << "nothing visible has the identifier " << identifier.toStdString();
    return all.empty() ? nullptr : all.front();
}

void Harness::click(const QString& identifier, int index)
{
    const auto all = findAll(identifier);
    ASSERT_LT(index, static_cast<int>(all.size())) << identifier.toStdString();
    click(all[static_cast<std::size_t>(index)]);
}

void Harness::click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << "a disabled control takes no clicks: " << widget->objectName().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

std::vector<QAction*> Harness::findActions(const QString& identifier) const
{
    // An action counts while the control that offers it (a menu's button, or the widget whose context
    // menu holds it) is on screen and not leaving.
    std::vector<std::pair<QAction*, QWidget*>> found;
    for (QAction* action : m_root->findChildren<QAction*>(identifier)) {
        auto* owner = qobject_cast<QWidget*>(action->parent());
        if (qobject_cast<QMenu*>(owner))
            owner = owner->parentWidget();
        if (!owner || !action->isEnabled() || !action->isVisible() || !owner->isVisible() || isLeaving(owner))
            continue;
        found.emplace_back(action, owner);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const QPoint pa = a.second->mapTo(a.second->window(), QPoint(0, 0));
        const QPoint pb = b.second->mapTo(b.second->window(), QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    std::vector<QAction*> actions;
    for (const auto& [action, owner] : found)
        actions.push_back(action);
    return actions;
}

void Harness::trigger(const QString& identifier, int index)
{
    const auto actions = findActions(identifier);
    ASSERT_LT(index, static_cast<int>(actions.size())) << "no enabled action has the identifier " << identifier.toStdString();
    actions[static_cast<std::size_t>(index)]->trigger();
    settle();
}

void Harness::type(const QString& identifier, const QString& text)
{
    QWidget* widget = find(identifier);
    ASSERT_NE(widget, nullptr);
    widget->setFocus();
    QTest::keyClicks(widget, text);
    settle();
}

void Harness::pressReturn(const QString& identifier)
{
    QWidget* widget = find(identifier);
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, Qt::Key_Return);
    settle();
}

void Harness::advance(double seconds)
{
    const Platform::Date end = m_scheduler->now().addingSeconds(std::max(0.0, seconds));
    const auto deliver = [] {
        for (int turn = 0; turn < 4; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    deliver();
    while (true) {
        const double next = m_scheduler->secondsUntilNext();
        if (next < 0 || m_scheduler->now().addingSeconds(next) > end)
            break;
        m_scheduler->advance(next);
        deliver();
    }
    m_scheduler->advance(end.secondsSince(m_scheduler->now()));
    deliver();
}

QString Harness::screenshotDirectory()
{
    return QStringLiteral(HALVORN_SCREENSHOT_DIR);
}

QString Harness::render(const QString& name, ColorScheme scheme) const
{
    QDir().mkpath(screenshotDirectory());
    const QString path = screenshotDirectory() + QLatin1Char('/') + name + QStringLiteral(".png");
    const QByteArray png = renderPng(m_root.get(), m_root->size(), scheme, 2.0);
    QFile file(path);
    EXPECT_TRUE(!png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size()) << path.toStdString();
    return path;
}

} // namespace Platform::View::Testing
