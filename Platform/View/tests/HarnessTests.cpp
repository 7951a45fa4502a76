/*
 * Drives small windows through the test harness by identifier, row text and action text, and
 * checks what it finds, where it searches and how large its pictures are. In the sample form,
 * typed text goes from the field through a binding into a State, whose change handler enables the
 * add button. Adding appends the name, clears the field, which runs the same path and disables the
 * button again, and rebuilds the rows. The last test checks State and Binding without widgets or a
 * harness.
 */
#include <PlatformView/Binding.h>
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformViewTesting/Harness.h>

#include <PlatformDesktop/Windows.h>

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Platform::View;

namespace {

// A small form: a field, an add button enabled only with text, and the added names as rows.
class NamesForm final : public QWidget {
public:
    NamesForm()
    {
        auto* layout = new QVBoxLayout(this);
        auto* field = new QLineEdit;
        identify(field, "names.nameField", "Name");
        auto* add = new QPushButton("Add");
        identify(add, "names.addButton", "Add");
        // The icon has the add button's object name on purpose. Marked decorative, it must be left
        // out of a search, so the test can expect exactly one match.
        auto* icon = new QWidget;
        icon->setObjectName("names.addButton");
        markDecorative(icon);
        layout->addWidget(field);
        layout->addWidget(add);
        layout->addWidget(icon);
        layout->addWidget(m_rows);
        // Registering a change handler does not call it, so the state of the button with an empty
        // text has to be set by hand.
        add->setEnabled(false);
        // The text is trimmed first, so a field holding only spaces keeps the button disabled.
        text.onChange(this, [add](const QString& t) { add->setEnabled(!t.trimmed().isEmpty()); });
        connect(field, &QLineEdit::textChanged, this, [this](const QString& t) { text.binding().set(t); });
        const auto commit = [this, field] {
            // The name must be stored before the field is cleared. Clearing emits textChanged with
            // an empty text, which reaches the state and disables the button.
            names.push_back(field->text());
            field->clear();
            refresh();
        };
        connect(add, &QPushButton::clicked, this, commit);
        connect(field, &QLineEdit::returnPressed, this, commit);
    }

    State<QString> text;
    std::vector<QString> names;

private:
    void refresh()
    {
        m_rows->update(names, [this](int i) {
            auto* row = new QPushButton(names[std::size_t(i)]);
            // The rows share one identifier, so findAll returns them together and the tests tell
            // them apart by the accessible name, the third argument.
            identify(row, "names.row", names[std::size_t(i)]);
            return row;
        });
    }
    // Created before the constructor's body runs, so it can be put in the layout there, which then
    // makes it a child of the form.
    KeyedList* m_rows = new KeyedList;
};

} // namespace

TEST(Harness, DrivesAFormByIdentifier)
{
    Testing::Harness harness;
    auto* form = new NamesForm;
    harness.setContent(form);

    ASSERT_EQ(harness.findAll("names.addButton").size(), 1u) << "decorations are not found";
    EXPECT_FALSE(harness.find("names.addButton")->isEnabled());
    harness.type("names.nameField", "Ada");
    EXPECT_TRUE(harness.find("names.addButton")->isEnabled());
    harness.click("names.addButton");
    harness.type("names.nameField", "Grace");
    harness.pressReturn("names.nameField");
    harness.advance(1);

    const auto rows = harness.findAll("names.row");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->accessibleName(), "Ada");
    EXPECT_EQ(rows[1]->accessibleName(), "Grace");
    EXPECT_FALSE(harness.find("names.addButton")->isEnabled()) << "the field was cleared";
    // Anything still scheduled here would be a timer left running after the form has settled.
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u) << "an idle window schedules nothing";
}

namespace {

// A window of its own, outside any harness root: an identified button, a list and a menu's action.
struct HarnessOtherWindow {
    QWidget window;
    QListWidget* list = new QListWidget;
    QAction* action = nullptr;

    explicit HarnessOtherWindow(const QString& id)
    {
        // This identifier is what searchAllWindows is given to narrow the search, unlike the
        // button's, which is the same in each of these windows.
        Platform::Desktop::setWindowId(&window, id);
        // The window counts as shown and visible to Qt, but nothing appears on the screen. The
        // attribute must be set before show.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(id);
        identify(button, "other.button", id);
        layout->addWidget(button);
        list->addItems({id + " one", id + " two"});
        layout->addWidget(list);
        auto* menuButton = new QPushButton("More");
        auto* menu = new QMenu(menuButton);
        // The ampersand marks the mnemonic letter and is not part of the visible text, so a search
        // has to use \"Close\" without it.
        action = menu->addAction("&Close " + id);
        menuButton->setMenu(menu);
        layout->addWidget(menuButton);
        window.resize(300, 300);
        window.show();
    }
};

// The button's accessible name is its window's identifier, so this list shows which windows a
// search reached and in what order.
QStringList harnessNames(const std::vector<QWidget*>& widgets)
{
    QStringList names;
    for (const QWidget* widget : widgets)
        names << widget->accessibleName();
    return names;
}

} // namespace

