/*
 * Pins the exact requests APIEndpoint builds for mail and contacts. Most tests build an endpoint
 * with a static factory, resolve it against an AppInfo and compare the whole URL as text, so the
 * order of query items and the escaping are fixed along with the path. Tables of cases cover
 * methods, list queries, query values and path identifiers; the later tests cover empty ids,
 * configured hosts, raw values and unusual counts. Nothing is sent over the network.
 */
#include <gtest/gtest.h>

#include "API/APIEndpoint.hpp"

using namespace quill;

namespace {
const AppInfo kDefaults;  // no keys: Google's public hosts
// Expected URLs are spelled from these two bases rather than asked of the code under test, so a
// change of the default hosts or version paths fails here.
const std::string G = "https://gmail.googleapis.com/gmail/v1/users/me";
const std::string P = "https://people.googleapis.com/v1";
const std::vector<std::string> kHistoryTypes = {"messageAdded", "messageDeleted", "labelAdded", "labelRemoved"};
}  // namespace

// One row per endpoint form, with a few repeated to show an optional argument both present and
// absent. listHistory repeats the historyTypes key once for each type, puts the page token before
// them, and leaves the key out when no types are given. The attachment row shows both ids escaped
// separately: "m/1" and "a 2" become m%2F1 and a%202.
TEST(APIEndpoint, EveryCaseHasItsMethodAndURL) {
    struct Case {
        APIEndpoint endpoint;
        HTTPMethod method;
        std::string url;
    } cases[] = {
        {APIEndpoint::listMessages(20, std::nullopt, std::nullopt, std::nullopt, false), HTTPMethod::GET,
         G + "/messages?maxResults=20"},
        {APIEndpoint::getMessage("m1", MessageFormat::metadata), HTTPMethod::GET, G + "/messages/m1?format=metadata"},
        {APIEndpoint::modifyMessage("m1"), HTTPMethod::POST, G + "/messages/m1/modify"},
        {APIEndpoint::trashMessage("m1"), HTTPMethod::POST, G + "/messages/m1/trash"},
        {APIEndpoint::untrashMessage("m1"), HTTPMethod::POST, G + "/messages/m1/untrash"},
        {APIEndpoint::listThreads(50, std::nullopt, std::nullopt, std::vector<std::string>{"INBOX"}, false),
         HTTPMethod::GET, G + "/threads?maxResults=50&labelIds=INBOX"},
        {APIEndpoint::getThread("t1", MessageFormat::full), HTTPMethod::GET, G + "/threads/t1?format=full"},
        {APIEndpoint::modifyThread("t1"), HTTPMethod::POST, G + "/threads/t1/modify"},
        {APIEndpoint::trashThread("t1"), HTTPMethod::POST, G + "/threads/t1/trash"},
        {APIEndpoint::untrashThread("t1"), HTTPMethod::POST, G + "/threads/t1/untrash"},
        {APIEndpoint::getLabel("Label_1"), HTTPMethod::GET, G + "/labels/Label_1"},
        {APIEndpoint::listDrafts(100, std::nullopt), HTTPMethod::GET, G + "/drafts?maxResults=100"},
        {APIEndpoint::listDrafts(100, "tok"), HTTPMethod::GET, G + "/drafts?maxResults=100&pageToken=tok"},
        {APIEndpoint::getDraft("d1", MessageFormat::full), HTTPMethod::GET, G + "/drafts/d1?format=full"},
        {APIEndpoint::updateDraft("d1"), HTTPMethod::PUT, G + "/drafts/d1"},
        {APIEndpoint::deleteDraft("d1"), HTTPMethod::DELETE, G + "/drafts/d1"},
        {APIEndpoint::listHistory("77", std::nullopt, kHistoryTypes), HTTPMethod::GET,
         G + "/history?startHistoryId=77&historyTypes=messageAdded&historyTypes=messageDeleted"
             "&historyTypes=labelAdded&historyTypes=labelRemoved"},
        {APIEndpoint::listHistory("77", "p2", kHistoryTypes), HTTPMethod::GET,
         G + "/history?startHistoryId=77&pageToken=p2&historyTypes=messageAdded&historyTypes=messageDeleted"
             "&historyTypes=labelAdded&historyTypes=labelRemoved"},
        {APIEndpoint::listHistory("77", std::nullopt, std::nullopt), HTTPMethod::GET, G + "/history?startHistoryId=77"},
        {APIEndpoint::getAttachment("m/1", "a 2"), HTTPMethod::GET, G + "/messages/m%2F1/attachments/a%202"},
        {APIEndpoint::searchContacts("ann", 10), HTTPMethod::GET,
         P + "/people:searchContacts?query=ann&readMask=names,emailAddresses&pageSize=10"},
        {APIEndpoint::searchOtherContacts("ann", 10), HTTPMethod::GET,
         P + "/otherContacts:search?query=ann&readMask=names,emailAddresses&pageSize=10"},
        {APIEndpoint::getProfile(), HTTPMethod::GET, G + "/profile"},
        {APIEndpoint::sendMessage(), HTTPMethod::POST, G + "/messages/send"},
        {APIEndpoint::batchModifyMessages(), HTTPMethod::POST, G + "/messages/batchModify"},
        {APIEndpoint::listLabels(), HTTPMethod::GET, G + "/labels"},
        {APIEndpoint::createDraft(), HTTPMethod::POST, G + "/drafts"},
        {APIEndpoint::sendDraft(), HTTPMethod::POST, G + "/drafts/send"},
    };
    for (const auto& c : cases) {
        // The expected URL is printed on failure, since the loop alone would not tell which row
        // broke.
        EXPECT_EQ(c.endpoint.method(), c.method) << c.url;
        EXPECT_EQ(c.endpoint.url(kDefaults), c.url);
    }
}

