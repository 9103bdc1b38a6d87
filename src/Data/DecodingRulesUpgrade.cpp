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
        result.threads += context.fetchCount<GmailThread>(Predicate("\"account\" = ? AND \"historyId\" IS NOT NULL", id));
        result.drafts += context.fetchCount<Draft>(Predicate("\"account\" = ? AND \"messageId\" IS NOT NULL", id));
        context.execute("UPDATE \"GmailThread\" SET \"historyId\" = NULL WHERE \"account\" = ?", id);
        context.execute("UPDATE \"Draft\" SET \"messageId\" = NULL WHERE \"account\" = ?", id);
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
