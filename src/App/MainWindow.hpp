#pragma once

#include <gtkmm.h>

#include <memory>

#include "Platform/Observation/Observable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class PersistenceController;
class PersistenceRecoveryView;

// The main window. It keeps its size in the user defaults, and shows what the local store
// allows: the recovery view when it could not be opened, a progress indicator while it is
// neither open nor failed, and the mail content once it is open.
class MainWindow : public Gtk::ApplicationWindow {
public:
    static constexpr const char* widthKey = "mainWindowWidth";
    static constexpr const char* heightKey = "mainWindowHeight";

    enum class Content { opening, recovery, mail };

    explicit MainWindow(UserDefaults& defaults);
    ~MainWindow() override;

    // Follows `controller`, which outlives the window.
    void showStore(PersistenceController& controller);

    Content content() const { return content_; }
    PersistenceRecoveryView* recoveryView() const { return recoveryView_; }

private:
    void rememberSize();
    void scheduleUpdate();
    void updateContent();

    UserDefaults& defaults_;
    PersistenceController* controller_ = nullptr;
    Content content_ = Content::opening;
    PersistenceRecoveryView* recoveryView_ = nullptr;
    std::unique_ptr<Gtk::Widget> child_;
    sigc::connection pendingUpdate_;
    Subscription containerSubscription_;
    Subscription failureSubscription_;
};

}  // namespace quill
