#include "DemoWorld.h"
#include "LiveWorld.h"

#include <PlatformViewTesting/TextChecks.h>

#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/setup/SetupComponents.h>
#include <HalvornMacUI/setup/SetupPages.h>
#include <HalvornMacUI/main/SidebarItems.h>
#include <HalvornMacUI/app/WindowIDs.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornShell/MacAppDelegate.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformDesktop/SingleInstance.h>
#include <PlatformLog/Logger.h>
#include <PlatformStore/Context.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <typeinfo>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using namespace Halvorn::Acceptance;
using Platform::Date;
using Platform::View::ColorScheme;
using Platform::View::TypeSize;
using Platform::View::Testing::Harness;

namespace HandCheckAcceptance {
namespace {

// ---------------------------------------------------------------------------------------------------
// What a user would check by hand, as functions over one window.

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// The Qt warnings and criticals of a scenario, from every thread, for as long as this lives.
class QtComplaints {
public:
    QtComplaints()
    {
        current = this;
        m_previous = qInstallMessageHandler(&QtComplaints::handle);
    }
    ~QtComplaints()
    {
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }

    std::vector<std::string> lines() const
    {
        const std::lock_guard guard(m_lock);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // The offscreen platform cannot raise windows or pass size hints on, and the test session has no
        // sound server: Qt says so, a limit of where these tests run, not of the application.
        const bool offscreenLimit = message.startsWith(QLatin1String("This plugin does not support ")) ||
                                    message.startsWith(QLatin1String("PulseAudioService: pa_context_connect() failed")) ||
                                    message == QLatin1String("No audio device detected");
        QtComplaints* const listening = current.load();
        if (!listening)
            return;
        if (!offscreenLimit && (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)) {
            const std::lock_guard guard(listening->m_lock);
            listening->m_lines.push_back((type == QtWarningMsg ? "warning: " : "critical: ") + message.toStdString());
        }
        if (listening->m_previous)
            listening->m_previous(type, context, message);
    }

    static inline std::atomic<QtComplaints*> current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The look the desktop gives the application, applied as the application applies it: the palette of
// the scheme and the environment of every window root (tool tips and popups read theirs through their
// parent).
void applyLook(ColorScheme scheme, TypeSize size)
{
    QApplication::setPalette(Platform::View::schemePalette(scheme));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() == Qt::ToolTip || window->windowType() == Qt::Popup)
            continue;
        Platform::View::Environment::set(window, Platform::View::colorScheme, scheme);
        Platform::View::Environment::set(window, Platform::View::typeSize, size);
    }
}

// A window as it shows, at twice its size in pixels so that text stems reach their full colour.
QImage picture(QWidget* window, ColorScheme scheme)
{
    QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    window->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

// A text on screen: what it says, where it is drawn in its window and in which font.
struct ShownText {
    QString text;
    QRect box;
    QFont font;
    const QWidget* widget;
};

bool shownIn(const QWidget* widget, const QWidget* window)
{
    return widget->isVisibleTo(window) && !widget->visibleRegion().isEmpty() && widget->width() > 0 && widget->height() > 0;
}

QString plainText(const QString& text)
{
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// Every text of the window that takes part (texts of disabled controls are left out, as contrast rules
// leave them), with the part of its box that is not scrolled or clipped away.
std::vector<ShownText> shownTexts(QWidget* window)
{
    std::vector<ShownText> texts;
    const auto add = [&](const QWidget* widget, const QString& text, QRectF box, const QFont& font) {
        if (text.trimmed().isEmpty() || !widget->isEnabled())
            return;
        const QRect line = box.toAlignedRect();
        const QRect inWidget = line & widget->rect() & widget->visibleRegion().boundingRect();
        // A line only partly scrolled into view is read once scrolled to, and a line its own widget
        // cuts is a fault of the layout, which the layout checks look at.
        if (inWidget.isEmpty() || inWidget.height() < line.height() - 1)
            return;
        if (inWidget.width() < 2 || inWidget.height() < 2)
            return;
        texts.push_back({text, QRect(widget->mapTo(window, inWidget.topLeft()), inWidget.size()), font, widget});
    };
    for (auto* view : window->findChildren<Platform::View::TextView*>()) {
        if (!shownIn(view, window))
            continue;
        for (const auto& line : view->drawnLines())
            add(view, line.text, line.box, view->currentFont());
    }
    for (auto* label : window->findChildren<QLabel*>())
        if (shownIn(label, window))
            add(label, plainText(label->text()), label->contentsRect(), label->font());
    // A control's text lies inside its shape: the rounded corners, the border and what shows around
    // them are kept out of the measurement.
    for (auto* button : window->findChildren<QAbstractButton*>())
        if (shownIn(button, window)) {
            const int inset = std::min(button->height() / 2, 12);
            add(button, button->text(), QRectF(button->rect()).adjusted(inset, button->height() / 5.0, -inset, -button->height() / 5.0),
                button->font());
        }
    for (auto* field : window->findChildren<QLineEdit*>())
        if (shownIn(field, window))
            add(field, field->text(), QRectF(field->rect()).adjusted(4, 4, -4, -4), field->font());
    // Widgets that paint a text of their own (tags, badges) and are named after it: leaves with a name,
    // measured inside their shape as controls are.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!shownIn(widget, window) || widget->accessibleName().isEmpty() || !widget->findChildren<QWidget*>().isEmpty() ||
            qobject_cast<Platform::View::TextView*>(widget) || qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
            qobject_cast<QLineEdit*>(widget) || typeid(*widget) == typeid(QWidget))
            continue;
        const int inset = std::min(widget->height() / 2, 12);
        add(widget, widget->accessibleName(), QRectF(widget->rect()).adjusted(inset, widget->height() / 5.0, -inset, -widget->height() / 5.0),
            widget->font());
    }
    // The rows of lists, the sidebar's among them, each in its rectangle on the list's viewport.
    for (auto* list : window->findChildren<QAbstractItemView*>()) {
        if (!shownIn(list->viewport(), window) || !list->model())
            continue;
        QWidget* viewport = list->viewport();
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            const QRect place = list->visualRect(index);
            if (place.isEmpty())
                continue;
            const QFont font = index.data(Qt::FontRole).isValid() ? index.data(Qt::FontRole).value<QFont>() : list->font();
            add(viewport, index.data(Qt::DisplayRole).toString(), QRectF(place).adjusted(2, place.height() / 5.0, -2, -place.height() / 5.0),
                font);
        }
    }
    return texts;
}

