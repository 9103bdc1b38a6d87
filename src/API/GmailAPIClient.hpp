#pragma once

// The application's one REST client for the Gmail API and the People API. Every call runs
// through one pipeline: a bearer token from the token source, the request with its fixed
// headers, one forced token renewal after a 401, and a bounded number of waits and resends
// after 429 and 5xx. It holds no state of its own, so any number of calls may run at once.
//
// Every call names no account (the token source's active account answers) or names the
// account whose token it must carry; work bound to one account names it, so that an
// account switch in the middle cannot make it act on another account's mail.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "API/APIEndpoint.hpp"
#include "API/AccessTokenSource.hpp"
#include "API/APIError.hpp"
#include "API/ContactSuggestion.hpp"
#include "API/DecodingError.hpp"
#include "API/DraftDTO.hpp"
#include "API/MessageDTO.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Http/HttpTransport.hpp"

namespace quill {

template <class B>
concept RequestBody = requires(const B& body) {
    { body.toJSON() } -> std::convertible_to<nlohmann::json>;
};

class GmailAPIClient {
public:
    using AccountEmail = std::optional<std::string>;

    // Resends after 429 or 5xx: attempts 0, 1 and 2 may be resent, attempt 3 is final.
    static constexpr int kMaxResendAttempt = 3;
    // The longest wait a server's "Retry-After" can ask for.
    static constexpr double kMaxServerRequestedWait = 60;
    static constexpr std::int64_t kContactSearchPageSize = 10;
    // Request bodies from this size on are copied off the calling thread.
    static constexpr std::size_t kLargeBodyBytes = 256 * 1024;
    static constexpr const char* kAttachmentPayloadInvalid = "Attachment payload is missing or invalid.";

    // `appInfo` gives the service hosts; `clock` times the waits between resends (the
    // monotonic clock when null).
    GmailAPIClient(AccessTokenSource& tokenSource, HttpTransport& session, const AppInfo& appInfo = AppInfo::shared(),
                   Clock* clock = nullptr);
    GmailAPIClient(const GmailAPIClient&) = delete;
    GmailAPIClient& operator=(const GmailAPIClient&) = delete;

    // MARK: Generic calls

    // The reply decoded as T; a reply that does not decode is APIError::decodingError.
    template <class T>
    Task<T> request(APIEndpoint endpoint, AccountEmail accountEmail = std::nullopt) {
        return decodedReply<T>(performRequest(std::move(endpoint), std::nullopt, std::move(accountEmail)));
    }
    // The body is encoded before anything is sent; an encoding error is thrown unchanged.
    template <class T, RequestBody Body>
    Task<T> request(APIEndpoint endpoint, const Body& body, AccountEmail accountEmail = std::nullopt) {
        return decodedReply<T>(performEncoded(std::move(endpoint), encode(body), std::move(accountEmail)));
    }
    Task<void> requestVoid(APIEndpoint endpoint, AccountEmail accountEmail = std::nullopt);
    template <RequestBody Body>
    Task<void> requestVoid(APIEndpoint endpoint, const Body& body, AccountEmail accountEmail = std::nullopt) {
        return discardedReply(performEncoded(std::move(endpoint), encode(body), std::move(accountEmail)));
    }

    // MARK: Operations

    // Trashes one message with the token of `accountEmail`, whichever account is active. A
    // reply that does not decode fails with the decoder's own error.
    Task<MessageDTO> trashMessage(std::string id, std::string accountEmail);
    // Sends a raw message (base64url without padding); "threadId" is sent only when given.
    // Not resent after a 5xx. A reply that does not decode fails with the decoder's error.
    Task<MessageDTO> sendRawMessage(std::string raw, std::optional<std::string> threadId,
                                    AccountEmail accountEmail = std::nullopt);
    // Not resent after a 5xx.
    Task<DraftDTO> createDraft(DraftRequest draft, AccountEmail accountEmail = std::nullopt);
    Task<DraftDTO> updateDraft(std::string id, DraftRequest draft, AccountEmail accountEmail = std::nullopt);
    // Not resent after a 5xx.
    Task<MessageDTO> sendDraft(std::string id, AccountEmail accountEmail = std::nullopt);
    // The attachment's bytes.
    Task<std::string> downloadAttachment(std::string messageId, std::string attachmentId,
                                         AccountEmail accountEmail = std::nullopt);
    // Contacts and other contacts searched side by side; contacts first, each address once.
    // A failed search counts as empty; this never fails.
    Task<std::vector<ContactSuggestion>> searchAddressSuggestions(std::string query, AccountEmail accountEmail = std::nullopt);
    Task<std::vector<ContactSuggestion>> searchContacts(std::string query, AccountEmail accountEmail = std::nullopt);
    Task<std::vector<ContactSuggestion>> searchOtherContacts(std::string query, AccountEmail accountEmail = std::nullopt);

    // MARK: Pieces of the pipeline

    static bool shouldRetry(int statusCode) { return statusCode == 429 || (statusCode >= 500 && statusCode <= 599); }
    // The server's wait ("Retry-After", at most a minute) or 2^attempt seconds.
    static double retryDelay(const HttpResponse& response, int attempt);
    // Seconds from "Retry-After": a number (negative or NaN counts as 0) or an HTTP date
    // (past counts as 0); nothing for a missing or unreadable value.
    static std::optional<double> retryAfterDelay(const HttpResponse& response);
    // Seconds since 1970 of a fixed-length HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
    static std::optional<double> retryAfterDate(std::string_view text);
    // Whole nanoseconds, saturating; negative and NaN count as 0.
    static std::uint64_t nanoseconds(double seconds);

private:
    struct EncodedBody {
        std::optional<std::string> bytes;
        std::exception_ptr error;
    };
    template <RequestBody Body>
    static EncodedBody encode(const Body& body) {
        EncodedBody encoded;
        try {
            encoded.bytes = encodeRecord(body);
        } catch (...) {
            encoded.error = std::current_exception();
        }
        return encoded;
    }

    template <class T>
    static Task<T> decodedReply(Task<std::string> reply) {
        std::string bytes = co_await reply;
        co_return decodeReply<T>(bytes);
    }
    static Task<void> discardedReply(Task<std::string> reply);

    Task<std::string> performEncoded(APIEndpoint endpoint, EncodedBody body, AccountEmail accountEmail);
    Task<std::string> performRequest(APIEndpoint endpoint, std::optional<std::string> body, AccountEmail accountEmail);
    Task<std::vector<ContactSuggestion>> search(APIEndpoint endpoint, AccountEmail accountEmail);
    static Task<std::string> encodedOnWorker(DraftRequest draft);

    AccessTokenSource& tokenSource_;
    HttpTransport& session_;
    const AppInfo& appInfo_;
    Clock* clock_;
};

}  // namespace quill
