#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Data/Account.hpp"
#include "Platform/Store/PersistentModel.hpp"

namespace quill {

// One Gmail label of one account as the last labels listing gave it, with the display
// rules every label list shares.
struct GmailLabel {
    PersistentID<GmailLabel> id;
    std::string labelId;
    std::string name;  // "/" separates the levels of a nested label
    std::string type;  // "system" or "user"
    std::int64_t messagesUnread = 0;
    std::int64_t messagesTotal = 0;
    std::string labelListVisibility = "labelShow";
    std::optional<PersistentID<Account>> account;

    GmailLabel() = default;
    GmailLabel(std::string labelId, std::string name, std::string type, std::int64_t messagesUnread,
               std::int64_t messagesTotal, std::string labelListVisibility);

    bool shouldShowInList() const;
    // The design's symbol name for the label; views draw it through symbolIconName().
    std::string sfSymbolName() const;
    // Lower-cased name behind "0" (it begins with no letter) or "1", each "/" made a NUL byte;
    // ascending byte order lists digits and symbols first, a label's sub-labels right after
    // it, and letter case does not matter.
    std::string sortKey() const;
    // The number of "/" in the name.
    std::int64_t nestingDepth() const;
    // The last "/"-separated piece of the name (empty after a trailing "/").
    std::string displayName() const;
};

template <>
struct ModelTraits<GmailLabel> {
    static constexpr std::string_view entityName = "GmailLabel";
    static constexpr auto fields = std::make_tuple(
        field("labelId", &GmailLabel::labelId), field("name", &GmailLabel::name), field("type", &GmailLabel::type),
        field("messagesUnread", &GmailLabel::messagesUnread), field("messagesTotal", &GmailLabel::messagesTotal),
        field("labelListVisibility", &GmailLabel::labelListVisibility, "'labelShow'"),
        link("account", &GmailLabel::account, DeleteRule::cascade));
    static EntityOptions options() { return {.uniques = {{"labelId", "account"}}}; }
};

}  // namespace quill
