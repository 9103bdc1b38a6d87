// The code picker in a real window on an X server of the test's own, driven with xdotool.

#include <gtest/gtest.h>

#include <cstdlib>

#include "QuillpostAutoFill/CodePickerView.hpp"
#include "QuillpostAutoFill/CodePickerWindow.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/PrivateDisplay.hpp"

// Last: the X headers define macros (None, Status) that clash with names above.
#include <gdk/x11/gdkx.h>

using namespace quill;

namespace {

// Each test calls this before it creates a widget, because GTK needs an open display for that.
void ensureDisplay() { test::ensureGtkOnPrivateDisplay(); }

// Domain and time are constant because the picker is handed lists that are already split and
// ordered.
VerificationCode code(const std::string& message, const std::string& text, const std::string& sender) {
    return VerificationCode("me@example.org:" + message, text, "me@example.org", sender, "example.com", 1);
}

// Walks depth first and adds a parent before its children, which gives the reading order that the
// expected text lists rely on.
void collect(Gtk::Widget& widget, std::vector<Gtk::Widget*>& into) {
    into.push_back(&widget);
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) collect(*child, into);
}

// Every visible label's text, in tree order.
std::vector<std::string> texts(Gtk::Widget& root) {
    std::vector<Gtk::Widget*> widgets;
    collect(root, widgets);
    std::vector<std::string> result;
    // A button's caption is a label inside the button, so "Cancel" and "Done" turn up here as
    // well. is_visible also considers the ancestors, which leaves out labels in a hidden
    // container.
    for (auto* w : widgets)
        if (auto* label = dynamic_cast<Gtk::Label*>(w); label && label->is_visible()) result.push_back(label->get_text());
    return result;
}

// Returns the first match in tree order, or null when there is none. Text that occurs twice, such
// as the account address of two rows, therefore finds the upper row only.
Gtk::Label* labelWithText(Gtk::Widget& root, const std::string& text) {
    std::vector<Gtk::Widget*> widgets;
    collect(root, widgets);
    for (auto* w : widgets)
        if (auto* label = dynamic_cast<Gtk::Label*>(w); label && label->get_text().raw() == text) return label;
    return nullptr;
}

// Puts a picker in a mapped window and records its callbacks as text, in the order they arrive.
// The callbacks capture this object's address, so it has to stay in place while the window lives.
struct ShownPicker {
    CodePickerWindow window;
    std::vector<std::string> events;

    explicit ShownPicker(CodePicker picker) {
        // Both callbacks are set before the picker is moved into the window. The empty ones that
        // the tests pass are overwritten here.
        picker.onSelect = [this](const VerificationCode& c) { events.push_back("select " + c.id()); };
        picker.onCancel = [this] { events.push_back("cancel"); };
        window.install(std::move(picker));
        window.present();
        // Presenting only asks for the window. Its size and its place on the screen exist once the
        // main loop has mapped it, and both the clicks and the size checks depend on them.
        test::runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0; });
    }
    // The window goes while events still exists. Members are destroyed in reverse order, so
    // without this the record would be gone before the window whose callbacks write to it.
    ~ShownPicker() { window.destroy(); }

    unsigned long xid() { return gdk_x11_surface_get_xid(window.get_surface()->gobj()); }

    void screenshot(const std::string& name) {
        EXPECT_TRUE(test::saveScreenshot(window, test::screenshotFolder() / name)) << name;
    }

    // Runs xdotool with `arguments` while the main loop runs, until it exited and the window
    // reported what it did.
    void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        // The spawn is asynchronous because the window under test lives in this process: blocking
        // here would keep it from handling the input. The child must be left unreaped for the
        // watch below to receive its exit.
        ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                  &error))
            << (error ? error->message : "");
        bool exited = false;
        g_child_watch_add(
            pid, [](GPid child, gint, gpointer done) {
                g_spawn_close_pid(child);
                *static_cast<bool*>(done) = true;
            },
            &exited);
        // xdotool can exit before GTK has delivered the input, so its exit alone is not enough.
        // events is never cleared, so a second call on the same picker would wait for the exit
        // only.
        test::runMainLoopUntil([&] { return exited && !events.empty(); });
    }

    // Clicks the middle of `widget` with the pointer.
    void click(Gtk::Widget& widget) {
        // Coordinates go from the widget to the window and then to the X surface, which can be
        // larger than the window's content. A 200 by 40 button at (10, 300) has its middle at
        // (110, 320); with a surface offset of (12, 12) the pointer goes to (122, 332).
        double x = 0, y = 0, surfaceX = 0, surfaceY = 0;
        ASSERT_TRUE(widget.translate_coordinates(window, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y));
        gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &surfaceX, &surfaceY);
        // The position is relative to the window's surface, so it holds wherever the window sits.
        // The --sync option lets the pointer arrive before the button is pressed.
        xdotool({"mousemove", "--window", std::to_string(xid()), "--sync", std::to_string(int(x + surfaceX)),
                 std::to_string(int(y + surfaceY)), "click", "1"});
    }
};

const std::string kTitle = "Quillpost Verification Codes";
const std::string kExplanation =
    "Keep Quillpost open to receive codes. Unused codes from unread inbox messages remain available until used.";

}  // namespace

