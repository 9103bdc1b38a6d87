#pragma once

// The menus of a message body. Links and inline pictures get our own menus, asked for by the
// page script and shown where the pointer is: "Open in In-App Browser" and "Copy Link" for a
// link, "Save Image As..." and "Copy Image" for a picture (enabled only once its bytes were
// checked to be the picture type they claim). The engine's own menu stays for text only,
// without its navigation items.

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"

namespace quill {

class InlineImageTransfer;

class MessageContextMenu {
public:
    // Adds its pointer tracking and the "message" actions to `widget` (the view's widget,
    // which may outlive this). `openInAppBrowser` is the owner's hook on the view, read when
    // chosen; it, `view` and `transfer` outlive this.
    MessageContextMenu(Gtk::Widget& widget, WebKitWebView* view, InlineImageTransfer& transfer,
                       const std::function<void(const std::string&)>& openInAppBrowser);
    ~MessageContextMenu();
    MessageContextMenu(const MessageContextMenu&) = delete;
    MessageContextMenu& operator=(const MessageContextMenu&) = delete;

    // The page named the picture under the pointer.
    void offer(const InlineImageCandidate& candidate);
    void clear();
    // A check of a picture ended: the picture items follow it.
    void pictureChecked();

    void showInlineImageMenu();
    // The link menu, with the picture items when a picture was offered since the last clear.
    void showLinkMenu(const std::string& url);
    // Takes a shown menu down for good.
    void dismiss();

    // The menu's actions (also used by tests).
    void copyLink(const std::string& url);
    bool copyInlineImage();
    void saveInlineImageAs();
    const std::optional<InlineImageCandidate>& candidate() const { return candidate_; }
    // Whether "Save Image As..." and "Copy Image" can be chosen now.
    bool offersInlineImageActions() const;

private:
    void show(const Glib::RefPtr<Gio::Menu>& menu);
    // The picture of the menu shown last, else the one offered last.
    const InlineImageCandidate* currentCandidate() const;

    Gtk::Widget& widget_;
    WebKitWebView* view_;
    InlineImageTransfer& transfer_;
    const std::function<void(const std::string&)>& openInAppBrowser_;
    std::optional<InlineImageCandidate> candidate_;
    std::optional<InlineImageCandidate> activeCandidate_;
    std::string menuURL_;
    double pointerX_ = 0, pointerY_ = 0;
    Gtk::PopoverMenu* popover_ = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> saveImageAction_;
    Glib::RefPtr<Gio::SimpleAction> copyImageAction_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
