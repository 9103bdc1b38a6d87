/*
 * Works out which labels the selected threads share, tracks the user's clicks and turns them into
 * labels to add and remove. open reads labels and threads and sets the starting ticks; toggle
 * edits them; done starts a task that reads everything again and sends the difference to the
 * engine. The sets common_, mixed_, selected_ and toggled_ carry the state between these steps.
 * Coroutines hold a copy of alive_ and check it after waiting, since the model may be destroyed
 * meanwhile.
 */
#include "Inbox/BulkLabelPickerModel.hpp"

#include <algorithm>

#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

const Logger& log() {
    static const Logger logger("BulkLabelPicker");
    return logger;
}

// The set drops duplicate ids and sorts them, and the set algorithms below require sorted ranges.
std::set<std::string> labelSet(const GmailThread& thread) {
    auto ids = GmailThread::decodeLabelIds(thread.labelIds);
    return {ids.begin(), ids.end()};
}

}  // namespace

BulkLabelPickerModel::BulkLabelPickerModel(MailboxServices services)
    : services_(std::move(services)), labelReader_(services_.container), threadReader_(services_.container) {}

BulkLabelPickerModel::~BulkLabelPickerModel() {
    *alive_ = false;
    // The flag is cleared first, so a coroutine that still resumes sees it through its shared copy
    // and does not touch the members.
    scope_.cancelAll();
}

std::vector<GmailLabel> BulkLabelPickerModel::selectableLabels(const std::vector<SidebarLabelTree::Entry>& labels,
                                                               const std::optional<std::string>& accountEmail) {
    std::vector<GmailLabel> result;
    // INBOX is picked by hand and placed first; the user labels follow in the order userLabels
    // gives them.
    for (const auto& entry : labels)
        if (entry.accountEmail == accountEmail && entry.label.labelId == "INBOX") result.push_back(entry.label);
    auto user = SidebarLabelTree::userLabels(labels, accountEmail);
    result.insert(result.end(), user.begin(), user.end());
    return result;
}

void BulkLabelPickerModel::computeInitialState(const std::vector<GmailThread>& activeThreads) {
    if (activeThreads.empty()) return;
    std::set<std::string> common = labelSet(activeThreads.front());
    std::set<std::string> all;
    // Narrows `common` and widens `all` thread by thread. Threads with {A,B} and {B,C} end with
    // common {B} and all {A,B,C}, so mixed becomes {A,C}.
    for (const auto& thread : activeThreads) {
        auto labels = labelSet(thread);
        std::set<std::string> kept;
        std::set_intersection(common.begin(), common.end(), labels.begin(), labels.end(),
                              std::inserter(kept, kept.end()));
        common = std::move(kept);
        all.insert(labels.begin(), labels.end());
    }
    std::set<std::string> mixed;
    std::set_difference(all.begin(), all.end(), common.begin(), common.end(), std::inserter(mixed, mixed.end()));
    // common_ stays as the baseline that changes compares against, while selected_ starts equal to
    // it and follows the clicks.
    common_ = common;
    mixed_ = std::move(mixed);
    selected_ = std::move(common);
    toggled_.clear();
}

// Selected is tested first; a label in neither set is carried by none of the threads or was
// cleared by a click.
BulkLabelPickerModel::State BulkLabelPickerModel::state(const std::string& labelId) const {
    if (selected_.count(labelId)) return State::selected;
    if (mixed_.count(labelId)) return State::mixed;
    return State::none;
}

// A mixed label becomes selected on the first click and none on the second. Clicks never bring the
// mixed state back, because both branches erase it from mixed_.
void BulkLabelPickerModel::toggle(const std::string& labelId) {
    if (selected_.count(labelId)) {
        selected_.erase(labelId);
        mixed_.erase(labelId);
    } else {
        mixed_.erase(labelId);
        selected_.insert(labelId);
    }
    toggled_.insert(labelId);
    rebuildRows();
    changed_.emit();
}

// Compares the clicks with the state at opening and with the labels the threads carry now. With
// common {B} and mixed {A}, one click on A adds A and one on B removes B. Two clicks on A remove
// it from the threads that have it, while two clicks on B change nothing.
BulkLabelPickerModel::Changes BulkLabelPickerModel::changes(const std::vector<GmailThread>& activeThreads,
                                                            const std::vector<GmailLabel>& selectable) const {
    std::set<std::string> allowed;
    for (const auto& label : selectable) allowed.insert(label.labelId);
    std::set<std::string> carried;
    for (const auto& thread : activeThreads) {
        auto labels = labelSet(thread);
        carried.insert(labels.begin(), labels.end());
    }
    Changes changes;
    // Only labels the user clicked: the state of an untouched label says nothing the user chose.
    for (const auto& id : toggled_) {
        // A label that is no longer selectable when the change is applied is dropped.
        if (!allowed.count(id)) continue;
        if (selected_.count(id)) {
            if (!common_.count(id)) changes.add.push_back(id);
        } else if (!mixed_.count(id) && carried.count(id)) {
            changes.remove.push_back(id);
        }
    }
    return changes;
}