double luminance(const QColor& color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Large text reads at less contrast: 18 points, or 14 points bold.
bool isLargeText(const QFont& font)
{
    const double points = QFontInfo(font).pointSizeF();
    return points >= 18 || (points >= 14 && font.weight() >= QFont::Bold);
}

// A text that reads below its minimum: what it says, and the measurement.
struct Shortfall {
    QString text;
    QColor ink;
    QColor background;
    std::string measured;
};

// In each text's box of the picture: the background is the colour most of the box shows, the text's
// colour the one that stands out from it most.
std::vector<Shortfall> contrastFaults(QWidget* window, ColorScheme scheme)
{
    const QImage image = picture(window, scheme);
    std::vector<Shortfall> faults;
    for (const ShownText& text : shownTexts(window)) {
        const QRect box(text.box.topLeft() * 2, text.box.size() * 2);
        std::map<QRgb, int> counts;
        for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y)
            for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x)
                ++counts[image.pixel(x, y)];
        if (counts.empty())
            continue;
        const auto background = std::max_element(counts.begin(), counts.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
        double best = 1;
        QColor ink = QColor::fromRgb(background->first);
        for (const auto& [colour, count] : counts) {
            const double measured = contrast(QColor::fromRgb(colour), QColor::fromRgb(background->first));
            if (measured > best) {
                best = measured;
                ink = QColor::fromRgb(colour);
            }
        }
        const double least = isLargeText(text.font) ? 3.0 : 4.5;
        if (best < least)
            faults.push_back({text.text, ink, QColor::fromRgb(background->first),
                              QStringLiteral("%1 (%2): %3:1, at least %4:1, %6 on %5")
                                 .arg(text.text, QString::fromLatin1(text.widget->metaObject()->className()))
                                 .arg(best, 0, 'f', 2)
                                 .arg(least, 0, 'f', 1)
                                 .arg(QColor::fromRgb(background->first).name(), ink.name())
                                 .toStdString()});
    }
    return faults;
}

// Characters no font could draw (glyph index 0): the text views' as the text checks find them, and
// the texts stock widgets draw.
std::vector<std::string> glyphFaults(QWidget* window)
{
    std::vector<std::string> faults;
    for (const std::string& fault : Platform::View::Testing::textFaults(window))
        if (fault.find(": a missing glyph") != std::string::npos)
            faults.push_back(fault);
    for (const ShownText& text : shownTexts(window)) {
        if (qobject_cast<const Platform::View::TextView*>(text.widget))
            continue;
        QTextLayout layout(text.text, text.font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            for (const quint32 glyph : run.glyphIndexes())
                if (glyph == 0) {
                    faults.push_back(text.text.toStdString() + ": a missing glyph in " + run.rawFont().familyName().toStdString());
                    break;
                }
    }
    return faults;
}

// The first link of a label that shows links; empty for any other widget.
QString linkOf(const QWidget* widget)
{
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (!label || !(label->textInteractionFlags() & Qt::LinksAccessibleByMouse))
        return {};
    static const QRegularExpression link(QStringLiteral("<a\\s+href=\"([^\"]*)\""));
    return link.match(label->text()).captured(1);
}

// What a user can operate: the visible, enabled buttons, links, fields, pickers and lists of the window.
bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || !linkOf(widget).isEmpty() || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget);
}

std::vector<QWidget*> controlsOf(QWidget* window)
{
    std::vector<QWidget*> controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!isControl(widget) || !widget->isVisibleTo(window) || !widget->isEnabled() ||
            Platform::View::isDecorative(widget) || Platform::View::isLeaving(widget))
            continue;
        // The line edit inside a spin box or combo box is reached as that control.
        if (qobject_cast<QLineEdit*>(widget) && widget->parentWidget() &&
            (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) || qobject_cast<QComboBox*>(widget->parentWidget())))
            continue;
        controls.push_back(widget);
    }
    return controls;
}

QString describe(const QWidget* widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty()) {
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            name = button->text();
        else if (const auto* label = qobject_cast<const QLabel*>(widget))
            name = plainText(label->text());
    }
    return QStringLiteral("%1 \"%2\" %3").arg(QString::fromLatin1(widget->metaObject()->className()), name, widget->objectName());
}

// Tab from the first control of the window around its chain: each control Tab never reaches.
std::vector<std::string> focusFaults(QWidget* window)
{
    QApplication::setActiveWindow(window);
    window->activateWindow();
    std::vector<QWidget*> controls;
    for (QWidget* control : controlsOf(window)) {
        // Tool bar buttons stay out of the chain by the desktop's convention; their commands have
        // keys and menus of their own.
        if (control->focusPolicy() == Qt::NoFocus && qobject_cast<QToolBar*>(control->parentWidget()))
            continue;
        controls.push_back(control);
    }
    const auto first = std::find_if(controls.begin(), controls.end(),
                                    [](QWidget* control) { return (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; });
    if (first == controls.end())
        return controls.empty() ? std::vector<std::string>{} : std::vector<std::string>{"no control takes the focus"};
    std::set<QWidget*> reached;
    (*first)->setFocus(Qt::TabFocusReason);
    for (size_t step = 0; step < 3 * controls.size() + 10; ++step) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            break;
        for (QWidget* at = focused; at && at != window; at = at->parentWidget())
            reached.insert(at);
        if (QWidget* proxy = focused->focusProxy())
            reached.insert(proxy);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Tab reaches a group of exclusive choices at its chosen one; the arrows move within it.
    for (QWidget* control : controls)
        if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->group() && button->group()->exclusive())
            for (QAbstractButton* peer : button->group()->buttons())
                if (reached.contains(peer))
                    reached.insert(button);
    std::vector<std::string> faults;
    for (QWidget* control : controls)
        if (!reached.contains(control))
            faults.push_back(describe(control).toStdString() + ": Tab never reaches it");
    return faults;
}

