#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <utility>

#include "App/StoreGate.hpp"
#include "Shared/FocusedValues.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class PersistenceController;
class PersistenceRecoveryView;

// The main window. It keeps its size in the user defaults (never a full-screen size; while it
// is maximised, the size it returns to and that it is maximised), opens at that size and
// maximised again when it was, and
// shows what the local store allows: the recovery view when it could not be opened, a
// progress indicator while it is neither open nor failed, and the mail content once it is open.
// Its views publish their menu commands into its focused values (FocusedCommandPublisher).
class MainWindow : public Gtk::ApplicationWindow {
public:
    static constexpr const char* widthKey = "mainWindowWidth";
    static constexpr const char* heightKey = "mainWindowHeight";
    static constexpr const char* maximizedKey = "mainWindowMaximized";

    enum class Content { opening, recovery, mail };

    explicit MainWindow(UserDefaults& defaults);
    ~MainWindow() override;

    // Follows `controller`, which outlives the window; `makeMailContent` builds the content
    // shown while the store is open (none: an empty view).
    void showStore(PersistenceController& controller, StoreGate::ContentFactory makeMailContent = {});

    Content content() const;
    PersistenceRecoveryView* recoveryView() const { return gate_ ? gate_->recoveryView() : nullptr; }
    Gtk::Widget* mailContent() const { return gate_ ? gate_->realContent() : nullptr; }
    // What this window's views publish for the menu bar.
    FocusedValues& focusedValues() { return *focusedValues_; }

private:
    void rememberSize();

    UserDefaults& defaults_;
    // The size a maximised window returns to, kept while it is full screen.
    std::optional<std::pair<int, int>> sizeBeforeFullscreen_;
    std::shared_ptr<FocusedValues> focusedValues_ = std::make_shared<FocusedValues>();
    std::unique_ptr<Gtk::Widget> opening_;
    std::unique_ptr<StoreGate> gate_;
};

}  // namespace quill
