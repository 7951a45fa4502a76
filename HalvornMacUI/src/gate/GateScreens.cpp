/*
 * Builds the update screens and the one-line notices about updates, the application's folder and
 * the phone app. GateScreen holds one child view at a time and replaces it when the installing
 * state changes. The update and move lines instead create their widgets once, hidden, and their
 * setters only switch visibility. Links in the update and phone lines open through the openURL
 * environment value, and a click does nothing when that is empty.
 */
#include "HalvornMacUI/gate/GateScreens.h"

#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/ProgressBar.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/update/UpdateRequiredView.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

using namespace Platform::View;

namespace {

// The update line's close button: the symbol alone, no frame, a soft fill while pressed or focused. It
// grows with the text as the other symbols do, and is never shorter than a line of the text beside it,
// so that the target stays as easy to hit as the words.
class GateLineCloseButton final : public QAbstractButton {
public:
    explicit GateLineCloseButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Close"));
        setToolTip(QStringLiteral("Close"));
        followTypeSize(this);
    }
    QSize sizeHint() const override
    {
        const double line = QFontMetricsF(Platform::View::font(this, TextStyle::subheadline)).height();
        const int side = static_cast<int>(std::ceil(std::max(22 * scaleFactor(this), line)));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = systemColor(SystemColor::secondaryLabel).resolved(this);
        // The fill is the symbol's own colour at low opacity, so it follows the scheme with it.
        // The inset of 1 keeps the smoothed edge inside the widget.
        if (hasFocus() || isDown()) {
            QColor fill = ink;
            fill.setAlphaF(0.15f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5 * scaleFactor(this), 5 * scaleFactor(this));
        }
        // The symbol is centred in whatever size the button gets: at scale 1 in a button 22 wide,
        // it starts at (22 - 12) / 2 = 5.
        const double cross = 12 * scaleFactor(this);
        Symbols::paint(painter, QStringLiteral("xmark"),
                       QRectF((width() - cross) / 2, (height() - cross) / 2, cross, cross), ink);
    }
};

// The row every notice line is: the text taking the width, then its buttons, 8 apart.
QHBoxLayout* gateLineRow(QWidget* row, const QString& text)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new TextView(text, TextStyle::subheadline, row);
    // With no line limit, the text can wrap in a narrow window instead of being shortened.
    label->setLineLimit(std::nullopt);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    return layout;
}

// The line itself takes no room while its row is hidden.
QWidget* gateLineHost(QWidget* line)
{
    // Returns an inner row for callers to fill and hide. With no margins or spacing around it, a
    // hidden row leaves nothing to take up height, while the outer line can stay in its parent's
    // layout.
    auto* outer = new QVBoxLayout(line);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QWidget(line);
    outer->addWidget(row);
    return row;
}

} // namespace

UpdatingView::UpdatingView(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    // This stretch and the equal one at the end keep the contents centred vertically.
    column->addStretch(1);
    column->addWidget(new UI::GateSymbol(QStringLiteral("arrow.down.circle"), this), 0, Qt::AlignHCenter);
    // Busy: a piece travels along the track; a full, glossy bar would read as finished.
    auto* progress = new UI::ProgressBar(this);
    // Equal minimum and maximum are Qt's sign for a bar without a known end.
    progress->setRange(0, 0);
    progress->setFixedWidth(120);
    progress->setAccessibleName(QStringLiteral("Updating"));
    column->addWidget(progress, 0, Qt::AlignHCenter);
    auto* text = new TextView(QStringLiteral("Updating Halvorn\u2026"), TextStyle::title3, this);
    text->setTextStyle(TextStyle::title3, QFont::DemiBold);
    text->setAlignment(Qt::AlignHCenter);
    text->setLineLimit(std::nullopt);
    identify(text, QString::fromLatin1(UI::AXID::updateUpdatingText));
    column->addWidget(text);
    column->addStretch(1);
}

