/*
 * Shows a problem as a card with a severity icon, the text and, when a callback is given, a Fix
 * button. The icon takes its size and position from the text view's current font, so the text view
 * has to exist first and stay alive while the icon is measured or painted.
 */
#include "HalvornUI/components/ProblemBanner.h"
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"

#include <PlatformView/Identity.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

namespace Halvorn::UI {

namespace {

// The severity icon, in a box as tall as the text's first line, standing on that line's baseline as a
// letter would, whatever the type size.
class ProblemIcon final : public QWidget {
public:
    ProblemIcon(bool severe, const Platform::View::TextView* text, QWidget* parent)
        : QWidget(parent), m_severe(severe), m_text(text)
    {
        Platform::View::markDecorative(this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        Platform::View::Environment::observe<Platform::View::TypeSize>(this, Platform::View::typeSize,
                                                                       [this](const Platform::View::TypeSize&) {
                                                                           // The size hint depends on the font, so the layout
                                                                           // has to ask for it again; a repaint alone would
                                                                           // leave the old box.
                                                                           updateGeometry();
                                                                           update();
                                                                       });
    }

    // The symbol's square: as high as the text's capitals and a little more, its foot a touch below
    // the baseline, as round letters sit.
    QRectF glyphBox() const
    {
        // With capitals 10 high and an ascent of 14, the glyph is 13 high and its foot lies at
        // 15.04, about one unit below the baseline, which puts its top at 2.04.
        const QFontMetricsF metrics(m_text->currentFont());
        const double glyph = metrics.capHeight() * 1.3;
        const double foot = metrics.ascent() + glyph * 0.08;
        return {(width() - glyph) / 2, foot - glyph, glyph, glyph};
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(m_text->currentFont());
        // Rounded up so that a fractional line height, such as 16.3, gives a box of 17 that cuts
        // nothing off.
        const double side = std::ceil(metrics.height());
        return QSize(int(side), int(side));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = (m_severe ? Palette::urgent() : Palette::attention()).resolved(this);
        Platform::View::Symbols::paint(painter, ProblemBanner::symbolName(m_severe), glyphBox(), color);
    }

private:
    bool m_severe;
    // Not owned: the text view and this icon are both children of the same line widget.
    const Platform::View::TextView* m_text;
};

} // namespace

QString ProblemBanner::symbolName(bool severe)
{
    return severe ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle.fill");
}

// The problem is moved into m_problem, so the body must read the member and not the emptied
// parameter.
ProblemBanner::ProblemBanner(StatusBanner::Problem problem, std::function<void()> onFix, QWidget* parent)
    : QWidget(parent), m_problem(std::move(problem))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(10, this);
    outer->addWidget(card);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    card->contentLayout()->addLayout(row);

    m_line = new QWidget(card);
    auto* line = new QHBoxLayout(m_line);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    // Built before the icon that measures it, although the layout places the icon first.
    auto* text = new Platform::View::TextView(m_problem.text, Platform::View::TextStyle::subheadline, m_line);
    text->setLineLimit(std::nullopt);
    text->setColor(Platform::View::systemColor(Platform::View::SystemColor::label));
    auto* icon = new ProblemIcon(m_problem.severe, text, m_line);
    // Top alignment keeps the icon beside the first line when the text wraps.
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(text, 1, Qt::AlignTop);
    Platform::View::identify(m_line, QString::fromLatin1(AXID::bannerProblemRow), m_problem.text);
    // A one-line problem sits level with its Fix button; a longer one sets the row's height.
    row->addWidget(m_line, 1, Qt::AlignVCenter);

    // Without a callback no button is built, and the line has the whole row to itself.
    if (onFix) {
        m_fix = new SecondaryButton(tr("Fix"), card);
        m_fix->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        Platform::View::identify(m_fix, QString::fromLatin1(AXID::bannerFixButton), tr("Fix"));
        // The lambda keeps its own copy of the callback, and the connection ends when the banner
        // is destroyed.
        connect(m_fix, &QAbstractButton::clicked, this, [onFix] { onFix(); });
        row->addWidget(m_fix, 0, Qt::AlignVCenter);
    }
}

} // namespace Halvorn::UI