// What the user sees in the windows that show: each window, and in `roots` every widget that says
// something or is named, with its text, state or value.
QStringList screenTrace(const Harness& harness, const std::vector<QWidget*>& roots)
{
    QStringList lines;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != harness.root())
            lines << QStringLiteral("window %1 %2 %3")
                         .arg(QString::fromLatin1(top->metaObject()->className()), Platform::Desktop::windowId(top), top->windowTitle());
    std::set<QWidget*> seen;
    for (QWidget* root : roots) {
        if (!root || !root->isVisible() || !seen.insert(root).second)
            continue;
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(root))
                continue;
            QString says = widget->accessibleName();
            if (auto* view = qobject_cast<Platform::View::TextView*>(widget))
                says = view->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                says += QStringLiteral(" [%1%2]").arg(button->text(), button->isChecked() ? QStringLiteral(" on") : QString());
            else if (auto* field = qobject_cast<QLineEdit*>(widget))
                says += QStringLiteral(" [%1]").arg(field->text());
            else if (auto* text = qobject_cast<QPlainTextEdit*>(widget))
                says += QStringLiteral(" [%1]").arg(text->toPlainText());
            else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
                says += QStringLiteral(" [%1]").arg(spin->text());
            else if (auto* list = qobject_cast<QAbstractItemView*>(widget))
                says += QStringLiteral(" [row %1]").arg(list->currentIndex().row());
            if (!says.isEmpty() || !widget->objectName().isEmpty())
                lines << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), says);
        }
    }
    return lines;
}

// The first thing the user would notice as having changed.
QString difference(const QString& before, const QString& after)
{
    if (before == after)
        return {};
    const QStringList a = before.split(QLatin1Char('\n'));
    const QStringList b = after.split(QLatin1Char('\n'));
    const QSet<QString> had(a.begin(), a.end());
    const QSet<QString> has(b.begin(), b.end());
    for (const QString& line : b)
        if (!had.contains(line))
            return QStringLiteral("shows %1").arg(line.simplified().left(100));
    for (const QString& line : a)
        if (!has.contains(line))
            return QStringLiteral("no longer shows %1").arg(line.simplified().left(100));
    return QStringLiteral("reorders what shows");
}

// Operates a control as a user would; gives what it opened when that was a menu or a question
// (closed again at once), otherwise nothing.
QString operate(Harness& harness, QWidget* control)
{
    auto opened = std::make_shared<QString>();
    // Menus and questions run their own event loop: this closes them from inside it.
    QTimer::singleShot(0, control, [opened] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            QStringList items;
            for (QAction* action : popup->actions())
                if (!action->isSeparator())
                    items << action->text();
            *opened = QStringLiteral("opens a menu: %1").arg(items.join(QStringLiteral(", ")));
            popup->close();
        }
    });
    if (auto* tool = qobject_cast<QToolButton*>(control); tool && tool->menu())
        tool->showMenu();
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        harness.click(button);
    else if (qobject_cast<QLineEdit*>(control) || qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QTextEdit*>(control)) {
        control->setFocus();
        QTest::keyClicks(control, QStringLiteral("x"));
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
        spin->setFocus();
        spin->stepBy(1);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        emit label->linkActivated(linkOf(label));
    } else if (auto* box = qobject_cast<QComboBox*>(control)) {
        box->setCurrentIndex((box->currentIndex() + 1) % std::max(1, box->count()));
    } else if (auto* list = qobject_cast<QAbstractItemView*>(control)) {
        // A row other than the current one.
        QAbstractItemModel* rows = list->model();
        for (int row = 0; rows && row < rows->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = rows->index(row, 0, list->rootIndex());
            if (index != list->currentIndex() && !list->visualRect(index).isEmpty()) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
                break;
            }
        }
    }
    harness.settle();
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    return *opened;
}

// The times a window shows ("9:50", "14:05"), from every text on it.
std::set<QString> shownTimes(QWidget* window)
{
    static const QRegularExpression time(QStringLiteral("(?<![\\d:])(\\d{1,2}):(\\d{2})(?![\\d:])"));
    std::set<QString> times;
    for (const ShownText& text : shownTexts(window)) {
        auto matches = time.globalMatch(text.text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            times.insert(QStringLiteral("%1:%2").arg(match.captured(1).toInt()).arg(match.captured(2)));
        }
    }
    return times;
}

