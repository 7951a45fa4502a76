#pragma once

#include "HalvornUI/components/Screen.h"
#include "HalvornUI/review/ReviewCard.h"
#include "HalvornUI/review/ReviewQueue.h"

#include <PlatformFoundation/Date.h>
#include <PlatformView/Binding.h>
#include <PlatformView/Motion.h>

#include <QGraphicsEffect>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::View {
class TextView;
} // namespace Platform::View

namespace Halvorn {
class TaskItem;
class TaskQuestion;
} // namespace Halvorn

namespace Halvorn::UI {

class TagFlow;

// How the front card comes in: faded by its presence and lowered by what is left of its way.
class CardEntrance final : public QGraphicsEffect {
public:
    CardEntrance(double offset, QObject* parent = nullptr);

    double presence() const { return m_presence; }
    double currentOffset() const { return (1 - m_presence) * m_offset; }
    void setPresence(double presence);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    double m_offset;
    double m_presence = 0;
};

// How far the user has come on this visit: one capsule per item decided or waiting, the decided ones
// and the current one lit, with "3 of 5" underneath. Drawn as one widget whose segments share the
// width; when the gaps alone need more than the width, the segments shrink to nothing rather than
// widening the column.
class ProgressStrip final : public QWidget {
public:
    static constexpr double segmentSpacing = 5;
    static constexpr double segmentHeight = 4;
    static constexpr double labelGap = 6;

    explicit ProgressStrip(QWidget* parent = nullptr);

    void setProgress(const ReviewProgress& progress);
    const ReviewProgress& progress() const { return m_progress; }
    // The capsules of `segments` segments across `width`, first to last from the top leading corner.
    static std::vector<QRectF> segmentRects(int segments, double width, Qt::LayoutDirection direction = Qt::LeftToRight);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReviewProgress m_progress;
};

// The bottoms of the cards waiting behind the front card: up to two narrower rounded edges showing
// below it.
class StackLayers final : public QWidget {
public:
    struct Edge {
        double inset;
        double drop;
        double opacity;
    };
    static constexpr double edgeHeight = 30;
    static constexpr double cornerRadius = 16;
    static constexpr Edge front{12, 9, 0.85};
    static constexpr Edge back{24, 17, 0.55};

    explicit StackLayers(QWidget* parent = nullptr);

    void setBehind(int behind);
    int behind() const { return m_behind; }
    // Where an edge lies for a card occupying cardRect: bottom-aligned with the card, then moved down.
    static QRectF edgeRect(const Edge& edge, const QRectF& cardRect);
    // How far the edges reach below the card, and the room left under them for their shadow.
    static double overhang(int behind);
    static constexpr double shadowRoom = 6;
    void setCardRect(const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_behind = 0;
    QRectF m_cardRect;
};

// The kinds of the items after the front one: up to four tags keyed by item, then "+" and how many
// more.
class UpNext final : public QWidget {
    Q_OBJECT

public:
    static constexpr int shownTags = 4;

    explicit UpNext(QWidget* parent = nullptr);
    void setItems(const std::vector<ReviewItem>& items);
    // The "+N" text, empty when every item has its tag.
    QString moreText() const;
    // The tag widget of an item, null when it has none.
    QWidget* tag(const QUuid& id) const { return m_tags.value(id); }

private:
    TagFlow* m_flow;
    Platform::View::TextView* m_more;
    QHash<QUuid, QWidget*> m_tags;
};

// The review screen: the queue worked through card by card, with the visit's progress, the card edges
// and kinds of what follows, the rewards of each decision, and "All caught up" at the end. It follows
// its two live queries, halvornNow and a minute ticker, recomputing the queue at each redraw.
class ReviewView final : public Screen {
    Q_OBJECT

public:
    explicit ReviewView(bool showsBackButton, QWidget* parent = nullptr);
    ~ReviewView() override;

    bool showsBackButton() const { return m_showsBackButton; }
    // Closes the screen when something presented it; the task detail's back button does the same.
    void backAction();

    void redraw() override;
    // A decision of the front card; `remaining` counts the queue as last computed, current item
    // included.
    void handleDecision(const ReviewDecision& decision, int remaining);

    // The task the card of an item shows: its own for the task kinds, the question's task when the
    // index has it.
    static std::shared_ptr<TaskItem> taskForItem(const ReviewItem& item, const QHash<QUuid, std::shared_ptr<TaskItem>>& index);

    // How the front card comes in and goes: in full motion it rises into place from 24 points below and
    // leaves rising 48 points, both fading; otherwise it only fades.
    struct CardMotion {
        double insertionOffset;
        double removalOffset;
        Platform::View::Animation animation;
    };
    static CardMotion cardTransition(const QWidget* widget);

    const std::vector<ReviewItem>& items() const { return m_items; }
    int decided() const { return m_decided; }
    std::shared_ptr<TaskItem> clearedBy() const { return m_clearedBy.value(); }
    Platform::Date now() const { return m_now; }
    ReviewCard* frontCard() const { return m_card; }
    ProgressStrip* progressStrip() const { return m_strip; }
    // The front card over its edges.
    QWidget* cardStack() const { return m_cardStack; }
    StackLayers* stackLayers() const { return m_layers; }
    UpNext* upNext() const { return m_upNext; }
    QWidget* caughtUpBlock() const { return m_caughtUp; }
    // The leaving cards still drawn on their way out, and how far each has risen.
    int leavingCardCount() const;
    std::vector<double> leavingCardOffsets() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void makeQueries(Platform::Store::Context* context) override;

private:
    void showFront(const ReviewItem& front, const QHash<QUuid, std::shared_ptr<TaskItem>>& index);
    void dropFront(const CardMotion& motion);

    bool m_showsBackButton;
    Platform::Date m_now;
    std::vector<ReviewItem> m_items;
    bool m_refreshed = false;
    int m_decided = 0;
    Platform::View::State<std::shared_ptr<TaskItem>> m_clearedBy;

    Platform::View::LiveQuery<TaskItem>* m_tasks = nullptr;
    Platform::View::LiveQuery<TaskQuestion>* m_questions = nullptr;

    QWidget* m_column = nullptr;
    ProgressStrip* m_strip = nullptr;
    QWidget* m_cardStack = nullptr;
    StackLayers* m_layers = nullptr;
    QPointer<ReviewCard> m_card;
    QWidget* m_ghosts = nullptr;
    QWidget* m_upNextBox = nullptr;
    UpNext* m_upNext = nullptr;
    QWidget* m_caughtUp = nullptr;
};

} // namespace Halvorn::UI
