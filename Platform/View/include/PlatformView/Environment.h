#pragma once

#include <QPointer>
#include <QWidget>
#include <any>
#include <concepts>
#include <functional>

namespace Platform::View {

// A typed key of the view environment with the value readers get when nothing above them set one.
// Keys are compared by address: declare each once, as an inline constant.
template <class T>
struct EnvironmentKey {
    const char* name;
    T defaultValue;
};

namespace detail {
using Equality = bool (*)(const std::any&, const std::any&);
void setErased(QWidget* widget, const void* key, std::any value, Equality equal);
void clearErased(QWidget* widget, const void* key, Equality equal);
const std::any* lookupErased(const QWidget* widget, const void* key);
void observeErased(QWidget* reader, const void* key, std::function<void()> changed, Equality equal);

template <class T>
bool equalValues(const std::any& a, const std::any& b)
{
    if constexpr (std::equality_comparable<T>)
        return std::any_cast<const T&>(a) == std::any_cast<const T&>(b);
    else
        return false;
}
} // namespace detail

// Values handed down the widget tree: a value set on a widget holds for it and every widget below it
// (windows, sheets and popups too, through their parent widget) until a widget lower down sets the
// same key again. All of it is main-thread only.
namespace Environment {

template <class T>
void set(QWidget* widget, const EnvironmentKey<T>& key, T value)
{
    detail::setErased(widget, &key, std::any(std::move(value)), &detail::equalValues<T>);
}

// Lets the widget read what is set above it again.
template <class T>
void clear(QWidget* widget, const EnvironmentKey<T>& key)
{
    detail::clearErased(widget, &key, &detail::equalValues<T>);
}

template <class T>
T value(const QWidget* widget, const EnvironmentKey<T>& key)
{
    if (const std::any* found = detail::lookupErased(widget, &key))
        return std::any_cast<const T&>(*found);
    return key.defaultValue;
}

// Calls changed with the reader's new value whenever a set or clear above or on the reader changes
// what it reads (an equal value is no change). Only readers below the changed widget hear it, and not
// those shadowed by a lower setting. A widget moved under another parent is a change too for the
// readers in it whose value differs there, so a widget built before it joins its screen follows the
// screen's settings. The observation ends with the reader.
template <class T>
void observe(QWidget* reader, const EnvironmentKey<T>& key, std::function<void(const T&)> changed)
{
    QPointer<QWidget> guard(reader);
    detail::observeErased(reader, &key, [guard, &key, changed = std::move(changed)] {
        if (guard)
            changed(value(guard.data(), key));
    }, &detail::equalValues<T>);
}

} // namespace Environment

} // namespace Platform::View