QString clockText(const Date& date, const QTimeZone& zone)
{
    const QTime time = date.toQDateTime().toTimeZone(zone).time();
    return QStringLiteral("%1:%2").arg(time.hour()).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// Times the store holds, as clock readings in Berlin and in UTC.
struct StoreTimes {
    std::set<QString> berlin;
    std::set<QString> utc;
};

StoreTimes storeTimes(Platform::Store::Context& context)
{
    std::vector<Date> instants;
    const auto add = [&](const std::optional<Date>& date) {
        if (date)
            instants.push_back(*date);
    };
    for (const auto& task : context.fetch<TaskItem>()) {
        add(task->dueAt());
        add(task->quoteAt());
        add(task->notBefore());
        add(task->doneAt());
    }
    for (const auto& slot : context.fetch<PlanSlot>()) {
        add(slot->start());
        add(slot->end());
    }
    for (const auto& status : context.fetch<MacStatus>()) {
        add(status->lastRunAt());
        add(status->replanAt());
    }
    for (const auto& entry : context.fetch<ActivityEntry>())
        add(entry->at());
    StoreTimes times;
    for (const Date& date : instants) {
        times.berlin.insert(clockText(date, liveWorldZone));
        times.utc.insert(clockText(date, QTimeZone::utc()));
    }
    return times;
}

// A time the store holds shown as UTC reads it, where Berlin reads another.
std::vector<std::string> timeFaults(QWidget* window, Platform::Store::Context& context)
{
    const StoreTimes times = storeTimes(context);
    std::vector<std::string> faults;
    for (const QString& shown : shownTimes(window))
        if (times.utc.contains(shown) && !times.berlin.contains(shown))
            faults.push_back(shown.toStdString() + ": a stored time read in UTC");
    return faults;
}

void saveRender(QWidget* window, ColorScheme scheme, const QString& name)
{
    const QDir folder(Harness::screenshotDirectory() + QStringLiteral("/acceptance"));
    folder.mkpath(QStringLiteral("."));
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(picture(window, scheme).save(path)) << path.toStdString();
}

// Pairs of colours the design gives texts that read below the minimum, left for a decision on those
// colours: white on the dark accent (the primary buttons, 3.05:1), the dark accent on a dark card (the
// count of "to review", 4.32:1), the amber on white (the review card's kind and its tag, 2.76:1), the
// done green on white (the "Looks done" tag, 2.65:1), the accent on its own light fill (the selected
// Settings button, 4.12:1 light, 4.14:1 dark). A text in any other colours below its minimum fails.
struct DesignPair {
    QRgb ink;
    QRgb background;
};
const DesignPair designShortfalls[] = {
    {0xffffff, 0x7c89ff},
    {0x7c89ff, 0x303030},
    {0xd98a1f, 0xffffff},
    {0x30b566, 0xffffff},
    {0x4b5bf0, 0xe2e4f9},
    {0x7c89ff, 0x303243},
};

std::string unexpectedShortfalls(const std::vector<Shortfall>& found)
{
    std::string faults;
    for (const Shortfall& shortfall : found) {
        const bool known = std::any_of(std::begin(designShortfalls), std::end(designShortfalls), [&](const DesignPair& pair) {
            return (shortfall.ink.rgb() & 0xffffff) == pair.ink && (shortfall.background.rgb() & 0xffffff) == pair.background;
        });
        if (!known)
            faults += shortfall.measured + "\n";
    }
    return faults;
}

// The looks every window is checked in.
struct Look {
    ColorScheme scheme;
    TypeSize size;
    const char* name;
};
const Look looks[] = {
    {ColorScheme::light, TypeSize::large, "light"},
    {ColorScheme::dark, TypeSize::large, "dark"},
    {ColorScheme::light, TypeSize::accessibility3, "light-accessibility3"},
    {ColorScheme::dark, TypeSize::accessibility3, "dark-accessibility3"},
};

// ---------------------------------------------------------------------------------------------------
// The demo as the entry starts it, on the harness's virtual clock, in Berlin and British English.

class HandCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configHome.isValid() && temp.isValid());
        place.emplace(configHome.path());
        QApplication::setPalette(Platform::View::schemePalette(ColorScheme::light));
        logHook = Platform::setLogCapture([this](const Platform::LogEntry&) {
            const std::lock_guard guard(logLock);
            ++logLines;
        });
        startWorld();
    }

    // The demo as a launch makes it: a new model over the sample day and the launch's windows.
    void startWorld()
    {
        AppModel::Options options = demoWorldOptions(harness, temp.path());
        options.lifeCycle = &lifeCycle;
        model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
        QObject::connect(model->container().get(), &Platform::Store::Container::didSave, model.get(), [this] { ++saves; });
        scenes = installWindows(lifeCycle, registry, *model);
        harness.searchAllWindows();
        harness.settle();
        recordOpenedURLs();
    }

    void TearDown() override
    {
        stopWorld();
        Platform::setLogCapture(std::move(logHook));
        QApplication::setPalette(Platform::View::schemePalette(ColorScheme::light));
        place.reset();
        EXPECT_EQ(joined(complaints.lines()), "") << "Qt warned";
    }

    void stopWorld()
    {
        closePopups();
        delete scenes.data();
        closeDemoWorldWindows(harness);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        model.reset();
        openedURLs.clear();
    }

    // Links open through the windows' environment: recorded here instead of reaching a browser.
    void recordOpenedURLs()
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (!Platform::Desktop::windowId(window).isEmpty() || window == panel())
                Platform::View::Environment::set(window, UI::openURL,
                                                 UI::OpenURLAction([this](const QUrl& url) { openedURLs.push_back(url); }));
    }

    MainWindow* mainWindow() const
    {
        return dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(WindowID::main, false));
    }
    QWidget* panel() const
    {
        auto* halvornScenes = dynamic_cast<HalvornScenes*>(scenes.data());
        return halvornScenes && halvornScenes->statusItem() ? halvornScenes->statusItem()->panel() : nullptr;
    }
    QDialog* sheet() const
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    void closePopups()
    {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    QStringList openWindows() const
    {
        QStringList ids;
        for (QWidget* window : registry.visibleWindowsOtherThanPanel())
            ids.push_back(Platform::Desktop::windowId(window));
        ids.sort();
        return ids;
    }

    QtComplaints complaints;
    QTemporaryDir configHome;
    QTemporaryDir temp;
    std::optional<DemoWorldPlace> place;
    Harness harness{demoWorldMorning(), QSize(400, 300)};
    Platform::Desktop::LifeCycle lifeCycle{*qobject_cast<QApplication*>(QCoreApplication::instance())};
    Platform::Desktop::WindowRegistry registry;
    std::unique_ptr<AppModel> model;
    QPointer<QObject> scenes;
    std::vector<QUrl> openedURLs;
    int saves = 0;
    std::mutex logLock;
    int logLines = 0;
    Platform::LogCaptureHook logHook;
};

class HandStates;

// The windows and states of the demo, each reached as the user reaches it; gives the window to look at.
struct HandState {
    const char* name;
    std::function<QWidget*(HandStates&)> open;
};

