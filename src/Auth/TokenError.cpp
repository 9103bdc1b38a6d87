/*
 * Builds each failure's text once, at construction, so that what() can return a pointer into the
 * stored string; only a refusal's text carries the status, as in "status 400".
 */
#include "Auth/TokenError.hpp"

namespace quill {

TokenError::TokenError(Kind kind, int statusCode) : kind_(kind), statusCode_(statusCode) {
    switch (kind_) {
    case Kind::refused: description_ = "Token refresh failed with status " + std::to_string(statusCode_); break;
    case Kind::noActiveAccount: description_ = "No active account is selected"; break;
    case Kind::missingClientId: description_ = "Missing Google Client ID in the application configuration"; break;
    case Kind::invalidResponse: description_ = "Invalid response from token endpoint"; break;
    }
}

}  // namespace quill
