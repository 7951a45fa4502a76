/*
 * Lets the user type a title, optionally choose a due time, and add a task to the store. The
 * constructor builds the controls and routes text and checkbox changes to updateControls(), which
 * enables Add and shows the picker. The due time lives in m_due: the first showEvent() sets it to
 * an hour ahead, and after that a change in the picker replaces it. Button and Return both submit
 * through add(), which works once because m_finished stays set, and adding and cancelling both end
 * in close().
 */
#include "HalvornUI/tasks/AddTaskSheet.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Controls.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UIEnvironment.h"
#include <PlatformView/LiveQuery.h>

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Keyboard.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace Halvorn::UI {

namespace {

// Trimmed of white space and line breaks: QChar::isSpace covers the Unicode separators and U+0085.
QString trimmedTitle(const QString& text)
{
    return text.trimmed();
}

// Resolves the colour at each paint, so a repaint after a change of appearance is enough to
// recolour it.
class SheetBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::windowBackground().resolved(this));
    }
};

} // namespace

AddTaskSheet::AddTaskSheet(QWidget* parent)
    : QWidget(parent)
{
    Platform::View::showFocusRings(Palette::accent());
    Platform::View::pressButtonsWithReturn();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new SheetBackground(this);
    outer->addWidget(background);

    auto* layout = new QVBoxLayout(background);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignVCenter);

    auto* heading = new Platform::View::TextView(tr("New task"), Platform::View::TextStyle::title2, background);
    heading->setTextStyle(Platform::View::TextStyle::title2, QFont::Bold);
    heading->setHeading(true);
    layout->addWidget(heading);

    m_title = new TextField(background);
    m_title->setPlaceholderText(tr("What needs doing?"));
    Platform::View::identify(m_title, AXID::addTaskTitleField, tr("What needs doing?"));
    layout->addWidget(m_title);

    m_hasDue = new CheckBox(tr("Due"), background);
    Platform::View::identify(m_hasDue, AXID::addTaskDueToggle);
    layout->addWidget(m_hasDue);

    m_picker = new DatePicker(background);
    // The date part follows the locale, while HH is the 24-hour form in every locale: five in the
    // afternoon reads 17:00.
    m_picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"));
    Platform::View::identify(m_picker, AXID::addTaskDuePicker, tr("Due"));
    m_picker->setVisible(false);
    layout->addWidget(m_picker);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new SecondaryButton(tr("Cancel"), background);
    Platform::View::identify(m_cancel, AXID::addTaskCancelButton);
    m_add = new PrimaryButton(tr("Add"), background);
    Platform::View::identify(m_add, AXID::addTaskAddButton);
    buttons->addWidget(m_cancel, 0, Qt::AlignVCenter);
    buttons->addWidget(m_add, 0, Qt::AlignVCenter);
    layout->addLayout(buttons);

    connect(m_title, &QLineEdit::textChanged, this, [this] { updateControls(); });
    connect(m_title, &QLineEdit::returnPressed, this, [this] { add(); });
    connect(m_hasDue, &QCheckBox::toggled, this, [this] { updateControls(); });
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& value) {
        // Only what the user changes: the picker shows minutes, so its own value would drop the
        // seconds of now + 1 h that the sheet must pass on unchanged.
        m_due = Platform::Date::fromQDateTime(value);
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(); });
    connect(m_add, &QAbstractButton::clicked, this, [this] { add(); });
    // No signal has fired yet, so the first state is set by hand: an empty title disables Add and
    // the clear checkbox keeps the picker hidden.
    updateControls();
    applyScheme();
    Platform::View::Environment::observe<Platform::View::ColorScheme>(
        this, Platform::View::colorScheme, [this](const Platform::View::ColorScheme&) { applyScheme(); });
}

QSize AddTaskSheet::minimumSizeHint() const
{
    // Not a fixed minimum: that would stop the layout from widening the sheet for its controls.
    const QSize controls = QWidget::minimumSizeHint();
    // Controls 280 wide give 320, controls 410 wide give 410; the height is passed through.
    return {std::max(320, controls.width()), controls.height()};
}

