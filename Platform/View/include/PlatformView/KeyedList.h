#pragma once

#include <PlatformView/Motion.h>

#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace Platform::View {

// A vertical list of child widgets keyed by identity: updating it with a new list of keys keeps the
// widget of every key that stays (with its typed text, focus and running animations), builds widgets
// only for new keys and moves widgets into the new order. A widget whose key goes plays its removal
// transition first, taking no input and hidden from the harness, and is deleted when it ends.
class KeyedList final : public QWidget {
public:
    using Builder = std::function<QWidget*(int index)>;
    using Updater = std::function<void(QWidget* widget, int index)>;

    explicit KeyedList(QWidget* parent = nullptr);

    void setSpacing(int spacing);
    // How rows come in and go out; with reduced motion in the environment they fade instead. An
    // animation without duration puts rows in and takes them out at once.
    void setTransitions(Transition insertion, Transition removal, Animation animation);
    // Rows appear at once when the list first fills, as a screen that opens shows its content.
    void setAnimatesFirstFill(bool animates) { m_animateFirstFill = animates; }
    // The next update is a first fill again: the rows now come from another source (a screen that
    // reached its store after it was built), and they show at once.
    void startAfresh() { m_filled = false; }

    // keys[i] names row i; build makes the widget for a new key, update refreshes a kept one.
    void update(const std::vector<QString>& keys, const Builder& build, const Updater& update = {});

    QWidget* widget(const QString& key) const { return m_widgets.value(key); }
    std::vector<QString> keys() const { return m_keys; }
    int leavingCount() const { return static_cast<int>(m_leaving.size()); }

private:
    void relayout(const std::vector<QWidget*>& order);
    Animation effectiveAnimation() const;
    Transition effective(const Transition& transition) const;

    QVBoxLayout* m_layout;
    std::vector<QString> m_keys;
    QHash<QString, QWidget*> m_widgets;
    std::vector<QWidget*> m_leaving;
    Transition m_insertion = Transition::fade();
    Transition m_removal = Transition::fade();
    Animation m_animation = Animation::curve(easeInOut, 0.25);
    bool m_animateFirstFill = false;
    bool m_filled = false;
};

} // namespace Platform::View
