#include "App/MainWindow.hpp"

#include "App/PersistenceController.hpp"
#include "App/PersistenceRecoveryView.hpp"
#include "Shared/FocusedCommandPublisher.hpp"

namespace quill {

namespace {
int storedDimension(const UserDefaults& defaults, const char* key, int fallback) {
    if (auto v = defaults.integer(key); v && *v > 0 && *v < 100000) return static_cast<int>(*v);
    if (auto v = defaults.doubleValue(key); v && *v > 0 && *v < 100000) return static_cast<int>(*v);
    return fallback;
}
}  // namespace

MainWindow::MainWindow(UserDefaults& defaults) : defaults_(defaults) {
    set_title("Quillpost for Gmail");
    set_default_size(storedDimension(defaults_, widthKey, 900), storedDimension(defaults_, heightKey, 450));
    if (defaults_.boolValue(maximizedKey).value_or(false)) maximize();
    // Closing hides; the owner deletes the window when it is hidden.
    set_hide_on_close(true);
    // GTK keeps the default size in step with the size the user gives the window, and
    // leaves it alone while the window is full screen or maximised: it is the size a
    // maximised window returns to.
    property_default_width().signal_changed().connect([this] { rememberSize(); });
    property_default_height().signal_changed().connect([this] { rememberSize(); });
    property_fullscreened().signal_changed().connect([this] {
        std::optional<std::pair<int, int>> size;
        if (is_fullscreen() && is_maximized()) {
            size.emplace();
            get_default_size(size->first, size->second);
        }
        if (is_fullscreen()) sizeBeforeFullscreen_ = size;
    });
    property_maximized().signal_changed().connect([this] {
        // Back from full screen to maximised, the window manager may have passed through an
        // unmaximised state at the screen's size, which GTK took as the size to return to.
        if (is_maximized() && !is_fullscreen() && sizeBeforeFullscreen_) {
            auto [width, height] = *std::exchange(sizeBeforeFullscreen_, std::nullopt);
            set_default_size(width, height);
        }
        rememberSize();
    });
    signal_close_request().connect(
        [this] {
            rememberSize();
            return false;
        },
        false);
    set_show_menubar(true);
    FocusedCommandPublisher::attach(*this, focusedValues_);
    // Until it follows a store controller.
    opening_ = StoreGate::makeOpeningIndicator();
    set_child(*opening_);
}

MainWindow::~MainWindow() = default;

void MainWindow::rememberSize() {
    // Hidden, the window manager has dropped the window's state: it is no longer the user's.
    if (is_fullscreen() || !get_mapped()) return;
    int width = 0, height = 0;
    get_default_size(width, height);
    if (width <= 0 || height <= 0) return;
    if (defaults_.integer(widthKey) != width) defaults_.set(widthKey, std::int64_t{width});
    if (defaults_.integer(heightKey) != height) defaults_.set(heightKey, std::int64_t{height});
    defaults_.set(maximizedKey, is_maximized());
}

void MainWindow::showStore(PersistenceController& controller, StoreGate::ContentFactory makeMailContent) {
    unset_child();
    opening_.reset();
    if (!makeMailContent) makeMailContent = [] { return std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL); };
    gate_ = std::make_unique<StoreGate>(controller, std::move(makeMailContent), true);
    set_child(*gate_);
}

MainWindow::Content MainWindow::content() const {
    if (!gate_) return Content::opening;
    switch (gate_->content()) {
        case StoreGate::Content::real: return Content::mail;
        case StoreGate::Content::recovery: return Content::recovery;
        case StoreGate::Content::opening: return Content::opening;
    }
    return Content::opening;
}

}  // namespace quill
