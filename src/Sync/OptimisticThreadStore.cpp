#include "Sync/OptimisticThreadStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "Data/Account.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/ThreadQueries.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

std::optional<GmailThread> findThread(ModelContext& context, const std::string& threadId, const std::string& account) {
    try {
        auto rows = context.fetch<GmailThread>({Predicate("\"threadId\" = ?", threadId) && belongsToAccount(account), {}, 1});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<GmailMessage> messagesOf(ModelContext& context, const GmailThread& thread) {
    return context.fetch<GmailMessage>({Predicate("\"thread\" = ?", thread.id.rowId), {SortDescriptor{"\"id\""}}});
}

std::vector<std::string> sorted(const std::set<std::string>& labels) { return {labels.begin(), labels.end()}; }

template <class Map>
std::set<std::string> keysOf(const Map& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map) keys.insert(key);
    return keys;
}

std::set<std::string> labelSet(const std::string& text) {
    auto ids = GmailThread::decodeLabelIds(text);
    return {ids.begin(), ids.end()};
}

// Writes a label set in ascending order with the two flags it implies.
template <class Row>
void writeLabels(Row& row, const std::set<std::string>& labels) {
    row.setLabelIds(sorted(labels));
    row.isRead = !labels.contains("UNREAD");
    row.isStarred = labels.contains("STARRED");
}

// The answer's version when the store holds exactly the thread it shows: every message and no
// other, each with the labels the answer gives it, and the thread with their union. A message
// never changes but for its labels, so nothing else can differ. Anything else (a message that
// came or went meanwhile, labels another client changed, an answer without a version or labels)
// is a version the store does not hold.
std::optional<std::string> versionHeld(const ThreadDTO& answer, const std::set<std::string>& threadLabels,
                                       const std::vector<GmailMessage>& stored) {
    if (!answer.historyId || !answer.messages || answer.messages->size() != stored.size()) return std::nullopt;
    std::map<std::string, std::set<std::string>> answered;
    std::set<std::string> all;
    for (const MessageDTO& message : *answer.messages) {
        if (!message.labelIds) return std::nullopt;
        std::set<std::string> labels(message.labelIds->begin(), message.labelIds->end());
        all.insert(labels.begin(), labels.end());
        answered[message.id] = std::move(labels);
    }
    if (answered.size() != stored.size() || all != threadLabels) return std::nullopt;
    for (const GmailMessage& message : stored) {
        auto it = answered.find(message.messageId);
        if (it == answered.end() || it->second != labelSet(message.labelIds)) return std::nullopt;
    }
    return answer.historyId;
}

}  // namespace

OptimisticThreadStore::OptimisticThreadStore(std::shared_ptr<ModelContainer> container)
    : container_(std::move(container)) {}

std::size_t OptimisticThreadStore::pendingCount() const { return pendingCount_.load(); }

Task<OptimisticThreadStore::AppliedBatch> OptimisticThreadStore::apply(std::vector<Change> changes,
                                                                       std::vector<std::string> datedThreadIds) {
    co_return co_await executor_.run([this, changes = std::move(changes), datedThreadIds = std::move(datedThreadIds)] {
        AppliedBatch batch;
        ModelContext context(*container_);
        batch.accountEmail = Account::activeEmailAddress(context);
        if (!batch.accountEmail) {
            batch.changes.resize(changes.size());
            return batch;
        }
        for (const Change& change : changes) {
            Applied applied = applyOne(context, *batch.accountEmail, change);
            if (applied.id) batch.dates[change.threadId] = applied.lastMessageDate;
            batch.changes.push_back(std::move(applied));
        }
        for (const std::string& threadId : datedThreadIds) {
            if (batch.dates.contains(threadId)) continue;
            if (auto thread = findThread(context, threadId, *batch.accountEmail))
                batch.dates[threadId] = thread->lastMessageDate;
        }
        std::size_t count = 0;
        for (const auto& [key, tracked] : threads_) count += tracked.pending.size();
        pendingCount_ = count;
        return batch;
    });
}

