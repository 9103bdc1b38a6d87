#pragma once

// The "Labels" item of the selection bar without any toolkit: the account's selectable
// labels (Inbox first, then the user labels the list shows), each on every selected thread
// (selected), on some (mixed) or on none when the picker opened; clicks move a label to
// selected or none; "Done" adds and removes, in one bulk change on the selected threads the
// undo can put back (the account's stored ones), only the labels the user clicked, so a
// label that a sync put on a thread meanwhile is left alone. A change in which every thread succeeded is offered for undo; a partial
// failure becomes the application's alert. Main actor only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailThread.hpp"
#include "Inbox/MailboxLabelReader.hpp"
#include "Inbox/MailboxServices.hpp"
#include "Inbox/ThreadPageReader.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class BulkLabelPickerModel {
public:
    enum class State { selected, mixed, none };
    struct Row {
        std::string labelId;
        std::string title;
        State state = State::none;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Changes {
        std::vector<std::string> add;
        std::vector<std::string> remove;
        bool empty() const { return add.empty() && remove.empty(); }
        friend bool operator==(const Changes&, const Changes&) = default;
    };

    static constexpr const char* kUndoFailureMessage = "Could not undo the label changes on these threads.";

    explicit BulkLabelPickerModel(MailboxServices services);
    ~BulkLabelPickerModel();
    BulkLabelPickerModel(const BulkLabelPickerModel&) = delete;
    BulkLabelPickerModel& operator=(const BulkLabelPickerModel&) = delete;

    // Opening the picker for the selected ids: reads the labels and threads, then the states.
    Task<void> open(std::set<std::string> threadIds);
    bool isOpen() const { return open_; }
    const std::vector<Row>& rows() const { return rows_; }
    void toggle(const std::string& labelId);
    State state(const std::string& labelId) const;
    // "Done": closes, then changes what the user clicked. `onApplied` runs after a change
    // in which every thread succeeded. Runs in a task of the model's.
    void done(std::function<void()> onApplied);
    // Closed another way: nothing is applied.
    void dismiss();

    // MARK: the rules, for any set of labels and threads
    // Inbox first, then the account's user labels that the list shows in their sort order.
    static std::vector<GmailLabel> selectableLabels(const std::vector<SidebarLabelTree::Entry>& labels,
                                                    const std::optional<std::string>& accountEmail);
    void computeInitialState(const std::vector<GmailThread>& activeThreads);
    Changes changes(const std::vector<GmailThread>& activeThreads, const std::vector<GmailLabel>& selectable) const;
    static std::string undoTitle(std::size_t threadCount);
    const std::set<std::string>& selectedLabelIds() const { return selected_; }
    const std::set<std::string>& mixedLabelIds() const { return mixed_; }

    // Completed applies (tests wait on these).
    std::uint64_t appliedCount() const { return appliedCount_; }

    [[nodiscard]] Subscription observeChanged(std::function<void()> fn) { return changed_.connect(std::move(fn)); }

private:
    Task<std::vector<GmailThread>> activeThreads(const std::set<std::string>& threadIds);
    Task<void> apply(std::set<std::string> threadIds, std::function<void()> onApplied);
    void rebuildRows();

    MailboxServices services_;
    MailboxLabelReader labelReader_;
    ThreadPageReader threadReader_;

    bool open_ = false;
    std::set<std::string> threadIds_;
    std::vector<GmailLabel> selectable_;
    std::set<std::string> common_;
    std::set<std::string> mixed_;
    std::set<std::string> selected_;
    std::set<std::string> toggled_;
    std::vector<Row> rows_;
    std::uint64_t appliedCount_ = 0;

    Signal<> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope scope_;
};

}  // namespace quill
