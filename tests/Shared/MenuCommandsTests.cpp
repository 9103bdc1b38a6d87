/*
 * Checks that the message menu, its shortcuts and the bare Delete key follow what a window
 * publishes in a FocusedValues. Tests fill in the optional actions, hand the struct to
 * MenuCommands by pointer, and compare either a text form of the entries or the list of closures
 * that ran. That list belongs to the test and the recording closures append to it by reference, so
 * it has to outlive them. A null pointer is also passed, standing for a window with no values.
 */
#include <gtest/gtest.h>

#include <map>

#include "Shared/MenuCommands.hpp"

using namespace quill;

namespace {

// Thread actions that record which closure ran.
ThreadDetailCommandActions recordingActions(std::vector<std::string>& calls, bool canReply, bool isRead, bool isStarred) {
    // Two layers: record("archive") returns a closure that appends "archive" when run. The inner
    // closure keeps only the pointer to the name, which is enough because the names passed in are
    // string literals.
    auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
    ThreadDetailCommandActions a;
    a.archive = record("archive");
    a.reportSpam = record("reportSpam");
    a.trash = record("trash");
    a.toggleStar = record("toggleStar");
    a.reply = record("reply");
    a.replyAll = record("replyAll");
    a.forward = record("forward");
    a.markRead = record("markRead");
    a.markUnread = record("markUnread");
    a.showLabels = record("showLabels");
    a.canReply = canReply;
    a.isRead = isRead;
    a.isStarred = isStarred;
    return a;
}

// Flattens the entries to one string so that order, titles, states and separators are compared at
// once. An entry with an empty action counts as a separator and becomes "|"; others become the
// title, "+" or "-" for enabled or disabled, then ";". A disabled Star, a separator and an enabled
// Reply give "Star-;|Reply+;".
std::string summary(const std::vector<MenuCommands::Entry>& entries) {
    std::string text;
    for (const auto& e : entries) {
        if (e.action.empty()) {
            text += "|";
            continue;
        }
        text += e.title + (e.enabled ? "+" : "-") + ";";
    }
    return text;
}

}  // namespace

// Each row gives the published values and the expected menu text. Star and Mark Read change their
// titles with the thread's state, while canReply governs Reply, Reply All and Forward together.
TEST(MenuCommands, TitlesAndEnabledStatesFollowThePublishedValues) {
    std::vector<std::string> calls;
    struct Case {
        const char* name;
        std::optional<ThreadDetailCommandActions> actions;
        bool deletePublished;
        std::string message;
        bool deleteEnabled;
    } cases[] = {
        {"nothing published", std::nullopt, false,
         "Archive-;Report Spam-;Move to Trash-;Star-;|Reply-;Reply All-;Forward-;|Mark Read-;Labels-;", false},
        {"a starred, read thread", recordingActions(calls, true, true, true), false,
         "Archive+;Report Spam+;Move to Trash+;Unstar+;|Reply+;Reply All+;Forward+;|Mark Unread+;Labels+;", false},
        {"a thread nobody can reply to", recordingActions(calls, false, false, false), false,
         "Archive+;Report Spam+;Move to Trash+;Star+;|Reply-;Reply All-;Forward-;|Mark Read+;Labels+;", false},
        {"a selection in the list only", std::nullopt, true,
         "Archive-;Report Spam-;Move to Trash-;Star-;|Reply-;Reply All-;Forward-;|Mark Read-;Labels-;", true},
    };
    for (const auto& c : cases) {
        FocusedValues values;
        values.threadDetailCommandActions = c.actions;
        // The list's delete action is published apart from the thread's actions, so it must enable
        // the Delete entry and leave the message menu disabled. The closure is empty because only
        // its presence counts here.
        if (c.deletePublished) values.deleteThreadAction = DeleteThreadAction{[] {}};
        EXPECT_EQ(summary(MenuCommands::messageMenu(&values)), c.message) << c.name;
        EXPECT_EQ(MenuCommands::deleteEntry(&values).enabled, c.deleteEnabled) << c.name;
        // No row publishes a find action, so the entry stays disabled even when a thread is shown.
        EXPECT_FALSE(MenuCommands::findEntry(&values).enabled) << c.name;
    }
    // A window that publishes nothing reads as one with nothing published.
    FocusedValues empty;
    EXPECT_EQ(summary(MenuCommands::messageMenu(nullptr)), summary(MenuCommands::messageMenu(&empty)));
}

