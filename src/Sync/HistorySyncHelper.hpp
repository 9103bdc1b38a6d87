#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "API/ThreadDTO.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/HistorySyncResult.hpp"

namespace quill {

// Brings an account's stored threads up to date from the Gmail history feed. An actor: a run
// reads every page of the feed from the given history id, fetches every thread the records
// name in full (at most five requests in flight), hands them to the persistence actor in one
// call and then records the last page's history id. Every error reaches the caller (a start id
// the server no longer keeps is APIError notFound), and the history id only advances after the
// threads were stored, so a failed run is read again from the same id next time.
//
// A thread that answers 404 is skipped with a log line and its stored copy is deleted with its
// messages (their code keys are handed over as replaced). Requests carry the token of the run's
// account; nothing is written once that account is no longer the active one.
class HistorySyncHelper {
public:
    // The history types asked for, in this order.
    static const std::vector<std::string>& historyTypes();

    HistorySyncHelper(GmailAPIClient& apiClient, BackgroundPersistence& backgroundPersistence);
    HistorySyncHelper(const HistorySyncHelper&) = delete;
    HistorySyncHelper& operator=(const HistorySyncHelper&) = delete;

    // The incremental sync of the poll loop, with the summaries of new inbox mail.
    Task<HistorySyncResult> synchronize(std::string startHistoryId, std::string accountEmail);
    // The same work for the full sync's stale-thread step; answers the number of affected
    // threads (those that no longer exist included).
    Task<std::int64_t> reconcile(std::string startHistoryId, std::string accountEmail);

    // Pure helpers over the feed's records (exposed for tests).
    static std::set<std::string> affectedThreadIds(const std::vector<HistoryRecordDTO>& records);
    static std::set<std::string> newInboxMessageIds(const std::vector<HistoryRecordDTO>& records);
    static std::vector<NewEmailInfo> extractNewEmailInfo(const std::vector<ThreadDTO>& threads,
                                                         const std::set<std::string>& messageIds);

private:
    struct Feed {
        std::vector<HistoryRecordDTO> records;
        std::optional<std::string> latestHistoryId;  // the last page's, even when absent there
    };
    struct Run {
        Feed feed;
        std::set<std::string> affected;
        std::vector<ThreadDTO> threads;
    };

    Task<Run> run(std::string startHistoryId, std::string accountEmail);
    Task<Feed> fetchAllHistory(std::string startHistoryId, std::string accountEmail);

    GmailAPIClient& apiClient_;
    BackgroundPersistence& backgroundPersistence_;
    SerialExecutor actor_{"HistorySync"};
};

}  // namespace quill