// The order is maxResults, pageToken, q, labelIds, includeSpamTrash. Absence and emptiness differ
// for text: nullopt drops the item, while "" still sends "pageToken=&q=". For labels an empty list
// and nullopt both send nothing, and the labels given keep the caller's order (A, C, B, not
// sorted). A false spamTrash is left out rather than sent as false.
TEST(APIEndpoint, ListQueryOrderAndPresence) {
    using Labels = std::optional<std::vector<std::string>>;
    struct Case {
        std::optional<std::string> pageToken;
        std::optional<std::string> query;
        Labels labels;
        bool spamTrash;
        std::string query_string;
    } cases[] = {
        {std::nullopt, std::nullopt, Labels{{"INBOX"}}, false, "maxResults=50&labelIds=INBOX"},
        {std::nullopt, "from:ann", Labels{{"INBOX"}}, true, "maxResults=50&q=from:ann&labelIds=INBOX&includeSpamTrash=true"},
        {std::nullopt, std::nullopt, Labels{std::vector<std::string>{}}, false, "maxResults=50"},
        {std::nullopt, std::nullopt, std::nullopt, false, "maxResults=50"},
        {std::nullopt, std::nullopt, Labels{{"A", "C", "B"}}, false, "maxResults=50&labelIds=A&labelIds=C&labelIds=B"},
        {"", "", std::nullopt, false, "maxResults=50&pageToken=&q="},
        {"tok", "x", Labels{{"L"}}, true, "maxResults=50&pageToken=tok&q=x&labelIds=L&includeSpamTrash=true"},
    };
    // Threads and messages run through the same rows, so their queries cannot drift apart; only
    // the path may differ.
    for (const auto& c : cases) {
        auto threads = APIEndpoint::listThreads(50, c.pageToken, c.query, c.labels, c.spamTrash);
        auto messages = APIEndpoint::listMessages(50, c.pageToken, c.query, c.labels, c.spamTrash);
        EXPECT_EQ(threads.url(kDefaults), G + "/threads?" + c.query_string);
        EXPECT_EQ(messages.url(kDefaults), G + "/messages?" + c.query_string);
    }
}

// Characters that would change how a query is read must be escaped: a bare & starts another item,
// # ends the query, and + is often decoded as a space. Escaping is done once, on the raw text, so
// "100%" becomes 100%25. Non-ASCII text is escaped byte by byte in UTF-8, é giving %C3%A9. Colons,
// parentheses and commas stay as they are, which keeps a search such as subject:(x,y) readable.
TEST(APIEndpoint, QueryValuesReachTheServerAsThemselves) {
    struct Case {
        std::string query;
        std::string encoded;
    } cases[] = {
        {"a+b", "a%2Bb"},
        {"a&b", "a%26b"},
        {"a=b", "a%3Db"},
        {"a b", "a%20b"},
        {"a#b", "a%23b"},
        {"100%", "100%25"},
        {"from:ann subject:(x,y)", "from:ann%20subject:(x,y)"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"\r\n", "%0D%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(APIEndpoint::searchContacts(c.query, 10).url(kDefaults),
                  P + "/people:searchContacts?query=" + c.encoded + "&readMask=names,emailAddresses&pageSize=10");
        // The decoded item stays the caller's text.
        EXPECT_EQ(APIEndpoint::searchContacts(c.query, 10).queryItems().front().value, c.query);
    }
    // Page tokens go through the same escaping as search text; otherwise "b&c" would split into a
    // second item.
    EXPECT_EQ(APIEndpoint::listThreads(50, "a+b&c", std::nullopt, std::nullopt, false).url(kDefaults),
              G + "/threads?maxResults=50&pageToken=a%2Bb%26c");
}

// Path rules differ from query rules: + & = stay literal here, while / ? # are escaped because
// they would end the segment. "." and ".." are escaped since a path gives them a meaning of their
// own, but "..." is an ordinary name. A lone byte that is not valid UTF-8 is still escaped as %FF
// rather than rejected.
TEST(APIEndpoint, IdentifiersStayOnePathSegment) {
    struct Case {
        std::string id;
        std::string segment;
    } cases[] = {
        {"a/b c", "a%2Fb%20c"},
        {"a+b:c", "a+b:c"},
        {"a&b", "a&b"},
        {"a=b", "a=b"},
        {"a b", "a%20b"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"a?b#c", "a%3Fb%23c"},
        {"50%", "50%25"},
        {"\xc3\xa9", "%C3%A9"},
        {"\xff", "%FF"},
    };
    // The segment is checked alone, then in the middle of a path and just before a query, so an id
    // cannot leak into what follows it.
    for (const auto& c : cases) {
        EXPECT_EQ(APIEndpoint::pathComponent(c.id), c.segment) << c.id;
        EXPECT_EQ(APIEndpoint::trashThread(c.id).url(kDefaults), G + "/threads/" + c.segment + "/trash");
        EXPECT_EQ(APIEndpoint::getThread(c.id, MessageFormat::full).url(kDefaults),
                  G + "/threads/" + c.segment + "?format=full");
    }
}

