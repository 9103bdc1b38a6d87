/*
 * Carries a compose window's content between a live state, a plain request value and JSON, and
 * hashes the request. Each conversion lists the fields by name, so a new field has to be added to
 * the snapshot, the state builder, both JSON directions and the hash, or it is left out there
 * without an error. The pending HTML body goes into a new state only; the snapshot, the JSON and
 * the hash pass it over. Reading JSON stops at the first member that does not fit and throws, so
 * no half-filled request is returned.
 */
#include "Compose/ComposeWindowRequest.hpp"

#include "API/DecodingError.hpp"
#include "Compose/ComposeState.hpp"

namespace quill {

namespace {

// An object of names under addresses; none when missing or null.
std::map<std::string, std::string> namesMember(const JSONFields& fields, const char* key) {
    std::map<std::string, std::string> names;
    const nlohmann::json* value = fields.find(key);
    if (!value) return names;
    if (!value->is_object()) {
        // The key is added by hand so that the error says which of the three name members was
        // wrong.
        DecodingError error(DecodingError::Kind::typeMismatch, "Expected an object of names");
        error.prependKey(key);
        throw error;
    }
    try {
        for (const auto& [address, name] : value->items())
            names.emplace(address, JSONFields::member<std::string>(name, address.c_str()));
    } catch (DecodingError& e) {
        // Caught by reference, so the key put in front here is part of the exception that the bare
        // throw passes on.
        e.prependKey(key);
        throw;
    }
    return names;
}

}  // namespace

ComposeWindowRequest ComposeWindowRequest::newMessage(std::string fromEmail, std::optional<std::string> fromDisplayName) {
    ComposeWindowRequest request;
    request.fromEmail = std::move(fromEmail);
    request.fromDisplayName = std::move(fromDisplayName);
    return request;
}

ComposeWindowRequest ComposeWindowRequest::fromComposeState(const ComposeState& state) {
    // The id is not taken from the state: the member's default has just made a random one.
    // pendingHTMLBody stays null, so the request holds the HTML body as it is at this moment.
    ComposeWindowRequest request;
    request.mode = state.mode();
    request.fromEmail = state.fromEmail();
    request.fromDisplayName = state.fromDisplayName();
    request.toRecipients = state.toRecipients.get();
    request.ccRecipients = state.ccRecipients.get();
    request.bccRecipients = state.bccRecipients.get();
    request.toRecipientNames = state.toRecipientNames.get();
    request.ccRecipientNames = state.ccRecipientNames.get();
    request.bccRecipientNames = state.bccRecipientNames.get();
    request.subject = state.subject.get();
    request.body = state.body.get();
    request.htmlBody = state.htmlBody.get();
    request.threadId = state.threadId();
    request.inReplyTo = state.inReplyTo();
    request.references = state.references();
    request.draftId = state.draftId.get();
    return request;
}

std::shared_ptr<ComposeState> ComposeWindowRequest::makeComposeState() const& {
    // The copy is an unnamed temporary, which selects the && overload below. A named copy would
    // select this overload again and recurse without end.
    return ComposeWindowRequest(*this).makeComposeState();
}

// Moves the texts out, so afterwards the request must not be read for its content; only the
// copying overload above leaves it intact.
std::shared_ptr<ComposeState> ComposeWindowRequest::makeComposeState() && {
    auto state = std::make_shared<ComposeState>(mode, std::move(fromEmail), std::move(fromDisplayName),
                                                std::move(toRecipients), std::move(ccRecipients),
                                                std::move(bccRecipients), std::move(subject), std::move(htmlBody),
                                                std::vector<ComposeAttachment>{}, std::move(threadId),
                                                std::move(inReplyTo), std::move(references), std::nullopt);
    // The names, the opening body and the draft id are set one by one after construction.
    state->toRecipientNames = std::move(toRecipientNames);
    state->ccRecipientNames = std::move(ccRecipientNames);
    state->bccRecipientNames = std::move(bccRecipientNames);
    state->setOpeningBody(std::move(body));
    state->draftId = std::move(draftId);
    // Without a pending body the state keeps the htmlBody it was constructed with.
    if (pendingHTMLBody) state->takeHTMLBodyWhenMade(std::move(pendingHTMLBody));
    return state;
}

nlohmann::ordered_json ComposeWindowRequest::toJSON() const {
    // The ordered type keeps members in the order they are inserted, so the order of the
    // statements below is the order in the text.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // An absent value writes no key at all rather than a null.
    auto optional = [&json](const char* key, const std::optional<std::string>& value) {
        if (value) json[key] = *value;
    };
    json["id"] = id.string();
    json["mode"] = encodeComposeMode(mode);
    json["fromEmail"] = fromEmail;
    optional("fromDisplayName", fromDisplayName);
    // The three lists are written even when empty, because fromJSON requires them; an empty name
    // map can be left out, because namesMember reads a missing one as empty.
    json["toRecipients"] = toRecipients;
    json["ccRecipients"] = ccRecipients;
    json["bccRecipients"] = bccRecipients;
    auto names = [&json](const char* key, const std::map<std::string, std::string>& value) {
        if (!value.empty()) json[key] = value;
    };
    names("toRecipientNames", toRecipientNames);
    names("ccRecipientNames", ccRecipientNames);
    names("bccRecipientNames", bccRecipientNames);
    json["subject"] = subject;
    json["body"] = body;
    optional("htmlBody", htmlBody);
    optional("threadId", threadId);
    optional("inReplyTo", inReplyTo);
    optional("references", references);
    optional("draftId", draftId);
    return json;
}

ComposeWindowRequest ComposeWindowRequest::fromJSON(const nlohmann::json& json) {
    JSONFields fields(json);
    ComposeWindowRequest request;
    std::string idText = fields.required<std::string>("id");
    // The text is there by now, so a failed parse means bad content, not a missing member, and is
    // reported as corrupted data under "id".
    std::optional<UUID> id = UUID::parse(idText);
    if (!id) {
        DecodingError error(DecodingError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
        error.prependKey("id");
        throw error;
    }
    request.id = *id;
    const nlohmann::json* mode = fields.find("mode");
    // Called for its throw alone: it picks the right error for a missing or a null mode and keeps
    // the dereference below from meeting a null pointer.
    if (!mode) fields.required<std::string>("mode");  // throws: missing or null
    try {
        request.mode = decodeComposeMode(*mode);
    } catch (DecodingError& e) {
        e.prependKey("mode");
        throw;
    }
    request.fromEmail = fields.required<std::string>("fromEmail");
    request.fromDisplayName = fields.optional<std::string>("fromDisplayName");
    request.toRecipients = fields.required<std::vector<std::string>>("toRecipients");
    request.ccRecipients = fields.required<std::vector<std::string>>("ccRecipients");
    request.bccRecipients = fields.required<std::vector<std::string>>("bccRecipients");
    request.toRecipientNames = namesMember(fields, "toRecipientNames");
    request.ccRecipientNames = namesMember(fields, "ccRecipientNames");
    request.bccRecipientNames = namesMember(fields, "bccRecipientNames");
    request.subject = fields.required<std::string>("subject");
    request.body = fields.required<std::string>("body");
    request.htmlBody = fields.optional<std::string>("htmlBody");
    request.threadId = fields.optional<std::string>("threadId");
    request.inReplyTo = fields.optional<std::string>("inReplyTo");
    request.references = fields.optional<std::string>("references");
    request.draftId = fields.optional<std::string>("draftId");
    return request;
}

ComposeWindowRequest ComposeWindowRequest::decode(std::string_view text) {
    return fromJSON(parseJSONReply(text));
}

}  // namespace quill

// Every field fed here is also compared by the defaulted ==, so equal requests hash equally.
// pendingHTMLBody is compared but not fed: two requests that differ only there share a hash, which
// a hash table tolerates.
std::size_t std::hash<quill::ComposeWindowRequest>::operator()(const quill::ComposeWindowRequest& r) const noexcept {
    std::size_t seed = std::hash<quill::UUID>{}(r.id);
    // The running seed is shifted into each step, so the order of the calls matters: the same
    // texts fed in another order generally give another result.
    auto feed = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto text = [&feed](const std::string& s) { feed(std::hash<std::string>{}(s)); };
    auto optional = [&](const std::optional<std::string>& s) {
        // The presence mark tells an absent value from an empty string, which == also treats as
        // different.
        feed(s ? 1 : 0);
        if (s) text(*s);
    };
    auto list = [&](const std::vector<std::string>& l) {
        // The length goes first to mark where a list ends. To {a, b} with an empty Cc feeds 2, a,
        // b, 0, while To {a} with Cc {b} feeds 1, a, 1, b; without lengths both would feed a, b.
        feed(l.size());
        for (const auto& s : l) text(s);
    };
    feed(static_cast<std::size_t>(r.mode));
    text(r.fromEmail);
    optional(r.fromDisplayName);
    list(r.toRecipients);
    list(r.ccRecipients);
    list(r.bccRecipients);
    auto names = [&](const std::map<std::string, std::string>& m) {
        feed(m.size());
        // A std::map iterates in key order, so equal maps feed the same sequence however they were
        // filled.
        for (const auto& [address, name] : m) {
            text(address);
            text(name);
        }
    };
    names(r.toRecipientNames);
    names(r.ccRecipientNames);
    names(r.bccRecipientNames);
    text(r.subject);
    text(r.body);
    optional(r.htmlBody);
    optional(r.threadId);
    optional(r.inReplyTo);
    optional(r.references);
    optional(r.draftId);
    return seed;
}
