/*
 * Drives the copy button in a real GTK window, with the publisher, code store, clipboard and
 * notification service joined in one fixture. A code handed to the publisher makes the button
 * appear for the thread it was given; a click runs the fixture's copy action through the service,
 * whose hook then takes the code off the publisher's list. The clipboard is read back both inside
 * the process and through xclip. Waiting is done by turning the main loop, since blocking it would
 * also stop the copies and clipboard reads being waited for.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <future>

#include "AutoFill/CopyVerificationCodeButton.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/ClipboardPasteboard.hpp"
#include "Shared/NotificationService.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

constexpr const char* kAccount = "me@example.test";

// Nothing to show notifications on: the button's path only withdraws them.
class SilentCenter final : public NotificationCenter {
public:
    // Ids in the order they were withdrawn, repeats included, so comparing the whole list also
    // shows a second withdrawal.
    std::vector<std::string> withdrawn;
    void setNotificationCategories(std::vector<NotificationCategory>) override {}
    Task<bool> requestAuthorization() override { co_return true; }
    Task<void> add(NotificationRequest) override { co_return; }
    void removeDeliveredNotifications(const std::vector<std::string>& ids) override {
        withdrawn.insert(withdrawn.end(), ids.begin(), ids.end());
    }
};

// What another application gets when it pastes: xclip asks the X server, which asks us.
std::string pastedText() {
    GError* error = nullptr;
    GSubprocess* paste = g_subprocess_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                          &error, "xclip", "-o", "-selection", "clipboard", nullptr);
    if (!paste) throw std::runtime_error(error->message);
    struct Result {
        bool done = false;
        std::string text;
    } result;
    // This has to be asynchronous: our own process owns the clipboard text, and blocking here
    // would keep the main loop from answering xclip's request.
    g_subprocess_communicate_utf8_async(
        paste, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            char* out = nullptr;
            // A failed read leaves the text empty but still sets done below, so the wait ends
            // either way.
            if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), async, &out, nullptr, nullptr) && out)
                r->text = out;
            g_free(out);
            r->done = true;
        },
        &result);
    test::runMainLoopUntil([&] { return result.done; });
    g_object_unref(paste);
    return result.text;
}

// Emitting the signal directly reaches the handler even when the button is insensitive, which lets
// a test check that the button itself ignores clicks during a copy.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// What a paste would get, once the display server's notices about the clipboard's owner have
// been handled (they can take the clipboard away from a careless writer).
std::string clipboardText() {
    auto display = Gdk::Display::get_default();
    test::drainMainLoop();
    // The round trip makes the server's pending notices arrive; the second drain then dispatches
    // them before the clipboard is read.
    display->sync();
    test::drainMainLoop();
    auto clipboard = display->get_clipboard();
    // Unset means the read is still running, which keeps an empty clipboard apart from an
    // unfinished read.
    std::optional<std::string> text;
    clipboard->read_text_async([&](Glib::RefPtr<Gio::AsyncResult>& result) {
        try {
            text = clipboard->read_text_finish(result).raw();
        } catch (const Glib::Error& e) {
            // A clipboard without text makes the read fail; counting that as empty ends the wait.
            text = "";
        }
    });
    test::runMainLoopUntil([&] { return text.has_value(); });
    return *text;
}

class CopyButtonTest : public ::testing::Test {
protected:
    CopyButtonTest()
        : defaults(dir.path() / "defaults.ini"),
          store(dir.path() / "codes"),
          publisher(store, VerificationCodeAutoFill::Environment{&defaults, &appInfo, nullptr}),
          service(center, pasteboard, [this] { return store; }) {
        source.thread.account = PersistentID<Account>{1};
        source.accountEmail = kAccount;
        GmailMessage message;
        message.messageId = "m1";
        message.account = PersistentID<Account>{1};
        message.setLabelIds({"INBOX", "UNREAD"});
        source.messages = {message};

        // As the application state wires them: a copied code leaves the publisher's list.
        service.onCodeCopied = [this](VerificationCode code) -> Task<void> {
            ++copies;
            // The wait sits on a worker so the main loop keeps turning while the copy is held. The
            // counter goes up first, so a test can tell that the hook was reached. A promise hands
            // out its future once, so one gate serves one copy.
            if (gate) co_await onWorker([opened = gate->get_future().share()] { opened.wait(); });
            publisher.removeConsumedCode(code.id());
        };
    }

    ~CopyButtonTest() override {
        // The window is closed and its events handled while the publisher, which the button refers
        // to, still exists.
        if (window) {
            window->close();
            test::drainMainLoop();
        }
    }

    // What the application's copy action does: open the store, copy, report a failure.
    Task<void> copyAction(VerificationCode code) {
        try {
            co_await service.copyVerificationCode(code.id(), store, pasteboard, 1000.0);
        } catch (const std::exception& e) {
            // The failure ends here, so the button sees a task that finished normally and can
            // leave its copying state.
            actionErrors.push_back(e.what());
        }
    }

    CopyVerificationCodeButton& showButton() {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(240, 40);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        row->set_margin(8);
        row->append(*Gtk::make_managed<Gtk::Label>("Example Bank"));
        button = Gtk::make_managed<CopyVerificationCodeButton>(publisher, [this](VerificationCode c) { return copyAction(c); });
        row->append(*button);
        window->set_child(*row);
        window->present();
        test::runMainLoopUntil([&] { return window->get_mapped(); });
        return *button;
    }

    void offerCode() {
        VerificationCode code(std::string(kAccount) + ":m1", "482913", kAccount, "Example Bank", "example.com", 100.0);
        test::runTask(publisher.receive(VerificationCodeUpdate{kAccount, {code}, {code.id()}, {}}));
    }

    // Has to stay the first member: members are built in declaration order, and GTK must be up
    // before the clipboard is fetched.
    bool gtkReady = (test::ensureGtk(), true);
    test::TempDir dir;
    UserDefaults defaults;
    AppInfo appInfo;
    VerificationCodeStore store;
    VerificationCodeAutoFill publisher;
    SilentCenter center;
    ClipboardPasteboard pasteboard = ClipboardPasteboard::general();
    NotificationService service;
    ThreadCodeSource source;
    std::unique_ptr<Gtk::Window> window;
    // Owned by the window's widget tree, so it is valid only as long as the window.
    CopyVerificationCodeButton* button = nullptr;
    std::unique_ptr<std::promise<void>> gate;
    int copies = 0;
    std::vector<std::string> actionErrors;
};

}  // namespace

TEST_F(CopyButtonTest, ShowsOnlyForACodeOfAnUnreadInboxMessageWithTheSwitchOn) {
    auto& b = showButton();
    b.setThread(source);
    // A suitable thread is not enough while no code has been offered.
    EXPECT_FALSE(b.get_visible());

    offerCode();
    EXPECT_TRUE(b.get_visible());
    EXPECT_EQ(onDemandTooltip(b), "Copy Code and move its email to Trash");
    EXPECT_EQ(b.get_icon_name(), "edit-copy-symbolic");
    EXPECT_EQ(b.get_name(), "copy-verification-code");
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "copy-code-button-shown.png"));

    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);
    test::drainMainLoop();
    EXPECT_FALSE(b.get_visible());
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, true);
    test::drainMainLoop();
    EXPECT_TRUE(b.get_visible());

    ThreadCodeSource read = source;
    // The UNREAD label stays on this copy, so the isRead flag alone hides the button.
    read.messages.front().isRead = true;
    b.setThread(read);
    EXPECT_FALSE(b.get_visible());
    ThreadCodeSource archived = source;
    archived.messages.front().setLabelIds({"UNREAD"});
    b.setThread(archived);
    EXPECT_FALSE(b.get_visible());
}

TEST_F(CopyButtonTest, OneClickCopiesExactlyTheCodeAndTheButtonIsDisabledUntilDone) {
    auto& b = showButton();
    b.setThread(source);
    offerCode();
    ASSERT_TRUE(b.get_visible());
    pasteboard.setString("something copied before");

    // Set before the clicks, because the hook looks for the gate when it runs. The two clicks
    // follow each other without a turn of the loop, so the second must be refused at once.
    gate = std::make_unique<std::promise<void>>();
    click(b);
    click(b);
    test::runMainLoopUntil([&] { return copies == 1; });
    EXPECT_TRUE(b.isCopying());
    EXPECT_FALSE(b.get_sensitive());
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "copy-code-button-copying.png"));
    click(b);

    gate->set_value();
    test::runMainLoopUntil([&] { return !b.isCopying(); });
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(actionErrors.empty());
    EXPECT_EQ(clipboardText(), "482913");
    EXPECT_EQ(pastedText(), "482913");
    EXPECT_TRUE(store.available().empty());
    // The notification id is the code's id with \"code-\" in front.
    EXPECT_EQ(center.withdrawn, std::vector<std::string>{"code-me@example.test:m1"});
    // The publisher dropped the used code: the button is gone.
    EXPECT_FALSE(b.get_visible());
}

TEST_F(CopyButtonTest, AFailedCopyEnablesTheButtonAgainAndReportsTheFailure) {
    auto& b = showButton();
    b.setThread(source);
    offerCode();
    // The helper used the code meanwhile.
    store.consume(std::string(kAccount) + ":m1", 50.0);
    pasteboard.setString("kept");
    click(b);
    // The error is recorded inside the action, before the button leaves its copying state, so both
    // conditions are awaited.
    test::runMainLoopUntil([&] { return !actionErrors.empty() && !b.isCopying(); });
    EXPECT_EQ(actionErrors, std::vector<std::string>{"This code was already used or is no longer available."});
    EXPECT_TRUE(b.get_sensitive());
    // The failed copy did not reach the hook, so the publisher's list still holds the code
    // although the store counts it as used.
    EXPECT_TRUE(b.get_visible());
    EXPECT_EQ(clipboardText(), "kept");
    EXPECT_EQ(copies, 0);
}
TEST_F(CopyButtonTest, EmptyingThenWritingKeepsTheWrittenTextOnceTheDisplayHasCaughtUp) {
    showButton();
    pasteboard.setString("A");
    // No turn of the loop separates the emptying from the next write, so a late effect of the
    // emptying would wipe out \"B\".
    pasteboard.clearContents();
    ASSERT_TRUE(pasteboard.setString("B"));
    EXPECT_EQ(pastedText(), "B");
    EXPECT_EQ(clipboardText(), "B");

    // Emptying alone empties it by the end of the turn.
    pasteboard.clearContents();
    EXPECT_EQ(clipboardText(), "");
}
