/*
 * Decides which menu a right click in a message body gets and carries out what is chosen from it.
 * The engine's menu is trimmed or suppressed in a signal handler, while the link and picture menus
 * are popovers built on request at the last pointer position. The picture has to be offered before
 * its menu is asked for; showing a menu then fixes the picture and link that its actions work on.
 * The menu items reach those actions by name through the "message" group on the widget.
 */
#include "ThreadDetail/MessagePage/MessageContextMenu.hpp"

#include "ThreadDetail/InlineImages/InlineImageTransfer.hpp"

namespace quill {
namespace {

// The "message." prefix must match the name under which the action group is inserted; whether an
// item can be chosen follows its action's enabled state.
Glib::RefPtr<Gio::Menu> pictureItems() {
    auto items = Gio::Menu::create();
    items->append("Save Image As...", "message.save-image");
    items->append("Copy Image", "message.copy-image");
    return items;
}

}  // namespace

MessageContextMenu::MessageContextMenu(Gtk::Widget& widget, WebKitWebView* view, InlineImageTransfer& transfer,
                                       const std::function<void(const std::string&)>& openInAppBrowser)
    : widget_(widget), view_(view), transfer_(transfer), openInAppBrowser_(openInAppBrowser) {
    // Links and pictures get our own menus (the page script asks for them); the engine's
    // menu stays for text only, without its navigation items.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer) -> gboolean {
                         // Returning TRUE keeps the engine's menu from appearing.
                         if (webkit_hit_test_result_context_is_link(hit) || webkit_hit_test_result_context_is_image(hit))
                             return TRUE;
                         // The loop removes items from the menu, so it walks a copy of the list.
                         // The copy is shallow: freeing it releases the links, not the items.
                         GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                         for (GList* l = items; l; l = l->next) {
                             auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                             auto action = webkit_context_menu_item_get_stock_action(item);
                             if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
                                 webkit_context_menu_remove(menu, item);
                         }
                         g_list_free(items);
                         // When neither Copy nor Select All is left, the menu is suppressed
                         // instead of shown empty.
                         return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     this);

    // The callbacks below hold only a weak reference. It expires with this object, so each one
    // tests it before touching a member.
    std::weak_ptr<bool> alive = alive_;
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this, alive](double x, double y) {
        if (!alive.lock()) return;
        pointerX_ = x;
        pointerY_ = y;
    });
    widget_.add_controller(motion);

    // The widget holds the group, and may outlive this object.
    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action("open-link", [this, alive] {
        if (alive.lock() && openInAppBrowser_ && !menuURL_.empty()) openInAppBrowser_(menuURL_);
    });
    actions_->add_action("copy-link", [this, alive] {
        if (alive.lock()) copyLink(menuURL_);
    });
    // Kept, like the copy action, so that its enabled state can follow the picture's check.
    saveImageAction_ = actions_->add_action("save-image", [this, alive] {
        if (alive.lock()) saveInlineImageAs();
    });
    copyImageAction_ = actions_->add_action("copy-image", [this, alive] {
        if (alive.lock()) copyInlineImage();
    });
    widget_.insert_action_group("message", actions_);
}

MessageContextMenu::~MessageContextMenu() {
    dismiss();
    // The handler was connected with this object as its data, so it must go while the view still
    // exists.
    g_signal_handlers_disconnect_by_data(view_, this);
}

void MessageContextMenu::dismiss() {
    if (!popover_) return;
    // The popover is a child of the widget, so it is detached before it is deleted. Clearing the
    // pointer makes a second call harmless.
    popover_->unparent();
    delete popover_;
    popover_ = nullptr;
}

void MessageContextMenu::offer(const InlineImageCandidate& candidate) {
    candidate_ = candidate;
    pictureChecked();
}

// Both pictures are forgotten, so a later copy or save rings the bell. The enabled states are
// worked out again when the next menu is shown.
void MessageContextMenu::clear() {
    candidate_.reset();
    activeCandidate_.reset();
}

void MessageContextMenu::pictureChecked() {
    bool offered = offersInlineImageActions();
    saveImageAction_->set_enabled(offered);
    copyImageAction_->set_enabled(offered);
}

bool MessageContextMenu::offersInlineImageActions() const {
    const InlineImageCandidate* candidate = currentCandidate();
    return candidate && transfer_.checkOf(*candidate) == InlineImageTransfer::Check::picture;
}

// The picture of the last menu comes first, so a menu opened on picture A still copies A after the
// pointer has moved on and B was offered. The pointer refers to a member and is good only until
// the pictures change.
const InlineImageCandidate* MessageContextMenu::currentCandidate() const {
    if (activeCandidate_) return &*activeCandidate_;
    if (candidate_) return &*candidate_;
    return nullptr;
}

void MessageContextMenu::show(const Glib::RefPtr<Gio::Menu>& menu) {
    // A popover needs a window to appear in, so nothing is shown while the widget is outside one.
    if (!widget_.get_root()) return;
    // Runs after the callers have set the active picture, so the items open in the right state.
    pictureChecked();
    dismiss();
    popover_ = new Gtk::PopoverMenu(menu);
    popover_->set_parent(widget_);
    popover_->set_has_arrow(false);
    // A one-pixel target at the pointer, with fractions dropped: 120.7, 48.2 becomes 120, 48.
    Gdk::Rectangle at(static_cast<int>(pointerX_), static_cast<int>(pointerY_), 1, 1);
    popover_->set_pointing_to(at);
    popover_->popup();
}

void MessageContextMenu::showInlineImageMenu() {
    if (!candidate_) return;
    activeCandidate_ = candidate_;
    show(pictureItems());
}

void MessageContextMenu::showLinkMenu(const std::string& url) {
    // Copied even when no picture is offered, so that a plain link's menu does not keep the
    // picture of an earlier menu.
    activeCandidate_ = candidate_;
    // The actions take no parameter and read the link from here when chosen.
    menuURL_ = url;
    auto menu = Gio::Menu::create();
    auto links = Gio::Menu::create();
    auto open = Gio::MenuItem::create("Open in In-App Browser", "message.open-link");
    open->set_attribute_value("tooltip", Glib::Variant<Glib::ustring>::create(
                                             "Control-click a link to open it in the in-app browser."));
    links->append_item(open);
    links->append("Copy Link", "message.copy-link");
    menu->append_section(links);
    if (candidate_) menu->append_section(pictureItems());
    show(menu);
}

void MessageContextMenu::copyLink(const std::string& url) {
    if (url.empty()) return;
    widget_.get_clipboard()->set_text(url);
}

// Rings the bell and returns false when there is no picture; otherwise the answer is that of the
// transfer.
bool MessageContextMenu::copyInlineImage() {
    const InlineImageCandidate* candidate = currentCandidate();
    if (!candidate) {
        widget_.error_bell();
        return false;
    }
    return transfer_.copy(*candidate);
}

void MessageContextMenu::saveInlineImageAs() {
    const InlineImageCandidate* candidate = currentCandidate();
    if (!candidate) {
        widget_.error_bell();
        return;
    }
    transfer_.save(*candidate);
}

}  // namespace quill
