/*
 * Builds the page that tells the user an update is required: a tinted symbol on a disc, a heading,
 * the platform's text and, when there is somewhere to send the user, a button. The page is laid
 * out once in the constructor, and what changes later is read late: the symbol's colours when it
 * paints, the link opener when the button is clicked. The URL passed in goes through
 * offeredUpdateURL first, and that result decides whether the button exists.
 */
#include "HalvornUI/update/UpdateRequiredView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornModel/VersionCheck.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>

namespace Halvorn::UI {

using namespace Platform::View;

GateSymbol::GateSymbol(const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
{
    setFixedSize(side, side);
    markDecorative(this);
    // paintEvent resolves the accent against this widget each time, so a repaint is all a change
    // of colour scheme needs; without it the old tint would stay on screen.
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
}

void GateSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Palette::accent().resolved(this);
    QColor disc = accent;
    disc.setAlphaF(static_cast<float>(discOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(rect()));
    const QRectF symbol(QPointF((width() - symbolSize) / 2, (height() - symbolSize) / 2), QSizeF(symbolSize, symbolSize));
    Symbols::paint(painter, m_name, symbol, accent);
}

UpdateRequiredView::UpdateRequiredView(const QString& platformText, const QString& buttonTitle, const std::optional<QUrl>& url,
                                       QWidget* parent)
    : QWidget(parent)
    , m_url(offeredUpdateURL(url))
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(16);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    outer->addStretch(1);

    outer->addWidget(new GateSymbol(QStringLiteral("arrow.down.circle"), this), 0, Qt::AlignHCenter);

    auto* heading = new TextView(tr("Update required"), TextStyle::title2, this);
    heading->setTextStyle(TextStyle::title2, QFont::DemiBold);
    heading->setAlignment(Qt::AlignHCenter);
    heading->setHeading(true);
    outer->addWidget(heading);

    auto* text = new TextView(platformText, TextStyle::body, this);
    text->setColor(systemColor(SystemColor::secondaryLabel));
    text->setAlignment(Qt::AlignHCenter);
    text->setLineLimit(std::nullopt);
    identify(text, QString::fromLatin1(AXID::updateRequiredText));
    outer->addWidget(text);

    // The button is created only when m_url holds a value, which is why the click handler can
    // dereference it unchecked.
    if (m_url) {
        m_button = new PrimaryButton(buttonTitle, this);
        identify(m_button, QString::fromLatin1(AXID::updateRequiredButton), buttonTitle);
        connect(m_button, &QAbstractButton::clicked, this, [this] {
            Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
            // The opener is looked up at click time, so one set after construction is still used;
            // if there is none, the click does nothing.
            if (const auto open = Environment::value(this, openURL))
                open(*m_url);
        });
        // In a narrow window at the largest text sizes the title takes two lines; aligned both ways,
        // the button gets the height they need at the width it is given.
        outer->addWidget(m_button, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    outer->addStretch(1);
}

} // namespace Halvorn::UI