TEST(CodePickerView, ShowsTheEmptyStateWithoutCodes) {
    ensureDisplay();
    ShownPicker shown(CodePicker{});
    EXPECT_EQ(texts(shown.window), (std::vector<std::string>{kTitle, kExplanation, "No Available Codes",
                                                             "Request a code, then wait for Quillpost to refresh.",
                                                             "Cancel"}));
    EXPECT_GE(shown.window.get_width(), CodePickerView::kMinimumWidth + 40);
    EXPECT_GE(shown.window.get_height(), CodePickerView::kMinimumHeight + 40);
    shown.screenshot("autofill-picker-empty.png");
}

// Both lists hold a code here, so the exact comparison shows that the error outranks the sections
// as well as the empty state.
TEST(CodePickerView, AnErrorIsShownInPlaceOfEveryListAndTheEmptyState) {
    ensureDisplay();
    const std::string error = "The verification code file could not be read: missing \"consumed\" in the file.";
    ShownPicker shown(CodePicker{{code("a", "111111", "Bank")}, {code("b", "222222", "Shop")}, error, false, {}, {}});
    EXPECT_EQ(texts(shown.window), (std::vector<std::string>{kTitle, kExplanation, error, "Cancel"}));
    ASSERT_TRUE(labelWithText(shown.window, error));
    EXPECT_TRUE(labelWithText(shown.window, error)->has_css_class("error"));
    shown.screenshot("autofill-picker-error.png");
}

TEST(CodePickerView, ASectionAppearsOnlyWhenItHasCodes) {
    ensureDisplay();
    const std::string matching = "Matching Website", other = "Other Codes \u2014 Check the Sender";
    // A row contributes three texts: code, sender and account. One matching and two other codes
    // thus give nine, besides the two headings, the title, the explanation and the button.
    struct Case {
        std::vector<VerificationCode> matchingCodes, otherCodes;
        std::vector<std::string> texts;
        const char* screenshot;
    } cases[] = {
        {{},
         {code("b", "222222", "Shop")},
         {kTitle, kExplanation, other, "222222", "Shop", "me@example.org", "Cancel"},
         nullptr},
        {{code("a", "111111", "Bank")},
         {},
         {kTitle, kExplanation, matching, "111111", "Bank", "me@example.org", "Cancel"},
         nullptr},
        {{code("a", "481516", "Example Bank")},
         {code("b", "AB12CD", "Shop"), code("c", "2342", "A sender with a rather long display name, Inc.")},
         {kTitle, kExplanation, matching, "481516", "Example Bank", "me@example.org", other, "AB12CD", "Shop",
          "me@example.org", "2342", "A sender with a rather long display name, Inc.", "me@example.org", "Cancel"},
         "autofill-picker-sections.png"},
    };
    // A window is built for each case and destroyed at the end of its round, so no text carries
    // over to the next.
    for (const auto& c : cases) {
        ShownPicker shown(CodePicker{c.matchingCodes, c.otherCodes, std::nullopt, false, {}, {}});
        EXPECT_EQ(texts(shown.window), c.texts);
        if (c.screenshot) shown.screenshot(c.screenshot);
    }
}

TEST(CodePickerView, AClickOnARowReportsThatRowsCode) {
    ensureDisplay();
    ShownPicker shown(CodePicker{{code("a", "111111", "Bank")},
                                 {code("b", "222222", "Shop"), code("c", "333333", "Store")},
                                 std::nullopt,
                                 false,
                                 {},
                                 {}});
    // The second row, in the second section (the third is scrolled out of sight).
    auto* label = labelWithText(shown.window, "222222");
    ASSERT_TRUE(label);
    // The label lies inside the row's button, so the nearest button above it is the row itself.
    auto* row = label->get_ancestor(GTK_TYPE_BUTTON);
    ASSERT_TRUE(row);
    // The row spans the list's width, its texts at the leading edge.
    EXPECT_GT(row->get_width(), shown.window.get_width() / 2);
    // The label's origin is expressed in the row's coordinates. Text centred in a row this wide
    // would start well beyond 20.
    double labelX = 0, labelY = 0;
    ASSERT_TRUE(label->translate_coordinates(*row, 0, 0, labelX, labelY));
    EXPECT_LT(labelX, 20);
    shown.click(*row);
    EXPECT_EQ(shown.events, (std::vector<std::string>{"select me@example.org:b"}));
}

TEST(CodePickerView, EscapeAndTheBottomButtonCancel) {
    ensureDisplay();
    ShownPicker shown(CodePicker{{}, {code("b", "222222", "Shop")}, std::nullopt, false, {}, {}});
    // Key presses go to the focused window, so the focus change has to be complete before Escape
    // is sent.
    shown.xdotool({"windowfocus", "--sync", std::to_string(shown.xid()), "key", "Escape"});
    EXPECT_EQ(shown.events, (std::vector<std::string>{"cancel"}));

    // The fourth value marks a configuration picker. Its bottom button reads "Done" instead of
    // "Cancel" but still reports through onCancel; what that means is left to whoever set the
    // callback.
    ShownPicker configuring(CodePicker{{}, {}, std::nullopt, true, {}, {}});
    EXPECT_EQ(texts(configuring.window).back(), "Done");
    auto* done = labelWithText(configuring.window, "Done");
    ASSERT_TRUE(done);
    configuring.click(*done);
    EXPECT_EQ(configuring.events, (std::vector<std::string>{"cancel"}));
    configuring.screenshot("autofill-picker-configuration.png");
}
