/*
 * Keeps mail accounts in memory and answers Gmail and People requests from them. Fixtures and test
 * calls fill the accounts; gmail() then finds the account, matches method and path, and hands over
 * to one handler that reads or changes the account and builds the reply. Handlers that change mail
 * end in recordHistory, which raises the account's history id, stamps it on the messages and
 * appends the record that listHistory later serves. Messages live in a MessageTable that also
 * indexes them by thread, while drafts and attachments refer to them by message id. The listings
 * share PageWindow for page sizes and tokens.
 */
#include "support/FakeGmailServer/FakeMailbox.hpp"

#include "Shared/Base64URL.hpp"
#include "support/FakeGmailServer/FakeMimeMessage.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace quill::test::fake {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxPageSize = 500;

const std::vector<std::string>& systemLabelIds() {
    static const std::vector<std::string> ids = {
        "CHAT", "SENT", "INBOX", "IMPORTANT", "TRASH", "DRAFT", "SPAM", "CATEGORY_FORUMS", "CATEGORY_UPDATES",
        "CATEGORY_PERSONAL", "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL", "STARRED", "UNREAD",
    };
    return ids;
}

// The label's id doubles as its name. Visibility fields are set for the eight ids tested here;
// CHAT and the CATEGORY_ labels go out without them.
json systemLabel(const std::string& id) {
    json label = {{"id", id}, {"name", id}, {"type", "system"}};
    if (id == "INBOX" || id == "SENT" || id == "DRAFT" || id == "TRASH" || id == "SPAM" || id == "STARRED" ||
        id == "IMPORTANT" || id == "UNREAD") {
        label["messageListVisibility"] = (id == "SENT" || id == "DRAFT" || id == "TRASH" || id == "SPAM") ? "hide" : "show";
        label["labelListVisibility"] = "labelShow";
    }
    return label;
}

// Tolerates a message with no labelIds, or with entries that are not strings, by leaving them out.
// The result is a copy, so changeLabels has to write its edited list back to the message.
std::vector<std::string> labelIdsOf(const json& message) {
    std::vector<std::string> ids;
    if (message.contains("labelIds") && message["labelIds"].is_array()) {
        for (const auto& id : message["labelIds"]) {
            if (id.is_string()) ids.push_back(id.get<std::string>());
        }
    }
    return ids;
}

bool hasLabel(const json& message, const std::string& id) {
    auto ids = labelIdsOf(message);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The date is held as a decimal string of milliseconds. A missing date or text that does not start
// with a number counts as 0, which sorts the message as the oldest.
long long internalDateOf(const json& message) {
    std::string text = message.value("internalDate", "0");
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Accepts both 1234 and "1234", because fixtures may write either. Anything else throws, and the
// error names the fixture as the source; ids that come from a request go through parseDecimal
// instead, which reports failure without throwing.
std::uint64_t parseHistoryId(const json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) return value.get<std::uint64_t>();
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        std::uint64_t id = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (ec == std::errc() && ptr == text.data() + text.size()) return id;
    }
    throw std::runtime_error("fixture: a history id must be a decimal number");
}

// The whole text must be digits that fit in 64 bits. Empty text, a sign, a trailing character such
// as in "12x", or an overflow gives nullopt, which callers turn into a 400 reply.
std::optional<std::uint64_t> parseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

long long nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The message must already hold id and threadId, since both are read without a check. storeMessage
// and createFromRaw see to that before a message enters the table.
json minimalMessage(const json& message) {
    return {{"id", message["id"]}, {"threadId", message["threadId"]}, {"labelIds", message.value("labelIds", json::array())}};
}

// Parsing runs with exceptions turned off, so malformed text comes back as a discarded value.
// Valid JSON that is not an object, such as a list, is refused too, which lets handlers look up
// keys straight away.
std::optional<json> parseJSONBody(const std::string& body) {
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

HttpReply invalidJSON() { return googleError(400, "Invalid JSON payload received.", "parseError"); }
HttpReply notFound() { return googleError(404, "Requested entity was not found.", "notFound"); }

// True when a recipient list holds no address at all.
bool trimmedEmpty(const std::string& recipients) {
    // Commas count as blank because sendMessage joins To, Cc and Bcc with them: three missing
    // headers give ",,", which must still count as no recipient.
    return std::all_of(recipients.begin(), recipients.end(),
                       [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); });
}

// Without maxResults the caller's fallback is used as it is. A given number is pulled into 1 to
// 500, so "0" gives 1 and "9999" gives 500. Text that is not a number fills error and returns
// nullopt, and the caller then has to send that error.
std::optional<std::size_t> pageSizeFrom(const NameValues& query, std::size_t fallback, HttpReply& error) {
    auto text = valueOf(query, "maxResults");
    if (!text) return fallback;
    auto value = parseDecimal(*text);
    if (!value) {
        error = googleError(400, "Invalid value for maxResults: " + *text);
        return std::nullopt;
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(*value), 1, kMaxPageSize);
}

// One page of a listing: how many items, where to start, and the listing name that the next token
// will be bound to. The listing is rebuilt on each request, so an offset refers to the items as
// they stand at that moment, not as they were when the token was made.
struct PageWindow {
    std::size_t size;
    std::size_t offset;
    std::string listing;

    // Puts this page of `total` items under `key`, and a nextPageToken when more follow.
    template <class ItemAt>
    void fill(json& reply, const char* key, std::size_t total, ItemAt itemAt) const {
        json page = json::array();
        // With size 100, offset 200 and 250 items this adds items 200 to 249 and no token, because
        // 300 is past the end. With offset 100 it adds 100 to 199 and a token for 200.
        for (std::size_t i = offset; i < total && page.size() < size; ++i) page.push_back(itemAt(i));
        // An empty page leaves the key out altogether instead of sending an empty array, so
        // clients must cope with its absence.
        if (!page.empty()) reply[key] = page;
        if (offset + size < total) reply["nextPageToken"] = makePageToken(listing, offset + size);
    }
};

// maxResults and pageToken of one listing.
std::optional<PageWindow> pageWindowFrom(const NameValues& query, const std::string& listing, std::size_t fallback,
                                         HttpReply& error) {
    auto size = pageSizeFrom(query, fallback, error);
    if (!size) return std::nullopt;
    auto token = valueOf(query, "pageToken");
    if (!token) return PageWindow{*size, 0, listing};
    // A token made by another listing fails here, because the listing name is part of what it
    // encodes. For history the name includes the start id, so a token cannot be carried over to a
    // different start.
    auto offset = offsetFromPageToken(listing, *token);
    if (!offset) {
        error = googleError(400, "Invalid pageToken");
        return std::nullopt;
    }
    return PageWindow{*size, *offset, listing};
}

// A missing key, a value that is not an array and entries that are not strings are passed over
// silently. In the modify calls such a body therefore ends up as "no labels given" and not as a
// parse error.
std::vector<std::string> stringList(const json& object, const char* key) {
    std::vector<std::string> values;
    if (object.contains(key) && object[key].is_array()) {
        for (const auto& v : object[key]) {
            if (v.is_string()) values.push_back(v.get<std::string>());
        }
    }
    return values;
}

// --- Search: the part of Gmail's query language tests use ---

struct Term {
    std::string op;  // "" for free text
    std::string value;
    bool negated = false;
};

