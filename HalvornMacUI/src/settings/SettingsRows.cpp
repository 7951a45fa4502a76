#include "HalvornMacUI/settings/SettingsView.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/settings/SettingsChoices.h"
#include "settings/SettingsLink.h"

#include <HalvornModel/Caps.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Controls.h>
#include <PlatformView/FocusRing.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/SectionHeader.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/components/WrapRow.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Drawing.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QHBoxLayout>
#include <QHash>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <HalvornUI/components/ProgressBar.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <cmath>
#include <optional>
#include <utility>

namespace Halvorn {

using namespace Platform::View;

namespace {

constexpr QSizeF settingsSwitchTrack{36, 20};
constexpr double settingsSwitchGap = 10;
// The symbol before a listed switch's title and a connection's state dot, at the default text size;
// both grow with the text beside them.
constexpr double settingsSymbolSide = 16;
constexpr double settingsDotSide = 10;
constexpr int settingsRowMinimumWidth = 120;
// Above and below the content of a row in a card's list.
constexpr int settingsRowPadding = 8;

double settingsScaled(const QWidget* widget, double length)
{
    return length * scaleFactor(widget);
}

// Text drawn in a style follows the type size, and the widget's room with it.
void settingsFollowTypeSize(QWidget* widget)
{
    Environment::observe<TypeSize>(widget, typeSize, [widget](const TypeSize&) {
        widget->setFont(Platform::View::font(widget, TextStyle::body));
        widget->updateGeometry();
        widget->update();
    });
}

// An off switch's track. The pale track of progress bars and charts all but vanished on the card
// (1.2:1 light, 1.5:1 dark); a control needs 3:1 against what lies behind it.
DynamicColor settingsSwitchOff()
{
    static const DynamicColor color{QColor::fromRgb(0x808088), QColor::fromRgb(0x8A8A92)};
    return color;
}

DynamicColor settingsSecondary()
{
    return systemColor(SystemColor::secondaryLabel);
}

// The counter under the editor: caption text in which every digit takes the width of the widest one,
// so the count does not shift as it changes.
class SettingsCounter final : public QWidget {
public:
    explicit SettingsCounter(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
            updateGeometry();
            update();
        });
    }
    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        const bool widthChanges = text.size() != m_text.size();
        const QString before = std::exchange(m_text, text);
        setAccessibleName(text);
        if (widthChanges) {
            updateGeometry();
            update();
            return;
        }
        // A keystroke changes a digit or two of the count, each in a cell of its own: only those are
        // drawn again (with a cell to spare on either side for the ink of their neighbours).
        const Measures& measures = measured();
        QRegion changed;
        double x = width() - textWidth(measures);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const double advance = measures.advance(text[i]);
            if (text[i] != before[i]) {
                if (text[i].isDigit() != before[i].isDigit()) {
                    update();
                    return;
                }
                changed += reach(x, advance, measures);
            }
            x += advance;
        }
        update(changed);
    }
    const QString& text() const { return m_text; }
    QSize sizeHint() const override
    {
        const Measures& measures = measured();
        return {static_cast<int>(std::ceil(textWidth(measures))), static_cast<int>(std::ceil(measures.height))};
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            updateGeometry();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const Measures& measures = measured();
        painter.setFont(measures.font);
        painter.setPen(settingsSecondary().resolved(this));
        double x = width() - textWidth(measures);
        for (const QChar c : m_text) {
            const double advance = measures.advance(c);
            const double inset = c.isDigit() ? (measures.cell - measures.advances.value(c)) / 2 : 0;
            if (event->region().intersects(reach(x, advance, measures)))
                painter.drawText(QPointF(x + inset, measures.ascent), QString(c));
            x += advance;
        }
    }