OptimisticThreadStore::Applied OptimisticThreadStore::applyOne(ModelContext& context, const std::string& accountEmail,
                                                               const Change& change) {
    Applied applied;
    try {
        // Read under the lock: no fetched copy can be stored between this read and the write.
        context.lockForWriting();
    } catch (...) {
        applied.failure = errorDescription(std::current_exception(), kUnknownErrorOccurredText);
        return applied;
    }
    auto thread = findThread(context, change.threadId, accountEmail);
    if (!thread) {
        context.rollback();
        return applied;
    }
    applied.lastMessageDate = thread->lastMessageDate;

    // Added first, then removed: a label named in both lists ends up absent.
    Pending pending{0, {}};
    for (const auto& label : change.addLabelIds) pending.target[label] = true;
    for (const auto& label : change.removeLabelIds) pending.target[label] = false;
    auto changed = [&](std::set<std::string> labels) {
        for (const auto& [label, carries] : pending.target) {
            if (carries)
                labels.insert(label);
            else
                labels.erase(label);
        }
        return labels;
    };
    ThreadKey key{accountEmail, change.threadId};
    Tracked tracked;
    auto known = threads_.find(key);
    if (known != threads_.end()) tracked = known->second;
    pending.id = nextId_;
    try {
        std::vector<GmailMessage> messages = messagesOf(context, *thread);
        std::set<std::string> threadLabels = labelSet(thread->labelIds);
        // A label no unanswered change names yet starts from what the store holds now.
        for (const auto& [label, carries] : pending.target)
            tracked.confirmedThread.try_emplace(label, threadLabels.contains(label));
        for (GmailMessage& message : messages) {
            std::set<std::string> labels = labelSet(message.labelIds);
            auto& confirmed = tracked.confirmedMessages[message.messageId];
            for (const auto& [label, carries] : pending.target) confirmed.try_emplace(label, labels.contains(label));
            writeLabels(message, changed(std::move(labels)));
            context.update(message);
        }
        writeLabels(*thread, changed(std::move(threadLabels)));
        ThreadQueries::refreshRowSummary(context, *thread, &messages);
        // The server knows no version of the thread as it is stored now.
        thread->historyId.reset();
        context.update(*thread);
        tracked.pending.push_back(pending);
        // Before the commit: a copy fetched after it is stored showing the change.
        publish(key, &tracked);
        context.save();
    } catch (...) {
        context.rollback();
        publish(key, known != threads_.end() ? &known->second : nullptr);
        applied.failure = errorDescription(std::current_exception(), kUnknownErrorOccurredText);
        return applied;
    }
    ++nextId_;
    applied.id = pending.id;
    threads_[key] = std::move(tracked);
    owners_[*applied.id] = key;
    return applied;
}

Task<std::vector<OptimisticThreadStore::Settled>> OptimisticThreadStore::settle(
    std::vector<ChangeId> ids, bool accepted, std::vector<std::optional<ThreadDTO>> answers) {
    co_return co_await executor_.run([this, ids = std::move(ids), accepted, answers = std::move(answers)] {
        std::vector<Settled> out;
        out.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            out.push_back(settleOne(ids[i], accepted, i < answers.size() ? answers[i] : std::nullopt));
        std::size_t count = 0;
        for (const auto& [key, tracked] : threads_) count += tracked.pending.size();
        pendingCount_ = count;
        return out;
    });
}