std::string BulkLabelPickerModel::undoTitle(std::size_t threadCount) {
    if (threadCount == 1) return "Updated thread labels";
    return "Updated labels on " + std::to_string(threadCount) + " threads";
}

// Gives no threads when nobody is signed in or nothing is selected. The account predicate drops
// ids belonging to another account, so the result can be shorter than the selection.
Task<std::vector<GmailThread>> BulkLabelPickerModel::activeThreads(const std::set<std::string>& threadIds) {
    auto email = services_.signedInEmail();
    if (!email || threadIds.empty()) co_return std::vector<GmailThread>{};
    co_return co_await threadReader_.threads({threadIds.begin(), threadIds.end()}, belongsToAccount(*email));
}

Task<void> BulkLabelPickerModel::open(std::set<std::string> threadIds) {
    auto alive = alive_;
    open_ = true;
    // Kept for done, which applies to the threads given at opening even if the selection has
    // changed since.
    threadIds_ = threadIds;
    try {
        auto labels = co_await labelReader_.labels();
        auto threads = co_await activeThreads(threadIds);
        if (!*alive) co_return;
        selectable_ = selectableLabels(labels, services_.signedInEmail());
        computeInitialState(threads);
    } catch (const Cancelled&) {
        // Cancellation is passed on to the task's owner, so it is not logged as a failed read.
        throw;
    } catch (const std::exception& e) {
        // The picker shows what it showed before.
        log().error("Could not read the labels of the selection: %s", e.what());
    }
    rebuildRows();
    changed_.emit();
}

// Each row stores its state by value, so this must run after a change to the sets for the rows to
// show it.
void BulkLabelPickerModel::rebuildRows() {
    rows_.clear();
    for (const auto& label : selectable_)
        rows_.push_back({label.labelId, label.labelId == "INBOX" ? "Inbox" : label.name, state(label.labelId)});
}

void BulkLabelPickerModel::dismiss() {
    open_ = false;
    changed_.emit();
}

void BulkLabelPickerModel::done(std::function<void()> onApplied) {
    open_ = false;
    changed_.emit();
    // The ids are copied into the task, so opening the picker again for other threads does not
    // redirect this change.
    scope_.spawn([this, ids = threadIds_, onApplied = std::move(onApplied)]() mutable -> Task<void> {
        co_await apply(std::move(ids), std::move(onApplied));
    });
}

Task<void> BulkLabelPickerModel::apply(std::set<std::string> threadIds, std::function<void()> onApplied) {
    auto alive = alive_;
    std::vector<GmailThread> threads;
    std::vector<GmailLabel> selectable;
    try {
        // Labels and threads are read afresh, because a sync or another action may have changed
        // them while the picker was open.
        auto labels = co_await labelReader_.labels();
        threads = co_await activeThreads(threadIds);
        selectable = selectableLabels(labels, services_.signedInEmail());
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log().error("Could not read the selection before changing its labels: %s", e.what());
        // Unlike a failed read in open, this one is shown to the user, who has asked for a change
        // that will not happen.
        services_.lists.presentActionError(e.what());
        co_return;
    }
    if (!*alive) co_return;
    Changes change = changes(threads, selectable);
    // Only the threads the undo can put back: a selected id that is not the account's
    // stored thread is left alone.
    if (change.empty() || threads.empty() || !services_.engine) {
        // Counted even though nothing was sent, so the counter marks finished rounds, not changes
        // made.
        ++appliedCount_;
        co_return;
    }
    std::vector<std::string> changed;
    std::vector<ThreadUndoSnapshot> snapshots;
    for (const auto& thread : threads) {
        changed.push_back(thread.threadId);
        // Taken before the engine call, so the undo gets each thread's labels as they were before
        // the change.
        snapshots.push_back({thread.threadId, GmailThread::decodeLabelIds(thread.labelIds)});
    }
    auto result = co_await services_.engine->bulkModifyLabels(std::move(changed), change.add, change.remove);
    // The engine call may outlast the model, so members are touched again only after this check.
    if (!*alive) co_return;
    ++appliedCount_;
    // Undo and the callback need every thread to succeed. With 2 successes, a total of 3 and 1
    // failure the user reads "Updated 2 of 3 threads. 1 failed." and no undo is registered.
    if (result.failureCount == 0) {
        // The title counts the threads found in the store, not the ids selected. It is built from
        // snapshots.size(), and whichever argument is evaluated first, std::move alone does not
        // empty the vector.
        services_.lists.registerUndo(undoTitle(snapshots.size()), kUndoFailureMessage, std::move(snapshots));
        if (onApplied) onApplied();
    } else {
        services_.lists.presentActionError("Updated " + std::to_string(result.successCount) + " of " +
                                           std::to_string(result.totalCount()) + " threads. " +
                                           std::to_string(result.failureCount) + " failed.");
    }
}

}  // namespace quill
