#include "Data/DecodingRulesUpgrade.hpp"

#include "Data/Account.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailThread.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

namespace {

const Logger& logger() {
    static const Logger log("Persistence");
    return log;
}

// Mail stored under an older version is fetched again whole; under this one or later, only
// what a later version reads otherwise.
constexpr std::int64_t kWholeMailDecodedSince = 2;

}  // namespace

std::optional<DecodingRulesUpgrade::Result> DecodingRulesUpgrade::run(ModelContainer& container) {
    constexpr std::int64_t current = Account::currentDecodingRulesVersion;
    ModelContext context(container);
    auto older = context.fetch<Account>(
        {Predicate("\"decodingRulesVersion\" < ?", current), {SortDescriptor{"\"decodingRulesVersion\""}}});
    if (older.empty()) return std::nullopt;

    Result result{older.front().decodingRulesVersion, 0, 0};
    for (Account& account : older) {
        long long id = account.id.rowId;
        if (account.decodingRulesVersion < kWholeMailDecodedSince) {
            result.threads +=
                context.fetchCount<GmailThread>(Predicate("\"account\" = ? AND \"historyId\" IS NOT NULL", id));
            result.drafts += context.fetchCount<Draft>(Predicate("\"account\" = ? AND \"messageId\" IS NOT NULL", id));
            context.execute("UPDATE \"GmailThread\" SET \"historyId\" = NULL WHERE \"account\" = ?", id);
            context.execute("UPDATE \"Draft\" SET \"messageId\" = NULL WHERE \"account\" = ?", id);
        } else {
            // Version 3: a sender at the null address ("MAILER DAEMON <>") keeps its name. Only
            // the threads holding a message stored with neither can read otherwise; a draft is
            // the account's own mail, never sent from the null address.
            result.threads += context.fetchCount<GmailThread>(
                Predicate("\"account\" = ? AND \"historyId\" IS NOT NULL AND \"id\" IN (SELECT \"thread\" FROM "
                          "\"GmailMessage\" WHERE \"senderEmail\" = '' AND \"senderName\" IS NULL)",
                          id));
            context.execute("UPDATE \"GmailThread\" SET \"historyId\" = NULL WHERE \"account\" = ? AND \"id\" IN "
                            "(SELECT \"thread\" FROM \"GmailMessage\" WHERE \"senderEmail\" = '' AND "
                            "\"senderName\" IS NULL)",
                            id);
        }
        account.decodingRulesVersion = current;
        context.update(account);
    }
    context.save();
    logger().info(
        "Mail was stored under older decoding rules (version %{public}ld, now %{public}ld); it is fetched again as "
        "it is listed: threads %{public}ld, drafts %{public}ld",
        static_cast<long>(result.fromVersion), static_cast<long>(current), static_cast<long>(result.threads),
        static_cast<long>(result.drafts));
    return result;
}

}  // namespace quill
