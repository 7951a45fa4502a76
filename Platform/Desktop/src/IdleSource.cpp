/*
 * Measures how long the user has been idle, judged by the input events this application receives.
 * A filter on the application object stamps the clock when input arrives, and the idle time is the
 * distance from that stamp to now. Input given to other programs is not seen here, so it counts as
 * idleness.
 */
#include "PlatformDesktop/IdleSource.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QEvent>
#include <QSinglePointEvent>

#include <algorithm>
#include <chrono>

namespace Platform::Desktop {

namespace {

double steadySeconds()
{
    // Steady, so that setting the wall clock neither adds nor removes idle time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isPointerMove(QEvent::Type type)
{
    return type == QEvent::MouseMove || type == QEvent::NonClientAreaMouseMove;
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod: // text typed through an input method arrives without its key presses
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

} // namespace

IdleSource::IdleSource(QObject* parent) : IdleSource(steadySeconds, parent) {}

IdleSource::IdleSource(Clock clock, QObject* parent) : QObject(parent), m_clock(std::move(clock))
{
    // Creation counts as input: idle time starts from here, not from the clock's zero.
    m_lastInput = m_clock();
    // QCursor needs a GUI application, so the pointer is not asked for under a plain
    // QCoreApplication.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_pointer = QPointF(QCursor::pos());
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

double IdleSource::idleSeconds() const
{
    // A clock that steps back gives 0: last input at 10 and now 8 make -2, raised to 0.
    return std::max(0.0, m_clock() - m_lastInput);
}

bool IdleSource::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!isUserInput(type))
        return QObject::eventFilter(watched, event);
    if (event->isSinglePointEvent()) {
        const QPointF position = static_cast<QSinglePointEvent*>(event)->globalPosition();
        // Qt sends a move of its own, to where the pointer already is, when a widget appears or goes
        // away under a resting pointer: that is no input.
        const bool stayed = isPointerMove(type) && m_pointer == position;
        // Stored for presses and other single-point input too, so a move reported where the last
        // click was does not reset the idle time.
        m_pointer = position;
        if (stayed)
            return QObject::eventFilter(watched, event);
    }
    m_lastInput = m_clock();
    // The base filter returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace Platform::Desktop
