#pragma once

// Pieces of HTTP shared by the fake server's services: the reply value, Google's error
// bodies, and percent/form decoding that keeps what the client actually sent.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::test::fake {

using NameValues = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kJSONContentType = "application/json; charset=UTF-8";

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = kJSONContentType;
    NameValues headers;
    // The account whose token authorised the request, for the request log.
    std::string account;
};

HttpReply jsonReply(const nlohmann::json& value, int status = 200);
HttpReply emptyReply(int status);

// The body Google's JSON APIs answer with: {"error": {"errors": [...], "code", "message", "status"}}.
HttpReply googleError(int status, const std::string& message = {}, const std::string& reason = {},
                      const std::string& domain = "global");
const char* reasonPhrase(int status);

// Percent-decoding; `plusIsSpace` for query strings and form bodies.
std::string percentDecode(std::string_view text, bool plusIsSpace);
// Percent-encodes everything outside the unreserved set.
std::string percentEncode(std::string_view text);
// "a=1&b=2" in order, each name and value decoded as a form field.
NameValues parseFormText(std::string_view text);

std::optional<std::string> valueOf(const NameValues& items, std::string_view name);
std::vector<std::string> valuesOf(const NameValues& items, std::string_view name);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowercased(std::string_view text);

// An opaque page token that carries an offset into one listing.
std::string makePageToken(std::string_view listing, std::size_t offset);
std::optional<std::size_t> offsetFromPageToken(std::string_view listing, std::string_view token);

}  // namespace quill::test::fake
