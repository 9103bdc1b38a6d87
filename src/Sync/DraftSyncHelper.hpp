#pragma once

#include <memory>
#include <string>

#include "API/GmailAPIClient.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Sync/BackgroundPersistence.hpp"

namespace quill {

// Mirrors an account's Gmail drafts into the store. An actor: each run lists every page of
// drafts (100 a page), fetches in full, one after another, the listed drafts whose stored row
// is missing or stale (see listedDraftsToFetch), and hands them to the persistence actor in
// one call with the ids of those left as stored. A draft that answers 404 is skipped with a
// log line; any other failure ends the run with that error before anything is written.
// Requests carry the token of the run's account; the rows go to that account only while it is
// the active one.
class DraftSyncHelper {
public:
    static constexpr std::int64_t kPageSize = 100;

    DraftSyncHelper(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
                    BackgroundPersistence& backgroundPersistence);
    DraftSyncHelper(const DraftSyncHelper&) = delete;
    DraftSyncHelper& operator=(const DraftSyncHelper&) = delete;

    Task<void> synchronize(std::string accountEmail);

private:
    Task<void> synchronizeOnActor(std::string accountEmail);

    GmailAPIClient& apiClient_;
    std::shared_ptr<ModelContainer> modelContainer_;
    BackgroundPersistence& backgroundPersistence_;
    SerialExecutor actor_{"DraftSync"};
};

}  // namespace quill
