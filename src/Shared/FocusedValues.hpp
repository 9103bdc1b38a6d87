#pragma once

// What the views of one window publish for the menu bar: the thread reader's actions for the
// thread it shows, the thread list's "Delete" while threads are selected, and the reader's
// "Find in Message". Each is absent while nobody publishes it; a menu entry is disabled while
// its value is absent. The menu reads the values of the focused window each time they change,
// and an entry reads them again when it runs. Main actor only.
//
// Views publish through FocusedCommandPublisher (Shared/FocusedCommandPublisher.hpp), which
// finds its window's values and clears what it published when the view goes.

#include <functional>
#include <optional>

#include "Platform/Observation/Observable.hpp"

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
    bool canReply = false;
    bool isRead = true;
    bool isStarred = false;
};

struct DeleteThreadAction {
    std::function<void()> action;
};

struct FindInMessageAction {
    std::function<void()> action;
};

struct FocusedValues {
    AlwaysObservable<std::optional<ThreadDetailCommandActions>> threadDetailCommandActions;
    AlwaysObservable<std::optional<DeleteThreadAction>> deleteThreadAction;
    AlwaysObservable<std::optional<FindInMessageAction>> findInMessageAction;

    // Who set each value last, so that a view that goes clears only what is still its own.
    const void* threadDetailPublisher = nullptr;
    const void* deletePublisher = nullptr;
    const void* findPublisher = nullptr;
};

}  // namespace quill
