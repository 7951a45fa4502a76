#include "PlatformView/Environment.h"

#include "PlatformView/Colors.h"

#include <QHash>
#include <unordered_map>
#include <vector>

namespace Platform::View::detail {

namespace {

// The values set on one widget live in a child object, so they go with the widget.
class EnvironmentValues final : public QObject {
public:
    explicit EnvironmentValues(QWidget* owner)
        : QObject(owner)
    {
        setObjectName(QStringLiteral("qt_environmentValues"));
    }
    QHash<const void*, std::any> values;
};

EnvironmentValues* valuesOf(const QWidget* widget)
{
    // Not findChild: without its own meta-object the class would match any child object.
    for (QObject* child : widget->children()) {
        if (auto* values = dynamic_cast<EnvironmentValues*>(child))
            return values;
    }
    return nullptr;
}

struct Observer {
    QPointer<QWidget> reader;
    std::function<void()> changed;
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
        observer.changed();
    }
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

void observeErased(QWidget* reader, const void* key, std::function<void()> changed)
{
    observers()[key].push_back({reader, std::move(changed)});
}

} // namespace Platform::View::detail