class HandStates : public HandCheck, public ::testing::WithParamInterface<HandState> {
public:
    QWidget* showPlace(SidebarItem item)
    {
        if (item == SidebarItem::settings)
            harness.click(QString::fromLatin1(UI::AXID::sidebarSettingsButton));
        else
            harness.clickRow(title(item));
        return mainWindow();
    }
    QWidget* showTaskDetail()
    {
        showPlace(SidebarItem::tasks);
        harness.click(harness.find(QString::fromLatin1(UI::AXID::tasksRow)));
        return mainWindow();
    }
    QWidget* showAddTaskSheet()
    {
        showPlace(SidebarItem::now);
        harness.click(QString::fromLatin1(UI::AXID::nowAddButton));
        return sheet();
    }
    QWidget* showPanel()
    {
        auto* halvornScenes = dynamic_cast<HalvornScenes*>(scenes.data());
        if (halvornScenes && halvornScenes->statusItem() && !panel()->isVisible())
            halvornScenes->statusItem()->click();
        harness.settle();
        return panel();
    }

protected:
    QWidget* open()
    {
        QWidget* window = GetParam().open(*this);
        harness.advance(1);
        recordOpenedURLs();
        return window;
    }

    // The state again in a world of its own, so that no control meets what an earlier one did.
    QWidget* reopen()
    {
        stopWorld();
        startWorld();
        return open();
    }

    // A control by what it is and says, and its place among its likes.
    static QString controlKey(QWidget* window, QWidget* control)
    {
        const QString described = describe(control);
        int place = 0;
        for (QWidget* other : controlsOf(window)) {
            if (other == control)
                break;
            if (describe(other) == described)
                ++place;
        }
        return place ? QStringLiteral("%1 #%2").arg(described).arg(place + 1) : described;
    }

    // What the user could notice: the windows that show and what they show, what the store saved, the
    // engine's log, the links opened, a run going on.
    QString trace(QWidget* window)
    {
        QStringList lines{screenTrace(harness, {window, mainWindow(), panel()})};
        {
            const std::lock_guard guard(logLock);
            lines << QStringLiteral("log lines %1").arg(logLines);
        }
        lines << QStringLiteral("saves %1").arg(saves) << QStringLiteral("links %1").arg(openedURLs.size())
              << QStringLiteral("running %1").arg(model->isRunning());
        return lines.join(QLatin1Char('\n'));
    }

};

const HandState handStates[] = {
    {"now", [](HandStates& c) { return c.showPlace(SidebarItem::now); }},
    {"review", [](HandStates& c) { return c.showPlace(SidebarItem::review); }},
    {"tasks", [](HandStates& c) { return c.showPlace(SidebarItem::tasks); }},
    {"activity", [](HandStates& c) { return c.showPlace(SidebarItem::activity); }},
    {"settings", [](HandStates& c) { return c.showPlace(SidebarItem::settings); }},
    {"task-detail", [](HandStates& c) { return c.showTaskDetail(); }},
    {"add-task-sheet", [](HandStates& c) { return c.showAddTaskSheet(); }},
    {"panel", [](HandStates& c) { return c.showPanel(); }},
};

void PrintTo(const HandState& state, std::ostream* out)
{
    *out << state.name;
}

std::string stateName(const ::testing::TestParamInfo<HandState>& info)
{
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Every text reads against what is drawn behind it, in every look, with every character drawn; the
// window in each look goes to the screenshots.
TEST_P(HandStates, TextsReadInEveryLook)
{
    QWidget* window = open();
    ASSERT_NE(window, nullptr);
    for (const Look& look : looks) {
        applyLook(look.scheme, look.size);
        harness.advance(1);
        saveRender(window, look.scheme, QStringLiteral("hand-%1-%2").arg(QString::fromLatin1(GetParam().name), QString::fromLatin1(look.name)));
        EXPECT_EQ(unexpectedShortfalls(contrastFaults(window, look.scheme)), "") << look.name;
        EXPECT_EQ(joined(glyphFaults(window)), "") << look.name;
    }
    applyLook(ColorScheme::light, TypeSize::large);
}

TEST_P(HandStates, TabReachesEveryControl)
{
    QWidget* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(joined(focusFaults(window)), "");
}

TEST_P(HandStates, TimesShowInBerlin)
{
    QWidget* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(joined(timeFaults(window, model->container()->mainContext())), "");
}

// Every enabled control of the window does something the user can see or that reaches the store, the
// engine or the world outside: each is operated in the state in a fresh world, and what it did is written, one
// line a control, to <build>/screenshots/acceptance/hand-controls-<state>.txt.
TEST_P(HandStates, EveryEnabledControlDoesSomething)
{
    QWidget* window = open();
    ASSERT_NE(window, nullptr);
    std::vector<QString> keys;
    for (QWidget* control : controlsOf(window))
        keys.push_back(controlKey(window, control));
    ASSERT_FALSE(keys.empty());
    QStringList effects;
    std::vector<std::string> idle;
    for (const QString& key : keys) {
        window = reopen();
        ASSERT_NE(window, nullptr) << "the state does not show again";
        QWidget* control = nullptr;
        for (QWidget* candidate : controlsOf(window))
            if (controlKey(window, candidate) == key)
                control = candidate;
        if (!control) {
            effects << key + QStringLiteral(" → gone after the others (not operated)");
            continue;
        }
        QString before = trace(window);
        for (int turn = 0; turn < 3; ++turn) {
            harness.advance(1);
            const QString still = trace(window);
            if (still == before)
                break;
            before = still;
        }
        // A sheet deletes itself when a control closes it: what the user sees then is the rest.
        const QPointer<QWidget> shown(window);
        const QPointer<QAbstractButton> choice(qobject_cast<QAbstractButton*>(control));
        const auto chosen = [&choice] {
            return choice && ((choice->isCheckable() && choice->isChecked()) || choice->property("chosen").toBool());
        };
        const bool currentChoice = chosen();
        const QString did = operate(harness, control);
        harness.advance(1);
        QString effect = did;
        if (effect.isEmpty())
            effect = difference(before, trace(shown.data()));
        // The segment or place already chosen stays chosen: choosing it again has nothing to do.
        if (effect.isEmpty() && currentChoice && chosen())
            effect = QStringLiteral("is the current choice");
        effects << key + QStringLiteral(" → ") + (effect.isEmpty() ? QStringLiteral("nothing") : effect);
        if (effect.isEmpty())
            idle.push_back(key.toStdString() + ": does nothing");
    }
    const QDir folder(Harness::screenshotDirectory() + QStringLiteral("/acceptance"));
    folder.mkpath(QStringLiteral("."));
    QFile list(folder.filePath(QStringLiteral("hand-controls-%1.txt").arg(QString::fromLatin1(GetParam().name))));
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        list.write(effects.join(QLatin1Char('\n')).toUtf8() + "\n");
    EXPECT_EQ(joined(idle), "");
}

INSTANTIATE_TEST_SUITE_P(Demo, HandStates, ::testing::ValuesIn(handStates), stateName);


// Escape closes the add-task sheet whichever of its controls has the focus, and adds nothing.
TEST_F(HandCheck, EscapeClosesTheSheetFromEveryControl)
{
    harness.clickRow(title(SidebarItem::now));
    harness.click(QString::fromLatin1(UI::AXID::nowAddButton));
    QDialog* first = sheet();
    ASSERT_NE(first, nullptr) << "the add button opens the sheet";
    const size_t controls = controlsOf(first).size();
    ASSERT_GT(controls, 0u);
    first->reject();
    harness.advance(1);
    const size_t tasks = model->container()->mainContext().fetch<TaskItem>().size();
    for (size_t i = 0; i < controls; ++i) {
        harness.click(QString::fromLatin1(UI::AXID::nowAddButton));
        harness.advance(1);
        QDialog* shown = sheet();
        ASSERT_NE(shown, nullptr);
        const std::vector<QWidget*> inside = controlsOf(shown);
        ASSERT_LT(i, inside.size());
        // Something typed first, so that Escape throws away what would be added.
        if (auto* field = shown->findChild<QLineEdit*>())
            field->setText(QStringLiteral("Thrown away"));
        QApplication::setActiveWindow(shown);
        inside[i]->setFocus();
        const QString focused = describe(inside[i]);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shown, Qt::Key_Escape);
        harness.advance(1);
        EXPECT_EQ(sheet(), nullptr) << "Escape in " << focused.toStdString();
        if (QDialog* still = sheet())
            still->reject();
        harness.advance(1);
    }
    EXPECT_EQ(model->container()->mainContext().fetch<TaskItem>().size(), tasks) << "nothing added";
}

