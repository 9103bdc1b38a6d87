/*
 * Translates symbol names into icon names by scanning a fixed table from top to bottom. The match
 * is exact and case-sensitive, and a name without a row gets a fallback icon instead of an empty
 * result.
 */
#include "Shared/SymbolIcons.hpp"

#include <array>
#include <utility>

namespace quill {

// The returned view points at a string literal, so it stays valid for the whole run and callers
// may keep it without copying. It does not depend on the lifetime of symbolName.
std::string_view symbolIconName(std::string_view symbolName) {
    // The size is written out and has to follow the rows. One row too many does not compile, but
    // one too few leaves an empty pair at the end, which an empty symbolName would match, giving
    // an empty icon name instead of the fallback. Several symbols may share an icon, as "tag" and
    // "button.horizontal" do, so the mapping cannot be reversed.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 49> table{{
        {"tray", "mail-read-symbolic"},
        {"paperplane", "mail-send-symbolic"},
        {"doc.text", "document-edit-symbolic"},
        {"xmark.bin", "mail-mark-junk-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"star", "starred-symbolic"},
        {"chevron.right.2", "mail-mark-important-symbolic"},
        {"envelope.badge", "mail-unread-symbolic"},
        {"envelope.fill", "mail-unread-symbolic"},
        {"button.horizontal", "folder-symbolic"},
        {"key", "dialog-password-symbolic"},
        {"wifi.slash", "network-wireless-offline-symbolic"},
        {"plus", "list-add-symbolic"},
        {"checkmark.circle.fill", "object-select-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"ellipsis", "view-more-symbolic"},
        {"paperclip", "mail-attachment-symbolic"},
        {"arrow.up", "go-up-symbolic"},
        {"xmark.circle.fill", "window-close-symbolic"},
        {"person.crop.circle.badge.exclamationmark", "avatar-default-symbolic"},
        {"doc", "x-office-document-symbolic"},
        {"envelope.stack", "mail-send-receive-symbolic"},
        {"exclamationmark.octagon", "mail-mark-junk-symbolic"},
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"chevron.right", "pan-end-symbolic"},
        {"chevron.left", "go-previous-symbolic"},
        {"sidebar.left", "sidebar-show-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"tag", "folder-symbolic"},
        {"circle", "radio-symbolic"},
        {"minus.circle.fill", "radio-mixed-symbolic"},
        {"line.3.horizontal.decrease.circle", "view-more-symbolic"},
        {"line.3.horizontal.decrease.circle.fill", "view-more-horizontal-symbolic"},
        {"archivebox", "package-x-generic-symbolic"},
        {"star.fill", "starred-symbolic"},
        {"arrowshape.turn.up.left", "mail-reply-sender-symbolic"},
        {"arrowshape.turn.up.left.2", "mail-reply-all-symbolic"},
        {"arrowshape.turn.up.right", "mail-forward-symbolic"},
        {"envelope.open", "mail-read-symbolic"},
        {"envelope", "mail-unread-symbolic"},
        {"info.circle", "help-about-symbolic"},  // the theme draws its information icon as a bulb
        {"chevron.up", "pan-up-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"doc.richtext", "x-office-document-symbolic"},
        {"square.and.arrow.down", "document-save-symbolic"},
        {"arrow.down.circle", "folder-download-symbolic"},
    }};
    // The first equal row wins, so a second row for the same symbol would never be reached. Whole
    // names are compared: "star.fill" does not stop at "star".
    for (const auto& [symbol, icon] : table)
        if (symbol == symbolName) return icon;
    return "image-missing-symbolic";
}

}  // namespace quill
