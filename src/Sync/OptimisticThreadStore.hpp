#pragma once

// The store side of the engine's optimistic thread changes: writes a label change to one
// stored thread and all of its messages before the server hears of it, and settles the labels
// when the server answers. Every step runs on one serial executor of its own, in the order the
// engine asks, each in a fresh store context.
//
// Changes to one thread may overlap (a second one issued while the first is on its way). For
// every label such changes name, the store keeps the value the server's answers so far imply;
// the thread shows the change of the latest unanswered change that names the label, else that
// answered value. So a refusal never brings back a state older than the changes the server
// accepted, and an answer that lands after a later change's applies as the server applied it.
// Messages stored after a change was made keep their labels when it is settled.
//
// A changed thread's stored version (its history id) is cleared: the store no longer holds a
// copy the server knows, so the next listing fetches the thread again. A change lost with the
// process (a crash, a kill, a logout before the answer) is repaired that way. An accepted change
// whose answer shows the thread exactly as the store now holds it (the same messages, each with
// the same labels, and no other change of it unanswered) gives the stored copy the answer's
// version back: the copy is that version, and the next listing fetches nothing for it. Until a change
// is answered, copies of the thread fetched meanwhile are stored showing it, and a copy whose
// fetch began before an accepted change's answer is stored showing that change (see
// UnconfirmedLabelChanges).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "API/ThreadDTO.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Time/Date.hpp"
#include "Sync/UnconfirmedLabelChanges.hpp"

namespace quill {

class OptimisticThreadStore {
public:
    using ChangeId = std::uint64_t;

    struct Change {
        std::string threadId;
        std::vector<std::string> addLabelIds;
        std::vector<std::string> removeLabelIds;
    };
    // What one change did locally.
    struct Applied {
        // None: the thread is not stored for the active account, or its write failed.
        std::optional<ChangeId> id;
        Date lastMessageDate{};
        // The text of the failed write; empty when the write succeeded or nothing was found.
        std::string failure;
    };
    struct AppliedBatch {
        // The active account the changes were made for; none: nothing was changed.
        std::optional<std::string> accountEmail;
        std::vector<Applied> changes;
        // lastMessageDate of the asked-for thread ids that are stored for the account.
        std::map<std::string, Date> dates;
    };
    // What settling one answered change did to the thread: each label whose value changed,
    // with its new value (true: the thread carries it).
    struct Settled {
        std::map<std::string, bool> labels;
        // The text of the failed write; empty when the write succeeded.
        std::string failure;
    };

    explicit OptimisticThreadStore(std::shared_ptr<ModelContainer> container);
    OptimisticThreadStore(const OptimisticThreadStore&) = delete;
    OptimisticThreadStore& operator=(const OptimisticThreadStore&) = delete;

    // Applies the changes in order to the active account's threads, each saved on its own,
    // and reads the dates of `datedThreadIds`.
    Task<AppliedBatch> apply(std::vector<Change> changes, std::vector<std::string> datedThreadIds);
    // The server answered the changes (accepted or refused), in the given order. `answers`,
    // empty or one per change: the thread as the server answered an accepted change with.
    Task<std::vector<Settled>> settle(std::vector<ChangeId> ids, bool accepted,
                                      std::vector<std::optional<ThreadDTO>> answers = {});
    // The label set of the active account's stored thread; empty without one.
    Task<std::set<std::string>> currentLabelIds(std::string threadId);

    // Changes still waiting for their server answer.
    std::size_t pendingCount() const;
    // What the store's writer of fetched threads keeps of the unanswered changes.
    std::shared_ptr<UnconfirmedLabelChanges> unconfirmedChanges() const { return unconfirmed_; }

private:
    using ThreadKey = std::pair<std::string, std::string>;  // account address, thread id
    struct Pending {
        ChangeId id;
        // The value each named label takes under this change.
        std::map<std::string, bool> target;
    };
    struct Tracked {
        // For every label a change named: the value the server's answers imply, for the thread
        // and for each message known when a change was made.
        std::map<std::string, bool> confirmedThread;
        std::map<std::string, std::map<std::string, bool>> confirmedMessages;
        // Unanswered changes in issue order.
        std::vector<Pending> pending;
    };

    Applied applyOne(class ModelContext& context, const std::string& accountEmail, const Change& change);
    Settled settleOne(ChangeId id, bool accepted, const std::optional<ThreadDTO>& answer);
    // Tells the writer of fetched threads what the thread shows while changes are unanswered;
    // none: nothing is unanswered. Called with the store's write lock held.
    void publish(const ThreadKey& key, const Tracked* tracked);

    std::shared_ptr<ModelContainer> container_;
    std::shared_ptr<UnconfirmedLabelChanges> unconfirmed_ = std::make_shared<UnconfirmedLabelChanges>();
    SerialExecutor executor_{"OptimisticThreadStore"};
    // Touched on the executor only.
    std::map<ThreadKey, Tracked> threads_;
    std::map<ChangeId, ThreadKey> owners_;
    ChangeId nextId_ = 1;
    std::atomic<std::size_t> pendingCount_{0};
};

}  // namespace quill
