#include "App/MainWindow.hpp"

#include "App/PersistenceController.hpp"
#include "App/PersistenceRecoveryView.hpp"

namespace quill {

namespace {
int storedDimension(const UserDefaults& defaults, const char* key, int fallback) {
    if (auto v = defaults.integer(key); v && *v > 0 && *v < 100000) return static_cast<int>(*v);
    if (auto v = defaults.doubleValue(key); v && *v > 0 && *v < 100000) return static_cast<int>(*v);
    return fallback;
}

std::unique_ptr<Gtk::Widget> makeOpeningIndicator() {
    auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_halign(Gtk::Align::CENTER);
    box->set_valign(Gtk::Align::CENTER);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(32, 32);
    spinner->start();
    box->append(*spinner);
    box->append(*Gtk::make_managed<Gtk::Label>("Opening Mail Database\u2026"));
    return box;
}
}  // namespace

MainWindow::MainWindow(UserDefaults& defaults) : defaults_(defaults) {
    set_title("Quillpost for Gmail");
    set_default_size(storedDimension(defaults_, widthKey, 900), storedDimension(defaults_, heightKey, 450));
    // Closing hides; the owner deletes the window when it is hidden.
    set_hide_on_close(true);
    signal_close_request().connect(
        [this] {
            rememberSize();
            return false;
        },
        false);
    updateContent();
}

MainWindow::~MainWindow() { pendingUpdate_.disconnect(); }

void MainWindow::rememberSize() {
    int width = 0, height = 0;
    get_default_size(width, height);
    if (width > 0) defaults_.set(widthKey, std::int64_t{width});
    if (height > 0) defaults_.set(heightKey, std::int64_t{height});
}

void MainWindow::showStore(PersistenceController& controller) {
    controller_ = &controller;
    containerSubscription_ = controller.modelContainer.observe([this](const auto&) { scheduleUpdate(); });
    failureSubscription_ = controller.startupFailure.observe([this](const auto&) { scheduleUpdate(); });
    updateContent();
}

// The controller changes state from inside the recovery view's own button handlers, so the
// view is replaced once those have returned.
void MainWindow::scheduleUpdate() {
    if (pendingUpdate_.connected()) return;
    pendingUpdate_ = Glib::signal_idle().connect([this] {
        updateContent();
        return false;
    });
}

void MainWindow::updateContent() {
    pendingUpdate_.disconnect();
    recoveryView_ = nullptr;
    unset_child();
    child_.reset();
    if (controller_ && controller_->modelContainer.get()) {
        content_ = Content::mail;
        child_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    } else if (controller_ && controller_->startupFailure.get()) {
        content_ = Content::recovery;
        auto view = std::make_unique<PersistenceRecoveryView>(
            *controller_->startupFailure.get(), [this] { controller_->retry(); },
            [this] { controller_->resetLocalStore(); });
        recoveryView_ = view.get();
        child_ = std::move(view);
    } else {
        content_ = Content::opening;
        child_ = makeOpeningIndicator();
    }
    set_child(*child_);
}

}  // namespace quill