TEST(APIEndpoint, AnEmptyIdentifierHasNoURL) {
    // An empty id would address the parent collection (DELETE …/drafts/ or GET …/threads/).
    EXPECT_EQ(APIEndpoint::deleteDraft("").url(kDefaults), std::nullopt);
    EXPECT_EQ(APIEndpoint::getThread("", MessageFormat::full).url(kDefaults), std::nullopt);
    // One empty id is enough to refuse the URL, even when the other is filled in.
    EXPECT_EQ(APIEndpoint::getAttachment("m", "").url(kDefaults), std::nullopt);
    // path() does not refuse: it still gives the collection's address with a trailing slash. Only
    // url() guards against an empty id.
    EXPECT_EQ(APIEndpoint::getThread("", MessageFormat::full).path(kDefaults), G + "/threads/");
}

// Reading and updating a draft address the same resource, so only the method and the format query
// tell them apart. The id holds a space to show that both escape it alike.
TEST(APIEndpoint, DraftUpdateAndGetShareTheirPath) {
    auto get = APIEndpoint::getDraft("d 1", MessageFormat::full);
    auto update = APIEndpoint::updateDraft("d 1");
    EXPECT_EQ(get.path(kDefaults), update.path(kDefaults));
    EXPECT_EQ(get.url(kDefaults), *update.url(kDefaults) + "?format=full");
    EXPECT_EQ(rawValue(get.method()), "GET");
    EXPECT_EQ(rawValue(update.method()), "PUT");
}

// Each API has its own base URL key. One base here ends in a slash and the other does not, yet
// both results have a single slash before the version path.
TEST(APIEndpoint, HostsComeFromTheConfiguration) {
    AppInfo local(std::map<std::string, AppInfo::Value>{{"GmailAPIBaseURL", std::string("http://127.0.0.1:8080/")},
                                                       {"PeopleAPIBaseURL", std::string("http://127.0.0.1:9090")}});
    EXPECT_EQ(APIEndpoint::getProfile().url(local), "http://127.0.0.1:8080/gmail/v1/users/me/profile");
    EXPECT_EQ(APIEndpoint::searchContacts("a", 1).url(local),
              "http://127.0.0.1:9090/v1/people:searchContacts?query=a&readMask=names,emailAddresses&pageSize=1");

    // A blank entry falls back to the public host; an unusable one gives no URL.
    AppInfo blank(std::map<std::string, AppInfo::Value>{{"GmailAPIBaseURL", std::string("")}});
    EXPECT_EQ(APIEndpoint::listLabels().url(blank), G + "/labels");
    // In turn: a scheme that is not accepted, no host, no scheme, a space in the host, and a base
    // that already has a query. Unlike a blank entry, these do not fall back to the public host,
    // so a mistyped setting cannot quietly send requests there.
    for (const char* bad : {"ftp://host", "https://", "gmail.googleapis.com", "https://a b", "https://h?x=1"}) {
        AppInfo broken(std::map<std::string, AppInfo::Value>{{"GmailAPIBaseURL", std::string(bad)}});
        EXPECT_EQ(APIEndpoint::listLabels().url(broken), std::nullopt) << bad;
    }
}

// These strings go into requests, the formats as the value of "format=" in the URLs above.
// Renaming an enumerator must not change them; minimal and raw are checked nowhere else in these
// tests.
TEST(APIEndpoint, RawValuesOfMethodsAndFormats) {
    EXPECT_EQ(rawValue(HTTPMethod::GET), "GET");
    EXPECT_EQ(rawValue(HTTPMethod::POST), "POST");
    EXPECT_EQ(rawValue(HTTPMethod::PUT), "PUT");
    EXPECT_EQ(rawValue(HTTPMethod::DELETE), "DELETE");
    EXPECT_EQ(rawValue(MessageFormat::full), "full");
    EXPECT_EQ(rawValue(MessageFormat::metadata), "metadata");
    EXPECT_EQ(rawValue(MessageFormat::minimal), "minimal");
    EXPECT_EQ(rawValue(MessageFormat::raw), "raw");
}

// Counts are neither clamped nor dropped: -1 and 0 are written out as given, so any limit is the
// caller's to apply.
TEST(APIEndpoint, NegativeCountsAreSentAsTheyAre) {
    EXPECT_EQ(APIEndpoint::listDrafts(-1, std::nullopt).url(kDefaults), G + "/drafts?maxResults=-1");
    EXPECT_EQ(APIEndpoint::searchContacts("a", 0).queryItems().back(), (URLQueryItem{"pageSize", "0"}));
}
