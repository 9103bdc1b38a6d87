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