GateScreen::GateScreen(const MacGate& gate, bool installingRequiredUpdate, QWidget* parent)
    : QWidget(parent)
    , m_gate(gate)
    , m_installing(installingRequiredUpdate)
{
    // The layout has to exist before rebuild, which adds the view to it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void GateScreen::setInstallingRequiredUpdate(bool installing)
{
    // An unchanged state keeps the present view, so repeated calls don't replace it and lose its
    // focus.
    if (installing == m_installing)
        return;
    m_installing = installing;
    rebuild();
}

// Swaps the shown view for the one that fits m_installing. On the first call, from the
// constructor, there is no old view to remove.
void GateScreen::rebuild()
{
    if (m_shown) {
        layout()->removeWidget(m_shown);
        // Deletion waits for the event loop, since the change may have been set off by a signal
        // from the old view itself. Hiding it at once keeps it from showing beside the new one
        // until then.
        m_shown->deleteLater();
        m_shown->hide();
    }
    if (m_installing)
        m_shown = new UpdatingView(this);
    else
        m_shown = new UI::UpdateRequiredView(
            QStringLiteral("This version of Halvorn is too old. Download the new version to keep it working."),
            QStringLiteral("Download update"), m_gate.downloadURL, this);
    layout()->addWidget(m_shown);
    m_shown->show();
}

UpdateAvailableLine::UpdateAvailableLine(std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_dismiss(std::move(dismiss))
{
    m_row = gateLineHost(this);
    identify(m_row, QString::fromLatin1(UI::AXID::updateAvailableLine));
    QHBoxLayout* row = gateLineRow(m_row, QStringLiteral("A new version of Halvorn is available."));
    Environment::set(m_row, controlSize, ControlSize::small);
    auto* update = new UI::PrimaryButton(QStringLiteral("Update"), m_row);
    // The address is read at the moment of the click, so setState can change it without connecting
    // the button again.
    connect(update, &QAbstractButton::clicked, this, [this] {
        if (!m_url)
            return;
        if (const auto open = Environment::value(this, UI::openURL))
            open(*m_url);
    });
    row->addWidget(update, 0, Qt::AlignVCenter);
    update->hide();
    m_update = update;
    m_close = new GateLineCloseButton(m_row);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    m_row->hide();
}

// Shows the line only when the caller wants it and the verdict is an available update. The button
// also needs an address: if offeredUpdateURL returns none, the text and the close button appear
// without Update. When the line is hidden, the address is cleared too.
void UpdateAvailableLine::setState(bool showsUpdateAvailable, const VersionVerdict& verdict)
{
    const bool shown = showsUpdateAvailable && verdict.kind() == VersionVerdict::Kind::updateAvailable;
    m_url = shown ? offeredUpdateURL(verdict.url()) : std::nullopt;
    m_update->setVisible(m_url.has_value());
    m_row->setVisible(shown);
}

MoveToApplicationsLine::MoveToApplicationsLine(std::function<void()> reveal, QWidget* parent)
    : QWidget(parent)
{
    m_row = gateLineHost(this);
    identify(m_row, QString::fromLatin1(UI::AXID::updateMoveLine));
    QHBoxLayout* row =
        gateLineRow(m_row, QStringLiteral("Move Halvorn.app to ~/Applications to get updates automatically."));
    Environment::set(m_row, controlSize, ControlSize::small);
    m_reveal = new UI::SecondaryButton(QStringLiteral("Show in ") + PlatformWords::ours(PlatformWords::fileManager), m_row);
    // The callback moves into the handler because the constructor's parameter ends with the
    // constructor. It may be empty.
    connect(m_reveal, &QAbstractButton::clicked, this, [reveal = std::move(reveal)] {
        if (reveal)
            reveal();
    });
    row->addWidget(m_reveal, 0, Qt::AlignVCenter);
    m_row->hide();
}

void MoveToApplicationsLine::setOutsideApplications(bool outside)
{
    m_row->setVisible(outside);
}

// The same words serve the visible label and its accessible name, so the two can't drift apart.
QString PhoneAppLine::text(bool hasStoreURL)
{
    const QString phone = PlatformWords::ours(PlatformWords::phone);
    return hasStoreURL ? QStringLiteral("Get the %1 app on the App Store").arg(phone)
                       : QStringLiteral("The %1 app is coming soon.").arg(phone);
}

PhoneAppLine::PhoneAppLine(std::optional<QUrl> storeURL, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setFont(Platform::View::font(this, TextStyle::subheadline));
    // A missing address and an invalid one are treated alike: both give the plain "coming soon"
    // text with no link.
    if (storeURL && storeURL->isValid()) {
        m_label->setTextFormat(Qt::RichText);
        m_label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // In the application's link colour, as every other link. Rich text takes its link colour when
        // the text is set, from the application's palette (the toolkit's pure blue, which barely reads
        // on the dark window), so the colour is written into the text, anew for each scheme.
        const QString href = QString::fromUtf8(storeURL->toEncoded()).toHtmlEscaped();
        // Captures the address by value, as the observer calls this again after the constructor
        // has ended.
        const auto show = [this, href](const ColorScheme& scheme) {
            // All three values go into one arg call, which replaces them in a single pass. In
            // chained calls, a %20 inside the address could be taken for a placeholder.
            m_label->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                                 .arg(href, UI::Palette::accent().resolved(scheme).name(), text(true).toHtmlEscaped()));
        };
        // Writes the text once for the present scheme; the observer writes it again when the
        // scheme changes.
        show(Environment::value(m_label, colorScheme));
        Environment::observe<ColorScheme>(m_label, colorScheme, show);
        // Opens the original address and ignores the string from the signal, so the escaped form
        // is never what gets opened.
        connect(m_label, &QLabel::linkActivated, this, [this, url = *storeURL](const QString&) {
            if (const auto open = Environment::value(this, UI::openURL))
                open(url);
        });
    } else {
        m_label->setTextFormat(Qt::PlainText);
        m_label->setText(text(false));
    }
    // Uses the plain words, so that assistive technology is not given the markup of the link.
    m_label->setAccessibleName(text(storeURL && storeURL->isValid()));
    layout->addWidget(m_label);
}

} // namespace Halvorn
