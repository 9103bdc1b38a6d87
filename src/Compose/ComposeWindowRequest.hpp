#pragma once

// What a compose window is opened with: a small value that the window system may keep and
// restore. Attachments and the editor's HTML never travel in a request, and every request
// made has a new id, so each opening shows a window of its own.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Compose/ComposeMode.hpp"
#include "Compose/PendingHTMLBody.hpp"
#include "Shared/UUID.hpp"

namespace quill {

class ComposeState;

struct ComposeWindowRequest {
    UUID id = UUID::random();
    ComposeMode mode = ComposeMode::new_;
    std::string fromEmail;
    std::optional<std::string> fromDisplayName;
    std::vector<std::string> toRecipients;
    std::vector<std::string> ccRecipients;
    std::vector<std::string> bccRecipients;
    // The display names of each list's recipients, under the address in lower case.
    std::map<std::string, std::string> toRecipientNames;
    std::map<std::string, std::string> ccRecipientNames;
    std::map<std::string, std::string> bccRecipientNames;
    std::string subject;
    std::string body;
    std::optional<std::string> htmlBody;
    std::optional<std::string> threadId;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> references;
    std::optional<std::string> draftId;
    // The HTML alternative that replaces `htmlBody` once made (a forward's, read after its
    // window opened). Never kept with the request: a window made again from a kept one sends
    // `htmlBody`.
    std::shared_ptr<const PendingHTMLBody> pendingHTMLBody;

    // A blank new message from the given sender.
    static ComposeWindowRequest newMessage(std::string fromEmail, std::optional<std::string> fromDisplayName);
    // The request that reopens the state's content now, with a new id; attachments, the
    // editor's HTML, the flags and the error texts are not carried.
    static ComposeWindowRequest fromComposeState(const ComposeState& state);

    // A new state for the window: the request's content, a new id, no attachments. A request
    // that goes with it gives the state its texts without copying them: a forward's HTML may
    // be tens of megabytes.
    std::shared_ptr<ComposeState> makeComposeState() const&;
    std::shared_ptr<ComposeState> makeComposeState() &&;

    // The members in declaration order; the optional ones only when present, the names only
    // when there are any.
    nlohmann::ordered_json toJSON() const;
    std::string encoded() const { return toJSON().dump(); }
    // Throws DecodingError: a missing required member (keyNotFound), a null one (valueNotFound),
    // a member of another type (typeMismatch), an id that is not a UUID (dataCorrupted).
    static ComposeWindowRequest fromJSON(const nlohmann::json& json);
    static ComposeWindowRequest decode(std::string_view text);

    bool operator==(const ComposeWindowRequest&) const = default;
};

}  // namespace quill

template <>
struct std::hash<quill::ComposeWindowRequest> {
    std::size_t operator()(const quill::ComposeWindowRequest& request) const noexcept;
};