private:
    // The caption font's measures of the few characters a count is made of, kept while the font stays:
    // the counter is drawn again at every keystroke.
    struct Measures {
        QFont font;
        double cell = 0;
        double ascent = 0;
        double height = 0;
        QHash<QChar, double> advances;
        double advance(QChar c) const { return c.isDigit() ? cell : advances.value(c); }
    };
    const Measures& measured() const
    {
        const QFont font = Platform::View::font(this, TextStyle::caption);
        if (!m_measures || m_measures->font != font) {
            const QFontMetricsF metrics(font);
            Measures measures;
            measures.font = font;
            measures.ascent = metrics.ascent();
            measures.height = metrics.height();
            for (char digit = '0'; digit <= '9'; ++digit) {
                const double advance = metrics.horizontalAdvance(QLatin1Char(digit));
                measures.advances.insert(QLatin1Char(digit), advance);
                measures.cell = std::max(measures.cell, advance);
            }
            m_measures = std::move(measures);
        }
        for (const QChar c : m_text)
            if (!c.isDigit() && !m_measures->advances.contains(c))
                m_measures->advances.insert(c, QFontMetricsF(m_measures->font).horizontalAdvance(c));
        return *m_measures;
    }
    // Where a character at x may leave ink: its cell and a cell beside it either way.
    QRect reach(double x, double advance, const Measures& measures) const
    {
        return QRectF(x - measures.cell, 0, advance + 2 * measures.cell, height()).toAlignedRect();
    }
    double textWidth(const Measures& measures) const
    {
        double width = 0;
        for (const QChar c : m_text)
            width += measures.advance(c);
        return width;
    }

    mutable std::optional<Measures> m_measures;
    QString m_text;
};

// The editor's frame: the window background in a rounded rectangle with a hairline border.
class SettingsEditorFrame final : public QWidget {
public:
    explicit SettingsEditorFrame(QWidget* parent) : QWidget(parent) {}

    // As tall as it may be: the editor shows the most lines it can, and gives way down to its minimum.
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), maximumHeight()}; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        // Each keystroke repaints the text and so the frame under it; inside the border that is the
        // plain background.
        // The border is stroked half a pixel in, so its arcs reach out to the radius and a half.
        if ((event->region() - roundedInterior(rect(), cornerRadius + 0.5, 1)).isEmpty()) {
            const QColor fill = UI::Palette::windowBackground().resolved(this);
            for (const QRect& part : event->region())
                painter.fillRect(part, fill);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(UI::Palette::windowBackground().resolved(this));
        painter.setPen(QPen(systemColor(SystemColor::separator).resolved(this), 1));
        painter.drawRoundedRect(bounds, cornerRadius, cornerRadius);
    }

private:
    static constexpr double cornerRadius = 6;
};

// The status dot of a connection.
class SettingsStateDot final : public QWidget {
public:
    SettingsStateDot(ConnectionState state, QWidget* parent) : QWidget(parent), m_state(state)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        markDecorative(this);
        settingsFollowTypeSize(this);
    }
    QSize sizeHint() const override
    {
        const int side = static_cast<int>(std::ceil(settingsScaled(this, settingsDotSide)));
        return {side, side};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color());
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color() const
    {
        switch (m_state) {
        case ConnectionState::ok:
            return UI::Palette::done().resolved(this);
        case ConnectionState::attention:
            return UI::Palette::attention().resolved(this);
        case ConnectionState::problem:
            return UI::Palette::urgent().resolved(this);
        case ConnectionState::waiting:
            break;
        }
        return QColor(0x8e, 0x8e, 0x93);
    }

    ConnectionState m_state;
};

} // namespace

// ---- Link ------------------------------------------------------------------------------------------------

SettingsLink::SettingsLink(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    settingsFollowTypeSize(this);
}

QSize SettingsLink::sizeHint() const
{
    const QFontMetricsF metrics(Platform::View::font(this, TextStyle::body));
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 4)), static_cast<int>(std::ceil(metrics.height() + 4))};
}

bool SettingsLink::event(QEvent* event)
{
    if (event->type() == QEvent::Polish)
        updateGeometry();
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        update();
    return QAbstractButton::event(event);
}

void SettingsLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont font = Platform::View::font(this, TextStyle::body);
    font.setUnderline(underMouse() || isDown());
    painter.setFont(font);
    painter.setPen(UI::Palette::accent().resolved(this));
    painter.drawText(QRectF(rect()).adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeading, text());
    if (hasFocus())
        UI::paintFocusRing(painter, this, 4);
}

// ---- Switch ----------------------------------------------------------------------------------------------

SettingsSwitch::SettingsSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // As the other texts do, and the sizes worked out for the old type size go with it.
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        m_heightCache = {};
        setFont(Platform::View::font(this, TextStyle::body));
        updateGeometry();
        update();
    });
}

// The track grows with the text beside it, as the ticks and the fields do.
QSizeF SettingsSwitch::track() const
{
    return settingsSwitchTrack * scaleFactor(Environment::value(this, typeSize));
}

