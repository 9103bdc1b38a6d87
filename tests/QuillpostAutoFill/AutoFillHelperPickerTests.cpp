// The quillpost-autofill executable showing its picker on an X server of the test's own, driven
// with xdotool as a user would: its stdout, exit status, shared files and screenshots.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "AutoFillShared/CredentialIdentityRegistry.hpp"
#include "AutoFillShared/VerificationCodeStore.hpp"
#include "support/PrivateDisplay.hpp"
#include "support/GtkTestSupport.hpp"
#include "SharedFolderFiles.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Runs a command on the private display and returns its stdout.
std::string runOn(const test::PrivateDisplay& display, std::vector<std::string> argv) {
    // The pointers lead into the strings of argv, which must stay unchanged until the spawn
    // returns. GLib finds the end of the list by the null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // g_get_environ returns a copy, so the test process keeps its own DISPLAY. The setter takes
    // over the array and may move it, which is why its return value is the one to free.
    gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", display.name().c_str(), TRUE);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    std::string result;
    if (!g_spawn_sync(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    } else {
        // A command that ran but failed is reported as a test failure, yet its output is still
        // returned and the test goes on.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " " << argv[1];
        result = out ? out : "";
    }
    g_free(out);
    g_strfreev(env);
    return result;
}

// One run of the helper with its picker on the display.
class HelperWindow {
public:
    HelperWindow(const test::PrivateDisplay& display, const std::filesystem::path& dataHome,
                 std::vector<std::string> arguments)
        : display_(display) {
        arguments.insert(arguments.begin(), QUILLPOST_AUTOFILL_PATH);
        std::vector<char*> args;
        for (auto& a : arguments) args.push_back(a.data());
        args.push_back(nullptr);
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "DISPLAY", display.name().c_str(), TRUE);
        // Both changes keep GTK off a Wayland session of the desktop the tests run on; otherwise
        // the window could open there and xdotool would wait for it on the private display.
        env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
        env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
        env = g_environ_setenv(env, "XDG_DATA_HOME", dataHome.c_str(), TRUE);
        GError* error = nullptr;
        // Without the do-not-reap flag GLib would collect the child itself, and neither result()
        // nor the destructor could wait for it. Only stdout is piped.
        if (!g_spawn_async_with_pipes(nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                      nullptr, &out_, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        g_strfreev(env);
        // --sync waits until the window is there.
        window_ = runOn(display_, {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quillpost AutoFill$"});
        while (!window_.empty() && (window_.back() == '\n')) window_.pop_back();
        // xdotool prints one window id per line. The trailing newlines are gone by now, so a
        // newline found here separates two ids and only the first is kept.
        if (auto newline = window_.find('\n'); newline != std::string::npos) window_.resize(newline);
    }
    ~HelperWindow() {
        // Ends a helper that a failed assertion left running. Both conditions matter: kill with
        // pid 0 would signal the test's own process group, and a pid already waited for may belong
        // to another process.
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    const std::string& window() const { return window_; }

    // Takes screenshots until the window has drawn itself: a window not drawn yet is one
    // colour, which compresses to a few hundred bytes.
    void screenshot(const std::string& name) {
        const auto path = test::screenshotFolder() / name;
        std::error_code ec;
        for (int attempt = 0; attempt < 100; ++attempt) {
            runOn(display_, {"import", "-window", window_, path.string()});
            if (std::filesystem::file_size(path, ec) > 4000) return;
        }
        ADD_FAILURE() << "the window never drew itself: " << path;
    }

    void keys(const std::vector<std::string>& keys) {
        // The key events go to whichever window has the focus, so focusing comes first, and --sync
        // holds the keys back until it has happened.
        std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", window_, "key", "--delay", "50"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        runOn(display_, argv);
    }

    void clickAt(int x, int y) {
        // The coordinates are relative to the window's top left corner, so they hold wherever the
        // window is placed.
        runOn(display_, {"xdotool", "mousemove", "--window", window_, "--sync", std::to_string(x), std::to_string(y),
                         "click", "1"});
    }

    // Waits for the helper to exit; its stdout and exit status.
    std::pair<std::string, int> result() {
        // Waits first and reads afterwards, which works because the pipe keeps the output after
        // the exit. The output has to fit the pipe's buffer, as a helper blocked on writing would
        // never exit. Meant to be called once per helper.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Tells the destructor that the pid is no longer ours to signal.
        waited_ = true;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        // A helper ended by a signal has no exit status and gives -1, which no regular exit can
        // produce.
        return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

private:
    // Held by reference, so the display must be declared before the helper and outlive it.
    const test::PrivateDisplay& display_;
    GPid pid_ = 0;
    // -1 marks a missing pipe, since 0 is a valid descriptor.
    int out_ = -1;
    bool waited_ = false;
    std::string window_;
};

void offer(const std::filesystem::path& dataHome, const std::vector<VerificationCode>& codes) {
    test::offerCodes(test::sharedFolder(dataHome), codes);
}

VerificationCode code(const std::string& message, const std::string& domain, double at, const std::string& text,
                      const std::string& sender) {
    return VerificationCode("me@example.org:" + message, text, "me@example.org", sender, domain, at);
}

}  // namespace

// Three helpers run one after another on the same data folder, and each step builds on what the
// previous one left in the store: three codes, then two, then one.
TEST(AutoFillHelperPicker, EscapeCancelsAndAPickCompletesWithTheCode) {
    test::PrivateDisplay display;
    test::TempDir dataHome;
    offer(dataHome.path(), {code("a", "example.com", 3, "481516", "Example Login"),
                            code("b", "shop.example", 2, "AB12CD", "Shop"),
                            code("c", "example.com", 1, "2342", "Example Billing")});
    {
        HelperWindow helper(display, dataHome.path(), {"list", "--service", "https://login.example.com/signin"});
        ASSERT_FALSE(helper.window().empty());
        helper.screenshot("autofill-helper-list.png");
        helper.keys({"Escape"});
        EXPECT_EQ(helper.result(), std::make_pair(std::string("{\"cancelled\":{\"code\":1}}\n"), 1));
    }
    // Cancelling uses up no code.
    EXPECT_EQ(VerificationCodeStore(test::sharedFolder(dataHome.path())).available().size(), 3u);

    {
        // The first row is the first thing that takes the focus: Return presses it.
        HelperWindow helper(display, dataHome.path(), {"request", "--service", "example.com", "--type", "3"});
        ASSERT_FALSE(helper.window().empty());
        helper.keys({"Tab", "Return"});
        EXPECT_EQ(helper.result(), std::make_pair(std::string("{\"completed\":{\"code\":\"481516\"}}\n"), 0));
    }
    auto left = VerificationCodeStore(test::sharedFolder(dataHome.path())).available();
    // Asserts rather than expects, because the next line indexes the vector.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].code(), "AB12CD");
    // The identities must follow the store: the picked record "a" is gone here too.
    auto identities = CredentialIdentityRegistry(test::sharedFolder(dataHome.path())).identities();
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_EQ(identities[0].recordIdentifier, "me@example.org:b");
    EXPECT_EQ(identities[1].recordIdentifier, "me@example.org:c");

    {
        // A click on the first row: below the title, the explanation and the section heading,
        // the row spans the window's width and is some 75 pixels high from y = 125.
        HelperWindow helper(display, dataHome.path(), {"list", "--service", "login.example.com"});
        ASSERT_FALSE(helper.window().empty());
        // Besides keeping a picture, this waits until the window has drawn itself, so the click
        // does not come before the row is there.
        helper.screenshot("autofill-helper-before-click.png");
        helper.clickAt(230, 160);
        // "AB12CD" leads the store, but the first row is "2342": the code whose domain fits the
        // requested service comes first.
        EXPECT_EQ(helper.result(), std::make_pair(std::string("{\"completed\":{\"code\":\"2342\"}}\n"), 0));
    }
    EXPECT_EQ(VerificationCodeStore(test::sharedFolder(dataHome.path())).available().size(), 1u);
}

TEST(AutoFillHelperPicker, AnUnreadableStoreShowsItsErrorAndCancelFails) {
    test::PrivateDisplay display;
    test::TempDir dataHome;
    offer(dataHome.path(), {code("a", "example.com", 1, "481516", "Example")});
    // This is well-formed JSON with an empty list, yet the helper must treat it as an error and
    // not as a store without codes. The temporary stream closes at the end of the statement, so
    // the content is on disk before the helper starts.
    std::ofstream(test::sharedFolder(dataHome.path()) / "verification-codes.json", std::ios::trunc) << R"({"codes":[]})";
    HelperWindow helper(display, dataHome.path(), {"list", "--service", "example.com"});
    ASSERT_FALSE(helper.window().empty());
    helper.screenshot("autofill-helper-error.png");
    helper.keys({"Escape"});
    // Code 0 with exit status 2 tells this failure apart from a user's own cancelling, which gives
    // code 1 and status 1.
    EXPECT_EQ(helper.result(), std::make_pair(std::string("{\"cancelled\":{\"code\":0}}\n"), 2));
}

TEST(AutoFillHelperPicker, ConfigurationNeverTouchesTheSharedFolder) {
    test::PrivateDisplay display;
    test::TempDir dir;
    // No shared folder can be made under a data folder that is a file; none is made under a real one.
    std::ofstream(dir / "data-file") << "x";
    for (const auto& dataHome : {dir / "data-file", dir / "data"}) {
        // Runs on both passes; creating a folder that already exists is no error.
        std::filesystem::create_directories(dir / "data");
        HelperWindow helper(display, dataHome, {"configure"});
        ASSERT_FALSE(helper.window().empty());
        if (dataHome == dir / "data") helper.screenshot("autofill-helper-configure.png");
        helper.keys({"Escape"});
        // Escape closes the configuration as done, with status 0, not as a cancellation.
        EXPECT_EQ(helper.result(), std::make_pair(std::string("{\"configured\":true}\n"), 0));
        EXPECT_FALSE(std::filesystem::exists(test::sharedFolder(dir / "data")));
    }
}
