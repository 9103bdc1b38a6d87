#pragma once

#include <set>
#include <string>
#include <vector>

#include "AutoFillShared/VerificationCode.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

// What one persistence batch of at least one thread hands to the code publisher: the codes it
// found (possibly none) and the code key of every message it saved or removed, so that the
// receiver drops earlier codes of exactly those messages.
struct VerificationCodeUpdate {
    std::string accountEmail;
    std::vector<VerificationCode> codes;  // in thread order, then message order
    std::set<std::string> replacedIDs;    // account address + ":" + Gmail message id
    Date savedAt{};                       // taken after the store was saved

    bool operator==(const VerificationCodeUpdate&) const = default;
};

}  // namespace quill
