/*
 * Drives the label picker for several threads at once and checks its rows, what clicks do to them
 * and what pressing "Done" sends. Opening reads the account's labels and threads from the store,
 * toggles change only the picker's own state, and "Done" turns the clicked differences into one
 * engine call with an undo. The scripted engine and recording mailbox keep what reached them, and
 * the tests read it back from there. The work is asynchronous, so the tests run the main loop
 * until it ends.
 */
#include <gtest/gtest.h>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/BulkLabelPickerModel.hpp"
#include "RecordingMailbox.hpp"
#include "ScriptedThreadListEngine.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {

namespace {

using Ids = std::vector<std::string>;
using S = BulkLabelPickerModel::State;

}  // namespace

// The picker over a real store file: the account's labels and threads, a scripted engine.
class BulkLabelPickerModelTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    // The threads are chosen to give every state: INBOX and Label_w are on both "a" and "b"
    // (selected), Label_r only on "b" and UNREAD only on "a" (mixed), Label_n on neither (none).
    void SetUp() override {
        ModelContext context(*container);
        account = addAccount(context, "me@x.test");
        Account other = addAccount(context, "other@x.test");
        auto add = [&](const Account& owner, std::string id, std::string name, std::string type = "user",
                       std::string visibility = "labelShow") {
            GmailLabel l(std::move(id), std::move(name), std::move(type), 0, 0, std::move(visibility));
            // The constructor takes no account, so the owner is set before the insert; this is
            // what separates Label_o from the picker's own labels.
            l.account = owner.id;
            context.insert(l);
        };
        add(account, "Label_w", "Work");
        add(account, "Label_r", "Receipts");
        add(account, "Label_n", "Work/Notes");
        // This label and the next two must not become rows: one is hidden, one has a category id
        // although its type is "user", and one is a system label. INBOX is a system label too, but
        // does get a row.
        add(account, "Label_h", "Hidden", "user", "labelHide");
        add(account, "CATEGORY_SOCIAL", "Social", "user");
        add(account, "UNREAD", "UNREAD", "system");
        add(account, "INBOX", "INBOX", "system");
        add(other, "Label_o", "Other");
        addThread(context, account, "a", {"INBOX", "Label_w", "UNREAD"});
        addThread(context, account, "b", {"INBOX", "Label_w", "Label_r"});
        addThread(context, other, "c", {"INBOX"});
        context.save();
    }

    // The model gets a plain pointer to the fixture's engine, so it must not outlive the fixture.
    // The tests hold their models in locals, which go first.
    std::unique_ptr<BulkLabelPickerModel> makeModel() {
        MailboxServices services = mailbox.services();
        services.container = container;
        services.engine = &engine;
        return std::make_unique<BulkLabelPickerModel>(std::move(services));
    }

    // Writes through a context of its own and saves, as a change from outside the picker would.
    // ASSERT_EQ needs a void function and leaves only this helper when it fails.
    void setLabels(const std::string& id, std::vector<std::string> labels) {
        ModelContext context(*container);
        auto found = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = ?", id)});
        ASSERT_EQ(found.size(), 1u);
        found[0].setLabelIds(labels);
        context.update(found[0]);
        context.save();
    }

    // Opens for the ids, clicks the rows, presses "Done" and waits for the apply.
    void applyAfter(BulkLabelPickerModel& model, std::set<std::string> ids, const Ids& clicks,
                    const std::function<void()>& whileOpen = {}) {
        test::runTask(model.open(std::move(ids)));
        for (const auto& id : clicks) model.toggle(id);
        // Runs after the clicks and before "Done", so a store change made here falls between what
        // the picker read on opening and what it applies.
        if (whileOpen) whileOpen();
        // Read before done() so that an apply finishing at once is not missed. The count also
        // rises when nothing is sent or a thread fails, so the wait ends in those cases too.
        auto before = model.appliedCount();
        model.done([this] { ++appliedCalls; });
        test::runMainLoopUntil([&] { return model.appliedCount() > before; });
    }

    Account account;
    test::ScriptedThreadListEngine engine;
    test::RecordingMailbox mailbox;
    // Counts runs of the callback given to done(). Unlike the model's appliedCount, it stays at 0
    // when nothing is sent or a thread fails.
    int appliedCalls = 0;
};

TEST_F(BulkLabelPickerModelTest, RowsAndInitialStates) {
    auto model = makeModel();
    // Thread "c" belongs to the other account and must not count: it lacks Label_w, so counting it
    // would turn that row from selected to mixed.
    test::runTask(model->open({"a", "b", "c", "missing"}));
    // Inbox first, then the user labels the list shows, in sort order; nothing of other accounts.
    std::vector<BulkLabelPickerModel::Row> expected{
        {"INBOX", "Inbox", S::selected},
        {"Label_r", "Receipts", S::mixed},
        {"Label_w", "Work", S::selected},
        {"Label_n", "Work/Notes", S::none},
    };
    EXPECT_EQ(model->rows(), expected);
    // Labels that are no rows still carry their state.
    EXPECT_EQ(model->state("UNREAD"), S::mixed);

    // Clicking: selected → none → selected; mixed → selected; none → selected.
    model->toggle("Label_w");
    EXPECT_EQ(model->state("Label_w"), S::none);
    model->toggle("Label_w");
    EXPECT_EQ(model->state("Label_w"), S::selected);
    model->toggle("Label_r");
    EXPECT_EQ(model->state("Label_r"), S::selected);
    // Mixed is only a starting state: once clicked, the row moves between selected and none and
    // does not return to it.
    model->toggle("Label_r");
    EXPECT_EQ(model->state("Label_r"), S::none);

    EXPECT_EQ(BulkLabelPickerModel::undoTitle(1), "Updated thread labels");
    EXPECT_EQ(BulkLabelPickerModel::undoTitle(5), "Updated labels on 5 threads");
}

