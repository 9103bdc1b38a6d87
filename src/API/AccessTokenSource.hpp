#pragma once

// Where the REST client gets its bearer tokens. The sign-in side (TokenProvider) implements
// it; the client knows nothing of how tokens are kept or renewed.

#include <optional>
#include <string>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;

    // A token of the active account that is still valid.
    virtual Task<std::string> validAccessToken() = 0;
    // A valid token of the named account, whichever account is active.
    virtual Task<std::string> validAccessToken(std::string email) = 0;
    // After the server refused `rejectedToken` (401): a token to try once more, from a
    // renewal that requests refused together share (the active account when `email` is
    // absent).
    virtual Task<std::string> renewRejectedToken(std::optional<std::string> email, std::string rejectedToken) = 0;
};

}  // namespace quill