TEST(Harness, SearchesAllWindowsOrTheOnesWithAnIdentifierAndFindsRowsAndActionsByText)
{
    Testing::Harness harness;
    harness.setContent(new NamesForm);
    // The identifiers probe the matching: a search for \"main\" must take main-2 but neither
    // mainX, which merely starts with the same letters, nor settings.
    HarnessOtherWindow second("main-2");
    HarnessOtherWindow other("mainX");
    HarnessOtherWindow settings("settings");
    harness.settle();

    EXPECT_FALSE(harness.exists("other.button")) << "below the root only, until told";
    EXPECT_FALSE(harness.findRow("main-2 two").isValid());
    EXPECT_TRUE(harness.findActionsByText("Close main-2").empty());

    harness.searchAllWindows();
    EXPECT_EQ(harnessNames(harness.findAll("other.button")), (QStringList{"main-2", "mainX", "settings"}));
    EXPECT_TRUE(harness.exists("names.nameField")) << "the root's window is one of them";

    harness.searchAllWindows("main");
    EXPECT_EQ(harnessNames(harness.findAll("other.button")), QStringList{"main-2"});
    // The form's own window is searched only while no identifier narrows the search, so its field
    // is out of reach now.
    EXPECT_FALSE(harness.exists("names.nameField"));

    // The second argument receives the view that holds the row, which shows that it was found in
    // the right window and not just by text.
    QAbstractItemView* view = nullptr;
    ASSERT_TRUE(harness.findRow("main-2 two", &view).isValid());
    EXPECT_EQ(view, second.list);
    EXPECT_FALSE(harness.findRow("mainX two").isValid()) << "another window's row";
    harness.clickRow("main-2 two");
    // Rows count from 0 and \"two\" was added second.
    EXPECT_EQ(second.list->currentRow(), 1);

    int closes = 0;
    QObject::connect(second.action, &QAction::triggered, [&closes] { ++closes; });
    ASSERT_EQ(harness.findActionsByText("Close main-2").size(), 1u) << "the mnemonic mark is no part of the text";
    harness.triggerText("Close main-2");
    EXPECT_EQ(closes, 1);

    // Goes back to the scope the harness started with, so the other windows are out of reach again
    // although still open.
    harness.searchRoot();
    EXPECT_FALSE(harness.exists("other.button"));
}

// A picture is drawn at the size the test gave the root, grown to what the content needs when it is
// drawn: a minimum the content has let go of since leaves no empty room under it. A size the test
// sets on the root later is the one given.
TEST(Harness, PicturesTakeTheSizeTheContentNeedsNow)
{
    Testing::Harness harness(Platform::Date(1'700'000'000.0), QSize(200, 300));
    auto* content = new QWidget;
    content->setMinimumHeight(900);
    harness.setContent(content);
    // The root was given a height of 300 but the content needs 900, so it has grown before any
    // picture is taken.
    ASSERT_EQ(harness.root()->height(), 900);
    const auto pictured = [&harness](int minimum) {
        // An empty name matches any widget, so this finds the content as the root's direct child.
        // After the new minimum has settled, the pixel size of the picture is returned.
        harness.root()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)->setMinimumHeight(minimum);
        harness.settle();
        return QImage(harness.render(QStringLiteral("harness-minimum-%1").arg(minimum))).size();
    };
    // At pixel ratio 2.
    EXPECT_EQ(pictured(500), QSize(400, 1000));
    // The height falls back to the given 300, so 600 pixels, and not to the 500 of the picture
    // before.
    EXPECT_EQ(pictured(100), QSize(400, 600));
    // From here 700 is the given height: a minimum of 100 leaves it at 1400 pixels, and 1200 grows
    // the picture to 2400.
    harness.root()->resize(200, 700);
    EXPECT_EQ(pictured(100), QSize(400, 1400));
    EXPECT_EQ(pictured(1200), QSize(400, 2400));
    // The size before the last growth comes back, so growing for a picture does not replace the
    // size the test gave.
    EXPECT_EQ(pictured(100), QSize(400, 1400));
}

TEST(Binding, NotifiesOnlyOnChangeAndWritesThrough)
{
    QObject owner;
    State<int> state(1);
    std::vector<int> heard;
    state.onChange(&owner, [&](const int& v) { heard.push_back(v); });
    const auto binding = state.binding();
    // Setting the value already held tells no one, through the binding or directly. Of the four
    // calls only the second and the last change it, which gives 2 and 3.
    binding.set(1);
    binding.set(2);
    state.set(2);
    state.set(3);
    EXPECT_EQ(heard, (std::vector<int>{2, 3}));
    EXPECT_EQ(binding.value(), 3);
    {
        // The handler lasts as long as its owner. It was registered after the first one, so if it
        // outlived the block the next change would leave -1 at the end of the list.
        QObject gone;
        state.onChange(&gone, [&](const int&) { heard.push_back(-1); });
    }
    state.set(4);
    EXPECT_EQ(heard.back(), 4);
}
