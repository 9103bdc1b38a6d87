#pragma once

// Reads the rows of one page of thread ids, and the unread inbox count, on a store actor
// of its own, so the main loop never waits for SQLite.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "Data/GmailThread.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"

namespace quill {

class ModelContext;

// The newest message of a thread with an HTML body, as stored.
struct LatestMessageBody {
    std::string messageId;
    std::string html;
};

class ThreadPageReader {
public:
    // A list's rows and, for the rows with a message whose code is on offer, what the
    // copy-code button needs (keyed by thread id).
    struct Rows {
        std::vector<GmailThread> threads;
        std::map<std::string, ThreadCodeSource> codeSources;
    };

    explicit ThreadPageReader(std::shared_ptr<ModelContainer> container);
    ~ThreadPageReader();
    ThreadPageReader(const ThreadPageReader&) = delete;
    ThreadPageReader& operator=(const ThreadPageReader&) = delete;

    // The threads of `ids` that match `listPredicate`, in the order of `ids`. Throws the
    // store's error.
    Task<std::vector<GmailThread>> threads(std::vector<std::string> ids, Predicate listPredicate);
    // The same threads, with the code sources of the messages in `offeredMessageIds`, in one
    // read. Throws the store's error.
    Task<Rows> rows(std::vector<std::string> ids, Predicate listPredicate, std::set<std::string> offeredMessageIds);
    // The number of messages matching the predicate.
    Task<std::int64_t> messageCount(Predicate predicate);

    // The thread's newest message (the first of equal dates, in stored order) when it has an
    // HTML body; none otherwise: an older message's body is not offered in its place.
    Task<std::optional<LatestMessageBody>> latestMessageBody(PersistentID<GmailThread> thread);

    // The same reads done at once on the calling thread's own context (benchmarks).
    static std::vector<GmailThread> readThreads(ModelContext& context, const std::vector<std::string>& ids,
                                                const Predicate& listPredicate);
    static std::optional<LatestMessageBody> readLatestMessageBody(ModelContext& context,
                                                                  PersistentID<GmailThread> thread);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialExecutor> actor_;
};

}  // namespace quill
