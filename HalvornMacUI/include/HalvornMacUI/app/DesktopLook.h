#pragma once

#include <PlatformDesktop/DesktopAppearance.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Typography.h>

#include <QObject>
#include <QPointer>

class QWidget;

namespace Halvorn {

// Carries the desktop's appearance into the interface: the colour scheme, reduced motion (the
// desktop's animations off) and the type size nearest its text scaling, set on every window root as
// it shows and on those already open, and the application palette of that scheme. Later changes of
// the desktop reach open windows at once. One per process, on the main thread.
class DesktopLook final : public QObject {
public:
    explicit DesktopLook(const Platform::Desktop::DesktopAppearance& appearance, QObject* parent = nullptr);
    ~DesktopLook() override;

    // What the interface draws with for the desktop's current choices.
    Platform::View::ColorScheme colorScheme() const;
    bool reduceMotion() const;
    Platform::View::TypeSize typeSize() const;

    void applyTo(QWidget* root) const;

    static Platform::View::ColorScheme colorSchemeOf(Platform::Desktop::DesktopAppearance::ColorScheme scheme);
    // The type size whose scale factor lies nearest; the smaller one on a tie.
    static Platform::View::TypeSize nearestTypeSize(double textScalingFactor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyEverywhere() const;

    QPointer<const Platform::Desktop::DesktopAppearance> m_appearance;
};

} // namespace Halvorn
