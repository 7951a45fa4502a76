#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace Halvorn::UI {

// Widgets side by side while they fit, else over as many lines as they need, so that a large text size
// in a narrow window moves a button to the next line instead of squeezing it below its text.
//
// The leading group starts at the leading edge and flows onto further lines; the trailing group ends
// the last leading line when it fits there, else it takes lines of its own below, at the trailing edge
// or indented from the leading edge. Every widget gets at least its least width (one wider than the
// row stands alone on its line, as narrow as the line where its minimum size hint allows, else running
// past the trailing edge rather than be squeezed), then grows
// towards its size hint with what its line has left; a filling widget takes the rest of its line. Widgets are centred on their line's height. A widget hidden on purpose
// takes no room.
class WrapRow final : public QWidget {
public:
    struct Item {
        QWidget* widget = nullptr;
        // The least width the widget takes on a line it shares; its size hint's width when empty.
        std::function<int()> least = {};
        // Whether it takes the rest of its line (a block of text beside a button).
        bool fills = false;
    };

    explicit WrapRow(QWidget* parent = nullptr);

    // Takes the widgets over as children, in reading order.
    void setItems(std::vector<Item> leading, std::vector<Item> trailing);
    void setWidgets(const QList<QWidget*>& leading, const QList<QWidget*>& trailing);
    void setSpacing(int spacing);
    int spacing() const { return m_spacing; }
    // Where the trailing group goes on lines of its own: Qt::AlignTrailing (the default), or
    // Qt::AlignLeading `indent` points in.
    void setStackedTrailing(Qt::Alignment edge, int indent = 0);
    // Whether everything shares one line at `width`.
    bool fitsOnOneLine(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // As wide as the widest widget's least width (or its minimum size hint, when narrower), so that the
    // window makes room for it; or no wider
    // than a limit, for a window that lays the row out in what it has (the widget is then cut).
    QSize minimumSizeHint() const override;
    void setMinimumWidthLimit(std::optional<int> limit);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        Item item;
        bool trailing;
    };
    std::vector<const Entry*> shown() const;
    int leastWidth(const Entry& entry) const;
    bool stackedAtLeadingEdge() const { return !(m_stackedEdge & Qt::AlignTrailing); }
    // Lays the row out at `width`, placing the widgets when asked, and gives the height it takes.
    int arrange(int width, bool place) const;

    std::vector<Entry> m_entries;
    int m_spacing = 8;
    Qt::Alignment m_stackedEdge = Qt::AlignTrailing;
    int m_stackedIndent = 0;
    std::optional<int> m_minimumWidthLimit;
};

} // namespace Halvorn::UI