double SettingsSwitch::textWidth(double width) const
{
    const double symbol = m_symbol.isEmpty() ? 0 : settingsScaled(this, settingsSymbolSide) + 6;
    return std::max(1.0, width - symbol - settingsSwitchGap - track().width());
}

void SettingsSwitch::forgetSizesIfRetitled() const
{
    if (m_heightCache.text != text()) {
        m_heightCache = HeightCache{};
        m_heightCache.text = text();
    }
}

const QFont& SettingsSwitch::titleFont() const
{
    forgetSizesIfRetitled();
    if (!m_heightCache.font)
        m_heightCache.font = Platform::View::font(this, TextStyle::body);
    return *m_heightCache.font;
}

void SettingsSwitch::setListRow(bool first)
{
    m_hairline = !first;
    setContentsMargins(0, settingsRowPadding + (m_hairline ? 1 : 0), 0, settingsRowPadding);
    // The pointing hand over the switch and its title only.
    setMouseTracking(true);
    m_heightCache = {};
    updateGeometry();
    update();
}

bool SettingsSwitch::hitButton(const QPoint& position) const
{
    return contentsRect().contains(position);
}

void SettingsSwitch::pointAt(QPoint position)
{
    if (contentsRect() == rect())
        return;
    // Every move over the row comes here: the cursor is set only when it changes.
    const bool onSwitch = contentsRect().contains(position);
    if (onSwitch == testAttribute(Qt::WA_SetCursor))
        return;
    if (onSwitch)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

int SettingsSwitch::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return contentHeightForWidth(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

int SettingsSwitch::contentHeightForWidth(int width) const
{
    // Nested layouts ask for a few widths over and over (the column's and the row's, by turns) while a
    // long form settles; wrapping the title every time made showing a screen of a hundred switches take
    // a third of a second.
    forgetSizesIfRetitled();
    for (const auto& [cachedWidth, cachedHeight] : m_heightCache.heights)
        if (cachedWidth == width)
            return cachedHeight;
    const double textHeight = titleHeight(textWidth(width)) + detailHeight();
    const int height = static_cast<int>(std::ceil(std::max(textHeight, track().height()) + 4));
    m_heightCache.heights[m_heightCache.next] = {width, height};
    m_heightCache.next = (m_heightCache.next + 1) % m_heightCache.heights.size();
    return height;
}

double SettingsSwitch::titleHeight(double room) const
{
    const QFontMetricsF metrics(titleFont());
    double textHeight = 0;
    if (const std::optional<double> line = oneLineHeight(); line && titleAdvance() + 2 < room) {
        // Well inside the room, a plain line takes the font's line height: no second layout of the
        // title beside the one its advance took. (Its laid-out width is the advance or a point more.)
        textHeight = *line;
    } else {
        constexpr double unlimited = 1'000'000;
        if (!m_heightCache.unwrapped)
            m_heightCache.unwrapped = metrics.boundingRect(QRectF(0, 0, unlimited, 100000), Qt::TextWordWrap, text()).size();
        // A title with room to spare lays out as it does with no limit at all; only a narrower room,
        // where it may wrap, is laid out anew. (The spare point keeps rounding at the very edge out of it.)
        textHeight = m_heightCache.unwrapped->width() + 1 < room
                         ? m_heightCache.unwrapped->height()
                         : metrics.boundingRect(QRectF(0, 0, room, 100000), Qt::TextWordWrap, text()).height();
    }
    return textHeight;
}

QFont SettingsSwitch::detailFont() const
{
    return Platform::View::font(this, TextStyle::caption);
}

double SettingsSwitch::detailHeight() const
{
    return m_detail.isEmpty() ? 0 : QFontMetricsF(detailFont()).height() + 1;
}

void SettingsSwitch::setDetail(const QString& detail)
{
    if (detail == m_detail)
        return;
    m_detail = detail;
    setAccessibleDescription(detail);
    m_heightCache = {};
    updateGeometry();
    update();
}

void SettingsSwitch::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    m_heightCache = {};
    updateGeometry();
    update();
}

double SettingsSwitch::titleAdvance() const
{
    forgetSizesIfRetitled();
    if (!m_heightCache.advance)
        m_heightCache.advance = QFontMetricsF(titleFont()).horizontalAdvance(text());
    return *m_heightCache.advance;
}

std::optional<double> SettingsSwitch::oneLineHeight() const
{
    forgetSizesIfRetitled();
    if (!m_heightCache.lineHeight) {
        // A line of Latin text all in the title's own font, with no break, tab, soft hyphen or space at
        // its end, is as tall as the font's line. Other scripts and fallback fonts may be taller.
        const QFontMetricsF metrics(titleFont());
        // Coverage asked of the font alone: with fallback fonts merged in, every character any
        // installed font can draw counts as the title font's.
        QFont own = titleFont();
        own.setStyleStrategy(QFont::NoFontMerging);
        const QFontMetricsF ownMetrics(own);
        const QString title = text();
        bool plain = !title.isEmpty() && !title.back().isSpace();
        for (const char32_t c : title.toUcs4()) {
            const QChar::Script script = QChar::script(c);
            plain = plain && ownMetrics.inFontUcs4(c) && QChar::category(c) != QChar::Other_Control
                    && c != QChar::SoftHyphen && c != QChar::LineSeparator && c != QChar::ParagraphSeparator
                    && (script == QChar::Script_Latin || script == QChar::Script_Common || script == QChar::Script_Inherited);
            if (!plain)
                break;
        }
        m_heightCache.lineHeight = plain ? metrics.height() : -1;
    }
    if (*m_heightCache.lineHeight < 0)
        return std::nullopt;
    return *m_heightCache.lineHeight;
}

QSize SettingsSwitch::sizeHint() const
{
    forgetSizesIfRetitled();
    if (!m_heightCache.hint) {
        const QFontMetricsF metrics(titleFont());
        const double symbol = m_symbol.isEmpty() ? 0 : settingsScaled(this, settingsSymbolSide) + 6;
        const QSizeF track = this->track();
        const double width = symbol + titleAdvance() + settingsSwitchGap + track.width();
        const double height = std::max(metrics.height() + detailHeight(), track.height()) + 4;
        const double narrowest = symbol + metrics.averageCharWidth() * 6 + settingsSwitchGap + track.width();
        const QMargins margins = contentsMargins();
        const QSize around(margins.left() + margins.right(), margins.top() + margins.bottom());
        m_heightCache.hint = QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))) + around;
        m_heightCache.minimumHint =
            QSize(static_cast<int>(std::ceil(narrowest)) + around.width(), m_heightCache.hint->height());
    }
    return *m_heightCache.hint;
}

