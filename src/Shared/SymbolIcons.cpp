#include "Shared/SymbolIcons.hpp"

#include <array>
#include <utility>

namespace quill {

std::string_view symbolIconName(std::string_view symbolName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> table{{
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
    }};
    for (const auto& [symbol, icon] : table)
        if (symbol == symbolName) return icon;
    return "image-missing-symbolic";
}

}  // namespace quill