// Splits on white space outside quotes, then divides each word at its first colon. For example,
// -from:Bob subject:"Big News" gives a negated "from" with "bob" and a plain "subject" with "big
// news".
std::vector<Term> parseQuery(const std::string& q) {
    std::vector<Term> terms;
    std::size_t i = 0;
    while (i < q.size()) {
        while (i < q.size() && std::isspace(static_cast<unsigned char>(q[i]))) ++i;
        if (i >= q.size()) break;
        Term term;
        if (q[i] == '-') {
            term.negated = true;
            ++i;
        }
        std::string word;
        while (i < q.size() && !std::isspace(static_cast<unsigned char>(q[i]))) {
            // Quotes may open in the middle of a word, as in subject:"a b", and the quoted text is
            // joined to what came before with its spaces kept. If the closing quote is missing,
            // the rest of the query belongs to this word.
            if (q[i] == '"') {
                std::size_t close = q.find('"', i + 1);
                word += q.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
                i = close == std::string::npos ? q.size() : close + 1;
            } else {
                word.push_back(q[i++]);
            }
        }
        std::size_t colon = word.find(':');
        // A colon in first place names no operator, so such a word stays free text.
        if (colon != std::string::npos && colon > 0) {
            term.op = lowercased(word.substr(0, colon));
            term.value = word.substr(colon + 1);
        } else {
            term.value = word;
        }
        term.value = lowercased(term.value);
        // A lone "-" or an empty pair of quotes leaves nothing to search for and is dropped. An
        // operator with an empty value is kept.
        if (!term.value.empty() || !term.op.empty()) terms.push_back(term);
    }
    return terms;
}

// Gives the form in which a search names a label: "Work/Big Project" becomes "work-big-project".
// Ids and display names both pass through here before they are compared with the query.
std::string labelKey(const std::string& text) {
    std::string key = lowercased(text);
    for (char& c : key) {
        if (c == ' ' || c == '/') c = '-';
    }
    return key;
}

// Lowers the haystack but not the needle, so the needle must already be in lower case. parseQuery
// guarantees that for term values.
bool contains(const std::string& haystack, const std::string& needle) {
    return lowercased(haystack).find(needle) != std::string::npos;
}