// The question "Quit Halvorn" in the panel asks is a window too: it passes the checks by hand in every
// look, and Escape answers Cancel, the application running on with its windows.
TEST_F(HandCheck, TheQuitQuestionReadsAndEscapeCancelsIt)
{
    // The quit wiring of the entry: the delegate's hook, asking once setup is done.
    Platform::Desktop::SingleInstance instance(QStringLiteral("halvorn-hand-check-%1").arg(QCoreApplication::applicationPid()));
    MacAppDelegate::install(lifeCycle, instance);
    MacAppDelegate::onShouldTerminate = [this] { return !model->isSettingUp(); };
    const std::shared_ptr<void> unwire(nullptr, [](void*) { MacAppDelegate::onShouldTerminate = nullptr; });
    auto* halvornScenes = dynamic_cast<HalvornScenes*>(scenes.data());
    ASSERT_TRUE(halvornScenes && halvornScenes->statusItem());
    halvornScenes->statusItem()->click();
    harness.settle();
    const QStringList windowsBefore = openWindows();
    bool asked = false;
    std::vector<std::string> faults;
    QTimer::singleShot(0, model.get(), [&] {
        QWidget* question = QApplication::activeModalWidget();
        if (!question || question->objectName() != QLatin1String("quitGuard.alert"))
            return;
        asked = true;
        for (const Look& look : looks) {
            applyLook(look.scheme, look.size);
            QCoreApplication::processEvents();
            saveRender(question, look.scheme, QStringLiteral("hand-quit-question-%1").arg(QString::fromLatin1(look.name)));
            const std::string unexpected = unexpectedShortfalls(contrastFaults(question, look.scheme));
            if (!unexpected.empty())
                faults.push_back(std::string(look.name) + ": " + unexpected);
            for (const std::string& fault : glyphFaults(question))
                faults.push_back(std::string(look.name) + ": " + fault);
        }
        applyLook(ColorScheme::light, TypeSize::large);
        for (const std::string& fault : focusFaults(question))
            faults.push_back(fault);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : question, Qt::Key_Escape);
    });
    harness.triggerText(QStringLiteral("Quit Halvorn"));
    harness.advance(1);
    EXPECT_TRUE(asked) << "Quit Halvorn asks after setup";
    EXPECT_EQ(joined(faults), "");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Escape closes the question";
    EXPECT_EQ(openWindows(), windowsBefore) << "Cancel keeps the windows";
    halvornScenes->statusItem()->click();
    harness.settle();
    EXPECT_TRUE(panel()->isVisible()) << "the application runs on";
}

// Ctrl+Q from each window closes every window; the application runs on in its status item, whose panel
// opens the main window again.
class CtrlQ : public HandCheck, public ::testing::WithParamInterface<const char*> {};

TEST_P(CtrlQ, ClosesTheWindowsAndTheAppRunsOn)
{
    const std::string from = GetParam();
    QWidget* target = mainWindow();
    ASSERT_NE(target, nullptr);
    if (from == "sheet") {
        harness.clickRow(title(SidebarItem::now));
        harness.click(QString::fromLatin1(UI::AXID::nowAddButton));
        target = sheet();
    } else if (from == "panel") {
        auto* halvornScenes = dynamic_cast<HalvornScenes*>(scenes.data());
        ASSERT_TRUE(halvornScenes && halvornScenes->statusItem());
        halvornScenes->statusItem()->click();
        harness.settle();
        target = panel();
    }
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    QApplication::setActiveWindow(target);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target, Qt::Key_Q, Qt::ControlModifier);
    harness.advance(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openWindows().join(QLatin1Char(' ')).toStdString(), "") << "Ctrl+Q in the " << from;
    EXPECT_EQ(sheet(), nullptr) << "Ctrl+Q in the " << from;

    // Still running: the status item opens its panel, and the panel the main window.
    auto* halvornScenes = dynamic_cast<HalvornScenes*>(scenes.data());
    ASSERT_TRUE(halvornScenes && halvornScenes->statusItem());
    if (!panel()->isVisible())
        halvornScenes->statusItem()->click();
    harness.settle();
    ASSERT_TRUE(panel()->isVisible());
    harness.click(QString::fromLatin1(UI::AXID::menuOpenButton));
    harness.advance(1);
    EXPECT_EQ(openWindows(), QStringList{WindowID::main});
}

