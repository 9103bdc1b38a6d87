#include "App/MainWindow.hpp"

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
    // Closing hides; the owner deletes the window when it is hidden.
    set_hide_on_close(true);
    signal_close_request().connect(
        [this] {
            rememberSize();
            return false;
        },
        false);
}

void MainWindow::rememberSize() {
    int width = 0, height = 0;
    get_default_size(width, height);
    if (width > 0) defaults_.set(widthKey, std::int64_t{width});
    if (height > 0) defaults_.set(heightKey, std::int64_t{height});
}

}  // namespace quill
