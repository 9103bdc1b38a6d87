#pragma once

// The recipients of a "mailto" link: only the comma-separated addresses of its path are
// used; subject, copies and body in the query are not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct MailtoURL {
    // In the link's order, each trimmed; never empty. Nothing is validated or de-duplicated.
    std::vector<std::string> recipients;

    // Nothing for another scheme (any letter case is "mailto"), a URL that does not split,
    // or a path that names no recipient. A piece holding a control character (or text
    // that is not UTF-8) after decoding is dropped: it could never be one address.
    static std::optional<MailtoURL> parse(std::string_view url);

    bool operator==(const MailtoURL&) const = default;
};

}  // namespace quill
