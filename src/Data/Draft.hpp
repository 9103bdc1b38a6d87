#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Data/Account.hpp"
#include "Platform/Store/PersistentModel.hpp"

namespace quill {

// One Gmail draft of an account as the draft sync last read it.
struct Draft {
    PersistentID<Draft> id;
    std::string draftId;
    std::string subject;
    std::string toRecipients;  // JSON list column, written by the draft sync
    std::string bodyPlainText;
    std::optional<std::string> threadId;
    // The id of the draft's message as last fetched; Gmail gives a draft a new message at
    // every save, so a listing naming another one means the row is stale. None: not known.
    std::optional<std::string> messageId;
    bool isSynced = false;
    std::optional<PersistentID<Account>> account;

    Draft() = default;
    Draft(std::string draftId, std::string subject, std::string toRecipients, std::string bodyPlainText,
          std::optional<std::string> threadId, bool isSynced);

    std::vector<std::string> decodedToRecipients() const;
};

template <>
struct ModelTraits<Draft> {
    static constexpr std::string_view entityName = "Draft";
    static constexpr auto fields = std::make_tuple(
        field("draftId", &Draft::draftId), field("subject", &Draft::subject),
        field("toRecipients", &Draft::toRecipients), field("bodyPlainText", &Draft::bodyPlainText),
        field("threadId", &Draft::threadId), field("messageId", &Draft::messageId),
        field("isSynced", &Draft::isSynced),
        link("account", &Draft::account, DeleteRule::cascade));
    static EntityOptions options() { return {.uniques = {{"draftId", "account"}}}; }
};

}  // namespace quill
