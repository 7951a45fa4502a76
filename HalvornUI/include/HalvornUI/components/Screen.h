#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformView/LiveQuery.h>

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

class QVBoxLayout;

namespace Platform::View {
class FittedScrollArea;
class MinuteTicker;
} // namespace Platform::View

namespace Halvorn::UI {

// What every screen does alike. A screen draws itself again (redraw) whenever one of its live queries
// changes, at the start of every minute while it is shown and when halvornNow changes; it makes its
// queries anew from the model context of its environment whenever that changes or the screen is shown
// under another one. A screen derives from this, builds its widgets, and calls start() last.
class Screen : public QWidget {
    Q_OBJECT

public:
    // Draws the screen again from its queries and the present.
    virtual void redraw() = 0;
    // halvornNow when set, else the start of the interface clock's current minute.
    Platform::Date now() const;
    Platform::View::MinuteTicker* ticker() const { return m_ticker; }

protected:
    explicit Screen(QWidget* parent = nullptr);

    // Wires the minute ticker and the observers and draws the first time.
    void start();
    // Makes the screen's queries on a context, each through liveQuery(); with no context the screen
    // forgets its queries. The queries made before are gone by then.
    virtual void makeQueries(Platform::Store::Context* context) = 0;
    // A query owned by the screen's current set, which redraws the screen when its results change.
    template <class T>
    Platform::View::LiveQuery<T>* liveQuery(Platform::Store::Context* context, Platform::Store::FetchRequest request = {})
    {
        auto* query = new Platform::View::LiveQuery<T>(context, std::move(request), m_queries);
        watch(query);
        return query;
    }
    // Finds the context again: a screen built before it had one, or moved under another, follows it.
    void connectStore();

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Tab and Shift-Tab go through the screen's controls in reading order.
    bool focusNextPrevChild(bool next) override;

private:
    void watch(Platform::View::LiveQueryBase* query);

    Platform::View::MinuteTicker* m_ticker;
    QObject* m_queries = nullptr;
    QPointer<QObject> m_connectedContext;
    bool m_connected = false;
    // While the context tells its queries of a change, their new results wait for the last of them:
    // one change draws the screen once, however many of its queries it reaches.
    bool m_queriesRefreshing = false;
    bool m_redrawWaiting = false;
};

// The controls under root that Tab reaches, in reading order: by lines from the top, each line from
// the leading edge. Controls whose centres lie within half the lower one's height share a line.
std::vector<QWidget*> tabOrder(const QWidget* root);
// Moves the focus to the next (or previous) of them, round from the last to the first.
bool focusNextInReadingOrder(QWidget* root, bool next);

// A centred column in whatever width it is given: at most its maximum width, placed in the middle,
// as tall as the column needs at that width (or the height it is given, if more).
class CentredColumn final : public QWidget {
public:
    CentredColumn(int maximumWidth, QMargins padding, QWidget* parent = nullptr);

    // The column; its layout holds the content.
    QWidget* column() const { return m_column; }
    QVBoxLayout* layout() const { return m_layout; }
    void setMaximumColumnWidth(int width);
    int maximumColumnWidth() const { return m_maximum; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int columnWidth(int width) const { return std::min(width, m_maximum); }
    void placeColumn();

    QWidget* m_column;
    QVBoxLayout* m_layout;
    int m_maximum;
};

// A screen's scrolling page: the screen's background with a fitted scroll area over it, which holds
// a centred column. The background is the page's outermost widget.
struct ScrollingPage {
    QWidget* background;
    Platform::View::FittedScrollArea* scroll;
    CentredColumn* canvas;
    QWidget* column;
    QVBoxLayout* layout;
};
ScrollingPage makeScrollingPage(int maximumWidth, QMargins padding);

} // namespace Halvorn::UI
