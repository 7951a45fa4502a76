/*
 * Builds a new view for a route and registers that builder with a navigator; the view has no
 * parent yet, so whoever receives it must take ownership.
 */
#include "HalvornUI/components/Destinations.h"

#include "HalvornUI/review/ReviewView.h"
#include "HalvornUI/tasks/TaskDetailView.h"

#include <QCoreApplication>
#include <QThread>

namespace Halvorn::UI {

QWidget* halvornDestination(const HalvornRoute& route)
{
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    switch (route.kind()) {
    case HalvornRoute::Kind::review:
        return new ReviewView(true);
    case HalvornRoute::Kind::task:
        return new TaskDetailView(route.taskID());
    }
    // A kind outside the listed cases falls back to the review.
    return new ReviewView(true);
}

void halvornDestinations(Platform::View::Navigator<HalvornRoute>& navigator)
{
    navigator.setBuilder(&halvornDestination);
}

} // namespace Halvorn::UI
