#pragma once

// The fixed mailboxes of the sidebar and of the icon-only strip, in their order.

#include <string>
#include <vector>

#include "Inbox/SidebarDestination.hpp"

namespace quill {

struct SidebarMailboxRow {
    std::string symbol;  // drawn through symbolIconName()
    std::string title;
    SidebarDestination destination;
    // Spam and Trash stand apart from the rows above them.
    bool separateSection = false;

    // Inbox, Starred (when shown), Important (when shown), Drafts, Sent, Unread, All Mail,
    // then Spam and Trash.
    static std::vector<SidebarMailboxRow> fixedRows(bool showStarred, bool showImportant) {
        std::vector<SidebarMailboxRow> rows;
        rows.push_back({"tray", "Inbox", SidebarDestination::inbox()});
        if (showStarred) rows.push_back({"star", "Starred", SidebarDestination::label("STARRED", "Starred")});
        if (showImportant)
            rows.push_back({"chevron.right.2", "Important", SidebarDestination::label("IMPORTANT", "Important")});
        rows.push_back({"doc", "Drafts", SidebarDestination::label("DRAFT", "Drafts")});
        rows.push_back({"paperplane", "Sent", SidebarDestination::label("SENT", "Sent")});
        rows.push_back({"envelope.badge", "Unread", SidebarDestination::label("UNREAD", "Unread")});
        rows.push_back({"envelope.stack", "All Mail", SidebarDestination::archive()});
        rows.push_back({"exclamationmark.octagon", "Spam", SidebarDestination::label("SPAM", "Spam"), true});
        rows.push_back({"trash", "Trash", SidebarDestination::label("TRASH", "Trash"), true});
        return rows;
    }
};

}  // namespace quill
