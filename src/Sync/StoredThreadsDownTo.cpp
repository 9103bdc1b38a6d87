#include "Sync/StoredThreadsDownTo.hpp"

#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"
#include "Data/JSONListColumn.hpp"

namespace quill {

std::vector<std::string> storedThreadsDownTo(ModelContext& context, const Predicate& list,
                                             const std::vector<std::string>& shownIds, std::string_view accountEmail) {
    auto shown = encodeJSONStringList(shownIds);
    if (!shown) return {};
    // At or before the last of the shown threads in list order (of equal dates, the threads
    // listed after it are not reached).
    Predicate reached(
        "(\"lastMessageDate\", \"threadId\") >= (SELECT \"lastMessageDate\", \"threadId\" FROM \"GmailThread\" "
        "WHERE \"account\" = (SELECT \"id\" FROM \"Account\" WHERE \"emailAddress\" = ?) "
        "AND \"threadId\" IN (SELECT value FROM json_each(?)) "
        "ORDER BY \"lastMessageDate\" ASC, \"threadId\" ASC LIMIT 1)",
        accountEmail, *shown);
    std::vector<std::string> ids;
    for (const GmailThread& thread :
         context.fetch<GmailThread>({list && belongsToAccount(accountEmail) && reached, GmailThread::listOrder()}))
        ids.push_back(thread.threadId);
    return ids;
}

}  // namespace quill
