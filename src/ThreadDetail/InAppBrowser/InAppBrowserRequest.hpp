#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Which page the in-app browser opens: an http or https address with a host. Also the test
// that decides whether a link may be offered to the in-app browser at all.
class InAppBrowserRequest {
public:
    // None unless the text parses, as written, as an http or https URL (scheme in any case)
    // with a non-empty host. A fresh id is drawn on every call.
    static std::optional<InAppBrowserRequest> make(std::string_view urlString);

    const std::string& id() const { return id_; }
    const std::string& url() const { return url_; }

private:
    InAppBrowserRequest(std::string id, std::string url) : id_(std::move(id)), url_(std::move(url)) {}
    std::string id_;
    std::string url_;
};

// The scheme of a URL text, lower-cased; empty when it has none.
std::string urlScheme(std::string_view url);

}  // namespace quill
