/*
 * Checks which labels the picker lists and how ticks become labels to add and to remove. Opening a
 * picker copies the thread's labels into its selection, toggling flips one id there, and the
 * change is the difference between that selection and the thread handed in at the end, limited to
 * the listed labels. Most tests work on labels built in memory; the last one reads them from a
 * store holding two accounts.
 */
#include <gtest/gtest.h>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/Conversation/LabelPickerModel.hpp"

namespace quill {
namespace {

// The defaults make a user label that is shown. An account is set because a label without one is
// not listed.
GmailLabel label(std::string id, std::string name, std::string type = "user", std::string visibility = "labelShow",
                 std::int64_t unread = 0) {
    GmailLabel l(std::move(id), std::move(name), std::move(type), unread, 0, std::move(visibility));
    l.account = PersistentID<Account>{1};
    return l;
}

std::vector<std::string> ids(const std::vector<GmailLabel>& labels) {
    std::vector<std::string> result;
    for (const auto& l : labels) result.push_back(l.labelId);
    return result;
}

TEST(LabelPicker, ListsInboxFirstThenShownUserLabelsBySortKey) {
    auto accountless = label("Label_X", "Orphan");
    accountless.account.reset();
    // Each entry left out fails for its own reason: STARRED is a system label, CATEGORY_SOCIAL
    // goes by its id although its type here is user, and Quiet has no unread mail. INBOX is listed
    // even though it is marked hidden.
    std::vector<GmailLabel> stored = {
        label("Label_b", "beta"),        label("Label_B", "Alpha/Child"),
        label("INBOX", "INBOX", "system", "labelHide"),
        label("STARRED", "STARRED", "system"),
        label("CATEGORY_SOCIAL", "Social"),
        label("Label_hidden", "Hidden", "user", "labelHide"),
        label("Label_unread0", "Quiet", "user", "labelShowIfUnread", 0),
        label("Label_unread1", "Busy", "user", "labelShowIfUnread", 2),
        label("Label_1", "1 Numbers"),   label("Label_a", "Alpha"),
        accountless,
    };
    auto listed = LabelPickerModel::selectableLabels(stored);
    // The order follows the names without regard to case, not the ids: beta comes before Busy,
    // which a comparison of bytes would put first.
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"INBOX", "Label_1", "Label_a", "Label_B", "Label_b",
                                                     "Label_unread1"}));
    EXPECT_EQ(LabelPickerModel::rowTitle(listed[0]), "Inbox");
    EXPECT_EQ(LabelPickerModel::rowTitle(listed[3]), "Alpha/Child");
}

TEST(LabelPicker, ChangesTouchOnlyListedLabelsAndNothingUnchangedIsSent) {
    const std::vector<GmailLabel> listed = {label("INBOX", "INBOX", "system"), label("Label_a", "A"), label("Label_b", "B")};
    GmailThread thread("t1", "", Date{}, false, false, "[]");
    // Three of these labels are not in the listed ones. They must survive in the selection and in
    // the snapshot, but never appear in a change.
    thread.setLabelIds({"INBOX", "UNREAD", "CATEGORY_UPDATES", "Label_a", "Label_hidden"});

    struct Case {
        const char* name;
        std::vector<std::string> toggles;
        std::vector<std::string> add, remove;
    };
    const std::vector<Case> cases = {
        {"Done untouched", {}, {}, {}},
        {"ticked and unticked again", {"Label_b", "Label_b"}, {}, {}},
        {"untick Inbox", {"INBOX"}, {}, {"INBOX"}},
        {"tick and untick", {"Label_b", "Label_a"}, {"Label_b"}, {"Label_a"}},
        {"toggling an unlisted carried label sends nothing", {"UNREAD", "Label_hidden"}, {}, {}},
    };
    for (const auto& c : cases) {
        LabelPickerModel picker;
        picker.open(thread);
        EXPECT_TRUE(picker.isSelected("UNREAD")) << "unlisted labels stay in the selection";
        for (const auto& id : c.toggles) picker.toggle(id);
        auto change = picker.changes(thread, listed);
        EXPECT_EQ(change.addLabelIds, c.add) << c.name;
        EXPECT_EQ(change.removeLabelIds, c.remove) << c.name;
        EXPECT_EQ(change.empty(), c.add.empty() && c.remove.empty()) << c.name;
        // A snapshot comes even with an empty change. It holds all the thread's labels in sorted
        // order, not in the order they were set.
        ASSERT_TRUE(change.snapshot) << c.name;
        EXPECT_EQ(change.snapshot->labelIds, (std::vector<std::string>{"CATEGORY_UPDATES", "INBOX", "Label_a",
                                                                      "Label_hidden", "UNREAD"}));
    }

    // The difference is taken against the thread as it is at "Done".
    LabelPickerModel picker;
    picker.open(thread);
    thread.setLabelIds({"UNREAD"});
    auto change = picker.changes(thread, listed);
    // The selection still has the five labels from opening. INBOX and Label_a are now missing from
    // the thread and are added back; CATEGORY_UPDATES and Label_hidden are missing too, but are
    // not listed.
    EXPECT_EQ(change.addLabelIds, (std::vector<std::string>{"INBOX", "Label_a"}));

    // Without a thread row nothing is ticked, additions only, and no snapshot.
    LabelPickerModel rowless;
    rowless.open(std::nullopt);
    rowless.toggle("Label_b");
    auto additions = rowless.changes(std::nullopt, listed);
    EXPECT_EQ(additions.addLabelIds, (std::vector<std::string>{"Label_b"}));
    EXPECT_FALSE(additions.snapshot);
}

TEST(LabelPicker, StoreLabelsOfOtherAccountsAreNeverListed) {
    test::MailStoreFixture store;
    ModelContext context(*store.container);
    auto me = store.addAccount(context, "me@example.test");
    auto other = store.addAccount(context, "other@example.test");
    store.addLabel(context, me, "Label_mine");
    store.addLabel(context, other, "Label_theirs");
    context.save();
    EXPECT_EQ(ids(LabelPickerModel::loadSelectableLabels(context, "me@example.test")),
              (std::vector<std::string>{"Label_mine"}));
}

}  // namespace
}  // namespace quill