// Naming spam, trash or anywhere in the query opens those messages to the whole search, as
// includeSpamTrash=true would. A negated term such as -in:trash does not, since it asks for fewer
// messages.
bool queryReachesSpamOrTrash(const std::vector<Term>& terms) {
    for (const auto& t : terms) {
        if (!t.negated && (t.op == "in" || t.op == "label") &&
            (t.value == "spam" || t.value == "trash" || t.value == "anywhere")) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- Accounts and seeding ---

FakeMailbox::Account* FakeMailbox::find(const std::string& email) {
    // Accounts are keyed by the lowered address, so lookups ignore case. addAccount must store
    // them under the same form.
    auto it = accounts_.find(lowercased(email));
    return it == accounts_.end() ? nullptr : &it->second;
}

const FakeMailbox::Account* FakeMailbox::find(const std::string& email) const {
    auto it = accounts_.find(lowercased(email));
    return it == accounts_.end() ? nullptr : &it->second;
}

FakeMailbox::Account& FakeMailbox::require(const std::string& email) {
    Account* account = find(email);
    if (!account) throw std::invalid_argument("FakeGmailServer: no account " + email);
    return *account;
}

void FakeMailbox::addAccount(const std::string& email, const std::string& name) {
    std::string key = lowercased(email);
    if (accounts_.count(key)) throw std::invalid_argument("FakeGmailServer: account exists: " + email);
    Account account;
    account.email = email;
    account.name = name;
    for (const auto& id : systemLabelIds()) account.labels.push_back(systemLabel(id));
    accounts_[key] = std::move(account);
    accountOrder_.push_back(email);
}

bool FakeMailbox::hasAccount(const std::string& email) const { return find(email) != nullptr; }

std::optional<std::string> FakeMailbox::nameOf(const std::string& email) const {
    const Account* account = find(email);
    if (!account) return std::nullopt;
    return account->name;
}

std::vector<std::string> FakeMailbox::accountEmails() const { return accountOrder_; }

// Sixteen hex digits plus the ending zero fill the buffer exactly. The padding makes text order
// equal to creation order, which the thread index and the tie-break in listThreads rely on for
// generated ids. The counter is shared by all accounts and by draft ids, so generated message ids
// do not repeat.
std::string FakeMailbox::newId() {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(++nextId_));
    return buffer;
}

// Takes either {"accounts": [...]} or one bare account object. Accounts are added as they are
// read, so when a later one throws, the earlier ones are already in place.
void FakeMailbox::seed(const json& fixture) {
    if (!fixture.is_object()) throw std::runtime_error("fixture: expected a JSON object");
    if (fixture.contains("accounts")) {
        if (!fixture["accounts"].is_array()) throw std::runtime_error("fixture: \"accounts\" must be an array");
        for (const auto& account : fixture["accounts"]) seedAccount(account);
    } else {
        seedAccount(fixture);
    }
}

// Loads one account in an order that matters: labels, messages, drafts and history first, and the
// account's history id last, once the highest id in use is known. Nothing here calls
// recordHistory, so seeding creates no history beyond the records the fixture lists.
void FakeMailbox::seedAccount(const json& fixture) {
    if (!fixture.is_object() || !fixture.contains("email") || !fixture["email"].is_string()) {
        throw std::runtime_error("fixture: an account needs \"email\"");
    }
    std::string email = fixture["email"].get<std::string>();
    addAccount(email, fixture.value("name", ""));
    Account& account = require(email);
    if (fixture.contains("labels")) {
        for (const auto& label : fixture["labels"]) {
            if (!label.is_object() || !label.contains("id") || !label.contains("name")) {
                throw std::runtime_error("fixture: a label needs \"id\" and \"name\"");
            }
            json stored = label;
            if (!stored.contains("type")) stored["type"] = "user";
            account.labels.push_back(stored);
        }
    }
    // The account's current id must not lie below one already in use, or later changes would get
    // ids that clients have already passed. With historyId 100 in the fixture, a record 120 and a
    // message at 115, the account ends up at 120 and the next change gets 121.
    std::uint64_t highest = fixture.contains("historyId") ? parseHistoryId(fixture["historyId"]) : account.historyId;
    for (const auto& message : fixture.value("messages", json::array())) storeMessage(account, message);
    for (const auto& draft : fixture.value("drafts", json::array())) {
        if (!draft.contains("id") || !draft.contains("message")) {
            throw std::runtime_error("fixture: a draft needs \"id\" and \"message\"");
        }
        // A draft's message is stored like any other and the draft only points to it by id.
        // storeMessage has checked that the id is a string before it is read on the following
        // step. The DRAFT label is not added here, so the fixture has to list it.
        json message = draft["message"];
        storeMessage(account, message);
        account.drafts.push_back(Draft{draft["id"].get<std::string>(), message["id"].get<std::string>()});
    }
    for (const auto& record : fixture.value("history", json::array())) {
        if (!record.contains("id")) throw std::runtime_error("fixture: a history record needs \"id\"");
        json stored = record;
        // Ids are rewritten as strings so that numeric fixture ids go out in the same form as
        // those recordHistory writes.
        stored["id"] = std::to_string(parseHistoryId(record["id"]));
        highest = std::max(highest, parseHistoryId(record["id"]));
        account.history.push_back(stored);
    }
    // Sorting compares numbers, because as text "10" would come before "9". listHistory sends
    // records in stored order, and recordHistory appends, so the list has to start out ascending.
    std::sort(account.history.begin(), account.history.end(), [](const json& a, const json& b) {
        return parseHistoryId(a["id"]) < parseHistoryId(b["id"]);
    });
    for (const auto& [id, message] : account.messages) highest = std::max(highest, parseHistoryId(message["historyId"]));
    account.historyId = highest;
    if (fixture.contains("oldestHistoryId")) account.oldestHistoryId = parseHistoryId(fixture["oldestHistoryId"]);
    // Resource names are numbered from 1 in fixture order, for example people/c1 and people/c2.
    // The prefix keeps the two directories apart.
    auto contactsFrom = [&](const char* key, const char* prefix) {
        std::vector<Contact> contacts;
        int index = 0;
        for (const auto& entry : fixture.value(key, json::array())) {
            Contact contact;
            contact.resourceName = std::string(prefix) + std::to_string(++index);
            contact.name = entry.value("name", "");
            contact.emails = stringList(entry, "emails");
            contacts.push_back(contact);
        }
        return contacts;
    };
    account.contacts = contactsFrom("contacts", "people/c");
    account.otherContacts = contactsFrom("otherContacts", "otherContacts/c");
}

// Takes its own copy of the message, fills in what the fixture left out and files it, replacing a
// stored message with the same id. The caller's copy does not see the added fields, and no history
// is written; addMessage does that afterwards.
void FakeMailbox::storeMessage(Account& account, json message) {
    if (!message.is_object() || !message.contains("id") || !message["id"].is_string() || !message.contains("threadId") ||
        !message["threadId"].is_string()) {
        throw std::runtime_error("fixture: a message needs string \"id\" and \"threadId\"");
    }
    std::string id = message["id"].get<std::string>();
    if (!message.contains("labelIds")) message["labelIds"] = json::array();
    if (!message.contains("internalDate")) message["internalDate"] = std::to_string(nowMilliseconds());
    if (!message.contains("historyId")) message["historyId"] = std::to_string(account.historyId);
    message["historyId"] = std::to_string(parseHistoryId(message["historyId"]));
    // Attachment bytes are served by the attachments call, never inline with an attachment id.
    std::size_t total = 0;
    // Walks the part tree depth first, through a std::function because the lambda calls itself.
    // Each decoded body adds to total, attachments included, and a body with no size gets one.
    std::function<void(json&)> extract = [&](json& part) {
        if (!part.is_object()) return;
        if (part.contains("body") && part["body"].is_object()) {
            json& body = part["body"];
            if (body.contains("data") && body["data"].is_string()) {
                auto bytes = dataFromBase64URLEncoded(body["data"].get<std::string>());
                if (!bytes) throw std::runtime_error("fixture: body data of message " + id + " is not base64url");
                total += bytes->size();
                if (!body.contains("size")) body["size"] = bytes->size();
                // An attachment's bytes move to the account's table under the pair of message id
                // and attachment id, which is the key getAttachment looks up. The size is then
                // overwritten with the decoded length, whatever the fixture said, because the data
                // is no longer there to measure.
                if (body.contains("attachmentId")) {
                    account.attachments[{id, body["attachmentId"].get<std::string>()}] = *bytes;
                    body.erase("data");
                    body["size"] = bytes->size();
                }
            }
            if (!body.contains("size")) body["size"] = 0;
        }
        if (part.contains("parts") && part["parts"].is_array()) {
            for (auto& child : part["parts"]) extract(child);
        }
    };
    if (message.contains("payload")) extract(message["payload"]);
    // The estimate is the decoded bytes plus a fixed 512: bodies of 100 and 400 bytes give 1012.
    if (!message.contains("sizeEstimate")) message["sizeEstimate"] = total + 512;
    if (!message.contains("snippet") && message.contains("payload")) message["snippet"] = snippetOf(textOf(message["payload"]));
    account.messages.put(id, std::move(message));
}

void FakeMailbox::addMessage(const std::string& email, json message) {
    Account& account = require(email);
    // The id is read before the message is moved away. If it is missing, storeMessage throws, so
    // the lookup below runs with an id that is in the table.
    std::string id = message.value("id", "");
    storeMessage(account, std::move(message));
    recordHistory(account, "messagesAdded", {&account.messages.at(id)});
}

// Creates one thread per message, with the message id as thread id, and goes through addMessage so
// that each one gets its own history record. Dates lie one second apart, starting from now: for
// three messages they are now, +1000 and +2000 milliseconds.
std::vector<std::string> FakeMailbox::addSyntheticThreads(const std::string& email, std::size_t count,
                                                          const std::vector<std::string>& labelIds) {
    Account& account = require(email);
    std::vector<std::string> ids;
    long long base = nowMilliseconds();
    for (std::size_t i = 0; i < count; ++i) {
        std::string id = newId();
        std::string text = "Synthetic message " + std::to_string(i + 1) + " for " + account.email + ".";
        json message = {
            {"id", id},
            {"threadId", id},
            {"labelIds", labelIds},
            {"internalDate", std::to_string(base + static_cast<long long>(i) * 1000)},
            {"payload",
             {{"partId", ""},
              {"mimeType", "text/plain"},
              {"filename", ""},
              {"headers",
               json::array({{{"name", "From"}, {"value", "Synthetic Sender <sender@example.net>"}},
                            {{"name", "To"}, {"value", account.email}},
                            {{"name", "Subject"}, {"value", "Synthetic thread " + std::to_string(i + 1)}},
                            {{"name", "Date"}, {"value", "Mon, 14 Dec 2026 09:00:00 +0000"}},
                            {{"name", "Message-ID"}, {"value", "<" + id + "@example.net>"}}})},
              {"body", {{"size", text.size()}, {"data", base64URLEncodedString(text)}}}}},
        };
        addMessage(email, message);
        ids.push_back(id);
    }
    // Creation runs from oldest to newest. Reversing gives newest first, the order in which
    // listThreads returns these threads, so a test can compare the two directly.
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::optional<json> FakeMailbox::message(const std::string& email, const std::string& id) const {
    const Account* account = find(email);
    if (!account) return std::nullopt;
    const json* message = account->messages.find(id);
    if (!message) return std::nullopt;
    return *message;
}

std::vector<std::string> FakeMailbox::threadMessageIds(const std::string& email, const std::string& threadId) const {
    std::vector<std::string> ids;
    if (const Account* account = find(email)) {
        for (const json* message : threadMessages(*account, threadId)) ids.push_back(message->at("id").get<std::string>());
    }
    return ids;
}

std::vector<std::string> FakeMailbox::draftIds(const std::string& email) const {
    std::vector<std::string> ids;
    if (const Account* account = find(email)) {
        for (const auto& draft : account->drafts) ids.push_back(draft.id);
    }
    return ids;
}

std::string FakeMailbox::historyId(const std::string& email) const {
    const Account* account = find(email);
    return account ? std::to_string(account->historyId) : std::string();
}

// Moves the limit below which listHistory answers 404, without deleting records. The text is
// wrapped in a JSON value so that parseHistoryId can read it, which also means that text that is
// not a decimal number throws.
void FakeMailbox::expireHistoryBefore(const std::string& email, const std::string& historyId) {
    require(email).oldestHistoryId = parseHistoryId(json(historyId));
}

// --- Shared pieces ---

json& FakeMailbox::MessageTable::put(const std::string& id, json message) {
    // A replaced message may have belonged to another thread. It has to leave the old thread's set
    // while its old threadId can still be read, or the index would keep an id that no longer
    // belongs there.
    if (const json* old = find(id)) unfile(id, *old);
    byThread_[message.value("threadId", "")].insert(id);
    json& stored = byId_[id];
    stored = std::move(message);
    return stored;
}

void FakeMailbox::MessageTable::erase(const std::string& id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    // Unfiling comes first because it reads the threadId from the stored message, which is gone
    // after the erase.
    unfile(id, it->second);
    byId_.erase(it);
}

// Expects the message to be filed under its current threadId; the lookup result is used without a
// check. Code that holds a pointer to a stored message must therefore not change its threadId in
// place but go through put. Empty sets are removed so that a thread vanishes with its last
// message.
void FakeMailbox::MessageTable::unfile(const std::string& id, const json& message) {
    auto thread = byThread_.find(message.value("threadId", ""));
    thread->second.erase(id);
    if (thread->second.empty()) byThread_.erase(thread);
}

json* FakeMailbox::MessageTable::find(const std::string& id) {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second;
}

const json* FakeMailbox::MessageTable::find(const std::string& id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second;
}

// Returns a reference to the live set, or to a shared empty one for an unknown thread. Adding or
// erasing messages of that thread changes what the caller sees.
const std::set<std::string>& FakeMailbox::MessageTable::idsOfThread(const std::string& threadId) const {
    static const std::set<std::string> none;
    auto it = byThread_.find(threadId);
    return it == byThread_.end() ? none : it->second;
}

bool FakeMailbox::labelExists(const Account& account, const std::string& id) const {
    return std::any_of(account.labels.begin(), account.labels.end(),
                       [&](const json& label) { return label.value("id", "") == id; });
}

// Returns the thread's messages oldest first. The index yields them in id order and the sort is
// stable, so equal dates keep id order. The pointers refer to stored messages and must not be used
// after those messages are erased; an unknown thread gives an empty list, which handlers treat as
// not found.
std::vector<const json*> FakeMailbox::threadMessages(const Account& account, const std::string& threadId) const {
    std::vector<const json*> messages;
    for (const std::string& id : account.messages.idsOfThread(threadId)) messages.push_back(&account.messages.at(id));
    std::stable_sort(messages.begin(), messages.end(),
                     [](const json* a, const json* b) { return internalDateOf(*a) < internalDateOf(*b); });
    return messages;
}

// Writes one record for the whole list of messages, under the key named by kind. The entries hold
// the labels as they are now, so callers must finish their label edits first. Changed labels are
// added for messages that labelsByMessage mentions.
void FakeMailbox::recordHistory(Account& account, const std::string& kind, const std::vector<json*>& messages,
                                const std::map<std::string, std::vector<std::string>>& labelsByMessage) {
    // A request that changes nothing, such as adding a label already present, leaves the history
    // id as it was and adds no record.
    if (messages.empty()) return;
    ++account.historyId;
    std::string id = std::to_string(account.historyId);
    json record = {{"id", id}, {"messages", json::array()}, {kind, json::array()}};
    for (json* message : messages) {
        (*message)["historyId"] = id;
        record["messages"].push_back({{"id", (*message)["id"]}, {"threadId", (*message)["threadId"]}});
        json change = {{"message", minimalMessage(*message)}};
        auto labels = labelsByMessage.find((*message)["id"].get<std::string>());
        if (labels != labelsByMessage.end()) change["labelIds"] = labels->second;
        record[kind].push_back(change);
    }
    account.history.push_back(record);
}

// Applies the same label edit to a group of messages and records what really changed on each.
// Returns an error reply or nullopt. A label named in both lists ends up present, because removal
// runs first.
std::optional<HttpReply> FakeMailbox::changeLabels(Account& account, const std::vector<json*>& messages,
                                                   const std::vector<std::string>& add,
                                                   const std::vector<std::string>& remove, bool checkLabels) {
    // All labels are checked before the first message is touched, so a bad one leaves everything
    // unchanged. Clients may not set or clear SENT, DRAFT or CHAT; the trash calls and sendDraft
    // pass false because they choose the labels themselves, and with false the function cannot
    // return an error.
    if (checkLabels) {
        for (const auto& list : {add, remove}) {
            for (const auto& id : list) {
                if (!labelExists(account, id) || id == "SENT" || id == "DRAFT" || id == "CHAT") {
                    return googleError(400, "Invalid label: " + id);
                }
            }
        }
    }
    std::map<std::string, std::vector<std::string>> added;
    std::map<std::string, std::vector<std::string>> removed;
    std::vector<json*> addedMessages;
    std::vector<json*> removedMessages;
    for (json* message : messages) {
        std::vector<std::string> labels = labelIdsOf(*message);
        std::string id = (*message)["id"].get<std::string>();
        for (const auto& label : remove) {
            auto it = std::find(labels.begin(), labels.end(), label);
            if (it != labels.end()) {
                labels.erase(it);
                removed[id].push_back(label);
            }
        }
        for (const auto& label : add) {
            // The test runs against the list being edited, so a label repeated in the request is
            // added and recorded once.
            if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
                labels.push_back(label);
                added[id].push_back(label);
            }
        }
        (*message)["labelIds"] = labels;
        if (added.count(id)) addedMessages.push_back(message);
        if (removed.count(id)) removedMessages.push_back(message);
    }
    // Additions and removals become separate records. From history id 10, moving a message from
    // INBOX to a user label gives record 11 for the addition and 12 for the removal, and the
    // message ends up stamped 12. Both records show the final labels.
    recordHistory(account, "labelsAdded", addedMessages, added);
    recordHistory(account, "labelsRemoved", removedMessages, removed);
    return std::nullopt;
}

// "full" returns everything except raw, "metadata" cuts the payload down to its MIME type and
// headers, and "minimal" has no payload. The raw format is not handled here; getMessage and
// getDraft deal with it themselves.
json FakeMailbox::messageInFormat(const json& message, const std::string& format,
                                  const std::vector<std::string>& metadataHeaders) const {
    json result = message;
    result.erase("raw");
    if (format == "full") return result;
    result.erase("payload");
    if (format == "metadata" && message.contains("payload")) {
        const json& payload = message["payload"];
        json headers = json::array();
        for (const auto& header : payload.value("headers", json::array())) {
            std::string name = header.value("name", "");
            // An empty header list means all headers. Otherwise names are compared without regard
            // to case, and the stored spelling is sent back.
            bool wanted = metadataHeaders.empty() ||
                          std::any_of(metadataHeaders.begin(), metadataHeaders.end(),
                                      [&](const std::string& h) { return equalsIgnoringCase(h, name); });
            if (wanted) headers.push_back(header);
        }
        result["payload"] = {{"mimeType", payload.value("mimeType", "")}, {"headers", headers}};
    }
    return result;
}

// The thread has no stored history id; it is the highest among its messages. Callers check first
// that the thread exists, since an unknown one would give an empty list and history id 0.
json FakeMailbox::threadJSON(const Account& account, const std::string& threadId, const std::string& format,
                             const std::vector<std::string>& metadataHeaders) const {
    auto messages = threadMessages(account, threadId);
    std::uint64_t history = 0;
    json list = json::array();
    for (const json* message : messages) {
        history = std::max(history, parseHistoryId((*message)["historyId"]));
        list.push_back(messageInFormat(*message, format, metadataHeaders));
    }
    return {{"id", threadId}, {"historyId", std::to_string(history)}, {"messages", list}};
}

// Turns a client's base64url message into a stored one and returns its id, or fills error and
// returns nullopt with nothing stored. It writes no history, because sendMessage may still reject
// the message or change its labels; callers must call recordHistory once the message is final.
std::optional<std::string> FakeMailbox::createFromRaw(Account& account, const json& messageBody,
                                                      std::vector<std::string> labelIds, HttpReply& error) {
    if (!messageBody.is_object() || !messageBody.contains("raw") || !messageBody["raw"].is_string()) {
        error = googleError(400, "'raw' RFC822 payload message string or uploading message via /upload/* URL required",
                            "invalidArgument");
        return std::nullopt;
    }
    auto raw = dataFromBase64URLEncoded(messageBody["raw"].get<std::string>());
    if (!raw) {
        error = googleError(400, "Invalid value at 'message.raw' (TYPE_BYTES), Base64 decoding failed", "invalidArgument");
        return std::nullopt;
    }
    std::string id = newId();
    // A new message starts a thread named after itself unless the request gives a threadId. That
    // thread must already hold a message, otherwise the answer is 404.
    std::string threadId = id;
    if (messageBody.contains("threadId") && messageBody["threadId"].is_string() &&
        !messageBody["threadId"].get<std::string>().empty()) {
        threadId = messageBody["threadId"].get<std::string>();
        if (threadMessages(account, threadId).empty()) {
            error = notFound();
            return std::nullopt;
        }
    }
    int attachmentCount = 0;
    // Attachment ids combine the message id with a running number, so they differ between messages
    // as well as within one.
    ParsedMessage parsed = parseRFC822(*raw, [&] { return "ANGjdJ" + id + "_" + std::to_string(++attachmentCount); });
    json message = {
        {"id", id},
        {"threadId", threadId},
        {"labelIds", labelIds},
        {"snippet", snippetOf(textOf(parsed.payload))},
        {"internalDate", std::to_string(nowMilliseconds())},
        {"payload", parsed.payload},
        {"sizeEstimate", raw->size()},
        {"historyId", std::to_string(account.historyId)},
        {"raw", messageBody["raw"]},
    };
    for (const auto& [attachmentId, bytes] : parsed.attachments) account.attachments[{id, attachmentId}] = bytes;
    account.messages.put(id, std::move(message));
    return id;
}

// --- Dispatch ---

HttpReply FakeMailbox::gmail(const std::string& email, const std::string& method,
                             const std::vector<std::string>& s, const NameValues& query, const std::string& body) {
    Account* found = find(email);
    if (!found) return notFound();
    Account& account = *found;
    const std::size_t n = s.size();
    // A pattern entry that begins with a brace accepts any segment; the others must match exactly,
    // including case. The length check comes first, so the handlers below can index the segments
    // their pattern names.
    auto is = [&](std::initializer_list<const char*> pattern) {
        if (pattern.size() != n) return false;
        std::size_t i = 0;
        for (const char* p : pattern) {
            if (p[0] != '{' && s[i] != p) return false;
            ++i;
        }
        return true;
    };
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (get && is({"profile"})) return profile(account);
    if (get && is({"labels"})) return listLabels(account);
    if (get && is({"labels", "{id}"})) return getLabel(account, s[1]);
    if (get && is({"threads"})) return listThreads(account, query);
    if (get && is({"threads", "{id}"})) return getThread(account, s[1], query);
    if (post && is({"threads", "{id}", "modify"})) return modifyThread(account, s[1], body);
    if (post && is({"threads", "{id}", "trash"})) return trashThread(account, s[1], true);
    if (post && is({"threads", "{id}", "untrash"})) return trashThread(account, s[1], false);
    if (post && is({"messages", "send"})) return sendMessage(account, body);
    if (get && is({"messages", "{id}"})) return getMessage(account, s[1], query);
    if (post && is({"messages", "{id}", "modify"})) return modifyMessage(account, s[1], body);
    if (post && is({"messages", "{id}", "trash"})) return trashMessage(account, s[1], true);
    if (post && is({"messages", "{id}", "untrash"})) return trashMessage(account, s[1], false);
    if (get && is({"messages", "{id}", "attachments", "{id}"})) return getAttachment(account, s[1], s[3]);
    if (get && is({"history"})) return listHistory(account, query);
    if (get && is({"drafts"})) return listDrafts(account, query);
    if (post && is({"drafts"})) return createDraft(account, body);
    if (post && is({"drafts", "send"})) return sendDraft(account, body);
    if (get && is({"drafts", "{id}"})) return getDraft(account, s[1], query);
    if (method == "PUT" && is({"drafts", "{id}"})) return updateDraft(account, s[1], body);
    if (method == "DELETE" && is({"drafts", "{id}"})) return deleteDraft(account, s[1]);
    return googleError(404, "Not Found", "notFound");
}

// --- Gmail calls ---

HttpReply FakeMailbox::profile(const Account& account) const {
    // Threads are counted from the messages, spam and trash included, so the totals cannot drift
    // from what is stored.
    std::set<std::string> threads;
    for (const auto& [id, message] : account.messages) threads.insert(message.value("threadId", ""));
    return jsonReply({{"emailAddress", account.email},
                      {"messagesTotal", account.messages.size()},
                      {"threadsTotal", threads.size()},
                      {"historyId", std::to_string(account.historyId)}});
}

HttpReply FakeMailbox::listLabels(const Account& account) const {
    // As Gmail: the list carries no counts; those come with a single label.
    json labels = json::array();
    for (const auto& label : account.labels) {
        json entry = label;
        for (const char* key : {"messagesTotal", "messagesUnread", "threadsTotal", "threadsUnread"}) entry.erase(key);
        labels.push_back(entry);
    }
    return jsonReply({{"labels", labels}});
}

HttpReply FakeMailbox::getLabel(const Account& account, const std::string& id) const {
    for (const auto& label : account.labels) {
        if (label.value("id", "") != id) continue;
        // Counts are worked out from the messages on each call and overwrite any that the fixture
        // gave for the label. A thread counts as unread when one message carries both this label
        // and UNREAD; an unread message elsewhere in the thread does not count.
        json entry = label;
        std::size_t messagesTotal = 0, messagesUnread = 0;
        std::set<std::string> threads, unreadThreads;
        for (const auto& [messageId, message] : account.messages) {
            if (!hasLabel(message, id)) continue;
            ++messagesTotal;
            threads.insert(message.value("threadId", ""));
            if (hasLabel(message, "UNREAD")) {
                ++messagesUnread;
                unreadThreads.insert(message.value("threadId", ""));
            }
        }
        entry["messagesTotal"] = messagesTotal;
        entry["messagesUnread"] = messagesUnread;
        entry["threadsTotal"] = threads.size();
        entry["threadsUnread"] = unreadThreads.size();
        return jsonReply(entry);
    }
    return notFound();
}

// Filters messages, groups them into threads and pages the result. Wanted labels may be spread
// over a thread's visible messages, but the query has to be met by a single message: from:ann
// subject:lunch does not match when one message is from Ann and another has the subject.
HttpReply FakeMailbox::listThreads(const Account& account, const NameValues& query) const {
    HttpReply error;
    auto window = pageWindowFrom(query, "threads", 100, error);
    if (!window) return error;
    std::vector<std::string> wantedLabels = valuesOf(query, "labelIds");
    std::vector<Term> terms = parseQuery(valueOf(query, "q").value_or(""));
    bool includeSpamTrash = valueOf(query, "includeSpamTrash") == std::optional<std::string>("true") ||
                            queryReachesSpamOrTrash(terms) ||
                            std::any_of(wantedLabels.begin(), wantedLabels.end(),
                                        [](const std::string& l) { return l == "SPAM" || l == "TRASH"; });

    auto matchesTerm = [&](const json& message, const Term& term) {
        // The conditional produces a temporary copy in both cases, and the const reference keeps
        // it alive until the lambda returns.
        const json& payload = message.contains("payload") ? message["payload"] : json::object();
        if (term.op.empty()) {
            // The line breaks between the fields stop a search word from matching across the end
            // of one field and the start of the next.
            std::string haystack = headerOf(payload, "Subject").value_or("") + "\n" + headerOf(payload, "From").value_or("") +
                                   "\n" + headerOf(payload, "To").value_or("") + "\n" + message.value("snippet", "") +
                                   "\n" + textOf(payload);
            return contains(haystack, term.value);
        }
        if (term.op == "from" || term.op == "to" || term.op == "cc" || term.op == "subject") {
            std::string name = term.op == "subject" ? "Subject" : term.op == "from" ? "From" : term.op == "to" ? "To" : "Cc";
            return contains(headerOf(payload, name).value_or(""), term.value);
        }
        if (term.op == "in" || term.op == "label") {
            if (term.value == "anywhere") return true;
            // The search word is "drafts" but the label id is DRAFT. Other values must equal the
            // label's id or its name in labelKey form.
            std::string value = term.value == "drafts" ? "draft" : term.value;
            for (const auto& id : labelIdsOf(message)) {
                if (labelKey(id) == value) return true;
                for (const auto& label : account.labels) {
                    if (label.value("id", "") == id && labelKey(label.value("name", "")) == value) return true;
                }
            }
            return false;
        }
        if (term.op == "is") {
            if (term.value == "unread") return hasLabel(message, "UNREAD");
            if (term.value == "read") return !hasLabel(message, "UNREAD");
            if (term.value == "starred") return hasLabel(message, "STARRED");
            if (term.value == "important") return hasLabel(message, "IMPORTANT");
            // An unknown "is:" value matches nothing, so its negated form matches everything.
            return false;
        }
        if (term.op == "has" && term.value == "attachment") return hasAttachment(payload);
        // An operator this server does not know: treat "op:value" as free text.
        return contains(textOf(payload), term.op + ":" + term.value);
    };

    struct Match {
        std::string id;
        long long newest;
        std::uint64_t history;
        std::string snippet;
    };
    std::map<std::string, std::vector<const json*>> byThread;
    for (const auto& [id, message] : account.messages) byThread[message.value("threadId", "")].push_back(&message);
    std::vector<Match> matches;
    for (auto& [threadId, messages] : byThread) {
        std::vector<const json*> visible;
        for (const json* message : messages) {
            // Hidden messages are dropped one by one, so a thread with one trashed message still
            // appears with the rest. A thread with nothing left is skipped.
            if (!includeSpamTrash && (hasLabel(*message, "SPAM") || hasLabel(*message, "TRASH"))) continue;
            visible.push_back(message);
        }
        if (visible.empty()) continue;
        std::set<std::string> labels;
        for (const json* message : visible) {
            for (const auto& id : labelIdsOf(*message)) labels.insert(id);
        }
        bool labelsMatch = std::all_of(wantedLabels.begin(), wantedLabels.end(),
                                       [&](const std::string& id) { return labels.count(id) != 0; });
        if (!labelsMatch) continue;
        bool queryMatch = terms.empty() || std::any_of(visible.begin(), visible.end(), [&](const json* message) {
                              return std::all_of(terms.begin(), terms.end(), [&](const Term& term) {
                                  // A term holds when the match result differs from its negated
                                  // flag: a plain term needs a match, a negated one needs none.
                                  return matchesTerm(*message, term) != term.negated;
                              });
                          });
        if (!queryMatch) continue;
        std::stable_sort(visible.begin(), visible.end(),
                         [](const json* a, const json* b) { return internalDateOf(*a) < internalDateOf(*b); });
        std::uint64_t history = 0;
        // The history id covers all of the thread's messages, hidden ones too, and so agrees with
        // what threadJSON reports. The snippet and the date come from the newest visible message.
        for (const json* message : messages) history = std::max(history, parseHistoryId((*message)["historyId"]));
        matches.push_back({threadId, internalDateOf(*visible.back()), history, visible.back()->value("snippet", "")});
    }
    // Newest threads come first, and equal dates are settled by descending id. A fixed order
    // matters because page tokens are plain offsets into this list.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.newest != b.newest ? a.newest > b.newest : a.id > b.id;
    });
    json reply = json::object();
    window->fill(reply, "threads", matches.size(), [&](std::size_t i) {
        return json{{"id", matches[i].id}, {"snippet", matches[i].snippet}, {"historyId", std::to_string(matches[i].history)}};
    });
    // This is the number of all matching threads, not of those on the page.
    reply["resultSizeEstimate"] = matches.size();
    return jsonReply(reply);
}

