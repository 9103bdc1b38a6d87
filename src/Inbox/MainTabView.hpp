#pragma once

// The main window's content while someone is signed in: the sidebar of mailboxes and
// labels (or the icon strip when collapsed and the flag is on) beside the detail column,
// whose root is the view of the chosen destination and on top of which opened threads are
// pushed; the search field with its scope; the offline banner; Ctrl+N and F9. It lives as
// long as someone is signed in and follows account switches itself. All behaviour is in
// MainTabModel; this binds to it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/paned.h>
#include <gtkmm/revealer.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Inbox/MainTabModel.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class IconOnlySidebar;
class ThreadListModel;
class MailboxSidebarView;
class OfflineBannerView;

class MainTabView final : public Gtk::Box {
public:
    // The views that other parts of the application provide. A factory left empty shows a
    // placeholder in its place.
    struct Factories {
        // The conversation of one thread of one account (the address is empty when nobody
        // is signed in).
        std::function<std::unique_ptr<Gtk::Widget>(std::string threadId, std::string accountEmail)> makeThreadReader;
        // The drafts list of the account (none when nobody is signed in).
        // `compose` opens a new message, for the list's compose button.
        std::function<std::unique_ptr<Gtk::Widget>(std::optional<std::string> accountEmail, std::function<void()> compose)>
            makeDraftList;
    };

    MainTabView(MailboxServices services, Factories factories, std::optional<bool> initialSidebarCollapsed = std::nullopt);
    ~MainTabView() override;

    MainTabModel& model() { return *model_; }

    // For tests: the parts a user sees and presses.
    MailboxSidebarView& sidebar() { return *sidebar_; }
    IconOnlySidebar& iconSidebar() { return *iconSidebar_; }
    Gtk::Revealer& iconSidebarRevealer() { return stripRevealer_; }
    Gtk::Paned& split() { return paned_; }
    Gtk::SearchEntry& searchEntry() { return searchEntry_; }
    Gtk::DropDown& searchScope() { return scope_; }
    Gtk::Button& sidebarButton() { return sidebarButton_; }
    Gtk::Button& backButton() { return back_; }
    // The view at the root of the detail column, and the thread on top (none when closed).
    Gtk::Widget* detailRoot() const { return root_.get(); }
    Gtk::Widget* threadPage() const { return model_->navigationPath().empty() ? nullptr : thread_.get(); }
    const std::string& detailIdentity() const { return rootIdentity_; }
    // Whether the detail column shows the open thread (and not the list under it).
    bool showsThread() const { return stack_.get_visible_child_name() == "thread"; }

    // How long an opened conversation that has not read its messages yet may leave the list
    // in its place.
    static constexpr std::chrono::milliseconds kThreadPresentationWait{100};

private:
    void update();
    void updateRoot();
    void updateThread();
    // Takes the closed conversation out of the detail column and destroys it.
    void dropThread();
    // Shows the opened thread once it is ready (or the wait is over).
    void presentThreadWhenReady();
    void updateSearch();
    void updateSidebar();
    std::unique_ptr<Gtk::Widget> buildRoot(const DestinationRoute& route);
    std::shared_ptr<ThreadListModel> listModel(const DestinationRoute& route);
    std::unique_ptr<Gtk::Widget> placeholder(const char* symbol, const std::string& title,
                                             const std::string& description);

    std::shared_ptr<MainTabModel> model_;
    Factories factories_;

    Gtk::Box body_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Revealer stripRevealer_;
    std::unique_ptr<IconOnlySidebar> iconSidebar_;
    Gtk::Paned paned_{Gtk::Orientation::HORIZONTAL};
    std::unique_ptr<MailboxSidebarView> sidebar_;
    Gtk::Box detail_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box searchBar_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button sidebarButton_;
    Gtk::SearchEntry searchEntry_;
    Gtk::DropDown scope_;
    Gtk::Stack stack_;
    Gtk::Box rootHolder_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box threadHolder_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Button back_;
    std::unique_ptr<OfflineBannerView> offlineBanner_;

    std::unique_ptr<Gtk::Widget> root_;
    // The list view set aside while another kind of view is the root.
    std::unique_ptr<Gtk::Widget> parkedList_;
    std::string rootIdentity_;
    bool hasRoot_ = false;
    std::unique_ptr<Gtk::Widget> thread_;
    std::string threadKey_;
    sigc::connection dropThreadWhenIdle_;
    // Set while the opened thread is waited for; a wait that ends later finds it gone.
    std::shared_ptr<bool> threadPresentation_;
    bool updatingSearch_ = false;
    bool lastSearchPresented_ = false;
    Subscription changed_;
    // The opened threads' waits on the mailbox's timer clock; cancelled when the view goes.
    TaskScope presentationWaits_;
};

}  // namespace quill
