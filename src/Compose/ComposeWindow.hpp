#pragma once

// One compose window: the To row, the Cc and Bcc rows, the subject, the strip of attached
// files, the body editor, the toolbar ("More", "Add Attachment", "Send"), the four alerts
// and the address drop-down over the form. Closing a window with content asks
// "Save Draft?" first. The behaviour is the window model's; this binds the widgets to it.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "Compose/ComposeBodyEditor.hpp"
#include "Compose/ComposeWindowModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/ContactSuggestionDropdown.hpp"
#include "Compose/RecipientField.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

namespace test {
class ComposeWindowProbe;
}

class ComposeWindow : public Gtk::Window {
public:
    ComposeWindow(std::shared_ptr<ComposeState> state, ComposeEnvironment environment);
    ~ComposeWindow() override;

    ComposeWindowModel& model() { return model_; }
    ComposeState& state() { return model_.state(); }

    // A line above the form, for what the window could not restore.
    void showNotice(const std::string& text);

private:
    // Tests reach the window's parts through it.
    friend class test::ComposeWindowProbe;

    struct Alert;
    class AttachmentChip;
    void buildToolbar();
    void buildForm();
    void bindState();
    void rebuildAttachmentStrip();
    void updateSendButton();
    // Shows the file chooser of "Add Attachment".
    void presentAttachmentChooser();
    void presentAlert(std::string title, std::string message, std::vector<std::string> buttons,
                      std::function<void(const std::string&)> onResponse, bool destructiveSecond = false);
    bool positionDropdown(Gtk::Widget* child, Gdk::Rectangle& allocation);
    RecipientField* fieldForOverlay(const std::string& overlayID);

    ComposeWindowModel model_;
    Gtk::HeaderBar header_;
    Gtk::Label titleLabel_;
    Gtk::MenuButton moreButton_;
    Gtk::Popover morePopover_;
    Gtk::Box moreBox_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Button showCcButton_{"Show Cc"};
    Gtk::Button showBccButton_{"Show Bcc"};
    Gtk::Button attachButton_;
    Gtk::Button sendButton_;
    Gtk::Box sendContent_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image sendIcon_;
    Gtk::Label sendLabel_{"Send"};
    Gtk::Spinner sendSpinner_;

    Gtk::Box root_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Label notice_;
    Gtk::Overlay overlay_;
    Gtk::Box form_{Gtk::Orientation::VERTICAL, 0};
    RecipientField toField_;
    Gtk::Separator toSeparator_;
    RecipientField ccField_;
    Gtk::Separator ccSeparator_;
    RecipientField bccField_;
    Gtk::Separator bccSeparator_;
    Gtk::Box subjectRow_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label subjectLabel_{"Subject:"};
    Gtk::Entry subjectEntry_;
    Gtk::Separator subjectSeparator_;
    Gtk::ScrolledWindow strip_;
    Gtk::Box stripBox_{Gtk::Orientation::HORIZONTAL, 8};
    std::vector<std::unique_ptr<AttachmentChip>> chips_;
    Gtk::Separator stripSeparator_;
    ComposeBodyEditor bodyEditor_;
    ContactSuggestionDropdown dropdown_;

    std::vector<std::unique_ptr<Alert>> alerts_;
    Glib::RefPtr<Gtk::FileChooserNative> chooser_;
    bool showingSubject_ = false;
    // Deferred work finds it gone once the window is.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Subscription> subscriptions_;
    TaskScope tasks_;
};

// Opens a compose window of the application for a request (its state is built from the
// request, which goes into it) or for a state made elsewhere (a stored draft loaded whole).
// The window is the application's until it closes, then it is deleted.
ComposeWindow& openComposeWindow(const Glib::RefPtr<Gtk::Application>& application, ComposeWindowRequest request,
                                 ComposeEnvironment environment);
ComposeWindow& openComposeWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<ComposeState> state,
                                 ComposeEnvironment environment);

}  // namespace quill