namespace {
// Returns an error reply, or nullopt when the format is accepted. Names are matched exactly,
// including case, and raw is allowed for messages and drafts but not for threads. Callers check
// the format before the id, so a bad format on an unknown id answers 400.
std::optional<HttpReply> checkFormat(const std::string& format, bool rawAllowed) {
    if (format == "full" || format == "metadata" || format == "minimal" || (rawAllowed && format == "raw")) {
        return std::nullopt;
    }
    return googleError(400, "Invalid value for format: " + format);
}
}  // namespace

HttpReply FakeMailbox::getThread(const Account& account, const std::string& id, const NameValues& query) const {
    std::string format = valueOf(query, "format").value_or("full");
    if (auto error = checkFormat(format, false)) return *error;
    if (threadMessages(account, id).empty()) return notFound();
    return jsonReply(threadJSON(account, id, format, valuesOf(query, "metadataHeaders")));
}

HttpReply FakeMailbox::modifyThread(Account& account, const std::string& id, const std::string& body) {
    auto request = parseJSONBody(body);
    if (!request) return invalidJSON();
    auto add = stringList(*request, "addLabelIds");
    auto remove = stringList(*request, "removeLabelIds");
    if (add.empty() && remove.empty()) return googleError(400, "No label add or removes specified");
    auto messages = threadMessages(account, id);
    if (messages.empty()) return notFound();
    std::vector<json*> targets;
    // threadMessages hands out const pointers, but the messages belong to the non-const account of
    // this call, so they may be edited. changeLabels edits them in place and adds or removes none,
    // which keeps the pointers valid.
    for (const json* message : messages) targets.push_back(const_cast<json*>(message));
    if (auto error = changeLabels(account, targets, add, remove, true)) return *error;
    return jsonReply(threadJSON(account, id, "minimal", {}));
}

