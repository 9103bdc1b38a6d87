// The notification service against a notification server on a private bus: what the
// desktop receives, and a button pressed over D-Bus reaching the copy path.

#include <gio/gio.h>
#include <giomm.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "AutoFillShared/VerificationCodeStore.hpp"
#include "FakeNotificationServer.hpp"
#include "NotificationFakes.hpp"
#include "Shared/ApplicationNotificationCenter.hpp"
#include "Shared/NotificationService.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

constexpr const char* kApplicationId = "com.vantrell.QuillpostForGmail";

// A bus of this process's own, so that tests running side by side never share the
// notification server's name; GNotification is told to use the freedesktop server, as it
// does on its own in a session without the GNOME Shell or a portal.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override {
        g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        Gio::init();
        application() = Gio::Application::create(kApplicationId);
        application()->register_application();
    }
    void TearDown() override {
        // The bus singleton stays referenced by GLib's notification backend; stop the daemon
        // without waiting for it.
        g_test_dbus_stop(bus_);
    }

    static std::string address() { return g_test_dbus_get_bus_address(bus_); }
    // Kept for the whole process: an application is never finalized while registered.
    static Glib::RefPtr<Gio::Application>& application() {
        static auto* app = new Glib::RefPtr<Gio::Application>();
        return *app;
    }

private:
    static inline GTestDBus* bus_ = nullptr;
};

[[maybe_unused]] auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs `gdbus call` against the application on the private bus, as another program of the
// session could, and waits for it with the main loop turning (the application answers on it).
// True when the call was accepted.
bool gdbusActivate(const std::string& interface, const std::string& parameter) {
    const std::string method = interface == "org.gtk.Actions" ? "org.gtk.Actions.Activate"
                                                               : "org.freedesktop.Application.ActivateAction";
    const std::string address = PrivateBus::address();
    const char* argv[] = {"gdbus", "call", "--address", address.c_str(), "--dest", kApplicationId,
                          "--object-path", "/com/vantrell/QuillpostForGmail", "--method", method.c_str(),
                          "notification-response", parameter.c_str(), "{}", nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error);
    if (!process) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return false;
    }
    bool done = false;
    g_subprocess_wait_async(
        process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    test::runMainLoopUntil([&] { return done; });
    bool accepted = g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    // The responses the call raised run as tasks of the service.
    test::drainMainLoop();
    return accepted;
}

VerificationCode makeCode(const std::string& messageId, const std::string& code) {
    return VerificationCode("me@example.test:" + messageId, code, "me@example.test", "Example Bank", "example.com", 100.0);
}

class NotificationBusTest : public ::testing::Test {
protected:
    NotificationBusTest()
        : server(PrivateBus::address()),
          center(PrivateBus::application()),
          store(dir.path() / "codes"),
          service(center, pasteboard, [this] { return store; }) {
        server.ownName();
        service.becomeDelegate();
        service.onCodeCopied = [this](VerificationCode code) -> Task<void> {
            copied.push_back(code);
            co_return;
        };
        service.onCodeCopyError = [this](const std::string& message) { errors.push_back(message); };
    }

    // Until the server has the notifications and the application has read the server's
    // replies (a round trip on the application's connection comes back after them).
    void waitForNotifications(std::size_t count) {
        test::runMainLoopUntil([&] { return server.notifications.size() >= count; });
        GDBusConnection* connection = g_application_get_dbus_connection(PrivateBus::application()->gobj());
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        test::drainMainLoop();
    }