// The same FocusedValues is changed between calls, which shows that perform looks at the current
// values rather than at those in place when a menu was built.
TEST(MenuCommands, EachEntryCallsItsOwnClosureReadAtThatMoment) {
    std::vector<std::string> calls;
    FocusedValues values;
    values.threadDetailCommandActions = recordingActions(calls, true, true, true);
    // Covers the nine thread actions in the order of the expected list below. The thread is read,
    // so "toggle-read" has to run markUnread.
    for (const char* action : {"archive", "report-spam", "move-to-trash", "toggle-star", "reply", "reply-all", "forward",
                               "toggle-read", "labels"})
        MenuCommands::perform(action, &values);
    EXPECT_EQ(calls, (std::vector<std::string>{"archive", "reportSpam", "trash", "toggleStar", "reply", "replyAll",
                                               "forward", "markUnread", "showLabels"}));

    // Mark Read or Unread is decided by the thread's state when chosen.
    calls.clear();
    // The reply closure is still set here; canReply being false is what must stop it.
    values.threadDetailCommandActions = recordingActions(calls, false, false, false);
    MenuCommands::perform("toggle-read", &values);
    MenuCommands::perform("reply", &values);  // nobody can reply: nothing
    EXPECT_EQ(calls, std::vector<std::string>{"markRead"});

    // Gone by the time it is chosen: nothing runs.
    calls.clear();
    // Three ways for an action to be missing: withdrawn after being published, never published,
    // and no values at all. Each must return quietly.
    values.threadDetailCommandActions = std::nullopt;
    MenuCommands::perform("archive", &values);
    MenuCommands::perform("delete", &values);
    MenuCommands::perform("find-in-message", nullptr);
    EXPECT_TRUE(calls.empty());

    // Separate counters show that each of these two actions runs its own closure exactly once.
    int deletes = 0, finds = 0;
    values.deleteThreadAction = DeleteThreadAction{[&] { ++deletes; }};
    values.findInMessageAction = FindInMessageAction{[&] { ++finds; }};
    MenuCommands::perform("delete", &values);
    MenuCommands::perform("find-in-message", &values);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(finds, 1);
}

// Shortcuts: Command → Ctrl, Control+Command → Ctrl+Alt; the bare Delete key is shown but
// is no application shortcut, so it never fires in a text field.
TEST(MenuCommands, Shortcuts) {
    std::map<std::string, std::pair<std::string, bool>> shortcuts;
    // Accelerators are read with no values, so they must not depend on what is published. The map
    // is keyed by action, and a separator would appear under the empty key, which the expected map
    // does not have; allEntries must therefore return real entries only.
    for (const auto& e : MenuCommands::allEntries(nullptr)) shortcuts[e.action] = {e.shownAccelerator, e.isShortcut};
    std::map<std::string, std::pair<std::string, bool>> expected = {
        {"archive", {"<Control><Alt>a", true}},        {"report-spam", {"<Shift><Control>j", true}},
        {"move-to-trash", {"Delete", false}},          {"toggle-star", {"<Shift><Control>s", true}},
        {"reply", {"<Control>r", true}},               {"reply-all", {"<Shift><Control>r", true}},
        {"forward", {"<Shift><Control>f", true}},      {"toggle-read", {"<Shift><Control>u", true}},
        {"labels", {"<Shift><Control>l", true}},       {"delete", {"Delete", false}},
        {"find-in-message", {"<Control>f", true}},
    };
    EXPECT_EQ(shortcuts, expected);
}

// The bare Delete or BackSpace key: the list's "Delete" first, else the shown thread's
// "Move to Trash", else nothing.
TEST(MenuCommands, BareDeletePrefersTheListsDeleteOverTheReadersTrash) {
    std::vector<std::string> calls;
    struct Case {
        const char* name;
        bool threadShown, selection;
        bool handled;
        std::vector<std::string> calls;
    } cases[] = {
        {"nothing published", false, false, false, {}},
        {"a thread shown", true, false, true, {"trash"}},
        {"a selection in the list", false, true, true, {"delete"}},
        {"both", true, true, true, {"delete"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        FocusedValues values;
        if (c.threadShown) values.threadDetailCommandActions = recordingActions(calls, true, true, false);
        if (c.selection) values.deleteThreadAction = DeleteThreadAction{[&] { calls.push_back("delete"); }};
        // The result tells the caller whether the key was used, so it must be false when neither
        // action is published.
        EXPECT_EQ(MenuCommands::performBareDelete(&values), c.handled) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    EXPECT_FALSE(MenuCommands::performBareDelete(nullptr));
}

// A closure that publishes new values while it runs (the reader's archive moving on to the
// next thread) still runs to its end.
TEST(MenuCommands, AClosureMayReplaceThePublishedValuesWhileItRuns) {
    FocusedValues values;
    int finished = 0;
    ThreadDetailCommandActions actions;
    // Assigning nullopt destroys the closure stored in values while it is running, so perform has
    // to run a copy of its own. The 64-character capture is too long for the usual in-place string
    // storage and lives on the heap, so reading it after the assignments touches memory that would
    // be gone without that copy.
    actions.archive = [&, padding = std::string(64, 'x')] {
        values.threadDetailCommandActions = std::nullopt;
        values.deleteThreadAction = std::nullopt;
        // Adds 1 only if the captured string is still whole, so the final count of 2 needs both
        // closures to reach their last line intact.
        finished += padding.size() == 64;
    };
    values.threadDetailCommandActions = actions;
    MenuCommands::perform("archive", &values);
    values.deleteThreadAction = DeleteThreadAction{[&, padding = std::string(64, 'y')] {
        values.deleteThreadAction = std::nullopt;
        finished += padding.size() == 64;
    }};
    MenuCommands::perform("delete", &values);
    EXPECT_EQ(finished, 2);
}