// Works on all messages of the thread at once, giving one history record for those that changed.
// Other labels such as INBOX stay, and trashing a thread that is already in the trash records
// nothing.
HttpReply FakeMailbox::trashThread(Account& account, const std::string& id, bool trash) {
    auto messages = threadMessages(account, id);
    if (messages.empty()) return notFound();
    std::vector<json*> targets;
    for (const json* message : messages) targets.push_back(const_cast<json*>(message));
    if (trash) {
        changeLabels(account, targets, {"TRASH"}, {}, false);
    } else {
        changeLabels(account, targets, {}, {"TRASH"}, false);
    }
    return jsonReply(threadJSON(account, id, "minimal", {}));
}

HttpReply FakeMailbox::getMessage(const Account& account, const std::string& id, const NameValues& query) const {
    std::string format = valueOf(query, "format").value_or("full");
    if (auto error = checkFormat(format, true)) return *error;
    const json* stored = account.messages.find(id);
    if (!stored) return notFound();
    json message = *stored;
    if (format == "raw") {
        // Messages created from a client's raw text keep it, while seeded ones have it only when
        // the fixture includes it. The raw reply swaps the parsed payload for that text.
        if (!message.contains("raw")) return googleError(400, "This fake server keeps no raw form of message " + id);
        message.erase("payload");
        return jsonReply(message);
    }
    message.erase("raw");
    return jsonReply(messageInFormat(message, format, valuesOf(query, "metadataHeaders")));
}

