#include "HalvornShell/Windows.h"

#include <HalvornMacUI/AppModel.h>
#include <HalvornMacUI/WindowIDs.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformStore/Container.h>
#include <PlatformView/Environment.h>

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace Halvorn {

namespace {

QWidget* makeMainWindow(AppModel& model)
{
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    Platform::Desktop::setWindowId(window, WindowID::main);
    window->setWindowTitle(QStringLiteral("Halvorn"));
    window->resize(1000, 720);
    Platform::View::Environment::set(window, UI::modelContext,
                                     QPointer<Platform::Store::Context>(&model.container()->mainContext()));
    Platform::View::Environment::set(window, UI::halvornAnalytics, model.analytics());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new UI::NowView);
    return window;
}

} // namespace

void installWindows(Platform::Desktop::LifeCycle&, Platform::Desktop::WindowRegistry& registry, AppModel& model)
{
    registry.setFactory(WindowID::main, [&model] { return makeMainWindow(model); });
    QObject::connect(&model, &AppModel::windowRequestsChanged, &registry, [&registry] { registry.show(WindowID::main); });
    if (model.isDemo())
        registry.show(WindowID::main);
}

} // namespace Halvorn
