#pragma once

#include <QLayout>
#include <vector>

namespace Halvorn::UI {

// A layout that keeps its items in the order they came and owns them; where they go is its
// subclass's to say. Adding or taking an item lays the owner out again.
class ItemListLayout : public QLayout {
public:
    using QLayout::QLayout;
    ~ItemListLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override
    {
        m_items.push_back(item);
        invalidate();
    }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && index < count() ? m_items[std::size_t(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= count())
            return nullptr;
        QLayoutItem* item = m_items[std::size_t(index)];
        m_items.erase(m_items.begin() + index);
        invalidate();
        return item;
    }

protected:
    const std::vector<QLayoutItem*>& items() const { return m_items; }

private:
    std::vector<QLayoutItem*> m_items;
};

} // namespace Halvorn::UI