INSTANTIATE_TEST_SUITE_P(Demo, CtrlQ, ::testing::Values("main", "sheet", "panel"));


// The live world from a fresh home: the setup window exists only here.
class HandCheckLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        home = std::make_unique<LiveWorldHome>(root.path());
        QApplication::setPalette(Platform::View::schemePalette(ColorScheme::light));
        defaults = Platform::UserDefaults::standard(appFolders());
        defaults->set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), QString());
        KeychainTokenStore().save(QStringLiteral("hand-check-device-token"));
        logHook = Platform::setLogCapture([this](const Platform::LogEntry& entry) {
            const std::lock_guard guard(logLock);
            logLines << entry.category + QLatin1String(": ") + entry.message;
        });
        backend.server.handle("/v1/version", [this](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::json(200, liveWorldVersionAnswer(versionRequired));
        });
    }

    void TearDown() override
    {
        app.reset();
        sink.reset();
        Platform::setLogCapture(std::move(logHook));
        QApplication::setPalette(Platform::View::schemePalette(ColorScheme::light));
        home.reset();
        EXPECT_EQ(joined(complaints.lines()), "") << "Qt warned";
    }

    void startApp()
    {
        sink = std::make_shared<HttpAnalyticsSink>(backend.server.url(QStringLiteral("/")), QStringLiteral("hand-key"));
        app = std::make_unique<LiveWorldApp>(harness, backend.server.url(QStringLiteral("/")), sink);
        harness.searchAllWindows();
        harness.settle();
    }

    QWidget* setupWindow() const { return Platform::Desktop::findWindow(WindowID::onboarding, false); }

    QString pageTitle() const
    {
        return setupPageTitle(setupWindow());
    }

    // The checks by hand over the setup window as it stands: texts in every look, Tab, times.
    void checkPage(const QString& name)
    {
        QWidget* window = setupWindow();
        ASSERT_NE(window, nullptr) << name.toStdString();
        checkWindow(QStringLiteral("setup-") + name, window);
    }

    // The checks by hand over one window of the live world, its renders named after `name`.
    void checkWindow(const QString& name, QWidget* window)
    {
        harness.advance(1);
        for (const Look& look : looks) {
            applyLook(look.scheme, look.size);
            harness.advance(1);
            saveRender(window, look.scheme, QStringLiteral("hand-%1-%2").arg(name, QString::fromLatin1(look.name)));
            EXPECT_EQ(unexpectedShortfalls(contrastFaults(window, look.scheme)), "") << name.toStdString() << " " << look.name;
            EXPECT_EQ(joined(glyphFaults(window)), "") << name.toStdString() << " " << look.name;
        }
        applyLook(ColorScheme::light, TypeSize::large);
        harness.advance(1);
        EXPECT_EQ(joined(focusFaults(window)), "") << name.toStdString();
        EXPECT_EQ(joined(timeFaults(window, app->model->container()->mainContext())), "") << name.toStdString();
    }

    // Every enabled control of the page but the one that goes on (which the walk shows) does something;
    // the page stays. What each did goes to <build>/screenshots/acceptance/hand-controls-setup-<page>.txt.
    void checkControls(const QString& name, const QStringList& goingOn)
    {
        QWidget* window = setupWindow();
        ASSERT_NE(window, nullptr);
        const QString title = pageTitle();
        QStringList effects;
        std::vector<QString> keys;
        for (QWidget* control : controlsOf(window))
            keys.push_back(control->objectName());
        for (const QString& key : keys) {
            QWidget* control = window->findChild<QWidget*>(key);
            if (goingOn.contains(key)) {
                effects << describe(control) + QStringLiteral(" → goes on (the walk)");
                continue;
            }
            // A relaunch starts another process of this program: the display journeys operate it.
            if (key == QLatin1String("onboarding.relaunchButton")) {
                effects << describe(control) + QStringLiteral(" → relaunches (not operated in process)");
                continue;
            }
            const auto seen = [&] {
                QStringList lines = screenTrace(harness, {window});
                const std::lock_guard guard(logLock);
                for (const QString& line : logLines)
                    lines << QStringLiteral("the log: ") + line;
                return lines.join(QLatin1Char('\n'));
            };
            const QString before = seen();
            const QString did = operate(harness, control);
            harness.advance(1);
            const QString effect = did.isEmpty() ? difference(before, seen()) : did;
            effects << describe(control) + QStringLiteral(" → ") + (effect.isEmpty() ? QStringLiteral("nothing") : effect);
            EXPECT_FALSE(effect.isEmpty()) << describe(control).toStdString() << " does nothing on " << name.toStdString();
            // A guide it opened is a window of its own, checked as the others; then it closes again and
            // the page stays.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top != window && top != harness.root() && top != app->panel()) {
                    checkWindow(QStringLiteral("guide-%1").arg(name), top);
                    top->close();
                }
            harness.advance(1);
            ASSERT_EQ(pageTitle(), title) << describe(control).toStdString() << " left the page";
        }
        const QDir folder(Harness::screenshotDirectory() + QStringLiteral("/acceptance"));
        folder.mkpath(QStringLiteral("."));
        QFile list(folder.filePath(QStringLiteral("hand-controls-setup-%1.txt").arg(name)));
        if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
            list.write(effects.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    std::map<QString, TaskStatus> storedTasks() const
    {
        std::map<QString, TaskStatus> tasks;
        for (const auto& task : app->model->container()->makeContext()->fetch<TaskItem>())
            tasks[task->title()] = task->status();
        return tasks;
    }

    QtComplaints complaints;
    QTemporaryDir root;
    std::unique_ptr<LiveWorldHome> home;
    std::optional<Platform::UserDefaults> defaults;
    Harness harness{liveWorldAt(9, 0), QSize(400, 300)};
    Testing::JobBackend backend;
    std::shared_ptr<HttpAnalyticsSink> sink;
    std::unique_ptr<LiveWorldApp> app;
    std::mutex logLock;
    QStringList logLines;
    Platform::LogCaptureHook logHook;
    bool versionRequired = false;
};

