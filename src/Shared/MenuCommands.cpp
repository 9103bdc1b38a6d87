/*
 * Builds the thread menu entries from the focused window's published values and runs the entry
 * that is chosen. Titles, enabled states and the closures to run are read from the values passed
 * to each call, so nothing is kept between showing a menu and acting on it. Thread entries go
 * through threadActions on both sides. The action names tie the two halves together: a name
 * changed in messageMenu has to change in perform as well.
 */
#include "Shared/MenuCommands.hpp"

namespace quill {

namespace {

// The pointer leads into the optional held by the values, so it is good only until another value
// is published there.
const ThreadDetailCommandActions* threadActions(const FocusedValues* values) {
    if (!values || !values->threadDetailCommandActions.get()) return nullptr;
    return &*values->threadDetailCommandActions.get();
}

void call(const std::function<void()>& fn) {
    if (fn) fn();
}

}  // namespace

std::vector<MenuCommands::Entry> MenuCommands::messageMenu(const FocusedValues* values) {
    const ThreadDetailCommandActions* actions = threadActions(values);
    bool present = actions != nullptr;
    // The reply and forward rows need canReply as well as a thread; perform tests it again, since
    // the state may have changed after the menu was built.
    bool canReply = present && actions->canReply;
    return {
        {"archive", "Archive", present, "<Control><Alt>a", true},
        {"report-spam", "Report Spam", present, "<Shift><Control>j", true},
        {"move-to-trash", "Move to Trash", present, "Delete", false},
        {"toggle-star", present && actions->isStarred ? "Unstar" : "Star", present, "<Shift><Control>s", true},
        {"", "", false, "", false},
        {"reply", "Reply", canReply, "<Control>r", true},
        {"reply-all", "Reply All", canReply, "<Shift><Control>r", true},
        {"forward", "Forward", canReply, "<Shift><Control>f", true},
        {"", "", false, "", false},
        {"toggle-read", present && actions->isRead ? "Mark Unread" : "Mark Read", present, "<Shift><Control>u", true},
        {"labels", "Labels", present, "<Shift><Control>l", true},
    };
}

MenuCommands::Entry MenuCommands::deleteEntry(const FocusedValues* values) {
    return {"delete", "Delete", values && values->deleteThreadAction.get().has_value(), "Delete", false};
}

MenuCommands::Entry MenuCommands::findEntry(const FocusedValues* values) {
    return {"find-in-message", "Find in Message", values && values->findInMessageAction.get().has_value(),
            "<Control>f", true};
}

// messageMenu gives eleven rows, two of them separators; dropping those leaves nine, and the two
// standalone entries bring the list back to eleven.
std::vector<MenuCommands::Entry> MenuCommands::allEntries(const FocusedValues* values) {
    std::vector<Entry> entries;
    for (Entry& e : messageMenu(values))
        if (!e.action.empty()) entries.push_back(std::move(e));
    entries.push_back(deleteEntry(values));
    entries.push_back(findEntry(values));
    return entries;
}

void MenuCommands::perform(const std::string& action, const FocusedValues* values) {
    // Each closure is copied before it runs: it may publish new values, replacing the held ones.
    if (action == "delete") {
        if (values && values->deleteThreadAction.get()) call(std::function(values->deleteThreadAction.get()->action));
        return;
    }
    if (action == "find-in-message") {
        if (values && values->findInMessageAction.get()) call(std::function(values->findInMessageAction.get()->action));
        return;
    }
    const ThreadDetailCommandActions* a = threadActions(values);
    if (!a) return;
    ThreadDetailCommandActions actions = *a;
    // An unknown name, or a reply action while canReply is false, falls through the chain and runs
    // nothing.
    if (action == "archive") call(actions.archive);
    else if (action == "report-spam") call(actions.reportSpam);
    else if (action == "move-to-trash") call(actions.trash);
    else if (action == "toggle-star") call(actions.toggleStar);
    else if (action == "reply" && actions.canReply) call(actions.reply);
    else if (action == "reply-all" && actions.canReply) call(actions.replyAll);
    else if (action == "forward" && actions.canReply) call(actions.forward);
    // Decided by the thread's state now, not by the title shown.
    else if (action == "toggle-read") call(actions.isRead ? actions.markUnread : actions.markRead);
    else if (action == "labels") call(actions.showLabels);
}

// Delete wins when both values are published. True means that a value was present and the key is
// used up, even if its closure was empty and nothing ran.
bool MenuCommands::performBareDelete(const FocusedValues* values) {
    if (!values) return false;
    if (values->deleteThreadAction.get()) {
        perform("delete", values);
        return true;
    }
    if (values->threadDetailCommandActions.get()) {
        perform("move-to-trash", values);
        return true;
    }
    return false;
}

}  // namespace quill
