// Screen readers tell the application's windows from the panes inside them by their role, and every
// control keeps its own role whether or not it was a window for a moment before a layout took it.

#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>

#include <QAccessible>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

using namespace Platform::View;

namespace {

struct WindowCase {
    const char* what;
    Qt::WindowType type;
    QAccessible::Role role;
};

void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << c.what;
}

class PlainWindows : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override { exposeWindowsAndMenus(); }
};

// A plain widget made a window reads as a window (a dialog where it is one); the panes inside it stay
// panes.
TEST_P(PlainWindows, ReadAsWindowsAndTheirPanesAsPanes)
{
    const WindowCase& c = GetParam();
    QWidget window(nullptr, c.type);
    auto* pane = new QWidget(&window);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), c.role);
    QAccessibleInterface* inside = QAccessible::queryAccessibleInterface(pane);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->role(), QAccessible::Client);
}

INSTANTIATE_TEST_SUITE_P(Types, PlainWindows,
                         ::testing::Values(WindowCase{"window", Qt::Window, QAccessible::Window},
                                           WindowCase{"tool", Qt::Tool, QAccessible::Window},
                                           WindowCase{"dialog", Qt::Dialog, QAccessible::Dialog},
                                           WindowCase{"sheet", Qt::Sheet, QAccessible::Dialog},
                                           WindowCase{"tooltip", Qt::ToolTip, QAccessible::Client}),
                         [](const auto& info) { return std::string(info.param.what); });

struct ControlCase {
    const char* what;
    std::function<QWidget*()> make;
    QAccessible::Role role;
    QString name;
};

void PrintTo(const ControlCase& c, std::ostream* out)
{
    *out << c.what;
}

class ControlsMadeWithoutAParent : public ::testing::TestWithParam<ControlCase> {
protected:
    void SetUp() override { exposeWindowsAndMenus(); }
};

// A control made without a parent is a window until a layout takes it. Setting its name in that moment
// makes its interface (the accessibility bridge asks for one to announce the name), and the toolkit keeps
// that interface for the control's life: it must read as the control it is once it sits in its window.
TEST_P(ControlsMadeWithoutAParent, KeepTheirRoleOnceLaidIntoAWindow)
{
    const ControlCase& c = GetParam();
    QWidget window;
    QWidget* control = c.make();
    ASSERT_TRUE(control->isWindow());
    QAccessibleInterface* early = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(early, nullptr);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(control);
    ASSERT_FALSE(control->isWindow());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), c.role);
    EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlsMadeWithoutAParent,
    ::testing::Values(
        ControlCase{"text", [] { return new TextView(QStringLiteral("Done: Call Ana"), TextStyle::subheadline); },
                    QAccessible::StaticText, QStringLiteral("Done: Call Ana")},
        ControlCase{"pane", [] { return new QWidget; }, QAccessible::Client, QString()},
        ControlCase{"combined",
                    [] {
                        auto* row = new QWidget;
                        combineAccessibility(row, QAccessible::StaticText);
                        row->setAccessibleName(QStringLiteral("Today, 3"));
                        return row;
                    },
                    QAccessible::StaticText, QStringLiteral("Today, 3")},
        ControlCase{"button", [] { return new QPushButton(QStringLiteral("Undo")); }, QAccessible::Button,
                    QStringLiteral("Undo")}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
