#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Navigation.h>

#include <QDialog>
#include <gtest/gtest.h>
#include <memory>

using namespace Platform::View;

namespace {

inline const EnvironmentKey<int> depthKey{"depth", 7};
inline const EnvironmentKey<QString> nameKey{"name", QStringLiteral("none")};

// root ─ middle ─ leaf
//      └ sibling
struct Tree {
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QWidget* middle = new QWidget(root.get());
    QWidget* leaf = new QWidget(middle);
    QWidget* sibling = new QWidget(root.get());
};

} // namespace

TEST(Environment, ReadersGetTheDefaultUntilAWidgetAboveSetsAValue)
{
    Tree tree;
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 7);
    Environment::set(tree.root.get(), depthKey, 1);
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 1);
    EXPECT_EQ(Environment::value(tree.sibling, depthKey), 1);
    Environment::set(tree.middle, depthKey, 2);
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 2) << "the nearest setting wins";
    EXPECT_EQ(Environment::value(tree.sibling, depthKey), 1) << "a setting holds only below its widget";
    EXPECT_EQ(Environment::value(tree.root.get(), nameKey), QStringLiteral("none")) << "keys are separate";
    Environment::clear(tree.middle, depthKey);
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 1);
}

TEST(Environment, SheetsAndPopupsReadTheValuesOfTheirParent)
{
    Tree tree;
    Environment::set(tree.middle, colorScheme, ColorScheme::dark);
    auto* sheet = new QDialog(tree.leaf);
    auto* inSheet = new QWidget(sheet);
    EXPECT_EQ(Environment::value(inSheet, colorScheme), ColorScheme::dark);
}

TEST(Environment, OnlyReadersBelowAChangeHearItAndEqualValuesAreNoChange)
{
    Tree tree;
    std::vector<std::pair<QString, int>> heard;
    const auto listen = [&](QWidget* w, const QString& name) {
        Environment::observe<int>(w, depthKey, [&heard, name](const int& v) { heard.emplace_back(name, v); });
    };
    listen(tree.leaf, QStringLiteral("leaf"));
    listen(tree.sibling, QStringLiteral("sibling"));
    listen(tree.middle, QStringLiteral("middle"));

    Environment::set(tree.middle, depthKey, 3);
    EXPECT_EQ(heard, (std::vector<std::pair<QString, int>>{{QStringLiteral("leaf"), 3}, {QStringLiteral("middle"), 3}}));
    heard.clear();

    Environment::set(tree.middle, depthKey, 3);
    EXPECT_TRUE(heard.empty()) << "same value";

    Environment::set(tree.root.get(), depthKey, 4);
    EXPECT_EQ(heard, (std::vector<std::pair<QString, int>>{{QStringLiteral("sibling"), 4}}))
        << "middle and leaf keep their own 3";
    heard.clear();

    Environment::clear(tree.middle, depthKey);
    EXPECT_EQ(heard, (std::vector<std::pair<QString, int>>{{QStringLiteral("leaf"), 4}, {QStringLiteral("middle"), 4}}));
    heard.clear();

    delete tree.leaf;
    Environment::set(tree.root.get(), depthKey, 5);
    EXPECT_EQ(heard.size(), 2u) << "a destroyed reader hears nothing";
}

TEST(Environment, DismissIsEmptyAtAWindowRoot)
{
    Tree tree;
    EXPECT_FALSE(dismissFrom(tree.leaf));
    int dismissed = 0;
    Environment::set(tree.middle, dismiss, std::function<void()>([&] { ++dismissed; }));
    EXPECT_TRUE(dismissFrom(tree.leaf));
    EXPECT_EQ(dismissed, 1);
}
