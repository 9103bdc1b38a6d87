#pragma once

// Find in one message body: the request the thread reader hands each body, the result the
// body reports back, and the scripts that highlight matches in the page.

#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct MessageBodyFindRequest {
    std::string query;
    int token = 0;
    std::optional<int> activeMatchIndex;
    bool operator==(const MessageBodyFindRequest&) const = default;
};

struct MessageBodyFindResult {
    std::string messageId;
    int matchCount = 0;
    std::optional<double> activeMatchY;
    double activeMatchHeight = 0;
    bool operator==(const MessageBodyFindResult&) const = default;
};

namespace MessageBodyFind {

// A script string literal for any text: the text as a JSON string; "''" when it is not
// valid UTF-8.
std::string javaScriptStringLiteral(std::string_view text);

// Highlights every case-insensitive, non-overlapping occurrence of `query` and returns
// {matchCount, activeY, activeHeight}.
std::string findHighlightScript(std::string_view query, std::optional<int> activeIndex);

// Removes every highlight and empties the selection.
const std::string& clearFindHighlightsScript();

// The result a find script returned (as JSON text), for `messageId`; anything of the
// wrong shape counts as no match.
MessageBodyFindResult resultFromScript(const std::string& messageId, const std::optional<std::string>& json);

// The query as searched: trimmed of white space and line breaks at both ends.
std::string trimmedQuery(std::string_view query);

}  // namespace MessageBodyFind
}  // namespace quill
