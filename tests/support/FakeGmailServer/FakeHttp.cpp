/*
 * Builds the replies the fake server sends and reads the text forms that requests arrive in. A
 * handler returns a value through jsonReply, a bodiless answer through emptyReply, or a failure
 * through googleError, which fills whatever the caller left out from the status code. Query
 * strings and form bodies go through parseFormText into an ordered list of pairs, which valueOf
 * and valuesOf then search by exact name. Page tokens are made and read back by a matching pair of
 * functions, so the server keeps no paging state.
 */
#include "support/FakeGmailServer/FakeHttp.hpp"

#include "Platform/Text/PercentEncoding.hpp"
#include "Shared/Base64URL.hpp"

#include <cctype>
#include <charconv>

namespace quill::test::fake {

// The body is indented by two spaces. dump throws when a string in the value is not valid UTF-8,
// so raw message bytes must be encoded before they reach this point.
HttpReply jsonReply(const nlohmann::json& value, int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = value.dump(2);
    return reply;
}

HttpReply emptyReply(int status) {
    HttpReply reply;
    reply.status = status;
    // HttpReply starts out with the JSON content type, which would be wrong for a reply without a
    // body.
    reply.contentType.clear();
    return reply;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return status >= 500 ? "Server Error" : "Error";
    }
}

namespace {

struct ErrorKind {
    const char* status;
    const char* reason;
};

ErrorKind kindOf(int status) {
    switch (status) {
        case 400: return {"INVALID_ARGUMENT", "invalidArgument"};
        case 401: return {"UNAUTHENTICATED", "authError"};
        case 403: return {"PERMISSION_DENIED", "forbidden"};
        case 404: return {"NOT_FOUND", "notFound"};
        case 409: return {"ABORTED", "conflict"};
        case 429: return {"RESOURCE_EXHAUSTED", "rateLimitExceeded"};
        case 500: return {"INTERNAL", "internalError"};
        case 503: return {"UNAVAILABLE", "backendError"};
        case 504: return {"DEADLINE_EXCEEDED", "backendError"};
        // Statuses without a row of their own still get a usable pair: 502 becomes UNAVAILABLE
        // with backendError, 405 becomes FAILED_PRECONDITION with failedPrecondition.
        default: return {status >= 500 ? "UNAVAILABLE" : "FAILED_PRECONDITION", status >= 500 ? "backendError" : "failedPrecondition"};
    }
}

}  // namespace

HttpReply googleError(int status, const std::string& message, const std::string& reason, const std::string& domain) {
    ErrorKind kind = kindOf(status);
    std::string detail = message;
    std::string top = message;
    // With no message given, the two texts differ: for 503 the entry in "errors" carries the long
    // back-off advice while the top-level message is just "Service Unavailable". A given message
    // is used for both.
    if (message.empty()) {
        if (status >= 500) {
            detail = "We encountered an internal error. Please try again using truncated exponential backoff.";
        } else if (status == 429) {
            detail = "Rate Limit Exceeded";
        } else {
            detail = reasonPhrase(status);
        }
        top = reasonPhrase(status);
    }
    // A 429 reports the domain usageLimits whatever domain the caller passed. A given reason wins
    // over the one derived from the status.
    nlohmann::json error = {
        {"errors", nlohmann::json::array({{{"domain", status == 429 ? std::string("usageLimits") : domain},
                                           {"reason", reason.empty() ? kind.reason : reason},
                                           {"message", detail}}})},
        {"code", status},
        {"message", top},
        {"status", kind.status},
    };
    return jsonReply({{"error", error}}, status);
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two hex digits after the percent sign. If either is missing or not hex,
        // the percent sign is copied as it stands and decoding goes on with the next character, so
        // "100%" and "%zz" come through unchanged while "%41" becomes "A".
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexDigitValue(text[i + 1]);
            int lo = hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string percentEncode(std::string_view text) { return percentEncoded(text); }

NameValues parseFormText(std::string_view text) {
    NameValues items;
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        // Empty pieces are skipped, so "a=1&&b" gives a="1" and b="". Only the first equals sign
        // splits a piece, and splitting comes before decoding so that an escaped "%26" or "%3D"
        // stays part of its value.
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                items.emplace_back(percentDecode(piece, true), std::string());
            } else {
                items.emplace_back(percentDecode(piece.substr(0, eq), true), percentDecode(piece.substr(eq + 1), true));
            }
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return items;
}

// Returns the first match when a name is repeated; valuesOf returns them all in request order. A
// name that is present with no value gives an empty string, not nullopt.
std::optional<std::string> valueOf(const NameValues& items, std::string_view name) {
    for (const auto& [key, value] : items) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string> valuesOf(const NameValues& items, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : items) {
        if (key == name) values.push_back(value);
    }
    return values;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return equalsIgnoringASCIICase(a, b); }

std::string lowercased(std::string_view text) { return lowercasedASCII(text); }

std::string makePageToken(std::string_view listing, std::size_t offset) {
    return base64URLEncodedString(std::string(listing) + ":" + std::to_string(offset));
}

// The token must carry the same listing name it was made for, followed by a colon and a complete
// decimal number. The colon belongs to the prefix so that a token for "history5" is not taken for
// one of "history50". Bad base64url, trailing characters, a sign or an overflowing number give
// nullopt.
std::optional<std::size_t> offsetFromPageToken(std::string_view listing, std::string_view token) {
    auto decoded = dataFromBase64URLEncoded(token);
    if (!decoded) return std::nullopt;
    std::string prefix = std::string(listing) + ":";
    if (decoded->rfind(prefix, 0) != 0) return std::nullopt;
    std::size_t offset = 0;
    const char* begin = decoded->data() + prefix.size();
    const char* end = decoded->data() + decoded->size();
    auto [ptr, ec] = std::from_chars(begin, end, offset);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return offset;
}

}  // namespace quill::test::fake
