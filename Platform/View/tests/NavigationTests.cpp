/*
 * Drives a navigator through its route path and its widget stack, then a modal sheet, checking
 * that the two views of the navigation state agree. The page factory turns a route into a widget
 * whose Back button dismisses from itself, so a page needs no pointer to the navigator. Pushing,
 * setting a path and clicking Back are followed by checks of the path, the top page or the depth.
 * The sheet test uses the same dismissal call from inside presented content.
 */
#include <PlatformView/Identity.h>
#include <PlatformView/Navigation.h>
#include <PlatformViewTesting/Harness.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>
#include <variant>

using namespace Platform::View;

namespace {

struct Route {
    // Has no default, unlike the id, so a route names its kind; {Route::Kind::review} alone gets
    // id 0.
    enum class Kind { detail, review } kind;
    int id = 0;
    // Comparing whole paths as vectors in the tests below needs this equality, which covers both
    // kind and id.
    friend bool operator==(const Route&, const Route&) = default;
};

QWidget* pageFor(const Route& route)
{
    auto* page = new QWidget;
    auto* back = new QPushButton(QStringLiteral("Back"), page);
    identify(back, QStringLiteral("page.backButton"), QStringLiteral("Back"));
    // The button is sender and context at once, so the connection ends with it and the captured
    // pointer cannot outlive it.
    QObject::connect(back, &QPushButton::clicked, back, [back] { dismissFrom(back); });
    // The tests recognise pages by these names: a detail route with id 1 gives "detail1", while a
    // review route ignores its id.
    page->setObjectName(route.kind == Route::Kind::review ? QStringLiteral("review") : QStringLiteral("detail%1").arg(route.id));
    return page;
}

} // namespace

TEST(Navigator, PushesPopsAndEachPageDismissesItself)
{
    Testing::Harness harness;
    auto* root = new QWidget;
    root->setObjectName("root");
    Navigator<Route> navigator(root, pageFor);
    harness.setContent(navigator.widget());

    EXPECT_FALSE(dismissFrom(root)) << "the root has nothing to go back to";
    navigator.push({Route::Kind::detail, 1});
    navigator.push({Route::Kind::review});
    harness.settle();
    EXPECT_EQ(navigator.widget()->top()->objectName(), "review");
    // Both pushed pages carry this identifier, so a count of one also makes the click below
    // unambiguous.
    EXPECT_EQ(harness.findAll("page.backButton").size(), 1u) << "only the top page is visible";

    harness.click("page.backButton");
    EXPECT_EQ(navigator.path(), (std::vector<Route>{{Route::Kind::detail, 1}}));
    EXPECT_EQ(navigator.widget()->top()->objectName(), "detail1");

    // A page's dismiss pops it and whatever lies above it.
    QPointer<QWidget> detail = navigator.widget()->top();
    navigator.push({Route::Kind::detail, 2});
    navigator.push({Route::Kind::detail, 3});
    // The path is 1, 2, 3 here and the call comes from page 1, so all three go and only the root
    // is left.
    ASSERT_TRUE(dismissFrom(detail));
    EXPECT_TRUE(navigator.path().empty());
    EXPECT_EQ(navigator.widget()->top(), root);
    // The deletion is checked only after settling; the QPointer turns null when the page is
    // destroyed, where a raw pointer would dangle.
    harness.settle();
    EXPECT_FALSE(detail) << "popped pages are deleted";
}

TEST(Navigator, SettingAPathKeepsTheCommonPrefix)
{
    Testing::Harness harness;
    Navigator<Route> navigator(new QWidget, pageFor);
    harness.setContent(navigator.widget());
    navigator.setPath({{Route::Kind::detail, 1}, {Route::Kind::detail, 2}});
    // Index 0 is the root, so 1 is the page for the first route; depth() below leaves the root out
    // and gives 2 for two routes.
    QWidget* first = navigator.widget()->page(1);
    int pathChanges = 0;
    // Connected after the first setPath, so the counter sees only the second one, where replacing
    // detail 2 with the review is expected to signal twice.
    QObject::connect(navigator.widget(), &NavigationStack::pathChanged, [&] { ++pathChanges; });
    navigator.setPath({{Route::Kind::detail, 1}, {Route::Kind::review}});
    EXPECT_EQ(navigator.widget()->page(1), first);
    EXPECT_EQ(navigator.widget()->top()->objectName(), "review");
    EXPECT_EQ(navigator.widget()->depth(), 2);
    EXPECT_EQ(pathChanges, 2);
}

TEST(Sheet, IsWindowModalAndClosesThroughItsDismiss)
{
    Testing::Harness harness;
    harness.setEnvironment(colorScheme, ColorScheme::dark);
    auto* owner = new QWidget;
    harness.setContent(owner);
    auto* content = new QWidget;
    auto* done = new QPushButton(QStringLiteral("Done"), content);
    identify(done, QStringLiteral("sheet.doneButton"));
    QObject::connect(done, &QPushButton::clicked, done, [done] { dismissFrom(done); });
    int dismissed = 0;
    // Held through a QPointer because closing destroys the dialog: the click must leave it null
    // and run the callback exactly once.
    QPointer<QDialog> sheet = presentSheet(owner, content, [&] { ++dismissed; });
    harness.settle();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(Environment::value(done, colorScheme), ColorScheme::dark) << "the sheet reads its parent's values";
    ASSERT_TRUE(harness.exists("sheet.doneButton"));
    harness.click("sheet.doneButton");
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(harness.exists("sheet.doneButton"));
}
