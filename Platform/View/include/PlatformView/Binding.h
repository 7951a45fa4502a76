#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::View {

// A piece of state a view owns and hands to its children as a Binding. Listeners hear only real
// changes: setting an equal value says nothing.
template <class T>
class State {
public:
    explicit State(T initial = T()) : m_cell(std::make_shared<Cell>(std::move(initial))) {}

    const T& value() const { return m_cell->value; }
    void set(T value) { m_cell->set(std::move(value)); }
    // Calls listener with each new value while owner lives.
    void onChange(const QObject* owner, std::function<void(const T&)> listener) const
    {
        m_cell->listeners.push_back({QPointer<const QObject>(owner), std::move(listener)});
    }

private:
    struct Listener {
        QPointer<const QObject> owner;
        std::function<void(const T&)> call;
    };
    struct Cell {
        explicit Cell(T v) : value(std::move(v)) {}
        void set(T v)
        {
            if (v == value)
                return;
            value = std::move(v);
            std::erase_if(listeners, [](const Listener& l) { return l.owner.isNull(); });
            const auto snapshot = listeners;
            for (const Listener& l : snapshot) {
                if (l.owner)
                    l.call(value);
            }
        }
        T value;
        std::vector<Listener> listeners;
    };
    std::shared_ptr<Cell> m_cell;

public:
    // A two-way handle on a State (or on any getter and setter): a child reads and writes its
    // parent's value through it without owning it.
    class Binding {
    public:
        Binding(std::function<T()> get, std::function<void(T)> set) : m_get(std::move(get)), m_set(std::move(set)) {}
        static Binding constant(T value)
        {
            return Binding([value] { return value; }, [](T) {});
        }
        T value() const { return m_get(); }
        void set(T value) const
        {
            if (!(value == m_get()))
                m_set(std::move(value));
        }

    private:
        std::function<T()> m_get;
        std::function<void(T)> m_set;
    };

    Binding binding() const
    {
        std::shared_ptr<Cell> cell = m_cell;
        return Binding([cell] { return cell->value; }, [cell](T v) { cell->set(std::move(v)); });
    }
};

template <class T>
using Binding = typename State<T>::Binding;

} // namespace Platform::View