QSize SettingsSwitch::minimumSizeHint() const
{
    sizeHint();
    return *m_heightCache.minimumHint;
}

bool SettingsSwitch::event(QEvent* event)
{
    switch (event->type()) {
    // The type size reaches the title as a new font; another parent can bring another type size.
    // Sizes measured for the font the title still has are kept: the first show polishes every switch
    // of a long list, and measuring each title anew then took as long as all the rest of the layout.
    case QEvent::Polish:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ParentChange:
        if (m_heightCache.font && *m_heightCache.font != Platform::View::font(this, TextStyle::body))
            m_heightCache = {};
        break;
    default:
        break;
    }
    if (event->type() == QEvent::Polish)
        updateGeometry();
    if (event->type() == QEvent::Enter)
        pointAt(static_cast<QEnterEvent*>(event)->position().toPoint());
    else if (event->type() == QEvent::MouseMove)
        pointAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    return QAbstractButton::event(event);
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_hairline)
        painter.fillRect(UI::dividerLine(QRectF(0, 0, width(), 1), 0, 0, layoutDirection()),
                         systemColor(SystemColor::separator).resolved(this));
    // What the switch draws stays inside its own part of the row, as it did in a widget of its own.
    if (contentsRect() != rect())
        painter.setClipRect(contentsRect());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(contentsRect());
    const QSizeF trackSize = track();
    const QRectF track(area.right() - trackSize.width(), area.center().y() - trackSize.height() / 2, trackSize.width(),
                       trackSize.height());
    const QColor label = systemColor(SystemColor::label).resolved(this);
    double x = area.left();
    if (!m_symbol.isEmpty()) {
        const double side = settingsScaled(this, settingsSymbolSide);
        Symbols::paint(painter, m_symbol, QRectF(x, area.center().y() - side / 2, side, side), settingsSecondary().resolved(this));
        x += side + 6;
    }
    painter.setFont(titleFont());
    painter.setPen(label);
    const double room = textWidth(area.width());
    if (m_detail.isEmpty()) {
        const QRectF textArea(x, area.top(), room, area.height());
        painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextWordWrap, text());
    } else {
        // The title and its detail as one block, centred beside the switch.
        const double title = titleHeight(room);
        const double top = area.center().y() - (title + detailHeight()) / 2;
        painter.drawText(QRectF(x, top, room, title), Qt::AlignTop | Qt::AlignLeading | Qt::TextWordWrap, text());
        const QFont small = detailFont();
        painter.setFont(small);
        painter.setPen(settingsSecondary().resolved(this));
        painter.drawText(QRectF(x, top + title, room, detailHeight()), Qt::AlignTop | Qt::AlignLeading,
                         QFontMetricsF(small).elidedText(m_detail, Qt::ElideRight, room));
    }

    const QColor fill = isChecked() ? UI::Palette::accent().resolved(this) : settingsSwitchOff().resolved(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double inset = 2 * trackSize.height() / settingsSwitchTrack.height();
    const double knob = track.height() - 2 * inset;
    const double knobX = isChecked() ? track.right() - inset - knob : track.left() + inset;
    painter.setBrush(QColor(Qt::white));
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.drawEllipse(QRectF(knobX, track.top() + inset, knob, knob));
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(track.adjusted(-2, -2, 2, 2), track.height() / 2 + 2, track.height() / 2 + 2);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(UI::Palette::accent().resolved(this), 2));
        painter.drawPath(ring);
    }
}

