// The recipient field and its drop-down in a real window under Xvfb; keys and clicks come
// through the X server (xdotool), as a user's would, on a display of the test's own so that
// they reach no other test's window.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Compose/ContactSuggestionDropdown.hpp"
#include "Compose/RecipientField.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/PrivateDisplay.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

class RecipientFieldViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(420, 320);
        box.append(field);
        box.append(dropdown);
        dropdown.bind(slot);
        window->set_child(box);
        window->present();
        test::runMainLoopUntil([&] { return window->is_active() && field.get_width() > 0; });
        field.entry().grab_focus();
        test::runMainLoopUntil([&] { return controller.isFocused.get(); });
    }
    void TearDown() override {
        window->unset_child();
        window.reset();
        test::drainMainLoop();
    }

    // The pointer onto the middle of a widget's point (x, y) on the screen; the test's window
    // has no window manager to move it from the screen's corner.
    bool movePointer(Gtk::Widget& widget, double x, double y) {
        graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
        if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window->gobj()), &in, &out)) return false;
        return xdotool("mousemove " + std::to_string(static_cast<int>(out.x)) + " " + std::to_string(static_cast<int>(out.y)));
    }

    bool gtkReady = (test::ensureGtkOnPrivateDisplay(), true);  // before the widgets below
    FakeClock clock;
    Observable<std::vector<std::string>> recipients;
    Observable<std::map<std::string, std::string>> names;
    RecipientSuggestionOverlaySlot slot;
    std::vector<ContactSuggestion> answers = {{"Ann Lee", "ann@x.com"}, {std::nullopt, "anna@y.org"}, {"Annex Desk", "desk@annex.example"}};
    RecipientFieldController controller{"To:", recipients, names, "to", slot,
                                        [this](std::string) -> Task<std::vector<ContactSuggestion>> { co_return answers; },
                                        clock};
    std::unique_ptr<Gtk::Window> window;
    Gtk::Box box{Gtk::Orientation::VERTICAL, 4};
    RecipientField field{controller};
    ContactSuggestionDropdown dropdown;
};

}  // namespace

