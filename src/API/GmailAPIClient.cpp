/*
 * Carries out Gmail and People API calls as coroutines over an injected token source and HTTP
 * transport. Operations encode their body, if they have one, and pass it with an endpoint to
 * performRequest, which adds the token, sends, and loops over token renewal and timed resends
 * until it has a 2xx body or throws. The reply text is then decoded into records, attachment bytes
 * or suggestions. Large bodies are encoded and copied on a worker to keep the main loop free.
 */
#include "API/GmailAPIClient.hpp"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Platform/Concurrency/SlidingWindow.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/Base64URL.hpp"

namespace quill {

namespace {

// Sends and draft creation are not idempotent: after a 5xx the message may already be out.
bool resendsAfterServerError(const APIEndpoint& endpoint) {
    switch (endpoint.kind()) {
    case APIEndpoint::Case::sendMessage:
    case APIEndpoint::Case::sendDraft:
    case APIEndpoint::Case::createDraft:
        return false;
    // Applies to draft updates too: repeating one writes the same content to the same draft.
    default:
        return true;
    }
}

// strtod under the C locale, consuming the whole text.
std::optional<double> parseCNumber(const std::string& text) {
    // strtod consumes nothing from an empty text, so the end check below would pass and give 0.
    if (text.empty()) return std::nullopt;
    // Created once and kept for the life of the process. The process locale may expect a decimal
    // comma, which must not affect header parsing.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, cLocale);
    // Refuses trailing text: "120" gives 120, "120s" gives nothing.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Wall-clock time, since it is compared with a calendar date sent by the server; waits themselves
// run on the clock passed to sleepFor.
double secondsSinceEpochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

GmailAPIClient::GmailAPIClient(AccessTokenSource& tokenSource, HttpTransport& session, const AppInfo& appInfo,
                               Clock* clock)
    : tokenSource_(tokenSource), session_(session), appInfo_(appInfo), clock_(clock) {}

// MARK: - Pipeline

Task<std::string> GmailAPIClient::performEncoded(APIEndpoint endpoint, EncodedBody body, AccountEmail accountEmail) {
    // An encoding failure carried in the body surfaces here, before a token is fetched or anything
    // is sent.
    if (body.error) std::rethrow_exception(body.error);
    co_return co_await performRequest(std::move(endpoint), std::move(body.bytes), std::move(accountEmail));
}

// Drops only the reply text; a failed request still throws through the await.
Task<void> GmailAPIClient::discardedReply(Task<std::string> reply) { co_await reply; }

Task<void> GmailAPIClient::requestVoid(APIEndpoint endpoint, AccountEmail accountEmail) {
    return discardedReply(performRequest(std::move(endpoint), std::nullopt, std::move(accountEmail)));
}

Task<std::string> GmailAPIClient::performRequest(APIEndpoint endpoint, std::optional<std::string> body,
                                                 AccountEmail accountEmail) {
    // Allows one token renewal per call, so a server that keeps answering 401 cannot cause an
    // endless loop.
    bool didRefreshToken = false;
    int attempt = 0;
    // A resend after 429 or 5xx keeps the token it has; only a 401 asks for another.
    std::optional<std::string> token;
    // Set once the server has refused a token; it tells the source which token to replace, so that
    // the same one is not handed out again.
    std::optional<std::string> rejectedToken;
    while (true) {
        if (!token) {
            if (rejectedToken)
                token = co_await tokenSource_.renewRejectedToken(accountEmail, *rejectedToken);
            else if (accountEmail)
                token = co_await tokenSource_.validAccessToken(*accountEmail);
            else
                token = co_await tokenSource_.validAccessToken();
        }
        std::optional<std::string> url = endpoint.url(appInfo_);
        if (!url) throw APIError::invalidResponse();

        HttpRequest request(std::string(rawValue(endpoint.method())), *url,
                            {{"Authorization", "Bearer " + *token}, {"Accept", "application/json"}, {"Accept-Encoding", "gzip"}});
        if (body) {
            // Kept for resends, so each attempt sends a copy. A message with attachments is
            // tens of megabytes, whose copy (and the page faults of its new buffer) would hold
            // up the main loop: large bodies are copied on a worker.
            if (body->size() < kLargeBodyBytes) {
                request.body = *body;
            } else {
                // Points into this coroutine's own frame. The body must stay unchanged and alive
                // until the worker has copied it.
                const std::string* source = &*body;
                request.body = co_await onWorker([source] { return *source; });
            }
            request.headers.emplace_back("Content-Type", "application/json");
        }
        HttpResponse response = co_await session_.send(std::move(request));
        int status = response.status;
        // Below 100 is no HTTP status, so there is no server answer to interpret.
        if (status < 100) throw APIError::invalidResponse();
        if (status >= 200 && status <= 299) co_return std::move(response.body);

        if (status == 401 && !didRefreshToken) {
            didRefreshToken = true;
            // The new token gets a full set of resends, whatever the old one used up.
            attempt = 0;
            rejectedToken = std::move(token);
            // Needed after the move: a moved-from optional still holds a value, so without the
            // reset the loop would skip fetching a token.
            token.reset();
            continue;
        }
        // The attempt count starts at 0, so kMaxResendAttempt is the number of resends per token.
        // A 429 is resent for every endpoint, as the request was turned away; other retryable
        // statuses depend on the endpoint.
        bool resend = shouldRetry(status) && attempt < kMaxResendAttempt &&
                      (status == 429 || resendsAfterServerError(endpoint));
        if (resend) {
            // nanoseconds() can return more than a signed 64-bit value holds; the cap on server
            // waits and the attempt limit bound what reaches this cast.
            auto wait = std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds(retryDelay(response, attempt))));
            co_await sleepFor(wait, clock_ ? *clock_ : monotonicClock());
            ++attempt;
            continue;
        }
        throw APIError::from(status, std::string_view(response.body));
    }
}

// The server's wish wins but is capped. Without one the wait doubles: attempts 0, 1 and 2 wait 1,
// 2 and 4 seconds.
double GmailAPIClient::retryDelay(const HttpResponse& response, int attempt) {
    if (auto delay = retryAfterDelay(response)) return std::min(*delay, kMaxServerRequestedWait);
    return std::ldexp(1.0, attempt);
}

// Tries a number of seconds first, then an HTTP date. "120" gives 120; "-5" and "nan" give 0, as
// does a date already past; "inf" passes through and is capped by retryDelay. Text that is neither
// gives nothing, which selects the doubling wait.
std::optional<double> GmailAPIClient::retryAfterDelay(const HttpResponse& response) {
    std::optional<std::string> value = response.header("Retry-After");
    if (!value) return std::nullopt;
    std::string text(unicode::trimmed(*value));
    if (auto number = parseCNumber(text)) return std::isnan(*number) || *number < 0 ? 0.0 : *number;
    if (auto date = retryAfterDate(text)) return std::max(0.0, *date - secondsSinceEpochNow());
    return std::nullopt;
}

// Turns an HTTP date into seconds since the epoch: "Thu, 01 Jan 1970 00:01:00 GMT" parses to 60000
// milliseconds and returns 60. The fixed locale keeps day and month names English whatever the
// user's language.
std::optional<double> GmailAPIClient::retryAfterDate(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("EEE',' dd MMM yyyy HH':'mm':'ss zzz"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    format.setTimeZone(*icu::TimeZone::getGMT());
    // Lenient parsing would roll impossible fields over, such as day 32 into the next month.
    format.setLenient(false);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate date = format.parse(unicode, position);
    // The returned date alone cannot show failure, since a failed parse gives 0, a valid time.
    // Requiring the position to reach the end also refuses trailing text.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
    return date / 1000.0;
}

// Rounds down to whole nanoseconds: 1.5 gives 1,500,000,000. Every range check comes before the
// cast, because converting NaN, a negative or a too-large double to an unsigned integer is
// undefined.
std::uint64_t GmailAPIClient::nanoseconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0) return 0;
    double product = seconds * 1'000'000'000.0;
    // 2^64 is exactly representable; anything at or above it saturates.
    if (std::isinf(product) || product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

// MARK: - Operations

Task<MessageDTO> GmailAPIClient::trashMessage(std::string id, std::string accountEmail) {
    std::string bytes = co_await performRequest(APIEndpoint::trashMessage(std::move(id)), std::nullopt, std::move(accountEmail));
    co_return decodeRecord<MessageDTO>(bytes);
}

Task<MessageDTO> GmailAPIClient::sendRawMessage(std::string raw, std::optional<std::string> threadId,
                                                AccountEmail accountEmail) {
    // A message with attachments is tens of megabytes: its JSON is written on a worker. Throws
    // for text that is not UTF-8, before anything is sent.
    std::string bytes = co_await onWorker([raw = std::move(raw), threadId = std::move(threadId)]() mutable {
        // The captures are moved into the JSON, which is why the lambda is mutable; copying raw
        // would hold the large text twice. The keys must match those of DraftMessageBody.
        nlohmann::json body = nlohmann::json::object();
        body["raw"] = std::move(raw);
        if (threadId) body["threadId"] = std::move(*threadId);
        return body.dump();
    });
    std::string reply = co_await performRequest(APIEndpoint::sendMessage(), std::move(bytes), std::move(accountEmail));
    // Reached only after a 2xx reply, so a decoding failure here does not mean the message was not
    // sent.
    co_return decodeRecord<MessageDTO>(reply);
}

// A draft carries the whole message, attachments included: its JSON is written on a worker.
Task<std::string> GmailAPIClient::encodedOnWorker(DraftRequest draft) {
    // The worker owns the draft through the capture, so nothing of the caller's is shared between
    // threads.
    co_return co_await onWorker([draft = std::move(draft)] { return encodeRecord(draft); });
}

Task<DraftDTO> GmailAPIClient::createDraft(DraftRequest draft, AccountEmail accountEmail) {
    std::string body = co_await encodedOnWorker(std::move(draft));
    co_return co_await decodedReply<DraftDTO>(performRequest(APIEndpoint::createDraft(), std::move(body), std::move(accountEmail)));
}

Task<DraftDTO> GmailAPIClient::updateDraft(std::string id, DraftRequest draft, AccountEmail accountEmail) {
    std::string body = co_await encodedOnWorker(std::move(draft));
    co_return co_await decodedReply<DraftDTO>(
        performRequest(APIEndpoint::updateDraft(std::move(id)), std::move(body), std::move(accountEmail)));
}

// The draft's id travels in the JSON body; the endpoint takes none.
Task<MessageDTO> GmailAPIClient::sendDraft(std::string id, AccountEmail accountEmail) {
    SendDraftRequest body{std::move(id)};
    co_return co_await request<MessageDTO>(APIEndpoint::sendDraft(), body, std::move(accountEmail));
}

Task<std::string> GmailAPIClient::downloadAttachment(std::string messageId, std::string attachmentId,
                                                     AccountEmail accountEmail) {
    AttachmentDataDTO reply = co_await request<AttachmentDataDTO>(
        APIEndpoint::getAttachment(std::move(messageId), std::move(attachmentId)), std::move(accountEmail));
    // Missing data and data that is not base64url end in the same error, so callers need handle
    // only one.
    if (!reply.data) throw APIError::decodingError(kAttachmentPayloadInvalid);
    std::optional<std::string> bytes = dataFromBase64URLEncoded(*reply.data);
    if (!bytes) throw APIError::decodingError(kAttachmentPayloadInvalid);
    co_return std::move(*bytes);
}

Task<std::vector<ContactSuggestion>> GmailAPIClient::search(APIEndpoint endpoint, AccountEmail accountEmail) {
    ContactSearchResultDTO reply = co_await request<ContactSearchResultDTO>(std::move(endpoint), std::move(accountEmail));
    co_return ContactSuggestion::suggestions(reply);
}

Task<std::vector<ContactSuggestion>> GmailAPIClient::searchContacts(std::string query, AccountEmail accountEmail) {
    return search(APIEndpoint::searchContacts(std::move(query), kContactSearchPageSize), std::move(accountEmail));
}

Task<std::vector<ContactSuggestion>> GmailAPIClient::searchOtherContacts(std::string query, AccountEmail accountEmail) {
    return search(APIEndpoint::searchOtherContacts(std::move(query), kContactSearchPageSize), std::move(accountEmail));
}

Task<std::vector<ContactSuggestion>> GmailAPIClient::searchAddressSuggestions(std::string query, AccountEmail accountEmail) {
    using Found = std::pair<int, std::vector<ContactSuggestion>>;
    // Both searches at once; a failed one (status, transport, cancellation) counts as empty.
    auto searchOne = [this, query, accountEmail](int& which) -> Task<Found> {
        try {
            if (which == 0) co_return Found{0, co_await searchContacts(query, accountEmail)};
            co_return Found{1, co_await searchOtherContacts(query, accountEmail)};
        } catch (...) {
        }
        // Keeps one result per search, so one failure leaves the other's suggestions intact; if
        // both fail the caller gets an empty list, not an error.
        co_return Found{which, {}};
    };
    std::vector<int> which{0, 1};
    std::vector<Found> found = co_await slidingWindow(2, std::move(which), std::move(searchOne));
    std::vector<ContactSuggestion> joined;
    // Joins by tag rather than by position in found. Contacts come first because deduplicated()
    // keeps the first entry of each address: when both searches return one, the contact's name is
    // kept.
    for (int wanted : {0, 1}) {
        for (auto& [index, suggestions] : found) {
            if (index == wanted) joined.insert(joined.end(), suggestions.begin(), suggestions.end());
        }
    }
    co_return ContactSuggestion::deduplicated(joined);
}

}  // namespace quill
