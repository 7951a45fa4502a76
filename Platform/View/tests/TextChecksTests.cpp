/*
 * Checks the text fault finder against small widget trees, some sound and some with one deliberate
 * fault. A table row supplies a builder, the fragment its fault message must contain (or null for
 * no fault) and whether shortening is permitted. The single test body builds the tree in a harness
 * of fixed size, lets it settle, collects the faults from the root and compares them with the row.
 * The rows cover text that leaves its widget, is clipped by a parent, overlaps other text or is
 * cut short, along with scrolling layouts that must not be mistaken for these.
 */
#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>
#include <PlatformViewTesting/TextChecks.h>

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace Platform::View;
using Platform::View::Testing::Harness;
using Platform::View::Testing::textFaults;

namespace {

// Draws its text at a fixed place, whatever its size: a widget that lays its text out wrongly.
class FixedText final : public QWidget {
public:
    // Takes the text twice: what the widget claims to say, and what it really paints. Equal
    // strings test placement alone; different ones imitate a widget that shortens its text.
    FixedText(const QString& text, QString drawn, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_drawn(std::move(drawn))
    {
        // The full text is published as the accessible name, since a plain QWidget has no text
        // property to compare the painted string with.
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The point is the left end of the baseline, not a box, so nothing wraps or shortens the
        // string to suit the widget.
        painter.drawText(QPointF(4, 20), m_drawn);
    }

private:
    QString m_drawn;
};

struct TextCheckCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Builds the content of a 300×200 root.
    std::function<void(QWidget*)> build;
    // What the faults must mention; none expects no fault.
    const char* expected;
    // When true, TextView widgets may shorten their text without a fault; other widgets still may
    // not.
    bool mayElide = false;
};

// Places the label by hand, without a layout, so a case controls exactly how texts meet. The
// geometry is relative to the parent, which also owns the label.
QLabel* label(const QString& text, QWidget* parent, QRect geometry)
{
    auto* shown = new QLabel(text, parent);
    shown->setGeometry(geometry);
    return shown;
}

class TextCheck : public ::testing::TestWithParam<TextCheckCase> {};

TEST_P(TextCheck, FindsTheFaultItIsShown)
{
    const TextCheckCase& c = GetParam();
    Harness harness(Platform::Date(1'700'000'000.0), QSize(300, 200));
    auto* content = new QWidget;
    // Built before the harness gets the content, because a Qt child added to an already visible
    // parent stays hidden until it is shown itself.
    c.build(content);
    harness.setContent(content);
    harness.settle();
    Platform::View::Testing::TextCheckOptions options;
    if (c.mayElide)
        options.mayElide = [](const QWidget* widget) { return qobject_cast<const TextView*>(widget) != nullptr; };
    const std::vector<std::string> faults = textFaults(harness.root(), options);
    // All faults are joined so that a failing case prints the whole list, not just the first.
    std::string all;
    for (const std::string& fault : faults)
        all += fault + "\n";
    // A null fragment demands an empty list. Otherwise exactly one fault is required, so an
    // overlapping pair must be reported once rather than once per label; the assertion also stops
    // the test before front() could be called on an empty vector.
    if (!c.expected) {
        EXPECT_TRUE(faults.empty()) << all;
    } else {
        ASSERT_EQ(faults.size(), 1u) << all;
        EXPECT_NE(faults.front().find(c.expected), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextCheck,
    ::testing::Values(
        TextCheckCase{"fits", [](QWidget* root) { label(QStringLiteral("Plenty of room"), root, QRect(10, 10, 200, 30)); }, nullptr},
        TextCheckCase{"endsInItsOwnEllipsis", [](QWidget* root) { label(QStringLiteral("Running\u2026"), root, QRect(10, 10, 200, 30)); },
                      nullptr},
        TextCheckCase{"leavesItsWidget",
                      [](QWidget* root) {
                          auto* text = new FixedText(QStringLiteral("A title far wider than its box"), QStringLiteral("A title far wider than its box"), root);
                          // Painting starts 4 pixels in, which leaves 56 of the 60 for a title
                          // that needs far more.
                          text->setGeometry(10, 10, 60, 30);
                      },
                      "ink leaves its widget"},
        TextCheckCase{"cutByItsParent",
                      [](QWidget* root) {
                          auto* box = new QWidget(root);
                          box->setObjectName(QStringLiteral("narrowBox"));
                          box->setGeometry(10, 10, 80, 40);
                          // The label has 240 pixels and fits its own text, but the box shows only
                          // the first 80, so the fault lies with the parent. The box's object name
                          // is what the expected message quotes.
                          label(QStringLiteral("A title in a narrow box"), box, QRect(0, 0, 240, 30));
                      },
                      "cut off by QWidget \"narrowBox\""},
        TextCheckCase{"scrolledOutOfViewIsNotCut",
                      [](QWidget* root) {
                          auto* area = new QScrollArea(root);
                          area->setGeometry(0, 0, 300, 60);
                          auto* column = new QWidget;
                          auto* rows = new QVBoxLayout(column);
                          for (int row = 0; row < 8; ++row)
                              rows->addWidget(new QLabel(QStringLiteral("Row %1").arg(row)));
                          area->setWidget(column);
                          // The column follows the view's width but keeps the minimum height its
                          // layout asks for, so eight rows run past the 60-pixel view and can be
                          // reached by scrolling.
                          area->setWidgetResizable(true);
                      },
                      nullptr},
        TextCheckCase{"scrolledOutOfViewOverlapsNothingBelowTheView",
                      [](QWidget* root) {
                          // One text of many lines, partly in view: it draws every line, those
                          // below the view too, where other texts show.
                          auto* area = new QScrollArea(root);
                          area->setGeometry(0, 0, 300, 60);
                          auto* column = new QWidget;
                          auto* rows = new QVBoxLayout(column);
                          rows->addWidget(new QLabel(QStringLiteral("Line 0\nLine 1\nLine 2\nLine 3\nLine 4\nLine 5\nLine 6\nLine 7")));
                          area->setWidget(column);
                          area->setWidgetResizable(true);
                          // The view ends at y 60 and these labels start at 64, 94, 124 and 154,
                          // right where the hidden lines of the long label would fall if the view
                          // did not clip them.
                          for (int below = 0; below < 4; ++below)
                              label(QStringLiteral("Below %1").arg(below), root, QRect(10, 64 + 30 * below, 200, 30));
                      },
                      nullptr},
        TextCheckCase{"overlapInsideAScrollingView",
                      [](QWidget* root) {
                          auto* area = new QScrollArea(root);
                          area->setGeometry(0, 0, 300, 120);
                          auto* column = new QWidget;
                          // The column has no layout to give it a height; this minimum keeps it
                          // taller than the 120-pixel view, so it really scrolls.
                          column->setMinimumHeight(400);
                          label(QStringLiteral("Today"), column, QRect(10, 10, 120, 30));
                          // Shifted 20 pixels right and 2 down from "Today", and both labels lie
                          // within the visible part, so being in a scroll area must not excuse the
                          // collision.
                          label(QStringLiteral("to review"), column, QRect(30, 12, 120, 30));
                          area->setWidget(column);
                          area->setWidgetResizable(true);
                      },
                      "overlaps"},
        TextCheckCase{"cutShort",
                      [](QWidget* root) {
                          // The name holds the full text while the painting ends early. The
                          // 200-pixel box has room to spare, so shortening is the only fault; the
                          // earlier "Running…" label passes because the ellipsis belongs to its
                          // own text.
                          auto* text = new FixedText(QStringLiteral("Open System Settings"), QStringLiteral("Open Sys\u2026"), root);
                          text->setGeometry(10, 10, 200, 30);
                      },
                      "cut short with \u2026"},
        TextCheckCase{"lineLimitNotAllowed",
                      [](QWidget* root) {
                          auto* text = new TextView(QStringLiteral("A long title that goes on and on past its single line"), TextStyle::body, root);
                          text->setLineLimit(1);
                          text->setGeometry(10, 10, 150, 30);
                      },
                      "cut short with \u2026"},
        TextCheckCase{"lineLimitAllowed",
                      [](QWidget* root) {
                          // Same text, limit and geometry as the case before; only the trailing
                          // true differs, so the option alone must silence the fault.
                          auto* text = new TextView(QStringLiteral("A long title that goes on and on past its single line"), TextStyle::body, root);
                          text->setLineLimit(1);
                          text->setGeometry(10, 10, 150, 30);
                      },
                      nullptr, true},
        TextCheckCase{"overlap",
                      [](QWidget* root) {
                          label(QStringLiteral("Today"), root, QRect(10, 10, 120, 30));
                          // Repeats the offsets of the scrolling overlap directly on the root, so
                          // the plain case is covered without a clipping view.
                          label(QStringLiteral("to review"), root, QRect(30, 12, 120, 30));
                      },
                      "overlaps"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
