#pragma once

// What the main window shows instead of the mail interface when the local store could not
// be opened or reset: the failure, its diagnostics, and the ways out. It knows nothing of
// the store controller; the window passes it the failure and two actions, and says when an
// opening runs: the failure stays shown until its outcome, and retrying or resetting waits
// for it, so both are unavailable then and the view says it is opening.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "App/PersistenceController.hpp"

namespace quill {

class ActivityIndicator;

class PersistenceRecoveryView : public Gtk::Box {
public:
    using Action = std::function<void()>;

    PersistenceRecoveryView(PersistenceController::StartupFailure failure, Action retry, Action resetLocalStore);
    ~PersistenceRecoveryView() override;

    const PersistenceController::StartupFailure& failure() const { return failure_; }
    bool isConfirmingReset() const { return confirmation_ != nullptr; }

    void setOpening(bool opening);
    bool isOpening() const { return opening_; }

    // For tests: the action buttons, the two texts and the open confirmation, if any.
    Gtk::Button& retryButton() { return retryButton_; }
    Gtk::Button& showDataFolderButton() { return showDataFolderButton_; }
    Gtk::Button& resetButton() { return resetButton_; }
    Gtk::Label& messageLabel() { return message_; }
    Gtk::Label& diagnosticsLabel() { return diagnostics_; }
    Gtk::MessageDialog* confirmation() { return confirmation_.get(); }
    // For tests: "Opening Mail Database…" with its indicator, shown while an opening runs.
    Gtk::Box& openingStatus() { return openingStatus_; }

private:
    void confirmReset();

    PersistenceController::StartupFailure failure_;
    Action retry_;
    Action resetLocalStore_;

    Gtk::Box content_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Box description_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label message_;
    Gtk::Label diagnostics_;
    Gtk::Box actions_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button retryButton_;
    Gtk::Button showDataFolderButton_;
    Gtk::Button resetButton_;
    Gtk::Box openingStatus_{Gtk::Orientation::HORIZONTAL, 8};
    ActivityIndicator* openingIndicator_ = nullptr;
    bool opening_ = false;
    std::unique_ptr<Gtk::MessageDialog> confirmation_;
};

}  // namespace quill
