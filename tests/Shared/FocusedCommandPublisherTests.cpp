// Views publishing their menu commands into the values of the real window they are in.

#include <gtest/gtest.h>

#include "Shared/FocusedCommandPublisher.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;

namespace {

struct PublishingWindow {
    Gtk::Window* window = new Gtk::Window();
    std::shared_ptr<FocusedValues> values = std::make_shared<FocusedValues>();
    Gtk::Box column{Gtk::Orientation::VERTICAL};

    PublishingWindow() {
        FocusedCommandPublisher::attach(*window, values);
        window->set_child(column);
    }
    ~PublishingWindow() {
        window->unset_child();
        window->close();
        test::drainMainLoop();
        delete window;
    }
    void show() {
        window->present();
        test::runMainLoopUntil([&] { return window->get_mapped(); });
    }
};

DeleteThreadAction counting(int& count) {
    return DeleteThreadAction{[&count] { ++count; }};
}

}  // namespace

TEST(FocusedCommandPublisher, PublishesWhileTheViewIsMappedAndClearsOnlyItsOwn) {
    test::ensureGtk();
    PublishingWindow w;
    Gtk::Label list("list"), reader("reader");
    w.column.append(list);
    w.column.append(reader);
    auto listPublisher = std::make_unique<FocusedCommandPublisher>(list);
    FocusedCommandPublisher readerPublisher(reader);
    int deletes = 0;

    // Set before the window shows: it reaches the values once the view is on screen.
    listPublisher->publishDeleteThreadAction(counting(deletes));
    EXPECT_FALSE(w.values->deleteThreadAction.get());
    w.show();
    ASSERT_TRUE(w.values->deleteThreadAction.get());
    w.values->deleteThreadAction.get()->action();
    EXPECT_EQ(deletes, 1);

    // Another view publishes the same command: it is the one shown; the first view going
    // away leaves it in place.
    readerPublisher.publishDeleteThreadAction(DeleteThreadAction{[] {}});
    readerPublisher.publishFindInMessageAction(FindInMessageAction{[] {}});
    listPublisher->publishDeleteThreadAction(std::nullopt);
    EXPECT_TRUE(w.values->deleteThreadAction.get());
    EXPECT_EQ(w.values->deletePublisher, &readerPublisher);

    // A hidden view withdraws what it published; shown again it publishes it again.
    reader.set_visible(false);
    EXPECT_FALSE(w.values->deleteThreadAction.get());
    EXPECT_FALSE(w.values->findInMessageAction.get());
    reader.set_visible(true);
    EXPECT_TRUE(w.values->deleteThreadAction.get());
    EXPECT_TRUE(w.values->findInMessageAction.get());

    // A destroyed publisher withdraws too.
    listPublisher->publishThreadDetailActions(ThreadDetailCommandActions{});
    EXPECT_TRUE(w.values->threadDetailCommandActions.get());
    listPublisher.reset();
    EXPECT_FALSE(w.values->threadDetailCommandActions.get());
    EXPECT_TRUE(w.values->deleteThreadAction.get());
}

TEST(FocusedCommandPublisher, AViewInAWindowWithoutValuesPublishesNothingAndOutlivingItsWindowIsSafe) {
    test::ensureGtk();
    auto* plain = new Gtk::Window();
    Gtk::Label label("plain");
    plain->set_child(label);
    FocusedCommandPublisher publisher(label);
    publisher.publishDeleteThreadAction(DeleteThreadAction{[] {}});
    plain->present();
    test::runMainLoopUntil([&] { return plain->get_mapped(); });
    EXPECT_EQ(FocusedCommandPublisher::valuesFor(label), nullptr);
    plain->unset_child();
    plain->close();
    test::drainMainLoop();
    delete plain;

    // The values go with their window while a view that published into them lives on.
    auto* window = new Gtk::Window();
    std::weak_ptr<FocusedValues> weak;
    {
        auto values = std::make_shared<FocusedValues>();
        weak = values;
        FocusedCommandPublisher::attach(*window, values);
    }
    auto* survivor = new Gtk::Label("survivor");
    auto outliving = std::make_unique<FocusedCommandPublisher>(*survivor);
    window->set_child(*survivor);
    window->present();
    test::runMainLoopUntil([&] { return window->get_mapped(); });
    outliving->publishDeleteThreadAction(DeleteThreadAction{[] {}});
    EXPECT_TRUE(weak.lock()->deleteThreadAction.get());
    window->close();
    test::drainMainLoop();
    delete window;
    EXPECT_TRUE(weak.expired());
    outliving->publishDeleteThreadAction(std::nullopt);
    outliving.reset();
}

TEST(FocusedCommandPublisher, TextInputsKeepTheBareKeys) {
    test::ensureGtk();
    Gtk::Entry entry;
    Gtk::SearchEntry search;
    Gtk::TextView text;
    Gtk::Button button;
    Gtk::Box box;
    struct Case {
        const char* name;
        Gtk::Widget* widget;
        bool textInput;
    } cases[] = {
        {"entry", &entry, true},   {"search entry", &search, true}, {"text view", &text, true},
        {"button", &button, false}, {"box", &box, false},            {"no focus", nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(FocusedCommandPublisher::isTextInput(c.widget), c.textInput) << c.name;
    // The focus may sit on the text part inside a search entry.
    Gtk::Widget* inner = search.get_first_child();
    while (inner && !GTK_IS_TEXT(inner->gobj())) inner = inner->get_next_sibling();
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(FocusedCommandPublisher::isTextInput(inner));
}