TEST_F(BulkLabelPickerModelTest, DoneChangesWhatWasClicked) {
    struct Case {
        const char* name;
        Ids clicks;
        Ids add, remove;
    };
    const Case cases[] = {
        {"nothing clicked", {}, {}, {}},
        {"mixed clicked once: added to both", {"Label_r"}, {"Label_r"}, {}},
        {"mixed clicked twice: removed from the one", {"Label_r", "Label_r"}, {}, {"Label_r"}},
        {"common clicked once: removed", {"Label_w"}, {}, {"Label_w"}},
        {"common clicked twice: nothing", {"Label_w", "Label_w"}, {}, {}},
        {"none clicked: added", {"Label_n"}, {"Label_n"}, {}},
        {"inbox removed", {"INBOX"}, {}, {"INBOX"}},
        {"not a row: never sent", {"UNREAD", "Label_h"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine and mailbox are shared by all cases, so their records are cleared each time.
        // The stored labels stay as SetUp left them, so every case starts from the same states.
        engine.labelChanges.clear();
        mailbox.undos.clear();
        appliedCalls = 0;
        auto model = makeModel();
        // "c" is another account's thread, "missing" is not in the store.
        applyAfter(*model, {"a", "b", "c", "missing"}, c.clicks);
        EXPECT_FALSE(model->isOpen());
        // Covers no clicks, clicks that cancel out and clicks on labels that are not rows. The
        // apply still finishes, but without an engine call, an undo or the callback.
        if (c.add.empty() && c.remove.empty()) {
            EXPECT_TRUE(engine.labelChanges.empty());
            EXPECT_TRUE(mailbox.undos.empty());
            EXPECT_EQ(appliedCalls, 0);
            continue;
        }
        ASSERT_EQ(engine.labelChanges.size(), 1u);
        // Exactly the threads the undo can put back go to the engine.
        EXPECT_EQ(engine.labelChanges[0].threadIds, (Ids{"a", "b"}));
        EXPECT_EQ(engine.labelChanges[0].add, c.add);
        EXPECT_EQ(engine.labelChanges[0].remove, c.remove);
        ASSERT_EQ(mailbox.undos.size(), 1u);
        EXPECT_EQ(mailbox.undos[0].title, "Updated labels on 2 threads");
        EXPECT_EQ(mailbox.undos[0].failure, BulkLabelPickerModel::kUndoFailureMessage);
        ASSERT_EQ(mailbox.undos[0].snapshots.size(), 2u);
        EXPECT_EQ(mailbox.undos[0].snapshots[0].threadId, "a");
        EXPECT_EQ(appliedCalls, 1);
    }
}

TEST_F(BulkLabelPickerModelTest, ALabelASyncAddedWhileOpenIsLeftAlone) {
    auto model = makeModel();
    // A sync puts Notes on "a" while the picker is open; the user only adds Receipts.
    applyAfter(*model, {"a"}, {"Label_r"}, [&] { setLabels("a", {"INBOX", "Label_w", "Label_n"}); });
    ASSERT_EQ(engine.labelChanges.size(), 1u);
    EXPECT_EQ(engine.labelChanges[0].add, Ids{"Label_r"});
    // Label_n was on no chosen thread at opening and was not clicked. Comparing the picker's
    // states with the store at "Done" would wrongly list it for removal.
    EXPECT_TRUE(engine.labelChanges[0].remove.empty());
    ASSERT_EQ(mailbox.undos.size(), 1u);
    EXPECT_EQ(mailbox.undos[0].title, "Updated thread labels");
}

TEST_F(BulkLabelPickerModelTest, ASelectionWithNothingItCanUndoChangesNothing) {
    auto model = makeModel();
    // Neither id is a stored thread of this account, so no snapshot can be taken and the click on
    // Label_n leads to no engine call.
    applyAfter(*model, {"c", "missing"}, {"Label_n"});
    EXPECT_TRUE(engine.labelChanges.empty());
    EXPECT_TRUE(mailbox.undos.empty());
    EXPECT_EQ(appliedCalls, 0);
}

TEST_F(BulkLabelPickerModelTest, PartialFailureKeepsTheSelection) {
    // The engine will fail "b" while "a" goes through.
    engine.failing.insert("b");
    auto model = makeModel();
    applyAfter(*model, {"a", "b"}, {"Label_n"});
    // Even though "a" was changed, no undo is offered and the callback does not run; the user gets
    // the counts in an error message instead.
    EXPECT_TRUE(mailbox.undos.empty());
    EXPECT_EQ(appliedCalls, 0);
    EXPECT_EQ(mailbox.actionErrors, Ids{"Updated 1 of 2 threads. 1 failed."});
}

}  // namespace quill