HttpReply FakeMailbox::modifyMessage(Account& account, const std::string& id, const std::string& body) {
    auto request = parseJSONBody(body);
    if (!request) return invalidJSON();
    json* message = account.messages.find(id);
    // The message is looked up before the label lists are checked, so an unknown id answers 404
    // even when the lists are empty.
    if (!message) return notFound();
    auto add = stringList(*request, "addLabelIds");
    auto remove = stringList(*request, "removeLabelIds");
    if (add.empty() && remove.empty()) return googleError(400, "No label add or removes specified");
    if (auto error = changeLabels(account, {message}, add, remove, true)) return *error;
    return jsonReply(minimalMessage(*message));
}

HttpReply FakeMailbox::trashMessage(Account& account, const std::string& id, bool trash) {
    json* message = account.messages.find(id);
    if (!message) return notFound();
    if (trash) {
        changeLabels(account, {message}, {"TRASH"}, {}, false);
    } else {
        changeLabels(account, {message}, {}, {"TRASH"}, false);
    }
    return jsonReply(minimalMessage(*message));
}

// Stores the message first, because the recipients are known only after parsing. A message without
// recipients is taken out again before any history is written, so clients never see it in
// listHistory.
HttpReply FakeMailbox::sendMessage(Account& account, const std::string& body) {
    auto request = parseJSONBody(body);
    if (!request) return invalidJSON();
    HttpReply error;
    auto id = createFromRaw(account, *request, {"SENT"}, error);
    if (!id) return error;
    json& message = account.messages.at(*id);
    const json& payload = message["payload"];
    std::string recipients = headerOf(payload, "To").value_or("") + "," + headerOf(payload, "Cc").value_or("") + "," +
                             headerOf(payload, "Bcc").value_or("");
    if (trimmedEmpty(recipients)) {
        account.messages.erase(*id);
        return googleError(400, "Recipient address required", "invalidArgument");
    }
    // Mail that names the account itself among its recipients also arrives: one message carries
    // SENT, INBOX and UNREAD. The labels are set before recordHistory so that the record shows
    // them.
    if (lowercased(recipients).find(lowercased(account.email)) != std::string::npos) {
        message["labelIds"] = json::array({"SENT", "INBOX", "UNREAD"});
    }
    recordHistory(account, "messagesAdded", {&message});
    return jsonReply(minimalMessage(message));
}

