/*
 * Maps an unsuccessful HTTP status and its JSON body to an APIError and builds the text shown for
 * it. from() decodes the body only to obtain a message and picks the kind by the status alone. The
 * fromJSON functions settle which fields an error body must have.
 */
#include "API/APIError.hpp"

#include "API/DecodingError.hpp"

namespace quill {

namespace {
std::string describe(APIError::Kind kind, const std::string& message, int statusCode) {
    switch (kind) {
    case APIError::Kind::forbidden: return "Access denied: " + message;
    case APIError::Kind::badRequest: return "Bad request: " + message;
    case APIError::Kind::serverError: return "Server error (" + std::to_string(statusCode) + "). Please try again.";
    case APIError::Kind::networkError: return "Network error: " + message;
    case APIError::Kind::decodingError: return "Failed to parse response: " + message;
    case APIError::Kind::unauthorized: return "Authentication expired. Please sign in again.";
    case APIError::Kind::notFound: return "The requested resource was not found.";
    case APIError::Kind::rateLimited: return "Too many requests. Please try again shortly.";
    case APIError::Kind::invalidResponse: return "Received an invalid response from the server.";
    }
    return {};
}
}  // namespace

// The description is built from the members because the message parameter has been moved from by
// then. This relies on description_ being declared last in the class.
APIError::APIError(Kind kind, std::string message, int statusCode)
    : kind_(kind), message_(std::move(message)), statusCode_(statusCode),
      description_(describe(kind_, message_, statusCode_)) {}

// Rethrowing gives access to the object behind the pointer. error must not be null, as
// std::rethrow_exception requires.
bool APIError::isNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.kind() == Kind::notFound;
    } catch (...) {
        return false;
    }
}

APIError APIError::from(int statusCode, std::optional<std::string_view> data) {
    std::string message;
    if (data) {
        try {
            message = decodeRecord<GmailErrorResponse>(*data).error.message;
        } catch (const DecodingError&) {
            // An unreadable body leaves the message empty; the status still decides.
        }
    }
    switch (statusCode) {
    case 403: return forbidden(std::move(message));
    case 401: return unauthorized();
    case 400: return badRequest(std::move(message));
    case 429: return rateLimited();
    case 404: return notFound();
    // Any status without a case of its own ends here, so 409 reads "Server error (409)". Call
    // from() only for a reply already judged unsuccessful.
    default: return serverError(statusCode);
    }
}

GmailErrorItem GmailErrorItem::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::string>("domain"), f.optional<std::string>("reason"), f.optional<std::string>("message")};
}

GmailErrorDetail GmailErrorDetail::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    // A body without code fails to decode even when it has a message, and from() then goes on with
    // an empty one.
    return {f.required<std::int64_t>("code"), f.required<std::string>("message"),
            f.optional<std::vector<GmailErrorItem>>("errors")};
}

GmailErrorResponse GmailErrorResponse::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.required<GmailErrorDetail>("error")};
}

}  // namespace quill
