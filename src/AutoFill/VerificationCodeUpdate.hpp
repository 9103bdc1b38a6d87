#pragma once

#include <set>
#include <string>
#include <vector>

#include "AutoFillShared/VerificationCode.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

// What one saved batch of fetched threads hands to the code publisher: the codes found in
// it (possibly none) and the code key (address, ":", Gmail message id) of every message the
// batch stored or deleted, so that the stored codes of those messages can be replaced.
struct VerificationCodeUpdate {
    std::string accountEmail;
    std::vector<VerificationCode> codes;
    std::set<std::string> replacedIDs;
    Date savedAt{};
};

}  // namespace quill