HttpReply FakeMailbox::getAttachment(const Account& account, const std::string& messageId,
                                     const std::string& attachmentId) const {
    // An unknown message answers 404, while a known message with an unknown attachment id answers
    // 400.
    if (!account.messages.contains(messageId)) return notFound();
    auto it = account.attachments.find({messageId, attachmentId});
    if (it == account.attachments.end()) return googleError(400, "Invalid attachment token", "invalidArgument");
    return jsonReply({{"attachmentId", attachmentId}, {"size", it->second.size()},
                      {"data", base64URLEncodedString(it->second)}});
}

HttpReply FakeMailbox::listHistory(const Account& account, const NameValues& query) const {
    auto startText = valueOf(query, "startHistoryId");
    if (!startText) return googleError(400, "Missing required parameter: startHistoryId", "required");
    auto start = parseDecimal(*startText);
    if (!start) return googleError(400, "Invalid startHistoryId: " + *startText);
    // The limit itself is still accepted: with an oldest id of 50, a start of 50 works and 49
    // answers 404, which tells the client to sync afresh.
    if (*start < account.oldestHistoryId) return notFound();
    HttpReply error;
    // The start id is part of the listing name, so a page token is valid for the same start and no
    // other. The default page size comes from the mailbox, not from a constant here.
    auto window = pageWindowFrom(query, "history" + std::to_string(*start), historyPageSize_, error);
    if (!window) return error;
    std::vector<std::string> types = valuesOf(query, "historyTypes");
    for (const auto& type : types) {
        if (type != "messageAdded" && type != "messageDeleted" && type != "labelAdded" && type != "labelRemoved") {
            return googleError(400, "Invalid value for historyTypes: " + type);
        }
    }
    auto labelFilter = valueOf(query, "labelId");
    std::vector<const json*> records;
    for (const auto& record : account.history) {
        // The start id is the last one the client has seen, so its own record is left out. A start
        // of 10 gives records from 11 on.
        if (parseHistoryId(record["id"]) <= *start) continue;
        if (!types.empty()) {
            bool wanted = std::any_of(types.begin(), types.end(), [&](const std::string& type) {
                // The request uses singular names and the records plural keys. The last branch can
                // stand for labelRemoved because other names were refused above. A record that
                // matches one type is sent whole.
                std::string key = type == "messageAdded"     ? "messagesAdded"
                                  : type == "messageDeleted" ? "messagesDeleted"
                                  : type == "labelAdded"     ? "labelsAdded"
                                                             : "labelsRemoved";
                return record.contains(key);
            });
            if (!wanted) continue;
        }
        if (labelFilter) {
            bool touches = false;
            for (const char* key : {"messagesAdded", "messagesDeleted", "labelsAdded", "labelsRemoved"}) {
                for (const auto& change : record.value(key, json::array())) {
                    // Tests the labels saved in the record, which recordHistory took after the
                    // change. The message's present labels play no part.
                    if (change.contains("message") && hasLabel(change["message"], *labelFilter)) touches = true;
                }
            }
            if (!touches) continue;
        }
        records.push_back(&record);
    }
    json reply = json::object();
    window->fill(reply, "history", records.size(), [&](std::size_t i) { return *records[i]; });
    // The account's current id is sent even when no record matches, which gives the client its
    // next starting point.
    reply["historyId"] = std::to_string(account.historyId);
    return jsonReply(reply);
}

HttpReply FakeMailbox::listDrafts(const Account& account, const NameValues& query) const {
    HttpReply error;
    auto window = pageWindowFrom(query, "drafts", 100, error);
    if (!window) return error;
    std::vector<const Draft*> drafts;
    // Drafts are stored in creation order and listed newest first. The lookup below counts on each
    // draft pointing to a stored message, so code that erases a draft's message must also drop or
    // redirect the draft.
    for (auto it = account.drafts.rbegin(); it != account.drafts.rend(); ++it) drafts.push_back(&*it);
    json reply = json::object();
    window->fill(reply, "drafts", drafts.size(), [&](std::size_t i) {
        const json& message = account.messages.at(drafts[i]->messageId);
        return json{{"id", drafts[i]->id}, {"message", {{"id", message["id"]}, {"threadId", message["threadId"]}}}};
    });
    reply["resultSizeEstimate"] = drafts.size();
    return jsonReply(reply);
}

HttpReply FakeMailbox::getDraft(const Account& account, const std::string& id, const NameValues& query) const {
    std::string format = valueOf(query, "format").value_or("full");
    if (auto error = checkFormat(format, true)) return *error;
    for (const auto& draft : account.drafts) {
        if (draft.id != id) continue;
        json message = account.messages.at(draft.messageId);
        // Raw keeps the original text and drops the parsed payload; the other formats do the
        // reverse and share messageInFormat with the message calls.
        if (format == "raw") {
            if (!message.contains("raw")) return googleError(400, "This fake server keeps no raw form of draft " + id);
            message.erase("payload");
        } else {
            message.erase("raw");
            message = messageInFormat(message, format, valuesOf(query, "metadataHeaders"));
        }
        return jsonReply({{"id", draft.id}, {"message", message}});
    }
    return notFound();
}

HttpReply FakeMailbox::createDraft(Account& account, const std::string& body) {
    auto request = parseJSONBody(body);
    if (!request) return invalidJSON();
    if (!request->contains("message")) return googleError(400, "Missing draft message", "invalidArgument");
    HttpReply error;
    auto messageId = createFromRaw(account, (*request)["message"], {"DRAFT"}, error);
    if (!messageId) return error;
    // The draft id comes from the same counter as message ids, but in decimal with an "r" in
    // front: if the message took number 41, the draft becomes r42. The two kinds of id therefore
    // never look alike.
    std::string draftId = "r" + std::to_string(++nextId_);
    account.drafts.push_back(Draft{draftId, *messageId});
    json& message = account.messages.at(*messageId);
    recordHistory(account, "messagesAdded", {&message});
    return jsonReply({{"id", draftId}, {"message", minimalMessage(message)}});
}