// Every setup page passes the checks by hand and its controls do something; after setup and a run, a
// restart shows no setup and the same tasks and settings.
TEST_F(HandCheckLive, SetupPagesAndARestart)
{
    home->writeGarbageChats();
    startApp();
    ASSERT_EQ(app->openWindows(), QStringList{WindowID::onboarding});
    checkPage(QStringLiteral("1-reads"));
    checkControls(QStringLiteral("1-reads"), {QString::fromLatin1(SetupID::understandButton)});
    harness.click(QString::fromLatin1(SetupID::understandButton));
    ASSERT_EQ(pageTitle().toStdString(), std::string("Let Halvorn read Messages and Mail"));
    checkPage(QStringLiteral("2-access"));
    checkControls(QStringLiteral("2-access"), {});

    const auto chats = home->writeChats();
    app->activate();
    harness.settle();
    ASSERT_EQ(pageTitle().toStdString(), std::string("Set up Apple Mail"));
    checkPage(QStringLiteral("3-mail"));
    checkControls(QStringLiteral("3-mail"), {});
    home->writeMail();
    harness.click(QString::fromLatin1(Setup::CheckAgain::identifier));
    ASSERT_EQ(pageTitle().toStdString(), std::string("Allow Contacts and Calendar"));
    checkPage(QStringLiteral("4-contacts"));
    checkControls(QStringLiteral("4-contacts"), {QString::fromLatin1(SetupID::allowButton)});

    home->writeContactsAndCalendar();
    harness.click(QString::fromLatin1(SetupID::allowButton));
    ASSERT_TRUE(liveWorldSettleUntil(harness, [&] { return pageTitle() == PlatformWords::replaced(u"Sign in to iCloud"); }));
    checkPage(QStringLiteral("5-cloud"));
    checkControls(QStringLiteral("5-cloud"), {});
    defaults->set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), home->cloudFile());
    QDir().mkpath(QFileInfo(home->cloudFile()).absolutePath());
    app->activate();
    harness.settle();
    ASSERT_EQ(pageTitle().toStdString(), std::string("You're all set"));
    checkPage(QStringLiteral("6-done"));
    checkControls(QStringLiteral("6-done"), {QString::fromLatin1(SetupID::openHalvornButton)});

    harness.click(QString::fromLatin1(SetupID::openHalvornButton));
    harness.advance(1);
    ASSERT_EQ(app->openWindows(), QStringList{WindowID::main});
    ASSERT_TRUE(liveWorldSettleUntil(harness, [&] { return app->model->runCount() >= 1 && !app->model->isRunning(); }));
    harness.settle();

    // A setting changed by the user, then a restart on the same home.
    harness.click(QString::fromLatin1(UI::AXID::sidebarSettingsButton));
    harness.settle();
    auto* sound = qobject_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::settingsSoundToggle)));
    ASSERT_NE(sound, nullptr);
    const bool soundBefore = sound->isChecked();
    harness.click(sound);
    harness.advance(1);
    const EngineSettings settings = app->model->settings();
    const std::map<QString, TaskStatus> tasks = storedTasks();
    ASSERT_FALSE(tasks.empty()) << "the first run made tasks";

    app.reset();
    harness.settle();
    startApp();
    harness.advance(1);
    EXPECT_FALSE(app->openWindows().contains(WindowID::onboarding)) << "no setup after a restart";
    EXPECT_EQ(storedTasks(), tasks);
    EXPECT_EQ(app->model->settings(), settings);
    app->clickStatusItem();
    harness.settle();
    harness.click(QString::fromLatin1(UI::AXID::menuOpenButton));
    harness.advance(1);
    harness.click(QString::fromLatin1(UI::AXID::sidebarSettingsButton));
    harness.settle();
    auto* soundAgain = qobject_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::settingsSoundToggle)));
    ASSERT_NE(soundAgain, nullptr);
    EXPECT_EQ(soundAgain->isChecked(), !soundBefore) << "the sound setting kept";

    // The backend asks for a newer version: the gate, in the main window and in the panel, gets the
    // checks by hand as well.
    versionRequired = true;
    const Date giveUp = harness.scheduler().now().addingSeconds(24 * 3600);
    while (app->model->versionVerdict().kind() != VersionVerdict::Kind::updateRequired && harness.scheduler().now() < giveUp) {
        ASSERT_TRUE(liveWorldSettleUntil(harness, [&] { return !app->model->isRunning(); })) << "a run never ended";
        const double next = harness.scheduler().secondsUntilNext();
        harness.advance(next < 0 || next > 600 ? 600 : std::max(next, 0.001));
    }
    ASSERT_EQ(app->model->versionVerdict().kind(), VersionVerdict::Kind::updateRequired);
    harness.settle();
    if (!app->panel()->isVisible())
        app->clickStatusItem();
    harness.settle();
    for (QWidget* gate : harness.findAll(QString::fromLatin1(UI::AXID::updateRequiredText))) {
        QWidget* window = gate->window();
        checkWindow(window == app->panel()->window() ? QStringLiteral("gate-panel") : QStringLiteral("gate-main"), window);
    }
    EXPECT_EQ(harness.findAll(QString::fromLatin1(UI::AXID::updateRequiredText)).size(), 2u) << "the gate in both windows";
}

} // namespace
} // namespace HandCheckAcceptance
