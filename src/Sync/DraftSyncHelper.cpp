#include "Sync/DraftSyncHelper.hpp"

#include <optional>
#include <vector>

#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

const Logger& draftSyncLog() {
    static const Logger log("DraftSync");
    return log;
}

}  // namespace

DraftSyncHelper::DraftSyncHelper(GmailAPIClient& apiClient, BackgroundPersistence& backgroundPersistence)
    : apiClient_(apiClient), backgroundPersistence_(backgroundPersistence) {}

Task<void> DraftSyncHelper::synchronize(std::string accountEmail) {
    co_await actor_.run([this, accountEmail = std::move(accountEmail)]() { return synchronizeOnActor(accountEmail); });
}

Task<void> DraftSyncHelper::synchronizeOnActor(std::string accountEmail) {
    std::vector<DraftRefDTO> references;
    std::optional<std::string> pageToken;
    do {
        auto page = co_await apiClient_.request<DraftListDTO>(APIEndpoint::listDrafts(kPageSize, pageToken),
                                                              accountEmail);
        if (page.drafts) references.insert(references.end(), page.drafts->begin(), page.drafts->end());
        pageToken = std::move(page.nextPageToken);
    } while (pageToken);

    std::vector<DraftDTO> fetched;
    fetched.reserve(references.size());
    for (const DraftRefDTO& reference : references) {
        bool gone = false;
        try {
            fetched.push_back(co_await apiClient_.request<DraftDTO>(
                APIEndpoint::getDraft(reference.id, MessageFormat::full), accountEmail));
        } catch (const APIError& error) {
            if (error.kind() != APIError::Kind::notFound) throw;
            gone = true;
        }
        if (gone) draftSyncLog().error("Draft %s no longer exists; skipping", reference.id);
    }
    co_await backgroundPersistence_.persistDrafts(std::move(fetched), std::move(accountEmail));
}

}  // namespace quill
