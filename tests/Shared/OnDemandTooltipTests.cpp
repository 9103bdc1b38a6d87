/*
 * Compares the X requests made by setOnDemandTooltip with those of GTK's own setter, then moves
 * the pointer over real buttons to see which text comes up. The fixture gives each test a fresh,
 * laid-out window with two buttons on a private display, and the tests read the request count and
 * the shown tooltip through that window.
 */
#include <gtest/gtest.h>

#include <gtkmm.h>

#include "Shared/OnDemandTooltip.hpp"
#include "support/PointerSupport.hpp"

namespace quill {

class OnDemandTooltipTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureGtkOnPrivateDisplay();
        window = std::make_unique<Gtk::Window>();
        box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 40);
        for (auto*& button : buttons) {
            button = Gtk::make_managed<Gtk::Button>("Button");
            box->append(*button);
        }
        window->set_child(*box);
        window->set_default_size(400, 200);
        window->present();
        // The second button is the last one added; once it is mapped and has a width there is
        // something to point at.
        test::runMainLoopUntil([&] { return buttons[1]->get_mapped() && buttons[1]->get_width() > 0; });
        test::drainMainLoop();
    }
    void TearDown() override {
        window->destroy();
        test::drainMainLoop();
    }

    std::unique_ptr<Gtk::Window> window;  // made once GTK is ready
    Gtk::Box* box = nullptr;
    Gtk::Button* buttons[2] = {};
};

// GTK's own tooltip text asks the X server where the pointer is every time it is set; a row
// list sets its buttons' tooltips at every bind.
TEST_F(OnDemandTooltipTest, SettingTheTextAsksNothingOfTheXServer) {
    unsigned long before = test::xRequestsSent(*window);
    // The text alternates so that no call repeats the one before. This loop is the control:
    // without it, a count of 0 below could mean that the counter sees nothing.
    for (int i = 0; i < 50; ++i) buttons[0]->set_tooltip_text(i % 2 ? "Star" : "Unstar");
    EXPECT_GE(test::xRequestsSent(*window) - before, 50u) << "the measure sees GTK's own tooltips";

    before = test::xRequestsSent(*window);
    for (int i = 0; i < 50; ++i) setOnDemandTooltip(*buttons[1], i % 2 ? "Star" : "Unstar");
    EXPECT_EQ(test::xRequestsSent(*window) - before, 0u);
    // The last round has i = 49, which is odd, so the text kept is "Star": the setter was silent
    // but did store it.
    EXPECT_EQ(onDemandTooltip(*buttons[1]), "Star");
}

TEST_F(OnDemandTooltipTest, ShowsTheLatestTextUnderThePointerAndNoneOnceEmptied) {
    setOnDemandTooltip(*buttons[0], "Star");
    setOnDemandTooltip(*buttons[0], "Unstar");
    setOnDemandTooltip(*buttons[1], "Trash");
    EXPECT_TRUE(test::hoverUntilTooltip(*window, *buttons[0], "Unstar"));
    EXPECT_TRUE(test::hoverUntilTooltip(*window, *buttons[1], "Trash"));

    setOnDemandTooltip(*buttons[0], "");
    EXPECT_FALSE(buttons[0]->get_has_tooltip());
    // Leaves the buttons first and waits for "Trash" to go, so that a tooltip seen later cannot be
    // a leftover.
    ASSERT_TRUE(test::movePointerOnto(*window, *box));
    test::runMainLoopUntil([&] { return !test::shownTooltip(*window); });
    ASSERT_TRUE(test::movePointerOnto(*window, *buttons[0]));
    // No tooltip comes up for the emptied button, while the other one's still does.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // An absence gives no event to wait for, so the loop just runs for the whole 1.5 seconds.
    test::runMainLoopUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_FALSE(test::shownTooltip(*window));
    EXPECT_TRUE(test::hoverUntilTooltip(*window, *buttons[1], "Trash"));
}

}  // namespace quill
