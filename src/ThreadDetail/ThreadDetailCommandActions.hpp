#pragma once

// What the open thread offers the application's "Message" menu, the Delete command and the
// Find in Message command: the actions and the three flags the menu's titles and enabled
// states follow. A fresh record is published whenever the thread changes.

#include <functional>

namespace quill {

struct ThreadDetailCommandActions {
    std::function<void()> archive;
    std::function<void()> reportSpam;
    std::function<void()> trash;
    std::function<void()> toggleStar;
    std::function<void()> reply;
    std::function<void()> replyAll;
    std::function<void()> forward;
    std::function<void()> markRead;
    std::function<void()> markUnread;
    std::function<void()> showLabels;
    std::function<void()> find;
    bool canReply = false;
    bool isRead = true;
    bool isStarred = false;
};

}  // namespace quill
