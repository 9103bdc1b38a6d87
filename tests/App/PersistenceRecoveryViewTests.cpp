/*
 * Drives the recovery view that the main window shows when the mail store cannot be opened. Apart
 * from the opening-state test, the tests start from a damaged store file and reach the code
 * through a controller in a window, through the application object, or by calling the file manager
 * helper directly. The fixture owns the temporary folder, the store paths, the captured log and
 * the window, while a fake D-Bus service records which files a file manager is asked to select.
 * Outcomes arrive through the GTK main loop, so a test has to run or drain the loop between an
 * action and its checks. Garbage bytes and marker tables tell afterwards whether a file was kept,
 * replaced or opened as it was.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "App/FileManagerReveal.hpp"
#include "App/MainWindow.hpp"
#include "App/QuillpostApplication.hpp"
#include "App/PersistenceController.hpp"
#include "App/PersistenceRecoveryView.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"
#include "StoreTestFiles.hpp"

using namespace quill;
using quill::test::hasTable;
using quill::test::holdsGarbage;
using quill::test::settled;
using quill::test::writeGarbage;
namespace fs = std::filesystem;

namespace {

// As a pointer press and release would: "clicked" at once (keyboard activation delays it).
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// Searches depth first below root and returns the first label whose whole text matches, or null.
// The root itself is not tested, so passing a label finds only labels inside it. The result still
// belongs to the widget tree.
Gtk::Label* findLabel(Gtk::Widget& root, const std::string& text) {
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_text().raw() == text) return label;
        if (auto* found = findLabel(*child, text)) return found;
    }
    return nullptr;
}

// Stands in for the desktop's file manager on the test's private session bus.
class FakeFileManager {
public:
    // Grows only when a call is accepted, so an empty list means either no call or a refused one.
    std::vector<std::string> shownURIs;
    bool answerWithError = false;

    // Returns true only once the name is owned on the bus. Every failure gives false, which the
    // tests turn into a skip, and the destructor copes with whichever stage was reached.
    bool start() {
        // Without this variable GIO may look for a session bus by other means, which could reach
        // the desktop's real one, so the attempt ends here.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return false;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        // The interface declares one method and no properties, so the property getter and setter
        // stay null.
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::onCall, nullptr, nullptr, {}};
        // The object is exported before the name is requested, so a caller that finds the name
        // also finds the method behind it.
        registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        // Registration holds its own reference to the interface description, so the parsed node
        // can be released at once.
        g_dbus_node_info_unref(info);
        // With no flags set, a name that is already taken puts this connection in the queue. The
        // lost callback then sets 2 first, and the acquired callback can still set 1 later.
        owner_ = g_bus_own_name_on_connection(
            bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->state_ = 1; },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->state_ = 2; }, this,
            nullptr);
        // Tests running side by side queue for the name (reported as lost until it comes).
        try {
            // Waits for 1 and not for any change, because 2 may only mean queued. A wait that ends
            // in an exception is swallowed, and the return value below reports the outcome.
            test::runMainLoopUntil([&] { return state_ == 1; });
        } catch (const std::runtime_error&) {
        }
        return state_ == 1;
    }

    // Undoes start() in reverse: name, object, then connection. Each step is guarded because
    // start() may have returned early. The final drain runs while the members still exist, so
    // callbacks still pending in the loop find a live object.
    ~FakeFileManager() {
        if (owner_) g_bus_unown_name(owner_);
        if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
        if (bus_) g_object_unref(bus_);
        test::drainMainLoop();
    }

private:
    // Called from the main loop. The method name is not examined, since GDBus itself rejects
    // methods the interface does not declare. Each path must answer the invocation exactly once,
    // or the caller keeps waiting for its reply.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FakeFileManager*>(self);
        // A refusal returns before anything is recorded, which lets a test tell it from an
        // accepted call by the empty list.
        if (me->answerWithError) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
            return;
        }
        GVariantIter* uris = nullptr;
        const gchar* startupId = nullptr;
        // The iterator is allocated here and must be freed. The "&s" strings only point into
        // parameters, so push_back has to copy them to outlive the call.
        g_variant_get(parameters, "(as&s)", &uris, &startupId);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) me->shownURIs.push_back(uri);
        g_variant_iter_free(uris);
        // A null value sends an empty reply, which fits a method without out arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    // 0 until the bus reports anything, 1 while the name is owned, 2 when it is lost or still
    // queued for.
    int state_ = 0;
};

class RecoveryViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureGtk(); }
    // Also runs after a failed ASSERT. The test body's locals, including its controller, are
    // already destroyed by then. The window is drained after closing so that pending close work
    // finishes before the delete.
    void TearDown() override {
        if (window_) {
            window_->close();
            test::drainMainLoop();
            delete window_;
        }
    }

    // Call it once per test, because window_ keeps just one window for TearDown to delete. A null
    // controller leaves the window without a store. Returns only after the window is mapped, so
    // focus and size can be checked.
    MainWindow& showWindow(PersistenceController* controller) {
        window_ = new MainWindow(defaults);
        if (controller) window_->showStore(*controller);
        window_->present();
        test::runMainLoopUntil([&] { return window_->get_mapped(); });
        return *window_;
    }

    // Call it only where a failure should be on screen. It drains first so the window can catch up
    // with the controller, and it looks the view up anew each time, so a test that retries gets
    // the view shown now.
    PersistenceRecoveryView& recoveryView() {
        test::drainMainLoop();
        EXPECT_EQ(window_->content(), MainWindow::Content::recovery);
        return *window_->recoveryView();
    }

    // Every file in the store's folder with its bytes.
    std::map<std::string, std::string> snapshotFiles() const {
        // Comparing two of these maps catches changed bytes as well as added or removed files. The
        // defaults file lives in the same folder, so a write to it would count as a difference
        // too.
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out[entry.path().filename().string()] = s.str();
        }
        return out;
    }

    // Declared first because the paths and defaults below are built from it; it is also destroyed
    // after them.
    test::TempDir dir;
    fs::path store = dir / "MailStore.sqlite";
    // The store and the two side files SQLite keeps next to it in write-ahead logging mode. Built
    // from store, so it must stay below it.
    fs::path files[3] = {store, fs::path(store.string() + "-shm"), fs::path(store.string() + "-wal")};
    UserDefaults defaults{dir / "defaults.ini"};
    test::LogCapture log;
    // Stays null when a test creates no window through showWindow, and TearDown then does nothing.
    MainWindow* window_ = nullptr;
};

}  // namespace

TEST_F(RecoveryViewTest, AStoreThatIsNotADatabaseShowsTheRecoveryView) {
    writeGarbage(store);
    PersistenceController controller(store);
    settled(controller);
    MainWindow& window = showWindow(&controller);
    PersistenceRecoveryView& view = recoveryView();

    const auto& failure = *controller.startupFailure.get();
    EXPECT_EQ(view.messageLabel().get_text(),
              "Could not open the local mail database. Your Gmail data remains on the server.");
    EXPECT_EQ(view.diagnosticsLabel().get_text().raw(), failure.diagnostics);
    EXPECT_TRUE(failure.diagnostics.ends_with("\nStore: " + store.string()));
    EXPECT_TRUE(view.diagnosticsLabel().get_selectable());
    EXPECT_FALSE(view.messageLabel().get_selectable());
    EXPECT_TRUE(view.diagnosticsLabel().has_css_class("monospace"));
    EXPECT_TRUE(findLabel(view, "Mail Database Unavailable"));
    EXPECT_EQ(view.retryButton().get_label(), "Retry");
    EXPECT_EQ(view.showDataFolderButton().get_label(), "Show Data Folder");
    EXPECT_EQ(view.resetButton().get_label(), "Reset Local Data");
    EXPECT_TRUE(view.resetButton().has_css_class("destructive-action"));
    // One failed opening gives one log line; showing the failure in a window must not add another.
    EXPECT_EQ(log.lines("Persistence").size(), 1u);
    EXPECT_TRUE(view.retryButton().is_focus()) << "focus would select the whole diagnostics text";
    EXPECT_TRUE(test::saveScreenshot(window, test::screenshotFolder() / "recovery-view.png"));

    // It does not shrink below 520 by 360.
    window.set_default_size(200, 150);
    test::runMainLoopUntil([&] { return window.get_width() > 0; });
    test::drainMainLoop();
    EXPECT_GE(view.get_width(), 520);
    EXPECT_GE(view.get_height(), 360);

}

TEST_F(RecoveryViewTest, ResetAsksFirstAndCancelRemovesNothing) {
    for (const auto& file : files) writeGarbage(file);
    PersistenceController controller(store);
    settled(controller);
    showWindow(&controller);
    PersistenceRecoveryView& view = recoveryView();
    // SQLite itself may have dropped the journal files while it tried the damaged store.
    const auto before = snapshotFiles();

    click(view.resetButton());
    test::drainMainLoop();
    // Has to stop the test on failure, since the confirmation is dereferenced next.
    ASSERT_TRUE(view.isConfirmingReset());
    Gtk::MessageDialog& dialog = *view.confirmation();
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_EQ(dialog.property_text().get_value(), "Reset Local Mail Data?");
    EXPECT_EQ(dialog.property_secondary_text().get_value(),
              "This deletes Quillpost\u2019s local cache and drafts on this computer. Gmail messages will sync again "
              "from the server.");
    auto* cancel = dynamic_cast<Gtk::Button*>(dialog.get_widget_for_response(Gtk::ResponseType::CANCEL));
    auto* reset = dynamic_cast<Gtk::Button*>(dialog.get_widget_for_response(Gtk::ResponseType::ACCEPT));
    ASSERT_TRUE(cancel && reset);
    EXPECT_EQ(cancel->get_label(), "Cancel");
    EXPECT_EQ(reset->get_label(), "Reset Local Data");
    EXPECT_TRUE(reset->has_css_class("destructive-action"));

    // Emits the response directly, as pressing the matching button would.
    dialog.response(Gtk::ResponseType::CANCEL);
    test::drainMainLoop();
    EXPECT_FALSE(view.isConfirmingReset());
    EXPECT_EQ(snapshotFiles(), before);
    EXPECT_TRUE(holdsGarbage(store));
    EXPECT_EQ(window_->content(), MainWindow::Content::recovery);
    EXPECT_FALSE(controller.modelContainer.get());
}

TEST_F(RecoveryViewTest, AConfirmedResetRemovesTheFilesAndOpensAnEmptyStore) {
    for (const auto& file : files) writeGarbage(file);
    PersistenceController controller(store);
    settled(controller);
    showWindow(&controller);
    PersistenceRecoveryView& view = recoveryView();

    click(view.resetButton());
    test::drainMainLoop();
    ASSERT_TRUE(view.confirmation());
    view.confirmation()->response(Gtk::ResponseType::ACCEPT);
    // The reset and the new opening finish through the main loop, so the switch to the mail
    // content is the sign that both are done.
    test::runMainLoopUntil([&] { return window_->content() == MainWindow::Content::mail; });

    EXPECT_TRUE(controller.modelContainer.get());
    EXPECT_FALSE(controller.startupFailure.get());
    // Checks for the old bytes and not for absence, because the newly opened store may create
    // files under the same names.
    for (const auto& file : files) EXPECT_FALSE(holdsGarbage(file)) << file;
    EXPECT_FALSE(window_->recoveryView());
}

TEST_F(RecoveryViewTest, RetryShowsANewFailureAndOpensTheStoreOnceItIsFixed) {
    writeGarbage(store);
    PersistenceController controller(store);
    settled(controller);
    showWindow(&controller);

    click(recoveryView().retryButton());
    settled(controller);
    EXPECT_EQ(recoveryView().failure().message,
              "Could not open the local mail database. Your Gmail data remains on the server.");
    // One line from the first opening and one from the retry.
    EXPECT_EQ(log.lines("Persistence").size(), 2u);
    EXPECT_TRUE(recoveryView().retryButton().get_sensitive()) << "the new failure can be retried";
    EXPECT_TRUE(recoveryView().resetButton().get_sensitive());
    EXPECT_FALSE(recoveryView().openingStatus().get_visible());

    fs::remove(store);
    // The table marks this particular file. Had the retry replaced it with an empty store, the
    // table would be gone.
    test::runSQL(store, "CREATE TABLE kept(x)");
    click(recoveryView().retryButton());
    test::runMainLoopUntil([&] { return window_->content() == MainWindow::Content::mail; });
    EXPECT_TRUE(controller.modelContainer.get());
    EXPECT_TRUE(hasTable(store, "kept")) << "the fixed file itself is opened";
}

// The failure stays shown while a retry runs; its ways out wait for the outcome, visibly, and
// a confirmation of a reset asked for before cannot be given meanwhile.
TEST_F(RecoveryViewTest, WhileARetryRunsRetryAndResetWaitVisibly) {
    writeGarbage(store);
    PersistenceController controller(store);
    settled(controller);
    MainWindow& window = showWindow(&controller);
    PersistenceRecoveryView& view = recoveryView();
    EXPECT_TRUE(view.retryButton().get_sensitive());
    EXPECT_TRUE(view.resetButton().get_sensitive());
    EXPECT_FALSE(view.openingStatus().get_visible());
    click(view.resetButton());
    test::drainMainLoop();
    ASSERT_TRUE(view.confirmation());
    // Fetched before the retry so that the same button can be seen going from sensitive to
    // insensitive.
    auto* confirm = view.confirmation()->get_widget_for_response(Gtk::ResponseType::ACCEPT);
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->get_sensitive());

    // A mended store that another program holds locked: the retry's opening waits for it.
    fs::remove(store);
    {
        // Creates a valid store, and the scope destroys this controller before the separate
        // connection below takes its lock.
        PersistenceController mended(store);
        settled(mended);
    }
    test::runSQL(store, "CREATE TABLE kept(x)");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &writer), SQLITE_OK);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write, and
    // the retry could finish before the checks below.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    click(view.retryButton());
    // Used twice, before and after the confirmation is dismissed. A failed ASSERT in here leaves
    // only the lambda, not the test. The window must still show the very same view object, not a
    // rebuilt one.
    auto expectWaiting = [&] {
        ASSERT_TRUE(controller.isOpening());
        ASSERT_EQ(window_->recoveryView(), &view);
        EXPECT_FALSE(view.retryButton().get_sensitive());
        EXPECT_FALSE(view.resetButton().get_sensitive());
        EXPECT_TRUE(view.showDataFolderButton().get_sensitive());
        EXPECT_TRUE(view.openingStatus().get_visible());
        EXPECT_TRUE(findLabel(view.openingStatus(), "Opening Mail Database\u2026"));
    };
    expectWaiting();
    EXPECT_FALSE(confirm->get_sensitive());
    // Dismissing the dialog in the middle of the retry must not make the buttons usable again,
    // which the second expectWaiting() checks.
    view.confirmation()->response(Gtk::ResponseType::CANCEL);
    test::drainMainLoop();
    EXPECT_TRUE(test::saveScreenshot(window, test::screenshotFolder() / "recovery-view-opening.png"));
    expectWaiting();

    // Ends the transaction and so releases the lock, which lets the waiting retry go on.
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    settled(controller);
    test::runMainLoopUntil([&] { return window_->content() == MainWindow::Content::mail; });
    EXPECT_TRUE(hasTable(store, "kept"));
}

TEST_F(RecoveryViewTest, WhileTheStoreIsNeitherOpenNorFailedTheWindowSaysItIsOpening) {
    // Without a controller showStore() is not called, so this is the window's initial content.
    MainWindow& window = showWindow(nullptr);
    EXPECT_EQ(window.content(), MainWindow::Content::opening);
    EXPECT_TRUE(findLabel(window, "Opening Mail Database\u2026"));
}

TEST_F(RecoveryViewTest, ShowDataFolderSelectsTheStoreFileInTheFileManager) {
    FakeFileManager fileManager;
    if (!fileManager.start()) GTEST_SKIP() << "no private session bus for a file manager";
    writeGarbage(store);
    PersistenceController controller(store);
    settled(controller);
    showWindow(&controller);

    click(recoveryView().showDataFolderButton());
    test::runMainLoopUntil([&] { return !fileManager.shownURIs.empty(); });
    // The request carries a file URI, not a plain path, and names the store file itself, not its
    // folder.
    EXPECT_EQ(fileManager.shownURIs, std::vector<std::string>{Glib::filename_to_uri(store.string())});
}

TEST_F(RecoveryViewTest, WithoutAnAnsweringFileManagerTheFolderIsOpened) {
    FakeFileManager fileManager;
    if (!fileManager.start()) GTEST_SKIP() << "no private session bus for a file manager";
    writeGarbage(store);
    const std::string folderURI = Glib::filename_to_uri(dir.path().string());
    // For each case, selected is what the fake must have recorded and opened is the URI the
    // fallback must receive. Exactly one of them is non-empty: an accepted call leaves opened
    // empty, while a refusal or a missing file leaves selected empty and yields the folder.
    const struct {
        const char* name;
        fs::path file;
        bool refuses;
        std::vector<std::string> selected;
        std::string opened;
    } cases[] = {
        {"selected", store, false, {Glib::filename_to_uri(store.string())}, ""},
        {"file manager refuses", store, true, {}, folderURI},
        {"no file to select", dir / "missing.sqlite", false, {}, folderURI},
    };
    for (const auto& c : cases) {
        // The fake is shared by all cases, so its record and its answer are set anew for each one.
        fileManager.shownURIs.clear();
        fileManager.answerWithError = c.refuses;
        std::string opened;
        bool done = false;
        // The callback takes the place of really opening a folder. It captures locals of this
        // iteration by reference, so the case has to be finished before the iteration ends.
        FileManagerReveal::showItem(c.file, [&](const std::string& uri) {
            opened = uri;
            done = true;
        });
        test::runMainLoopUntil([&] { return done || !fileManager.shownURIs.empty(); });
        // Lets anything still pending arrive, so a folder opened in addition to a successful
        // selection would show up in the checks.
        test::drainMainLoop();
        EXPECT_EQ(fileManager.shownURIs, c.selected) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name;
    }
}

// One application per process: its registration outlives the object.
TEST_F(RecoveryViewTest, TheApplicationOpensTheStoreAtStartUpAndShowsWhatItAllows) {
    writeGarbage(store);
    auto app = QuillpostApplication::create(defaults, store);
    // Without an id it does not claim the application's name on the bus.
    g_application_set_application_id(G_APPLICATION(app->gobj()), nullptr);
    // Registering runs the application's start-up without activating it, which is why a store can
    // exist here with no window yet. The id has to be cleared before this call, because this is
    // where the name would be claimed.
    app->register_application();
    ASSERT_TRUE(app->persistence()) << "the store is opened at start-up, before any window";
    EXPECT_EQ(app->persistence()->storeURL, store);
    EXPECT_TRUE(settled(*app->persistence()).startupFailure.get());

    app->activate();
    test::drainMainLoop();
    MainWindow* window = app->mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->content(), MainWindow::Content::recovery);

    // Removing the damaged file is enough of a repair: the retry finds nothing there and creates a
    // new store.
    fs::remove(store);
    click(window->recoveryView()->retryButton());
    settled(*app->persistence());
    test::drainMainLoop();
    EXPECT_EQ(window->content(), MainWindow::Content::mail);
    EXPECT_TRUE(app->persistence()->modelContainer.get());

    window->close();
    test::drainMainLoop();
    // The application must let go of its window once it is closed. This window never goes into
    // window_, so TearDown does not touch it.
    EXPECT_FALSE(app->mainWindow());
    app->quit();
}