// ---- Time field ------------------------------------------------------------------------------------------

namespace {

// A time format without its seconds and the separator before them: the C locale's short time is
// "HH:mm:ss", and a working hour is hours and minutes. Quoted text is kept as it is.
QString hoursAndMinutes(const QString& format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u's') {
            while (!result.isEmpty() && (result.back() == u':' || result.back() == u'.'))
                result.chop(1);
            while (i + 1 < format.size() && format.at(i + 1) == u's')
                ++i;
            continue;
        }
        result += c;
    }
    return result;
}

} // namespace

WorkingTimeEdit::WorkingTimeEdit(QWidget* parent) : QTimeEdit(parent)
{
    // The app's own field, as the text fields are: no toolkit arrows (tiny at large text), which the
    // arrow keys and the wheel stand in for.
    setFrame(false);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    UI::takeFieldLook(this);
    markOwnFocusRing(lineEdit());
    lineEdit()->setTextMargins(8, 0, 8, 0);
    setDisplayFormat(hoursAndMinutes(QLocale().timeFormat(QLocale::ShortFormat)));
    setKeyboardTracking(true);
    setWrapping(true);
    setFont(Platform::View::font(this, TextStyle::body));
    settingsFollowTypeSize(this);
    connect(this, &QTimeEdit::timeChanged, this, [this](QTime time) {
        if (m_typing && sectionMayGoOn()) {
            m_pending = true;
            return;
        }
        m_pending = false;
        emit committed(time);
    });
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { commitPending(); });
}

QSize WorkingTimeEdit::sizeHint() const
{
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (const QTime sample : {QTime(10, 58), QTime(12, 58), QTime(22, 58), QTime(0, 0)})
        widest = std::max(widest, metrics.horizontalAdvance(textFromDateTime(QDateTime(QDate(2001, 1, 1), sample))));
    const int height = std::max(UI::TextField::minimumHeight, static_cast<int>(std::ceil(metrics.height())) + 12);
    return {static_cast<int>(std::ceil(widest)) + 16 + 6, height};
}

void WorkingTimeEdit::paintEvent(QPaintEvent*)
{
    // The field's frame; its line edit draws the time.
    QPainter painter(this);
    UI::paintFieldFrame(painter, this, UI::TextField::cornerRadius);
}

void WorkingTimeEdit::showTime(QTime time)
{
    // Every change of the settings shows the stored times again; one already on show, with nothing
    // typed over it, is left as it is rather than set and drawn anew.
    if (!m_pending && this->time() == time && text() == textFromDateTime(QDateTime(date(), time)))
        return;
    const QSignalBlocker blocker(this);
    m_pending = false;
    setTime(time);
}

bool WorkingTimeEdit::sectionMayGoOn() const
{
    const Section section = currentSection();
    if (section != HourSection && section != MinuteSection)
        return false;
    const QString digits = sectionText(section).trimmed();
    if (digits.size() >= 2)
        return false;
    bool number = false;
    const int value = digits.toInt(&number);
    if (!number)
        return false;
    const bool twelveHours = displayFormat().contains(QLatin1String("ap"), Qt::CaseInsensitive);
    const int largest = section == MinuteSection ? 59 : (twelveHours ? 12 : 23);
    return value * 10 <= largest;
}

