/*
 * Builds one button of the selection bar by stacking an icon over a caption in the button's child
 * box. The look comes from the style sheet below: the constructor attaches CSS classes, and GTK's
 * hover and disabled states pick the matching rules.
 */
#include "Inbox/SelectionActionButton.hpp"

#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

// The tint rules and the :disabled rule have equal specificity, so :disabled must stay below them
// for its grey to win. The transparent 1px border reserves its space, so colouring it on hover
// does not shift the layout.
constexpr const char* css = R"css(
.selection-action { padding: 6px 8px; min-height: 44px; border-radius: 10px; background: none;
  border: 1px solid transparent; box-shadow: none; transition: background-color 150ms ease-in-out, border-color 150ms ease-in-out; }
.selection-action.tint-accent { color: #1c71d8; }
.selection-action.tint-indigo { color: #5856d6; }
.selection-action.tint-red { color: #e01b24; }
.selection-action.tint-yellow { color: #c88800; }
.selection-action.tint-accent:hover { background-color: alpha(#1c71d8, 0.12); border-color: alpha(#1c71d8, 0.18); }
.selection-action.tint-indigo:hover { background-color: alpha(#5856d6, 0.12); border-color: alpha(#5856d6, 0.18); }
.selection-action.tint-red:hover { background-color: alpha(#e01b24, 0.12); border-color: alpha(#e01b24, 0.18); }
.selection-action.tint-yellow:hover { background-color: alpha(#c88800, 0.12); border-color: alpha(#c88800, 0.18); }
.selection-action:disabled { color: alpha(@theme_fg_color, 0.5); opacity: 0.45; background: none; border-color: transparent; }
.selection-action-caption { font-size: 0.8em; }
)css";

}  // namespace

SelectionActionButton::SelectionActionButton(const std::string& title, const std::string& iconName,
                                             const std::string& tint) {
    addStyleSheet(css);
    add_css_class("selection-action");
    add_css_class("tint-" + tint);
    set_hexpand(true);
    icon_.set_from_icon_name(iconName);
    icon_.set_pixel_size(20);
    caption_.set_text(title);
    caption_.add_css_class("selection-action-caption");
    content_.append(icon_);
    content_.append(caption_);
    set_child(content_);
    // The child is a box rather than a plain button label, so the accessible name is set
    // explicitly; -1 ends the property list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, (title.c_str()), -1);
}

}  // namespace quill
