#pragma once

// What a compose window writes. Coded as an object with exactly one member named after the
// case, whose value is an empty object: {"forward": {}}.

#include <nlohmann/json.hpp>

#include <string_view>

namespace quill {

enum class ComposeMode { new_, reply, replyAll, forward };

// "new", "reply", "replyAll" or "forward".
std::string_view caseName(ComposeMode mode);

nlohmann::ordered_json encodeComposeMode(ComposeMode mode);
// Members that name no case are ignored; anything but exactly one case member fails with a
// type mismatch, as does a case member whose value is not an object.
ComposeMode decodeComposeMode(const nlohmann::json& value);

}  // namespace quill
