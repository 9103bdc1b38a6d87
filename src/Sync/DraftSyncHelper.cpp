/*
 * Brings the stored drafts of one account in line with the server's list. A run collects the
 * references of all pages, asks the store which of them need fetching, downloads those one by one,
 * and passes the results on in a single call. Nothing is written before that call, so a failed run
 * leaves the store as it was. The fetch marker must be taken before the first request and live
 * until the drafts are stored.
 */
#include "Sync/DraftSyncHelper.hpp"

#include <optional>
#include <set>
#include <vector>

#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/ListedDraftsToFetch.hpp"

namespace quill {

namespace {

const Logger& draftSyncLog() {
    static const Logger log("DraftSync");
    return log;
}

}  // namespace

DraftSyncHelper::DraftSyncHelper(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
                                 BackgroundPersistence& backgroundPersistence)
    : apiClient_(apiClient), modelContainer_(std::move(modelContainer)), backgroundPersistence_(backgroundPersistence) {}

Task<void> DraftSyncHelper::synchronize(std::string accountEmail) {
    co_await actor_.run([this, accountEmail = std::move(accountEmail)]() { return synchronizeOnActor(accountEmail); });
}

Task<void> DraftSyncHelper::synchronizeOnActor(std::string accountEmail) {
    // From before the listing: a draft sent after it began is not brought back.
    UnconfirmedLabelChanges::Fetch fetch = backgroundPersistence_.beginFetch();
    std::vector<DraftRefDTO> references;
    std::optional<std::string> pageToken;
    do {
        // The first request has no page token; 250 drafts in full pages of 100 take three
        // requests.
        auto page = co_await apiClient_.request<DraftListDTO>(APIEndpoint::listDrafts(kPageSize, pageToken),
                                                              accountEmail);
        if (page.drafts) references.insert(references.end(), page.drafts->begin(), page.drafts->end());
        pageToken = std::move(page.nextPageToken);
    } while (pageToken);

    std::vector<std::string> stale;
    {
        // The block ends this context before the downloads begin.
        ModelContext context(*modelContainer_);
        stale = listedDraftsToFetch(context, references, accountEmail);
    }
    std::set<std::string> toFetch(stale.begin(), stale.end());
    std::vector<std::string> unchanged;
    // persistDrafts deletes synced drafts it is not told about, so those skipped here must be
    // named.
    for (const DraftRefDTO& reference : references)
        if (!toFetch.contains(reference.id)) unchanged.push_back(reference.id);

    std::vector<DraftDTO> fetched;
    fetched.reserve(stale.size());
    for (const std::string& id : stale) {
        bool gone = false;
        try {
            fetched.push_back(
                co_await apiClient_.request<DraftDTO>(APIEndpoint::getDraft(id, MessageFormat::full), accountEmail));
        } catch (const APIError& error) {
            // A vanished draft ends up in neither list, so persistDrafts also removes its synced
            // row.
            if (error.kind() != APIError::Kind::notFound) throw;
            gone = true;
        }
        if (gone) draftSyncLog().error("Draft %s no longer exists; skipping", id);
    }
    co_await backgroundPersistence_.persistDrafts(std::move(fetched), std::move(accountEmail), std::move(unchanged),
                                                  fetch.since());
}

}  // namespace quill
