#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

namespace Halvorn::UI {

class PrimaryButton;

// The large round symbol that heads full-window screens: the symbol in the accent colour on a disc of
// the accent at 12 %. Decoration only; screen readers skip it.
class GateSymbol final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 72;
    static constexpr double symbolSize = 32;
    static constexpr double discOpacity = 0.12;

    explicit GateSymbol(const QString& name, QWidget* parent = nullptr);
    QString name() const { return m_name; }
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
};

// Stands in place of the application's content when this version may no longer be used: the symbol,
// "Update required", the caller's text and, only for an address worth offering (see
// offeredUpdateURL), a button that opens it through the environment's openURL.
class UpdateRequiredView final : public QWidget {
    Q_OBJECT

public:
    UpdateRequiredView(const QString& platformText, const QString& buttonTitle, const std::optional<QUrl>& url,
                       QWidget* parent = nullptr);

    // Null without an address to offer.
    PrimaryButton* button() const { return m_button; }

private:
    std::optional<QUrl> m_url;
    PrimaryButton* m_button = nullptr;
};

} // namespace Halvorn::UI