OptimisticThreadStore::Settled OptimisticThreadStore::settleOne(ChangeId id, bool accepted,
                                                               const std::optional<ThreadDTO>& answer) {
    Settled settled;
    auto owner = owners_.find(id);
    if (owner == owners_.end()) return settled;
    ThreadKey key = owner->second;
    owners_.erase(owner);
    Tracked& tracked = threads_.at(key);
    auto at = std::find_if(tracked.pending.begin(), tracked.pending.end(), [&](const Pending& p) { return p.id == id; });
    Pending change = std::move(*at);
    tracked.pending.erase(at);
    if (accepted) {
        for (const auto& [label, carries] : change.target) {
            tracked.confirmedThread[label] = carries;
            for (auto& [messageId, confirmed] : tracked.confirmedMessages) confirmed[label] = carries;
        }
    }
    // What each label the change named shows now: the latest unanswered change that names it,
    // else the answered value.
    auto shown = [&](const std::string& label) -> std::optional<bool> {
        for (auto p = tracked.pending.rbegin(); p != tracked.pending.rend(); ++p)
            if (auto t = p->target.find(label); t != p->target.end()) return t->second;
        return std::nullopt;
    };
    std::map<std::string, std::optional<bool>> pendingValues;
    for (const auto& [label, carries] : change.target) pendingValues[label] = shown(label);
    Tracked snapshot = tracked;
    if (tracked.pending.empty()) threads_.erase(key);

    // A copy fetched from here on shows what is left unanswered; one fetched before also shows
    // what the server accepted.
    auto tell = [&] {
        if (accepted) unconfirmed_->accepted(key.first, key.second, change.target, keysOf(snapshot.confirmedMessages));
        publish(key, snapshot.pending.empty() ? nullptr : &snapshot);
    };
    ModelContext context(*container_);
    try {
        context.lockForWriting();
    } catch (...) {
        tell();
        settled.failure = errorDescription(std::current_exception(), kUnknownErrorOccurredText);
        return settled;
    }
    tell();
    // Found under the account the change was made for, whichever account is active now.
    auto thread = findThread(context, key.second, key.first);
    if (!thread) {
        for (const auto& [label, value] : pendingValues) settled.labels[label] = value.value_or(snapshot.confirmedThread[label]);
        return settled;
    }
    auto settle = [&](std::set<std::string>& labels, const std::map<std::string, bool>& confirmed,
                      std::map<std::string, bool>* changes) {
        for (const auto& [label, value] : pendingValues) {
            auto answered = confirmed.find(label);
            if (!value && answered == confirmed.end()) continue;
            bool carries = value ? *value : answered->second;
            if (labels.contains(label) == carries) continue;
            if (changes) (*changes)[label] = carries;
            if (carries)
                labels.insert(label);
            else
                labels.erase(label);
        }
    };
    try {
        std::vector<GmailMessage> messages = messagesOf(context, *thread);
        for (GmailMessage& message : messages) {
            auto confirmed = snapshot.confirmedMessages.find(message.messageId);
            // A message stored after the changes were made keeps its labels.
            if (confirmed == snapshot.confirmedMessages.end()) continue;
            std::set<std::string> labels = labelSet(message.labelIds);
            std::set<std::string> before = labels;
            settle(labels, confirmed->second, nullptr);
            if (labels == before) continue;
            writeLabels(message, labels);
            context.update(message);
        }
        std::set<std::string> labels = labelSet(thread->labelIds);
        settle(labels, snapshot.confirmedThread, &settled.labels);
        // Other changes still unanswered: the answer shows the server's thread without them.
        std::optional<std::string> version;
        if (accepted && snapshot.pending.empty() && answer) version = versionHeld(*answer, labels, messages);
        bool versioned = version && thread->historyId != version;
        if (!settled.labels.empty() || context.hasChanges() || versioned) {
            writeLabels(*thread, labels);
            ThreadQueries::refreshRowSummary(context, *thread, &messages);
            if (versioned) thread->historyId = version;
            context.update(*thread);
            context.save();
        }
    } catch (...) {
        context.rollback();
        settled.failure = errorDescription(std::current_exception(), kUnknownErrorOccurredText);
    }
    return settled;
}

void OptimisticThreadStore::publish(const ThreadKey& key, const Tracked* tracked) {
    if (!tracked || tracked->pending.empty()) {
        unconfirmed_->setPending(key.first, key.second, std::nullopt);
        return;
    }
    // Messages stored after the changes were made keep the server's labels.
    UnconfirmedLabelChanges::Overlay shown{{}, keysOf(tracked->confirmedMessages)};
    // The latest unanswered change that names a label decides it.
    for (const Pending& change : tracked->pending)
        for (const auto& [label, carries] : change.target) shown.labels[label] = carries;
    unconfirmed_->setPending(key.first, key.second, std::move(shown));
}

Task<std::set<std::string>> OptimisticThreadStore::currentLabelIds(std::string threadId) {
    co_return co_await executor_.run([this, threadId = std::move(threadId)] {
        ModelContext context(*container_);
        auto account = Account::activeEmailAddress(context);
        if (!account) return std::set<std::string>{};
        auto thread = findThread(context, threadId, *account);
        if (!thread) return std::set<std::string>{};
        return labelSet(thread->labelIds);
    });
}

}  // namespace quill