void WorkingTimeEdit::commitPending()
{
    if (!m_pending)
        return;
    m_pending = false;
    emit committed(time());
}

void WorkingTimeEdit::keyPressEvent(QKeyEvent* event)
{
    const Section before = currentSection();
    // A waiting value is meant once the user moves to another section.
    if (m_pending && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab || event->key() == Qt::Key_Left ||
                      event->key() == Qt::Key_Right || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        commitPending();
    m_typing = !event->text().isEmpty() && event->text().front().isDigit();
    QTimeEdit::keyPressEvent(event);
    m_typing = false;
    if (m_pending && currentSection() != before)
        commitPending();
}

void WorkingTimeEdit::focusOutEvent(QFocusEvent* event)
{
    QTimeEdit::focusOutEvent(event);
    commitPending();
}

void WorkingTimeEdit::hideEvent(QHideEvent* event)
{
    QTimeEdit::hideEvent(event);
    // A closing window need not take the focus away first: the text shown ("1:00" while a second digit
    // may follow) is read as a focus loss would read it, and what it gives is stored.
    if (!event->spontaneous()) {
        interpretText();
        commitPending();
    }
}

void WorkingTimeEdit::stepBy(int steps)
{
    m_pending = false;
    QTimeEdit::stepBy(steps);
}

// ---- Working day -----------------------------------------------------------------------------------------

WorkingDayRow::WorkingDayRow(int weekday, AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_weekday(weekday)
    , m_model(&model)
{
    Q_ASSERT(weekday >= 1 && weekday <= 7);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* wrap = new UI::WrapRow(this);
    // The settings column lays its rows out in the width it has.
    wrap->setMinimumWidthLimit(settingsRowMinimumWidth);
    fill->addWidget(wrap);
    const QString dayName = QLocale().dayName(SettingsChoices::qtDayOfWeek(weekday), QLocale::LongFormat);
    m_switch = new SettingsSwitch(dayName, wrap);
    m_switch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* trailing = new QWidget(wrap);
    auto* end = new QHBoxLayout(trailing);
    end->setContentsMargins(0, 0, 0, 0);
    m_times = new QWidget(trailing);
    auto* times = new QHBoxLayout(m_times);
    times->setContentsMargins(0, 0, 0, 0);
    m_start = new WorkingTimeEdit(m_times);
    // Fourteen fields: each says its day.
    m_start->setAccessibleName(QStringLiteral("Start on ") + dayName);
    times->addWidget(m_start);
    auto* to = new TextView(QStringLiteral("to"), TextStyle::body, m_times);
    to->setColor(settingsSecondary());
    times->addWidget(to, 0, Qt::AlignVCenter);
    m_end = new WorkingTimeEdit(m_times);
    m_end->setAccessibleName(QStringLiteral("End on ") + dayName);
    times->addWidget(m_end);
    end->addWidget(m_times, 0, Qt::AlignVCenter);
    m_off = new TextView(QStringLiteral("Not working"), TextStyle::body, trailing);
    m_off->setColor(settingsSecondary());
    end->addWidget(m_off, 0, Qt::AlignVCenter | Qt::AlignRight);

    // The switch is 150 wide, or as wide as a long day name at a large text size needs.
    const QPointer<SettingsSwitch> daySwitch(m_switch);
    wrap->setItems({{m_switch, [daySwitch] { return daySwitch ? std::max(150, daySwitch->sizeHint().width()) : 150; }}},
                   {{trailing}});

    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) { setWorking(on); });
    connect(m_start, &WorkingTimeEdit::committed, this, [this](QTime time) { setTime(true, time); });
    connect(m_end, &WorkingTimeEdit::committed, this, [this](QTime time) { setTime(false, time); });
    // Every change of the settings is announced, a keystroke in About me too: the row is set again
    // only when its day's hours differ from what it shows.
    connect(&model, &AppModel::settingsChanged, this, [this] {
        if (m_model && storedHours() != m_shown)
            showStored();
    });
    showStored();
}

std::optional<DayHours> WorkingDayRow::storedHours() const
{
    const EngineSettings& settings = m_model->settings();
    if (!SettingsChoices::isWorking(settings, m_weekday))
        return std::nullopt;
    return settings.workingHours.value(m_weekday);
}

