#include "PlatformView/Environment.h"

#include "PlatformView/Colors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Platform::View::detail {

namespace {

class EnvironmentValues;

// The widgets that hold values of their own. A lookup asks every ancestor of the reader; searching
// each one's children for the values made reading a type size in a long list cost more than the
// drawing it was for.
QHash<const QWidget*, EnvironmentValues*>& valueHolders()
{
    // Never destroyed: widgets that outlive main still take their values off it.
    static auto* holders = new QHash<const QWidget*, EnvironmentValues*>;
    return *holders;
}

// The values set on one widget live in a child object, so they go with the widget.
class EnvironmentValues final : public QObject {
public:
    explicit EnvironmentValues(QWidget* owner)
        : QObject(owner)
        , m_owner(owner)
    {
        setObjectName(QStringLiteral("qt_environmentValues"));
        valueHolders().insert(owner, this);
    }
    ~EnvironmentValues() override
    {
        const auto found = valueHolders().constFind(m_owner);
        if (found != valueHolders().cend() && found.value() == this)
            valueHolders().erase(found);
    }
    QHash<const void*, std::any> values;

private:
    const QWidget* m_owner;
};

EnvironmentValues* valuesOf(const QWidget* widget)
{
    return valueHolders().value(widget, nullptr);
}

struct Observer {
    QPointer<QWidget> reader;
    std::function<void()> changed;
    Equality equal;
    // What the reader read when it last heard (no value: the key's default).
    std::optional<std::any> last;
};

std::unordered_map<const void*, std::vector<Observer>>& observers()
{
    static std::unordered_map<const void*, std::vector<Observer>> all;
    return all;
}

const QWidget* provider(const QWidget* widget, const void* key)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* values = valuesOf(w); values && values->values.contains(key))
            return w;
    }
    return nullptr;
}

bool isAncestorOrSelf(const QWidget* ancestor, const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

std::optional<std::any> currentValue(const QWidget* reader, const void* key)
{
    if (const std::any* found = lookupErased(reader, key))
        return *found;
    return std::nullopt;
}

bool sameValue(const Observer& observer, const std::optional<std::any>& now)
{
    if (!observer.last || !now)
        return !observer.last && !now;
    return observer.equal(*observer.last, *now);
}

void tell(const QWidget* reader, const void* key, const std::function<void()>& changed)
{
    // The stored copy is updated before the reader reacts, which may add or drop observers.
    auto found = observers().find(key);
    if (found != observers().end()) {
        for (Observer& o : found->second) {
            if (o.reader == reader)
                o.last = currentValue(reader, key);
        }
    }
    changed();
}

void announce(QWidget* changedOn, const void* key)
{
    auto found = observers().find(key);
    if (found == observers().end())
        return;
    // Copy first: a reader's reaction may add observers or destroy widgets.
    std::vector<Observer>& list = found->second;
    std::erase_if(list, [](const Observer& o) { return o.reader.isNull(); });
    const std::vector<Observer> snapshot = list;
    for (const Observer& observer : snapshot) {
        if (!observer.reader || !isAncestorOrSelf(changedOn, observer.reader))
            continue;
        // A reader that gets the key from a widget between it and the change keeps its value.
        const QWidget* source = provider(observer.reader, key);
        if (source && source != changedOn && isAncestorOrSelf(changedOn, source))
            continue;
        tell(observer.reader, key, observer.changed);
    }
}

// Readers in a widget that moved to another parent hear of every value that differs there.
void reparented(QWidget* moved)
{
    std::vector<std::pair<const void*, Observer>> due;
    for (auto& [key, list] : observers()) {
        std::erase_if(list, [](const Observer& o) { return o.reader.isNull(); });
        for (const Observer& observer : list) {
            if (isAncestorOrSelf(moved, observer.reader) && !sameValue(observer, currentValue(observer.reader, key)))
                due.emplace_back(key, observer);
        }
    }
    for (const auto& [key, observer] : due) {
        if (observer.reader)
            tell(observer.reader, key, observer.changed);
    }
}

class ParentWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ParentChange && watched->isWidgetType())
            reparented(static_cast<QWidget*>(watched));
        return false;
    }
};

void watchParentChanges()
{
    static QPointer<QObject> watch;
    QCoreApplication* application = QCoreApplication::instance();
    if (watch || !application)
        return;
    watch = new ParentWatch(application);
    application->installEventFilter(watch);
}

// Qt's own controls (scroll bars, text fields) paint from the palette, not from the environment: the
// widget the appearance is set on carries its palette too, and Qt hands that down to every child.
void applyAppearance(QWidget* widget, const void* key)
{
    if (key != &colorScheme)
        return;
    const auto* values = valuesOf(widget);
    if (values && values->values.contains(key))
        widget->setPalette(schemePalette(std::any_cast<ColorScheme>(values->values.value(key))));
    else
        widget->setPalette(QPalette());
}

} // namespace

void setErased(QWidget* widget, const void* key, std::any value, Equality equal)
{
    const std::any* before = lookupErased(widget, key);
    const bool same = before && equal(*before, value);
    auto* values = valuesOf(widget);
    if (!values)
        values = new EnvironmentValues(widget);
    values->values.insert(key, std::move(value));
    applyAppearance(widget, key);
    if (!same)
        announce(widget, key);
}

void clearErased(QWidget* widget, const void* key, Equality equal)
{
    auto* values = valuesOf(widget);
    if (!values || !values->values.contains(key))
        return;
    const std::any before = values->values.take(key);
    applyAppearance(widget, key);
    const std::any* after = lookupErased(widget, key);
    // Without a value above, readers fall back to the key's default, which only they know: tell them.
    if (!after || !equal(before, *after))
        announce(widget, key);
}

const std::any* lookupErased(const QWidget* widget, const void* key)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* values = valuesOf(w)) {
            const auto found = values->values.constFind(key);
            if (found != values->values.constEnd())
                return &found.value();
        }
    }
    return nullptr;
}

void observeErased(QWidget* reader, const void* key, std::function<void()> changed, Equality equal)
{
    watchParentChanges();
    observers()[key].push_back({reader, std::move(changed), equal, currentValue(reader, key)});
}

} // namespace Platform::View::detail