// Replaces the draft's content by a new message with a new id, while the draft id stays the same.
// Nothing carries over from the old message, so the request has to name the thread if the draft is
// to stay in it.
HttpReply FakeMailbox::updateDraft(Account& account, const std::string& id, const std::string& body) {
    auto request = parseJSONBody(body);
    if (!request) return invalidJSON();
    auto draft = std::find_if(account.drafts.begin(), account.drafts.end(), [&](const Draft& d) { return d.id == id; });
    if (draft == account.drafts.end()) return notFound();
    if (request->contains("id") && (*request)["id"].is_string() && (*request)["id"].get<std::string>() != id) {
        return googleError(400, "Draft id in the body does not match the path", "invalidArgument");
    }
    if (!request->contains("message")) return googleError(400, "Missing draft message", "invalidArgument");
    HttpReply error;
    // The new message is created before the old one goes. A bad request then leaves the draft as
    // it was, and the request may name the old thread even if the old message is the last one in
    // it.
    auto messageId = createFromRaw(account, (*request)["message"], {"DRAFT"}, error);
    if (!messageId) return error;
    std::string oldId = draft->messageId;
    draft->messageId = *messageId;
    // The history entry is built from a copy. The client sees two records, the deletion followed
    // by the addition, and so learns that the message id changed.
    json oldMessage = account.messages.at(oldId);
    recordHistory(account, "messagesDeleted", {&oldMessage});
    account.messages.erase(oldId);
    for (auto it = account.attachments.begin(); it != account.attachments.end();) {
        // erase returns the iterator after the removed entry, so the loop must not step forward as
        // well in that case.
        it = it->first.first == oldId ? account.attachments.erase(it) : std::next(it);
    }
    json& message = account.messages.at(*messageId);
    recordHistory(account, "messagesAdded", {&message});
    return jsonReply({{"id", id}, {"message", minimalMessage(message)}});
}

// The draft's message becomes the sent one and keeps its id and thread. The draft entry goes away,
// and history shows SENT added and then DRAFT removed, not a new message.
HttpReply FakeMailbox::sendDraft(Account& account, const std::string& body) {
    auto request = parseJSONBody(body);
    if (!request) return invalidJSON();
    if (!request->contains("id") || !(*request)["id"].is_string()) {
        return googleError(400, "Missing draft id", "invalidArgument");
    }
    std::string id = (*request)["id"].get<std::string>();
    auto draft = std::find_if(account.drafts.begin(), account.drafts.end(), [&](const Draft& d) { return d.id == id; });
    if (draft == account.drafts.end()) return notFound();
    std::string messageId = draft->messageId;
    json& message = account.messages.at(messageId);
    // The headers are joined without separators here, as the text is used for nothing but the
    // check that some address is present. That check comes before the draft is removed, so a
    // refused draft can still be edited.
    std::string recipients = headerOf(message["payload"], "To").value_or("") + headerOf(message["payload"], "Cc").value_or("") +
                             headerOf(message["payload"], "Bcc").value_or("");
    if (trimmedEmpty(recipients)) return googleError(400, "Recipient address required", "invalidArgument");
    account.drafts.erase(draft);
    // Label checking is off because it would refuse both SENT and DRAFT.
    changeLabels(account, {&message}, {"SENT"}, {"DRAFT"}, false);
    return jsonReply(minimalMessage(message));
}

HttpReply FakeMailbox::deleteDraft(Account& account, const std::string& id) {
    auto draft = std::find_if(account.drafts.begin(), account.drafts.end(), [&](const Draft& d) { return d.id == id; });
    if (draft == account.drafts.end()) return notFound();
    // The message id is copied out first, since erasing the draft invalidates the iterator. The
    // message is then recorded from a copy and erased, and the reply is 204 with no body.
    std::string messageId = draft->messageId;
    account.drafts.erase(draft);
    json message = account.messages.at(messageId);
    recordHistory(account, "messagesDeleted", {&message});
    account.messages.erase(messageId);
    return emptyReply(204);
}

// --- People ---

HttpReply FakeMailbox::people(const std::string& email, const std::string& resource, const NameValues& query) {
    Account* account = find(email);
    if (!account) return googleError(404, "Requested entity was not found.", "notFound");
    auto readMask = valueOf(query, "readMask");
    if (!readMask || readMask->empty()) {
        return googleError(400, "Request must set a readMask.", "invalidArgument");
    }
    std::set<std::string> fields;
    {
        std::string field;
        // The added comma closes the last field, so one branch handles them all. An empty field,
        // as in "names,", is refused as an invalid path. phoneNumbers and metadata are accepted
        // but add nothing to the result.
        for (char c : *readMask + ",") {
            if (c == ',') {
                if (field != "names" && field != "emailAddresses" && field != "phoneNumbers" && field != "metadata") {
                    return googleError(400, "Invalid readMask path \"" + field + "\"", "invalidArgument");
                }
                fields.insert(field);
                field.clear();
            } else {
                field.push_back(c);
            }
        }
    }
    std::size_t pageSize = 10;
    if (auto text = valueOf(query, "pageSize")) {
        auto value = parseDecimal(*text);
        if (!value) return googleError(400, "Invalid value for pageSize: " + *text);
        // Zero means the default of 10, and larger requests are cut to 30. There is no page token,
        // so matches beyond the page size are not reachable.
        pageSize = *value == 0 ? 10 : std::min<std::size_t>(*value, 30);
    }
    std::string q = lowercased(valueOf(query, "query").value_or(""));
    const auto& directory = resource == "people:searchContacts" ? account->contacts : account->otherContacts;
    auto prefixOfWord = [&](const std::string& text) {
        std::string lower = lowercased(text);
        for (std::size_t i = 0; i < lower.size(); ++i) {
            bool wordStart = i == 0 || !std::isalnum(static_cast<unsigned char>(lower[i - 1]));
            if (wordStart && lower.compare(i, q.size(), q) == 0) return true;
        }
        return false;
    };
    json results = json::array();
    // An empty query would match at every word start, so it is answered with an empty object
    // instead.
    if (!q.empty()) {
        for (const auto& contact : directory) {
            if (results.size() >= pageSize) break;
            bool match = prefixOfWord(contact.name) ||
                         std::any_of(contact.emails.begin(), contact.emails.end(), prefixOfWord);
            if (!match) continue;
            json person = {{"resourceName", contact.resourceName}, {"etag", "%EgUBAi43PRoEAQIFByIM"}};
            if (fields.count("names") && !contact.name.empty()) {
                // The given name runs to the first space and the family name starts after the
                // last: "Ann Mary Brown" gives "Ann" and "Brown". A single word is the given name
                // and gets no familyName.
                std::string given = contact.name.substr(0, contact.name.find(' '));
                json name = {{"displayName", contact.name}, {"givenName", given}, {"unstructuredName", contact.name}};
                if (contact.name.find(' ') != std::string::npos) name["familyName"] = contact.name.substr(contact.name.rfind(' ') + 1);
                person["names"] = json::array({name});
            }
            if (fields.count("emailAddresses") && !contact.emails.empty()) {
                json emails = json::array();
                for (const auto& address : contact.emails) emails.push_back({{"value", address}});
                person["emailAddresses"] = emails;
            }
            results.push_back({{"person", person}});
        }
    }
    json reply = json::object();
    if (!results.empty()) reply["results"] = results;
    return jsonReply(reply);
}

}  // namespace quill::test::fake