void WorkingDayRow::showStored()
{
    if (!m_model)
        return;
    const EngineSettings& settings = m_model->settings();
    const bool working = SettingsChoices::isWorking(settings, m_weekday);
    m_shown = storedHours();
    if (m_switch->isChecked() != working) {
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(working);
        m_switch->update();
    }
    if (working) {
        const DayHours hours = settings.workingHours.value(m_weekday);
        m_start->showTime(SettingsChoices::pickerTime(hours.start));
        m_end->showTime(SettingsChoices::pickerTime(hours.end));
    }
    m_times->setVisible(working);
    m_off->setVisible(!working);
}

void WorkingDayRow::setWorking(bool working)
{
    if (!m_model)
        return;
    write(SettingsChoices::withWorking(m_model->settings(), m_weekday, working));
}

void WorkingDayRow::setTime(bool start, QTime time)
{
    if (!m_model)
        return;
    const std::optional<EngineSettings> changed =
        SettingsChoices::withTime(m_model->settings(), m_weekday, start ? SettingsChoices::DayEdge::start : SettingsChoices::DayEdge::end,
                                  SettingsChoices::minutesOf(time));
    if (!changed) {
        showStored();
        return;
    }
    write(*changed);
}

void WorkingDayRow::write(const EngineSettings& settings)
{
    const QPointer<WorkingDayRow> self(this);
    m_model->updateSettings(settings);
    // Whatever the store made of it (or refused) is what the row shows.
    if (self)
        showStored();
}

// ---- About me --------------------------------------------------------------------------------------------

AboutMeField::AboutMeField(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* frame = new SettingsEditorFrame(this);
    auto* inFrame = new QVBoxLayout(frame);
    inFrame->setContentsMargins(4, 4, 4, 4);
    m_editor = new QPlainTextEdit(frame);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->setAccessibleName(QStringLiteral("About me"));
    m_editor->setTabChangesFocus(true);
    inFrame->addWidget(m_editor);
    // The 64 to 110 points hold a number of lines at the default text size; the room for text inside
    // the padding grows with the line height, so the editor shows as many lines at every text size.
    const auto fitToTextSize = [editor = m_editor, frame](TypeSize size) {
        editor->setFont(Platform::View::font(editor, TextStyle::body));
        const double ratio = QFontMetricsF(Platform::View::font(TextStyle::body, size)).lineSpacing()
                             / QFontMetricsF(Platform::View::font(TextStyle::body)).lineSpacing();
        const double padding = 2 * 4 + 2 * editor->document()->documentMargin();
        const auto scaled = [&](double points) { return static_cast<int>(std::ceil(padding + (points - padding) * ratio)); };
        frame->setMinimumHeight(scaled(64));
        frame->setMaximumHeight(scaled(110));
    };
    fitToTextSize(Environment::value(m_editor, typeSize));
    Environment::observe<TypeSize>(m_editor, typeSize, fitToTextSize);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(frame);

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(0, 0, 0, 0);
    auto* hint = new TextView(
        QStringLiteral("Your name, nicknames and anything that helps Halvorn tell which messages are for you"),
        TextStyle::caption, this);
    hint->setColor(settingsSecondary());
    hint->setLineLimit(std::nullopt);
    foot->addWidget(hint, 1, Qt::AlignTop);
    foot->addSpacing(8);
    auto* counter = new SettingsCounter(this);
    foot->addWidget(counter, 0, Qt::AlignTop);
    m_counter = counter;
    column->addLayout(foot);

    counter->setText(counterText());
    // A line's text layout lets go of its shaped glyphs once laid out and once drawn, so every
    // keystroke shaped the whole paragraph four times over (to lay it out, to place the cursor, to
    // draw it and to draw the cursor). Kept, it is shaped once per change. Each change is announced
    // before the lines are laid out again, so a paragraph begun by it keeps its glyphs too.
    QTextDocument* document = m_editor->document();
    connect(document, &QTextDocument::contentsChange, this, [document] {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            if (QTextLayout* layout = block.layout(); layout && !layout->cacheEnabled())
                layout->setCacheEnabled(true);
    });
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { textChanged(); });
}

namespace {

QString counterTextFor(int count)
{
    return QStringLiteral("%1/%2").arg(count).arg(Caps::aboutMe);
}

} // namespace

QString AboutMeField::counterText() const
{
    return counterTextFor(Caps::characterCount(m_editor->toPlainText()));
}

void AboutMeField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_loaded || !m_model)
        return;
    m_loaded = true;
    {
        const QSignalBlocker blocker(m_editor);
        m_editor->setPlainText(m_model->settings().aboutMe);
    }
    static_cast<SettingsCounter*>(m_counter)->setText(counterText());
}