TEST_F(RecipientFieldViewTest, TypingKeysAndAClickOnARow) {
    // Typed text goes through the controller: a separator turns the address into a chip.
    ASSERT_TRUE(xdotool("type --delay 0 'bob@y.org,'"));
    test::runMainLoopUntil([&] { return recipients->size() == 1; });
    EXPECT_EQ(field.chipTexts(), std::vector<std::string>{"bob@y.org"});
    EXPECT_EQ(field.entry().get_text(), "");

    // Two characters and the pause: the list opens under the field.
    ASSERT_TRUE(xdotool("type --delay 0 an"));
    test::runMainLoopUntil([&] { return controller.currentInput.get() == "an"; });
    test::drainMainLoop();
    clock.advance(RecipientFieldController::kSearchDelay);
    test::runMainLoopUntil([&] { return dropdown.rowCount() == 3 && dropdown.get_visible(); });
    EXPECT_TRUE(dropdown.isRowHighlighted(0));

    // Down moves the keyboard highlight; the input keeps its text.
    ASSERT_TRUE(xdotool("key Down"));
    test::runMainLoopUntil([&] { return controller.selectedSuggestionIndex.get() == 1; });
    EXPECT_TRUE(dropdown.isRowHighlighted(1));
    EXPECT_EQ(field.entry().get_text(), "an");

    // The pointer over the third row highlights it beside the keyboard's row.
    test::runMainLoopUntil([&] { return dropdown.get_height() > 0; });
    Gtk::Widget& list = *dropdown.get_first_child();
    double rowHeight = list.get_height() / 3.0;
    ASSERT_TRUE(movePointer(list, list.get_width() / 2.0, rowHeight * 2.5));
    test::runMainLoopUntil([&] { return dropdown.hoveredSuggestionID() == "desk@annex.example"; });
    EXPECT_TRUE(dropdown.isRowHighlighted(1));
    EXPECT_TRUE(dropdown.isRowHighlighted(2));
    test::saveScreenshot(*window, test::screenshotFolder() / "recipient-field-suggestions.png");

    // A click picks the row under the pointer; the input keeps the focus.
    ASSERT_TRUE(xdotool("click 1"));
    test::runMainLoopUntil([&] { return recipients->size() == 2; });
    EXPECT_EQ(recipients.get(), (std::vector<std::string>{"bob@y.org", "desk@annex.example"}));
    EXPECT_EQ(field.chipTexts(), (std::vector<std::string>{"bob@y.org", "Annex Desk"}));
    EXPECT_FALSE(dropdown.get_visible());
    EXPECT_EQ(field.entry().get_text(), "");
    Gtk::Widget* focused = window->get_focus();
    EXPECT_TRUE(focused && (focused == &field.entry() || focused->is_ancestor(field.entry())));
    EXPECT_TRUE(controller.isFocused.get());

    // Return with the list open picks the keyboard's row and never reaches the input's submit.
    ASSERT_TRUE(xdotool("type --delay 0 an"));
    test::runMainLoopUntil([&] { return controller.currentInput.get() == "an"; });
    test::drainMainLoop();
    clock.advance(RecipientFieldController::kSearchDelay);
    test::runMainLoopUntil([&] { return dropdown.get_visible(); });
    ASSERT_TRUE(xdotool("key Return"));
    test::runMainLoopUntil([&] { return recipients->size() == 3; });
    EXPECT_EQ(recipients.get().back(), "ann@x.com");
    EXPECT_EQ(field.chipTexts().back(), "Ann Lee");

    // A chip's remove button takes the address out.
    field.removeChip(0);
    test::runMainLoopUntil([&] { return recipients->size() == 2; });
    EXPECT_EQ(recipients.get().front(), "desk@annex.example");
    test::saveScreenshot(*window, test::screenshotFolder() / "recipient-field-chips.png");
}

// A chip shows whom the mail goes to: a name that is another address (quoted, or with a look-alike at sign)
// shows the address instead, its domain in ASCII form where it reads as another; other names, commas and
// accents in them too, are shown as names.
TEST_F(RecipientFieldViewTest, AChipShowsTheAddressForANameThatIsAnotherAddress) {
    names = std::map<std::string, std::string>{{"attacker@evil.example", "boss@company.example"},
                                               {"jane@x.example", "Doe, Jane"},
                                               {"elise@x.example", "\u00c9lise"},
                                               {"mallory@evil.example", "Boss (boss@company.example)"},
                                               {"pat@evil.example", "\"boss\"@company.example"},
                                               {"eve@evil.example", "boss\u24d0company.example"},
                                               {"support@xn--80ak6aa92e.com", "support@\u0430\u0440\u0440\u04cf\u0435.com"}};
    recipients = std::vector<std::string>{"attacker@evil.example", "jane@x.example",   "elise@x.example",
                                          "mallory@evil.example",  "pat@evil.example", "eve@evil.example",
                                          "support@xn--80ak6aa92e.com", "boss@xn--bcher-kva.example"};
    test::drainMainLoop();
    EXPECT_EQ(field.chipTexts(),
              (std::vector<std::string>{"attacker@evil.example", "Doe, Jane", "\u00c9lise", "mallory@evil.example",
                                        "pat@evil.example", "eve@evil.example", "support@xn--80ak6aa92e.com",
                                        "boss@b\u00fccher.example"}));

    // A suggestion row so named shows its address alone, as it is shown.
    dropdown.update({{"boss@company.example", "attacker@evil.example"},
                     {"Doe, Jane", "jane@x.example"},
                     {"Apple", "support@\u0430\u0440\u0440\u04cf\u0435.com"}},
                    std::nullopt, {});
    EXPECT_EQ(dropdown.rowTexts(), (std::vector<std::string>{"attacker@evil.example", "Doe, Jane jane@x.example",
                                                             "Apple support@xn--80ak6aa92e.com"}));
}
