/*
 * Turns a call, chosen through a static factory, into an HTTP method, a path, query items and a
 * finished URL. The factories keep their arguments in a few shared slots whose meaning depends on
 * case_, and the accessors switch on case_ to read them back. url() checks the configured host and
 * the identifiers first, then joins path() and queryItems(), escaping names and values as it goes.
 * Nothing is sent or cached here: the host is looked up in the given AppInfo on each call to
 * path() or url().
 */
#include "API/APIEndpoint.hpp"

#include "Platform/Text/PercentEncoding.hpp"

namespace quill {

std::string_view rawValue(HTTPMethod method) {
    switch (method) {
    case HTTPMethod::GET: return "GET";
    case HTTPMethod::POST: return "POST";
    case HTTPMethod::PUT: return "PUT";
    case HTTPMethod::DELETE: return "DELETE";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    // With no default in the switch, a compiler can warn when an enumerator is added without its
    // case.
    return "GET";
}

// The text goes out as the value of the format query item, so the spelling must stay the one the
// service knows.
std::string_view rawValue(MessageFormat format) {
    switch (format) {
    case MessageFormat::full: return "full";
    case MessageFormat::metadata: return "metadata";
    case MessageFormat::minimal: return "minimal";
    case MessageFormat::raw: return "raw";
    }
    return "full";
}

namespace {

using C = APIEndpoint::Case;

// Scheme and authority (and an optional path prefix) of a configured host, without a
// trailing slash; nothing when it is not an http(s) URL with a host.
std::optional<std::string> usableBaseURL(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string_view rest(base);
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else
        return std::nullopt;
    if (rest.empty() || rest.front() == '/') return std::nullopt;
    for (char ch : base) {
        auto c = static_cast<unsigned char>(ch);
        // Only visible ASCII passes; bytes from 0x80 up are refused like blanks and controls. A
        // '?' or '#' in the base would make the path appended later part of the query or fragment.
        if (c <= 0x20 || c >= 0x7F || ch == '?' || ch == '#' || ch == '\\') return std::nullopt;
    }
    return base;
}

// Calls not named here go to the Gmail host, so a new People call must be added here as well as in
// path().
bool isPeopleAPI(C c) { return c == C::searchContacts || c == C::searchOtherContacts; }

// The default applies only when the lookup yields nothing. A malformed configured host is returned
// as it is, and url() then refuses it instead of falling back to the public host.
std::string baseURL(C c, const AppInfo& appInfo) {
    if (isPeopleAPI(c)) return appInfo.nonEmptyString("PeopleAPIBaseURL").value_or(APIEndpoint::kDefaultPeopleBaseURL);
    return appInfo.nonEmptyString("GmailAPIBaseURL").value_or(APIEndpoint::kDefaultGmailBaseURL);
}

}  // namespace

std::string APIEndpoint::pathComponent(std::string_view identifier) {
    // "." and ".." are unreserved, so they must be escaped by hand to stay one segment.
    if (identifier == "." || identifier == "..") return identifier.size() == 1 ? "%2E" : "%2E%2E";
    // The listed characters may stand unescaped in a path segment. '/' is not among them, so "a/b"
    // becomes "a%2Fb".
    return percentEncoded(identifier, "!$&'()*+,;=:@");
}

std::string APIEndpoint::queryComponent(std::string_view text) {
    // Unlike in a path segment, '/' and '?' may stay, as they separate nothing inside a query.
    // '&', '=', '+' and ';' are off the list, so a value "a&b" becomes "a%26b" and cannot start a
    // new item.
    return percentEncoded(text, "!$'()*,:@/?");
}

// Absent and empty arguments differ: an absent query leaves its item out, while an empty string is
// still sent, as "q=".
APIEndpoint APIEndpoint::listMessages(std::int64_t maxResults, std::optional<std::string> pageToken,
                                      std::optional<std::string> query,
                                      std::optional<std::vector<std::string>> labelIds, bool includeSpamTrash) {
    APIEndpoint e(C::listMessages);
    e.count_ = maxResults;
    e.pageToken_ = std::move(pageToken);
    e.query_ = std::move(query);
    e.list_ = std::move(labelIds);
    e.flag_ = includeSpamTrash;
    return e;
}

APIEndpoint APIEndpoint::listThreads(std::int64_t maxResults, std::optional<std::string> pageToken,
                                     std::optional<std::string> query,
                                     std::optional<std::vector<std::string>> labelIds, bool includeSpamTrash) {
    APIEndpoint e = listMessages(maxResults, std::move(pageToken), std::move(query), std::move(labelIds),
                                 includeSpamTrash);
    // Both list calls share their arguments and their query, so switching the case is enough for
    // path() to choose /threads.
    e.case_ = C::listThreads;
    return e;
}

// The identifier lands in ids_[0], where path() reads it as id(0). The macro argument names both
// the factory and its enumerator in Case, so the two must be spelled alike.
#define QUILL_ID_CASE(name)                                                       \
    APIEndpoint APIEndpoint::name(std::string id) {                               \
        APIEndpoint e(C::name);                                                   \
        e.ids_.push_back(std::move(id));                                          \
        return e;                                                                 \
    }
QUILL_ID_CASE(modifyMessage)
QUILL_ID_CASE(trashMessage)
QUILL_ID_CASE(untrashMessage)
QUILL_ID_CASE(modifyThread)
QUILL_ID_CASE(trashThread)
QUILL_ID_CASE(untrashThread)
QUILL_ID_CASE(getLabel)
QUILL_ID_CASE(updateDraft)
QUILL_ID_CASE(deleteDraft)
#undef QUILL_ID_CASE

#define QUILL_FORMAT_CASE(name)                                                   \
    APIEndpoint APIEndpoint::name(std::string id, MessageFormat format) {         \
        APIEndpoint e(C::name);                                                   \
        e.ids_.push_back(std::move(id));                                          \
        e.format_ = format;                                                       \
        return e;                                                                 \
    }
QUILL_FORMAT_CASE(getMessage)
QUILL_FORMAT_CASE(getThread)
QUILL_FORMAT_CASE(getDraft)
#undef QUILL_FORMAT_CASE

#define QUILL_PLAIN_CASE(name) \
    APIEndpoint APIEndpoint::name() { return APIEndpoint(C::name); }
QUILL_PLAIN_CASE(getProfile)
QUILL_PLAIN_CASE(sendMessage)
QUILL_PLAIN_CASE(batchModifyMessages)
QUILL_PLAIN_CASE(listLabels)
QUILL_PLAIN_CASE(createDraft)
QUILL_PLAIN_CASE(sendDraft)
#undef QUILL_PLAIN_CASE

APIEndpoint APIEndpoint::listDrafts(std::int64_t maxResults, std::optional<std::string> pageToken) {
    APIEndpoint e(C::listDrafts);
    e.count_ = maxResults;
    e.pageToken_ = std::move(pageToken);
    return e;
}

APIEndpoint APIEndpoint::listHistory(std::string startHistoryId, std::optional<std::string> pageToken,
                                     std::optional<std::vector<std::string>> historyTypes) {
    APIEndpoint e(C::listHistory);
    // The start id is a query value, not a path segment, so it goes into query_ and not ids_.
    // identifiers() therefore does not list it, and the check for empty identifiers in url() does
    // not cover it.
    e.query_ = std::move(startHistoryId);
    e.pageToken_ = std::move(pageToken);
    e.list_ = std::move(historyTypes);
    return e;
}

APIEndpoint APIEndpoint::getAttachment(std::string messageId, std::string attachmentId) {
    APIEndpoint e(C::getAttachment);
    // The order matters: path() puts the first after /messages/ and the second after
    // /attachments/.
    e.ids_ = {std::move(messageId), std::move(attachmentId)};
    return e;
}

// query_ and count_ are sent here as query and pageSize, not as the q and maxResults of the Gmail
// lists.
APIEndpoint APIEndpoint::searchContacts(std::string query, std::int64_t pageSize) {
    APIEndpoint e(C::searchContacts);
    e.query_ = std::move(query);
    e.count_ = pageSize;
    return e;
}

APIEndpoint APIEndpoint::searchOtherContacts(std::string query, std::int64_t pageSize) {
    APIEndpoint e = searchContacts(std::move(query), pageSize);
    e.case_ = C::searchOtherContacts;
    return e;
}

HTTPMethod APIEndpoint::method() const {
    switch (case_) {
    case C::modifyMessage:
    case C::trashMessage:
    case C::untrashMessage:
    case C::modifyThread:
    case C::trashThread:
    case C::untrashThread:
    case C::sendMessage:
    case C::batchModifyMessages:
    case C::createDraft:
    case C::sendDraft: return HTTPMethod::POST;
    case C::updateDraft: return HTTPMethod::PUT;
    case C::deleteDraft: return HTTPMethod::DELETE;
    // Covers the reading calls. A new call that changes something must be listed above, or it goes
    // out as a GET.
    default: return HTTPMethod::GET;
    }
}

std::string APIEndpoint::path(const AppInfo& appInfo) const {
    std::string base = baseURL(case_, appInfo);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // at() throws std::out_of_range when a case asks for an identifier its factory did not store,
    // so the cases below and the factories must agree on the number and order of identifiers.
    auto id = [&](std::size_t i) { return pathComponent(ids_.at(i)); };
    // Shared by the Gmail cases; the two People cases build on base directly.
    const std::string users = base + "/gmail/v1/users/me";
    switch (case_) {
    case C::listMessages: return users + "/messages";
    case C::getMessage: return users + "/messages/" + id(0);
    case C::modifyMessage: return users + "/messages/" + id(0) + "/modify";
    case C::trashMessage: return users + "/messages/" + id(0) + "/trash";
    case C::untrashMessage: return users + "/messages/" + id(0) + "/untrash";
    case C::listThreads: return users + "/threads";
    case C::getThread: return users + "/threads/" + id(0);
    case C::modifyThread: return users + "/threads/" + id(0) + "/modify";
    case C::trashThread: return users + "/threads/" + id(0) + "/trash";
    case C::untrashThread: return users + "/threads/" + id(0) + "/untrash";
    case C::getLabel: return users + "/labels/" + id(0);
    case C::listDrafts: return users + "/drafts";
    case C::getDraft:
    case C::updateDraft:
    case C::deleteDraft: return users + "/drafts/" + id(0);
    case C::listHistory: return users + "/history";
    case C::getAttachment: return users + "/messages/" + id(0) + "/attachments/" + id(1);
    case C::searchContacts: return base + "/v1/people:searchContacts";
    case C::searchOtherContacts: return base + "/v1/otherContacts:search";
    case C::getProfile: return users + "/profile";
    case C::sendMessage: return users + "/messages/send";
    case C::batchModifyMessages: return users + "/messages/batchModify";
    case C::listLabels: return users + "/labels";
    // The same path as listDrafts; method() tells the two apart, as it does for updateDraft and
    // deleteDraft.
    case C::createDraft: return users + "/drafts";
    case C::sendDraft: return users + "/drafts/send";
    }
    return users;
}

std::vector<URLQueryItem> APIEndpoint::buildListQuery(std::int64_t maxResults,
                                                      const std::optional<std::string>& pageToken,
                                                      const std::optional<std::string>& query,
                                                      const std::optional<std::vector<std::string>>& labelIds,
                                                      bool includeSpamTrash) {
    std::vector<URLQueryItem> items{{"maxResults", std::to_string(maxResults)}};
    if (pageToken) items.push_back({"pageToken", *pageToken});
    if (query) items.push_back({"q", *query});
    // The item is repeated for each label: INBOX and UNREAD give labelIds=INBOX&labelIds=UNREAD.
    // An empty list adds nothing, just like an absent one.
    if (labelIds)
        for (const auto& label : *labelIds) items.push_back({"labelIds", label});
    // False is expressed by leaving the item out.
    if (includeSpamTrash) items.push_back({"includeSpamTrash", "true"});
    return items;
}

// Names and values are returned unescaped. url() encodes them once; encoding here as well would
// turn the '%' of each escape into "%25".
std::vector<URLQueryItem> APIEndpoint::queryItems() const {
    switch (case_) {
    case C::listMessages:
    case C::listThreads: return buildListQuery(count_, pageToken_, query_, list_, flag_);
    case C::getMessage:
    case C::getThread:
    case C::getDraft: return {{"format", std::string(rawValue(format_))}};
    case C::listDrafts: {
        std::vector<URLQueryItem> items{{"maxResults", std::to_string(count_)}};
        if (pageToken_) items.push_back({"pageToken", *pageToken_});
        return items;
    }
    case C::listHistory: {
        std::vector<URLQueryItem> items{{"startHistoryId", query_.value_or("")}};
        if (pageToken_) items.push_back({"pageToken", *pageToken_});
        if (list_)
            for (const auto& type : *list_) items.push_back({"historyTypes", type});
        return items;
    }
    case C::searchContacts:
    case C::searchOtherContacts:
        // The mask asks for the two fields that ContactPersonDTO reads, so the two must change
        // together.
        return {{"query", query_.value_or("")},
                {"readMask", "names,emailAddresses"},
                {"pageSize", std::to_string(count_)}};
    default: return {};
    }
}

std::optional<std::string> APIEndpoint::url(const AppInfo& appInfo) const {
    // Only the verdict is used here; the text comes from path(), which strips trailing slashes in
    // the same way.
    if (!usableBaseURL(baseURL(case_, appInfo))) return std::nullopt;
    for (const auto& id : ids_)
        if (id.empty()) return std::nullopt;
    std::string text = path(appInfo);
    auto items = queryItems();
    // '?' goes before the first item and '&' before later ones, so a call without items gets
    // neither. listDrafts(20, "a b") ends in /drafts?maxResults=20&pageToken=a%20b.
    char separator = '?';
    for (const auto& item : items) {
        text += separator;
        text += queryComponent(item.name);
        text += '=';
        text += queryComponent(item.value);
        separator = '&';
    }
    return text;
}

}  // namespace quill
