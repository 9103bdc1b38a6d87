#pragma once

// The error of the REST layer: unusable URLs, unusable replies, unsuccessful HTTP statuses
// and replies that do not decode. Transport, cancellation and token errors are never
// wrapped into it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "API/DecodingError.hpp"

namespace quill {

class APIError : public std::exception {
public:
    enum class Kind {
        forbidden,
        badRequest,
        serverError,
        networkError,
        decodingError,
        unauthorized,
        notFound,
        rateLimited,
        invalidResponse,
    };

    static APIError forbidden(std::string message) { return APIError(Kind::forbidden, std::move(message), 0); }
    static APIError badRequest(std::string message) { return APIError(Kind::badRequest, std::move(message), 0); }
    static APIError serverError(int statusCode) { return APIError(Kind::serverError, {}, statusCode); }
    static APIError networkError(std::string message) { return APIError(Kind::networkError, std::move(message), 0); }
    static APIError decodingError(std::string message) { return APIError(Kind::decodingError, std::move(message), 0); }
    static APIError unauthorized() { return APIError(Kind::unauthorized, {}, 0); }
    static APIError notFound() { return APIError(Kind::notFound, {}, 0); }
    static APIError rateLimited() { return APIError(Kind::rateLimited, {}, 0); }
    static APIError invalidResponse() { return APIError(Kind::invalidResponse, {}, 0); }

    // The error for an unsuccessful status; the message of 400 and 403 comes from the
    // service's JSON error body (empty when there is none or it does not decode).
    static APIError from(int statusCode, std::optional<std::string_view> data);

    // Whether `error` is an APIError of the kind notFound.
    static bool isNotFound(const std::exception_ptr& error);

    Kind kind() const { return kind_; }
    // The associated text of forbidden, badRequest, networkError and decodingError.
    const std::string& message() const { return message_; }
    // The associated status of serverError; 0 for the other cases.
    int statusCode() const { return statusCode_; }

    // The text the user sees.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const APIError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && statusCode_ == other.statusCode_;
    }

private:
    APIError(Kind kind, std::string message, int statusCode);

    Kind kind_;
    std::string message_;
    int statusCode_;
    std::string description_;
};

// The service's error body: {"error": {"code": …, "message": …, "errors": [...]}}.
struct GmailErrorItem {
    std::optional<std::string> domain;
    std::optional<std::string> reason;
    std::optional<std::string> message;

    static GmailErrorItem fromJSON(const nlohmann::json& json);
    bool operator==(const GmailErrorItem&) const = default;
};

struct GmailErrorDetail {
    std::int64_t code = 0;
    std::string message;
    std::optional<std::vector<GmailErrorItem>> errors;

    static GmailErrorDetail fromJSON(const nlohmann::json& json);
    bool operator==(const GmailErrorDetail&) const = default;
};

struct GmailErrorResponse {
    GmailErrorDetail error;

    static GmailErrorResponse fromJSON(const nlohmann::json& json);
    bool operator==(const GmailErrorResponse&) const = default;
};

// Decodes a whole reply body as T (std::optional<T>: a JSON null gives nothing); a reply that
// does not decode fails with APIError::decodingError carrying the decoder's description.
template <class T>
T decodeReply(std::string_view body) {
    try {
        return decodeRecord<T>(body);
    } catch (const DecodingError& error) {
        throw APIError::decodingError(error.what());
    }
}

}  // namespace quill