void AboutMeField::textChanged()
{
    if (m_cutting || !m_model)
        return;
    QString text = m_editor->toPlainText();
    int count = Caps::characterCount(text);
    if (count > Caps::aboutMe) {
        const QString typed = text;
        // Drop what lies past the limit in place, so the cursor stays where the text went in.
        const qsizetype keep = Caps::prefix(typed, Caps::aboutMe).size();
        m_cutting = true;
        QTextCursor cut(m_editor->document());
        cut.setPosition(static_cast<int>(keep));
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        m_cutting = false;
        text = m_editor->toPlainText();
        count = Caps::characterCount(text);
    }
    static_cast<SettingsCounter*>(m_counter)->setText(counterTextFor(count));
    if (text == m_model->settings().aboutMe)
        return;
    EngineSettings settings = m_model->settings();
    settings.aboutMe = text;
    m_model->updateSettings(settings);
}

// ---- Connection ------------------------------------------------------------------------------------------

ConnectionRow::ConnectionRow(const Connection& connection, std::optional<QUrl> helpURL, std::function<void()> onFix,
                             QWidget* parent)
    : QWidget(parent)
    , m_connection(connection)
{
    const QString key = Platform::rawValue(connection.kind);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* wrap = new UI::WrapRow(this);
    // The settings column lays its rows out in the width it has.
    wrap->setMinimumWidthLimit(settingsRowMinimumWidth);
    fill->addWidget(wrap);

    auto* leading = new QWidget(wrap);
    auto* row = new QHBoxLayout(leading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new SettingsStateDot(connection.state, leading), 0, Qt::AlignVCenter);

    auto* block = new QWidget(leading);
    auto* texts = new QVBoxLayout(block);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    auto* title = new TextView(Halvorn::title(connection.kind), TextStyle::body, block);
    texts->addWidget(title);
    auto* line = new TextView(connection.line, TextStyle::subheadline, block);
    line->setColor(settingsSecondary());
    line->setLineLimit(std::nullopt);
    texts->addWidget(line);
    if (connection.progress) {
        auto* bar = new UI::ProgressBar(block);
        const int recent = std::max(connection.progress->recent, 0);
        bar->setRange(0, std::max(recent, 1));
        bar->setValue(std::clamp(connection.progress->withBody, 0, std::max(recent, 1)));
        texts->addWidget(bar);
    }
    const QString spoken = Halvorn::title(connection.kind) + QStringLiteral(", ") + connection.line;
    identify(block, QString::fromLatin1(UI::AXID::settingsConnectionsRow) + QLatin1Char('.') + key, spoken);
    combineAccessibility(block);
    row->addWidget(block, 1, Qt::AlignVCenter);

    auto* actions = new QWidget(wrap);
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    if (helpURL) {
        auto* howTo = new SettingsLink(QStringLiteral("How to"), actions);
        identify(howTo, QString::fromLatin1(UI::AXID::settingsConnectionsHowToLink) + QLatin1Char('.') + key,
                 QStringLiteral("How to"));
        connect(howTo, &QAbstractButton::clicked, this, [this, url = *helpURL] {
            if (const auto open = Environment::value(this, UI::openURL))
                open(url);
        });
        buttons->addWidget(howTo, 0, Qt::AlignVCenter);
    }
    if (connection.fix) {
        auto* button = new UI::SecondaryButton(Halvorn::title(*connection.fix), actions);
        identify(button, QString::fromLatin1(UI::AXID::settingsConnectionsFixButton) + QLatin1Char('.') + key,
                 Halvorn::title(*connection.fix));
        connect(button, &QAbstractButton::clicked, this, [onFix = std::move(onFix)] {
            if (onFix)
                onFix();
        });
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    actions->setVisible(helpURL || connection.fix);
    // Beside the text while it keeps some eighteen characters a line; under it, past the dot, when not.
    const QPointer<QWidget> measured(block);
    wrap->setItems({{leading,
                     [measured] {
                         if (!measured)
                             return 0;
                         const QFontMetrics metrics(Platform::View::font(measured, TextStyle::subheadline));
                         return 20 + std::min(measured->sizeHint().width(), metrics.averageCharWidth() * 18);
                     },
                     true}},
                   {{actions}});
    wrap->setStackedTrailing(Qt::AlignLeading, 20);
}

} // namespace Halvorn