void AddTaskSheet::applyScheme()
{
    // Qt's own controls take their colours from the palette, not from the appearance the sheet is
    // drawn in, so the palette follows it.
    using Platform::View::SystemColor;
    const auto scheme = Platform::View::Environment::value(this, Platform::View::colorScheme);
    QPalette palette = this->palette();
    const QColor label = Platform::View::systemColor(SystemColor::label, scheme);
    palette.setColor(QPalette::WindowText, label);
    palette.setColor(QPalette::Text, label);
    palette.setColor(QPalette::ButtonText, label);
    palette.setColor(QPalette::PlaceholderText, Platform::View::systemColor(SystemColor::tertiaryLabel, scheme));
    // The fields paint their own background.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Button, Palette::controlBackground().resolved(scheme));
    palette.setColor(QPalette::Window, Palette::windowBackground().resolved(scheme));
    // The palette is a changed copy handed to these three controls; the sheet's own palette stays
    // as it was.
    for (QWidget* control : std::initializer_list<QWidget*>{m_title, m_hasDue, m_picker})
        control->setPalette(palette);
}

void AddTaskSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyScheme();
    // A later show only recolours. Setting m_due again would throw away a time the user has
    // already picked.
    if (m_shown)
        return;
    m_shown = true;
    m_due = Clock::of(this).now().addingSeconds(3600);
    showDueInPicker();
}

QDialog* AddTaskSheet::present(QWidget* parent)
{
    QDialog* sheet = Platform::View::presentSheet(parent, new AddTaskSheet);
    // Named as its heading: what a screen reader says as the focus moves into it.
    sheet->setWindowTitle(tr("New task"));
    sheet->setAccessibleName(sheet->windowTitle());
    return sheet;
}

// Trims just as add() does, so Add is disabled for exactly the titles that add() would refuse,
// such as three spaces.
bool AddTaskSheet::titleIsBlank() const
{
    return trimmedTitle(m_title->text()).isEmpty();
}

void AddTaskSheet::updateControls()
{
    m_add->setEnabled(!titleIsBlank());
    m_picker->setVisible(m_hasDue->isChecked());
}

void AddTaskSheet::showDueInPicker()
{
    // setDateTime() would otherwise emit dateTimeChanged, and the handler would store the picker's
    // value in m_due, losing the seconds.
    const QSignalBlocker block(m_picker);
    // Rounds down to a whole millisecond: 1.2345 s is 1234.5 ms and gives 1234. Before 1970 floor
    // still goes down, where a plain cast would round towards zero.
    const auto millis = static_cast<qint64>(std::floor(m_due.secondsSince1970() * 1000.0));
    m_picker->setDateTime(QDateTime::fromMSecsSinceEpoch(millis, CalendarDay::userTimeZone()));
}

void AddTaskSheet::keyPressEvent(QKeyEvent* event)
{
    // The title field passes Return on after submitting; add() runs once however often it is asked.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        add();
        // An accepted key stops here. If it travelled on to the parent, a QDialog would act on
        // Return or Escape as well.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AddTaskSheet::add()
{
    // One press of Return can arrive twice, from the field's returnPressed and then from
    // keyPressEvent(); the second call stops here.
    if (m_finished)
        return;
    const QString title = trimmedTitle(m_title->text());
    if (title.isEmpty())
        return;
    // Set after the blank check, so a refused title leaves the sheet open for another try.
    m_finished = true;
    // m_due holds a time even while the checkbox is clear, so the checkbox alone decides whether
    // the task gets a due date.
    const std::optional<Platform::Date> dueAt = m_hasDue->isChecked() ? std::optional(m_due) : std::nullopt;
    const Platform::Date now = Clock::of(this).now();
    if (auto* context = Platform::View::Environment::value(this, modelContext).data())
        TaskActions::addTask(title, dueAt, *context, now);
    if (auto analytics = Platform::View::Environment::value(this, halvornAnalytics))
        analytics->track(AnalyticsEvent::UserAction{UserAction::taskAdded});
    close();
}

// Hides QWidget::close(), which is not virtual, so a call through a QWidget pointer does not come
// here. Setting m_finished keeps a Return that arrives after Cancel from adding a task.
void AddTaskSheet::close()
{
    m_finished = true;
    Platform::View::dismissFrom(this);
}

} // namespace Halvorn::UI