    test::TempDir dir;
    test::FakeNotificationServer server;
    ApplicationNotificationCenter center;
    test::FakePasteboard pasteboard;
    VerificationCodeStore store;
    NotificationService service;
    std::vector<VerificationCode> copied;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(NotificationBusTest, CodeNotificationsReachTheServerInOrderWithTheirTextsAndButton) {
    const VerificationCode a = makeCode("a", "482913");
    const VerificationCode b = makeCode("b", "918273");
    test::runTask(service.postCodeNotifications({a, b}));
    waitForNotifications(2);
    const auto first = server.notifications[0];
    EXPECT_EQ(first.summary, "Verification code from Example Bank");
    EXPECT_EQ(first.body, "482913 \xE2\x80\x94 me@example.test");
    // The click on the notification and the one button of the category.
    EXPECT_EQ(first.labels(), (std::vector<std::string>{"", "Copy Code"}));
    EXPECT_EQ(first.stringHints.at("desktop-entry"), kApplicationId);
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(server.notifications[1].body, "918273 \xE2\x80\x94 me@example.test");

    // Announcing a code again reuses its identifier: the server replaces the notification.
    test::runTask(service.postCodeNotifications({a}));
    waitForNotifications(3);
    EXPECT_EQ(server.notifications[2].replacesId, first.id);
}

TEST_F(NotificationBusTest, CopyCodePressedOverTheBusReachesTheCopyPath) {
    const VerificationCode code = makeCode("a", "482913");
    store.replace({code, makeCode("b", "918273")});
    test::runTask(service.postCodeNotifications({code}));
    waitForNotifications(1);
    const auto posted = server.notifications[0];

    server.invokeAction(posted.id, posted.actionKey("Copy Code"));
    test::runMainLoopUntil([&] { return !copied.empty(); });

    EXPECT_EQ(copied, std::vector<VerificationCode>{code});
    EXPECT_EQ(pasteboard.contents, std::optional<std::string>("482913"));
    EXPECT_EQ(store.available().size(), 1u);
    EXPECT_TRUE(errors.empty());

    // Pressed again on a stale notification: the code is used already.
    test::runTask(service.postCodeNotifications({code}));
    waitForNotifications(2);
    server.invokeAction(server.notifications[1].id, server.notifications[1].actionKey("Copy Code"));
    test::runMainLoopUntil([&] { return !errors.empty(); });
    EXPECT_EQ(errors, std::vector<std::string>{"This code was already used or is no longer available."});
    EXPECT_EQ(copied.size(), 1u);
}

TEST_F(NotificationBusTest, CopyFromTheThreadRowWithdrawsTheCodesNotification) {
    const VerificationCode code = makeCode("a", "482913");
    store.replace({code});
    test::runTask(service.postCodeNotifications({code}));
    waitForNotifications(1);
    test::runTask(service.copyVerificationCode(code.id(), store, pasteboard, 500.0));
    test::runMainLoopUntil([&] { return !server.closed.empty(); });
    EXPECT_EQ(server.closed, std::vector<guint32>{server.notifications[0].id});
}

TEST_F(NotificationBusTest, NewMailButtonsAndClicksComeBackWithTheirThread) {
    std::vector<std::string> calls;
    service.onArchive = [&](const std::string& t) { calls.push_back("archive " + t); };
    service.onMarkRead = [&](const std::string& t) { calls.push_back("read " + t); };
    service.onOpenThread = [&](const std::string& t) { calls.push_back("open " + t); };
    auto post = [&](const std::string& id, const std::string& thread) {
        NotificationRequest request{id, {"New mail", "Hello", false, "NEW_EMAIL", {{"threadId", thread}}}};
        test::runTask(center.add(request));
    };
    post("mail-1", "t1");
    post("mail-2", "t2");
    waitForNotifications(2);
    EXPECT_EQ(server.notifications[0].labels(), (std::vector<std::string>{"", "Mark as Read", "Archive"}));

    server.invokeAction(server.notifications[0].id, server.notifications[0].actionKey("Archive"));
    test::runMainLoopUntil([&] { return calls.size() == 1; });
    server.invokeAction(server.notifications[1].id, "default");
    test::runMainLoopUntil([&] { return calls.size() == 2; });
    EXPECT_EQ(calls, (std::vector<std::string>{"archive t1", "open t2"}));
}

TEST_F(NotificationBusTest, PermissionMeansANotificationServerIsOnTheBus) {
    test::runTask(service.requestPermission());
    EXPECT_TRUE(service.isPermissionGranted.get());
    server.releaseName();
    test::runTask(service.requestPermission());
    EXPECT_FALSE(service.isPermissionGranted.get());
}

// Another program of the session calls the application's notification action itself, as
// `gdbus call … ActivateAction notification-response …` does. An action names only a
// notification: it is honoured for one this process posted and has not withdrawn, with the
// thread or code this process kept for it; thread and code ids sent along do nothing.
TEST_F(NotificationBusTest, ActionsFromOtherProgramsActOnlyOnNotificationsThisProcessPostedAndKeeps) {
    std::vector<std::string> calls;
    service.onArchive = [&](const std::string& t) { calls.push_back("archive " + t); };
    service.onMarkRead = [&](const std::string& t) { calls.push_back("read " + t); };
    service.onOpenThread = [&](const std::string& t) { calls.push_back("open " + t); };
    test::runTask(center.add({"mail-1", {"New mail", "Hello", false, "NEW_EMAIL", {{"threadId", std::string("t1")}}}}));
    const VerificationCode code = makeCode("a", "482913");
    store.replace({code, makeCode("b", "918273")});
    waitForNotifications(1);

    // Thread and code ids in the old form's payload: the action takes no payload.
    gdbusActivate("org.freedesktop.Application", "[<('ARCHIVE', 'mail-1', {'threadId': <'t9'>})>]");
    gdbusActivate("org.gtk.Actions", "[<('MARK_READ', 'mail-1', {'threadId': <'t9'>})>]");
    gdbusActivate("org.gtk.Actions",
                  "[<('COPY_CODE', 'code-me@example.test:b', {'verificationCodeID': <'me@example.test:b'>})>]");
    // Ids of notifications this process never posted, or thread and code ids in their place.
    for (const char* request : {"mail-2", "t1", "code-me@example.test:b", "me@example.test:b"}) {
        for (const char* action : {"ARCHIVE", "MARK_READ", "COPY_CODE", "default"})
            gdbusActivate("org.freedesktop.Application",
                          std::string("[<('") + action + "', '" + request + "')>]");
    }
    // A posted notification with a button its category does not have.
    gdbusActivate("org.freedesktop.Application", "[<('COPY_CODE', 'mail-1')>]");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(pasteboard.contents);
    EXPECT_EQ(store.available().size(), 2u);

    // The notification this process posted: acted on with the thread it kept.
    EXPECT_TRUE(gdbusActivate("org.freedesktop.Application", "[<('ARCHIVE', 'mail-1')>]"));
    EXPECT_EQ(calls, std::vector<std::string>{"archive t1"});

    // Withdrawn: nothing any more.
    center.removeDeliveredNotifications({"mail-1"});
    gdbusActivate("org.freedesktop.Application", "[<('MARK_READ', 'mail-1')>]");
    gdbusActivate("org.freedesktop.Application", "[<('default', 'mail-1')>]");
    EXPECT_EQ(calls, std::vector<std::string>{"archive t1"});

    // A code notification posted by this process copies its own code.
    test::runTask(service.postCodeNotifications({code}));
    waitForNotifications(2);
    EXPECT_TRUE(gdbusActivate("org.freedesktop.Application", "[<('COPY_CODE', 'code-me@example.test:a')>]"));
    test::runMainLoopUntil([&] { return !copied.empty(); });
    EXPECT_EQ(copied, std::vector<VerificationCode>{code});
    EXPECT_EQ(pasteboard.contents, std::optional<std::string>("482913"));
}
