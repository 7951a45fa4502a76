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

// The severity icon, as tall as the text's first line and centred on it, so the two share the first
// line whatever the type size.
class ProblemIcon final : public QWidget {
public:
    ProblemIcon(bool severe, const Platform::View::TextView* text, QWidget* parent)
        : QWidget(parent), m_severe(severe), m_text(text)
    {
        Platform::View::markDecorative(this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(m_text->currentFont());
        const double side = std::ceil(metrics.height());
        return QSize(int(side), int(side));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = (m_severe ? Palette::urgent() : Palette::attention()).resolved(this);
        const double glyph = QFontMetricsF(m_text->currentFont()).ascent();
        const QRectF box((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
        Platform::View::Symbols::paint(painter, ProblemBanner::symbolName(m_severe), box, color);
    }

private:
    bool m_severe;
    const Platform::View::TextView* m_text;
};

} // namespace

QString ProblemBanner::symbolName(bool severe)
{
    return severe ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle.fill");
}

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
    auto* text = new Platform::View::TextView(m_problem.text, Platform::View::TextStyle::subheadline, m_line);
    text->setLineLimit(std::nullopt);
    text->setColor(Platform::View::systemColor(Platform::View::SystemColor::label));
    auto* icon = new ProblemIcon(m_problem.severe, text, m_line);
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(text, 1, Qt::AlignTop);
    Platform::View::identify(m_line, QString::fromLatin1(AXID::bannerProblemRow), m_problem.text);
    row->addWidget(m_line, 1);

    if (onFix) {
        m_fix = new SecondaryButton(tr("Fix"), card);
        m_fix->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        Platform::View::identify(m_fix, QString::fromLatin1(AXID::bannerFixButton), tr("Fix"));
        connect(m_fix, &QAbstractButton::clicked, this, [onFix] { onFix(); });
        row->addWidget(m_fix, 0, Qt::AlignVCenter);
    }
}

} // namespace Halvorn::UI
