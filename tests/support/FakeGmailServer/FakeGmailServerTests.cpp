// The fake server's own behaviour where a fault would mislead the client tests built on it:
// the OAuth flows, token checks, history paging, scripting, gates, gzip and the mailbox calls.

#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/FakeGmailServer/FakeMailbox.hpp"

#include "Shared/Base64URL.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

namespace quill::test {
namespace {

using nlohmann::json;

// Nearly every test acts as this account, since SetUp issues its tokens; kBob is the second
// account, there to show that one token cannot reach the other mailbox.
constexpr const char* kAlice = "alice@example.com";
constexpr const char* kBob = "bob@example.org";
// The same loopback address goes into the authorization request and the code exchange, and a
// successful Location header must begin with it.
constexpr const char* kRedirect = "http://127.0.0.1:53682/oauth2redirect";

// Returns the 32 raw digest bytes rather than hex text, because the S256 challenge is the
// base64url form of exactly those bytes. The string is built with an explicit length, as a digest
// may contain zero bytes that would cut a C string short.
std::string sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Inflates a complete gzip body held in memory. Each pass offers a fresh 4096-byte buffer, so
// 10000 bytes of text come out as 4096, 4096 and 1808. The loop leaves on any status but Z_OK,
// which covers plain text, damaged data and input that stops early. Those cases give a marker
// string that is not JSON, so a caller's parse fails too.
std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    // 15 asks for the largest window, and adding 16 makes zlib accept a gzip wrapper and nothing
    // else; a bare zlib stream would be refused.
    inflateInit2(&stream, 15 + 16);
    std::string out;
    char buffer[4096];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is the part of the buffer that
        // holds output from this pass.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::string("<not gzip>");
}

// Reads one query parameter from a redirect address, with percent escapes already decoded. A
// missing parameter gives "<absent>", which keeps it apart from one that is present but empty. A
// string with no "?" such as "status 400" has no parameters, so it gives "<absent>" too.
std::string queryValue(const std::string& url, const std::string& name) {
    auto question = url.find('?');
    std::string query = question == std::string::npos ? "" : url.substr(question + 1);
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    auto it = params.find(name);
    return it == params.end() ? std::string("<absent>") : it->second;
}

// GoogleTest builds a new fixture object for each test, so mailbox changes, scripts, gates and the
// request log never carry over from one test to the next. Tests reach the server over HTTP through
// `client`, and use `server` directly to set up behaviour or look at stored state.
class FakeGmailServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.seedDefaultFixtures();
        // Connection reuse matters to the tests that count accepted connections: consecutive calls
        // through this client should share one.
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        // Bodies stay as they came over the wire. If the client unpacked them itself, the gzip
        // test would hand plain JSON to gunzip.
        client.set_decompress(false);
        alice = server.issueTokens(kAlice);
    }

    httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    // `path` includes any query string, already percent-encoded. The Result is empty when no
    // complete reply arrived, so it has to be tested before `->` is used on it.
    httplib::Result get(const std::string& path, const std::string& token) { return client.Get(path, bearer(token)); }

    httplib::Result post(const std::string& path, const std::string& token, const json& body) {
        return client.Post(path, bearer(token), body.dump(), "application/json");
    }

    // Sends the fields as a URL-encoded form. Params is a multimap, so a test that changes a field
    // must erase it before emplacing the new value; otherwise both values would be sent.
    httplib::Result tokenPost(const httplib::Params& form) { return client.Post("/token", form); }

    // Starts from a request the server accepts and applies the overrides, so a test names just the
    // field it wants wrong; the value "<drop>" leaves the field out. The outcome is folded into
    // one string: the Location of a 302, "status N" for any other reply, or "<no reply>". The
    // client does not follow redirects by default, which is why the 302 can be seen here.
    std::string authorize(const httplib::Params& overrides = {}) {
        httplib::Params params = {{"client_id", server.clientID()},
                                  {"redirect_uri", kRedirect},
                                  {"response_type", "code"},
                                  {"scope", "openid email https://www.googleapis.com/auth/gmail.modify"},
                                  {"state", "st-123"},
                                  {"code_challenge", base64URLEncodedString(sha256(verifier))},
                                  {"code_challenge_method", "S256"}};
        for (const auto& [name, value] : overrides) {
            // Erasing comes first because emplace on a multimap would add a second value beside
            // the default one.
            params.erase(name);
            if (value != "<drop>") params.emplace(name, value);
        }
        auto res = client.Get("/o/oauth2/v2/auth", params, httplib::Headers{});
        if (!res) return "<no reply>";
        if (res->status != 302) return "status " + std::to_string(res->status);
        return res->get_header_value("Location");
    }

    // Must stay above `client`: members are initialised in declaration order, and the client's
    // initialiser asks the server for its port.
    FakeGmailServer server;
    httplib::Client client{"127.0.0.1", server.port()};
    IssuedTokens alice;
    // 48 characters long, within the 43 to 128 that PKCE allows. authorize() sends its hash, and
    // the code exchange later sends the text itself.
    std::string verifier = "verifier-0123456789-0123456789-0123456789-abcdef";
};

// --- OAuth ---

TEST_F(FakeGmailServerTest, CodeExchangeChecksThePKCEVerifierAndUsesEachCodeOnce) {
    std::string location = authorize();
    // rfind with position 0 can match only at the start, so this is a prefix test; the query
    // string follows the address.
    ASSERT_EQ(location.rfind(kRedirect, 0), 0u) << location;
    EXPECT_EQ(queryValue(location, "state"), "st-123");
    std::string code = queryValue(location, "code");

    // The extra "x" gives the verifier a different hash from the challenge sent by authorize(),
    // while every other field is right, so the refusal can be put down to PKCE alone.
    httplib::Params exchange = {{"client_id", server.clientID()}, {"grant_type", "authorization_code"},
                                {"code", code}, {"redirect_uri", kRedirect},
                                {"code_verifier", verifier + "x"}};
    auto wrong = tokenPost(exchange);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_EQ(json::parse(wrong->body)["error"], "invalid_grant");

    // The failed attempt used the code up.
    exchange.erase("code_verifier");
    // The verifier is now correct, which leaves the spent code as the one reason for the second
    // 400.
    exchange.emplace("code_verifier", verifier);
    auto reused = tokenPost(exchange);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 400);

    // A fresh code replaces the spent one, and the form keeps the correct verifier from the step
    // above.
    code = queryValue(authorize(), "code");
    exchange.erase("code");
    exchange.emplace("code", code);
    auto good = tokenPost(exchange);
    ASSERT_TRUE(good);
    ASSERT_EQ(good->status, 200) << good->body;
    json tokens = json::parse(good->body);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_EQ(tokens["expires_in"], 3600);
    ASSERT_TRUE(tokens.contains("refresh_token"));
    // The ID token is three base64url parts joined by dots, and the claims are the middle one. For
    // "aaa.bbbb.cc" the dots are at 3 and 8, so substr(4, 4) gives "bbbb". The signature part is
    // not examined.
    std::string idToken = tokens["id_token"];
    auto firstDot = idToken.find('.');
    auto secondDot = idToken.find('.', firstDot + 1);
    json claims = json::parse(*dataFromBase64URLEncoded(idToken.substr(firstDot + 1, secondDot - firstDot - 1)));
    EXPECT_EQ(claims["email"], kAlice);
    EXPECT_EQ(claims["name"], "Alice Example");
    EXPECT_EQ(claims["aud"], server.clientID());

    // Spends the new access token on a real call. The path says just "me", so the address in the
    // reply shows which account the token was tied to.
    auto profile = get("/gmail/v1/users/me/profile", tokens["access_token"]);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200);
    EXPECT_EQ(json::parse(profile->body)["emailAddress"], kAlice);
}

TEST_F(FakeGmailServerTest, AuthorizationEndpointRefusesBadRequests) {
    struct Case {
        httplib::Params overrides;
        std::string expected;  // "status N" when no redirect, else the error parameter
    };
    // Each case spoils one field of a valid request. A wrong client or redirect address must be
    // answered with a bare status, since sending the browser on to an unregistered address would
    // be wrong; the other faults are reported through the redirect. The address starting
    // "127.0.0.1.evil" catches a check that compares just the beginning of the host.
    std::vector<Case> cases = {
        {{{"client_id", "someone-else"}}, "status 401"},
        {{{"redirect_uri", "https://evil.example/cb"}}, "status 400"},
        {{{"redirect_uri", "http://127.0.0.1.evil.example/cb"}}, "status 400"},
        {{{"response_type", "token"}}, "unsupported_response_type"},
        {{{"code_challenge", "<drop>"}}, "invalid_request"},
        {{{"code_challenge_method", "plain"}}, "invalid_request"},
        {{{"scope", "openid https://www.googleapis.com/auth/drive"}}, "invalid_scope"},
        {{{"state", "<drop>"}}, "invalid_request"},
    };
    for (const auto& c : cases) {
        std::string location = authorize(c.overrides);
        // Comparing the whole string also proves that there was no redirect, as authorize()
        // returns "status N" only for replies other than 302.
        if (c.expected.rfind("status", 0) == 0) {
            EXPECT_EQ(location, c.expected) << c.overrides.begin()->first;
        } else {
            EXPECT_EQ(queryValue(location, "error"), c.expected) << c.overrides.begin()->first;
            // A refusal must not hand out a code next to the error.
            EXPECT_EQ(queryValue(location, "code"), "<absent>");
        }
    }
    // From here the request itself is valid and the refusal comes from the server setting, as when
    // a user declines. The state must still come back, because a client uses it to match the
    // answer to its request.
    server.setAuthorizationError("access_denied");
    std::string denied = authorize();
    EXPECT_EQ(queryValue(denied, "error"), "access_denied");
    EXPECT_EQ(queryValue(denied, "state"), "st-123");
}

TEST_F(FakeGmailServerTest, RefreshGrantRotatesOnlyWhenAskedAndRejectsUnknownTokens) {
    httplib::Params refresh = {{"client_id", server.clientID()}, {"grant_type", "refresh_token"},
                               {"refresh_token", alice.refreshToken}};
    auto plain = tokenPost(refresh);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    // Without rotation the reply leaves the field out, so a client has to keep the refresh token
    // it already holds.
    EXPECT_FALSE(json::parse(plain->body).contains("refresh_token"));
    EXPECT_TRUE(server.isRefreshTokenValid(alice.refreshToken));

    // The same form is posted three times in this test: it succeeds plainly, succeeds with a
    // replacement token, and then fails because that replacement retired the token it carries.
    server.setRotateRefreshTokens(true);
    auto rotated = tokenPost(refresh);
    ASSERT_TRUE(rotated);
    ASSERT_EQ(rotated->status, 200);
    std::string next = json::parse(rotated->body)["refresh_token"];
    EXPECT_NE(next, alice.refreshToken);
    EXPECT_FALSE(server.isRefreshTokenValid(alice.refreshToken));

    auto stale = tokenPost(refresh);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 400);
    EXPECT_EQ(json::parse(stale->body)["error"], "invalid_grant");

    // Uses the live token `next`, so the client id is the single thing wrong. That is 401 with
    // invalid_client, whereas a dead refresh token is 400 with invalid_grant.
    auto wrongClient = tokenPost({{"client_id", "other"}, {"grant_type", "refresh_token"}, {"refresh_token", next}});
    ASSERT_TRUE(wrongClient);
    EXPECT_EQ(wrongClient->status, 401);
    EXPECT_EQ(json::parse(wrongClient->body)["error"], "invalid_client");

    // The token endpoint takes form fields; a JSON body is refused.
    auto notForm = client.Post("/token", "{}", "application/json");
    ASSERT_TRUE(notForm);
    EXPECT_EQ(notForm->status, 400);
}

TEST_F(FakeGmailServerTest, GmailCallsNeedALiveTokenAndSeeOnlyItsAccount) {
    // No Authorization header at all is told apart from a bad token: this reply gives the reason
    // "required", while the next one names invalid_token in WWW-Authenticate.
    auto missing = client.Get("/gmail/v1/users/me/profile");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);
    EXPECT_EQ(json::parse(missing->body)["error"]["errors"][0]["reason"], "required");

    auto unknown = get("/gmail/v1/users/me/profile", "ya29.nonsense");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);
    EXPECT_EQ(json::parse(unknown->body)["error"]["status"], "UNAUTHENTICATED");
    EXPECT_NE(unknown->get_header_value("WWW-Authenticate").find("invalid_token"), std::string::npos);

    // SetUp issued this token as a live one, so the 401 below comes from its expiry and not from
    // its being unknown.
    server.expireAccessToken(alice.accessToken);
    auto expired = get("/gmail/v1/users/me/profile", alice.accessToken);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 401);

    IssuedTokens bob = server.issueTokens(kBob);
    auto profile = get("/gmail/v1/users/me/profile", bob.accessToken);
    ASSERT_TRUE(profile);
    EXPECT_EQ(json::parse(profile->body)["emailAddress"], kBob);
    // This thread is in Alice's mailbox, as other tests here read it with her token. Bob gets 404,
    // the same answer as for an id that does not exist.
    auto foreign = get("/gmail/v1/users/me/threads/18c1a00000000001", bob.accessToken);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 404);
    // The log entry names the account the token resolved to, even though the call itself failed.
    EXPECT_EQ(server.requests().back().account, kBob);
}

// --- History ---

TEST_F(FakeGmailServerTest, HistoryPagesCoverEveryRecordOnceAndAnExpiredStartIs404) {
    // Seven records at three to a page come as 3, 3 and 1, hence the three pages expected below.
    server.setHistoryPageSize(3);
    std::vector<std::string> ids;
    std::string pageToken;
    int pages = 0;
    do {
        std::string path = "/gmail/v1/users/me/history?startHistoryId=9000";
        if (!pageToken.empty()) path += "&pageToken=" + pageToken;
        auto res = get(path, alice.accessToken);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        json page = json::parse(res->body);
        // Every page reports the mailbox's current history id, which is 9010 here and not the id
        // of the last record listed, 9007.
        EXPECT_EQ(page["historyId"], "9010");
        for (const auto& record : page["history"]) ids.push_back(record["id"]);
        // The last page has no token, so the empty default ends the loop. The limit of ten pages
        // stops a server that keeps returning a token from hanging the test.
        pageToken = page.value("nextPageToken", "");
        ++pages;
    } while (!pageToken.empty() && pages < 10);
    EXPECT_EQ(pages, 3);
    // The start id is exclusive: asking from 9000 begins with 9001. Comparing the whole list also
    // catches a record repeated or lost at a page boundary.
    EXPECT_EQ(ids, (std::vector<std::string>{"9001", "9002", "9003", "9004", "9005", "9006", "9007"}));

    // Repeating historyTypes asks for either kind. Of the records after 9003, that is 9004 to
    // 9007, two are label changes.
    auto filtered = get("/gmail/v1/users/me/history?startHistoryId=9003&historyTypes=labelAdded&historyTypes=labelRemoved",
                        alice.accessToken);
    ASSERT_TRUE(filtered);
    json page = json::parse(filtered->body);
    ASSERT_EQ(page["history"].size(), 2u);
    EXPECT_EQ(page["history"][0]["id"], "9004");

    // 8999 is one below the start id that worked above, so this pins the edge of the kept history.
    // The 404 tells a client that it must do a full sync.
    auto expired = get("/gmail/v1/users/me/history?startHistoryId=8999", alice.accessToken);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 404);
    EXPECT_EQ(json::parse(expired->body)["error"]["code"], 404);

    auto badToken = get("/gmail/v1/users/me/history?startHistoryId=9000&pageToken=garbage", alice.accessToken);
    ASSERT_TRUE(badToken);
    EXPECT_EQ(badToken->status, 400);

    // Starting at the current id leaves nothing newer, and the reply then omits "history" instead
    // of sending an empty array.
    auto current = get("/gmail/v1/users/me/history?startHistoryId=9010", alice.accessToken);
    ASSERT_TRUE(current);
    EXPECT_FALSE(json::parse(current->body).contains("history"));
}

TEST_F(FakeGmailServerTest, ChangesAppearInTheHistoryAfterTheProfileHistoryId) {
    // Taken before the change, so that the history query below returns what happened since and
    // nothing older.
    std::string start = json::parse(get("/gmail/v1/users/me/profile", alice.accessToken)->body)["historyId"];
    auto modified = post("/gmail/v1/users/me/threads/18c1a00000000003/modify", alice.accessToken,
                         {{"removeLabelIds", {"UNREAD"}}});
    ASSERT_TRUE(modified);
    ASSERT_EQ(modified->status, 200) << modified->body;
    // The modify call named a thread while this looks up a message; in the fixtures the first
    // message of a thread has the thread's id. The comparison also fixes the order of the
    // remaining labels.
    EXPECT_EQ(server.messageLabelIds(kAlice, "18c1a00000000003"),
              (std::vector<std::string>{"INBOX", "IMPORTANT", "CATEGORY_UPDATES"}));
    auto history = get("/gmail/v1/users/me/history?startHistoryId=" + start, alice.accessToken);
    json page = json::parse(history->body);
    // One modify call on this thread must add one record, and that record lists just the label
    // taken away.
    ASSERT_EQ(page["history"].size(), 1u);
    EXPECT_EQ(page["history"][0]["labelsRemoved"][0]["labelIds"], json::array({"UNREAD"}));
    EXPECT_NE(page["historyId"], start);

    // Naming a label the mailbox does not have is an error here, unlike filtering a list by one,
    // which simply finds nothing.
    auto unknownLabel = post("/gmail/v1/users/me/threads/18c1a00000000003/modify", alice.accessToken,
                             {{"addLabelIds", {"Label_404"}}});
    ASSERT_TRUE(unknownLabel);
    EXPECT_EQ(unknownLabel->status, 400);
}

// --- Threads, messages, drafts, people ---

TEST_F(FakeGmailServerTest, ThreadListFiltersByLabelSkipsSpamAndTrashAndPages) {
    auto inbox = get("/gmail/v1/users/me/threads?maxResults=2&labelIds=INBOX", alice.accessToken);
    ASSERT_TRUE(inbox);
    json first = json::parse(inbox->body);
    ASSERT_EQ(first["threads"].size(), 2u);
    EXPECT_EQ(first["threads"][0]["id"], "18c1a00000000005");  // newest first
    // The estimate counts all matching threads, 3, and not the 2 on this page.
    EXPECT_EQ(first["resultSizeEstimate"], 3);
    // The page token goes along with the same filter and page size, so the second page holds the
    // one thread left over from 3.
    auto rest = get("/gmail/v1/users/me/threads?maxResults=2&labelIds=INBOX&pageToken=" +
                        first["nextPageToken"].get<std::string>(),
                    alice.accessToken);
    json second = json::parse(rest->body);
    ASSERT_EQ(second["threads"].size(), 1u);
    EXPECT_EQ(second["threads"][0]["id"], "18c1a00000000001");
    EXPECT_FALSE(second.contains("nextPageToken"));

    auto all = json::parse(get("/gmail/v1/users/me/threads?maxResults=50", alice.accessToken)->body);
    EXPECT_EQ(all["threads"].size(), 5u);  // drafts count, spam and trash do not
    auto withSpam = json::parse(get("/gmail/v1/users/me/threads?maxResults=50&includeSpamTrash=true", alice.accessToken)->body);
    // Two more than the plain list above: the threads that are in spam or trash.
    EXPECT_EQ(withSpam["threads"].size(), 7u);
    // Decoded, the search is "from:acme is:unread": %3A is a colon and %20 a space.
    auto search = json::parse(get("/gmail/v1/users/me/threads?maxResults=50&q=from%3Aacme%20is%3Aunread", alice.accessToken)->body);
    ASSERT_EQ(search["threads"].size(), 1u);
    EXPECT_EQ(search["threads"][0]["id"], "18c1a00000000003");
    // No match means no "threads" key, so a client must treat its absence as an empty list.
    auto none = json::parse(get("/gmail/v1/users/me/threads?maxResults=50&labelIds=Label_404", alice.accessToken)->body);
    EXPECT_FALSE(none.contains("threads"));
}

TEST_F(FakeGmailServerTest, ThreadGetServesMultipartPayloadsAndAttachmentBytesSeparately) {
    auto res = get("/gmail/v1/users/me/threads/18c1a00000000005?format=full", alice.accessToken);
    ASSERT_TRUE(res);
    json thread = json::parse(res->body);
    // A reference into `thread`, as is attachmentPart below, so `thread` must outlive both. The
    // first part is itself a container whose second part is the HTML body; the second part is the
    // attachment.
    const json& payload = thread["messages"][0]["payload"];
    EXPECT_EQ(payload["mimeType"], "multipart/mixed");
    EXPECT_EQ(payload["parts"][0]["parts"][1]["mimeType"], "text/html");
    const json& attachmentPart = payload["parts"][1];
    EXPECT_EQ(attachmentPart["filename"], "invoice-1042.pdf");
    // The thread reply gives an attachment's id and size but not its bytes, which take a second
    // call.
    EXPECT_FALSE(attachmentPart["body"].contains("data"));
    std::string attachmentId = attachmentPart["body"]["attachmentId"];
    auto attachment = get("/gmail/v1/users/me/messages/18c1a00000000005/attachments/" + attachmentId, alice.accessToken);
    ASSERT_TRUE(attachment);
    json body = json::parse(attachment->body);
    auto bytes = dataFromBase64URLEncoded(body["data"].get<std::string>());
    ASSERT_TRUE(bytes);
    // The size is that of the decoded bytes, not of the longer base64url text, and it has to agree
    // with the size announced in the thread.
    EXPECT_EQ(body["size"], bytes->size());
    EXPECT_EQ(bytes->substr(0, 8), "%PDF-1.4");
    EXPECT_EQ(attachmentPart["body"]["size"], bytes->size());

    auto missing = get("/gmail/v1/users/me/threads/nope", alice.accessToken);
    EXPECT_EQ(missing->status, 404);
    // An id holding "/" must arrive encoded and is looked up whole.
    auto slashed = get("/gmail/v1/users/me/threads/18c1a%2F00000000005", alice.accessToken);
    EXPECT_EQ(slashed->status, 404);
    // The log keeps the path as it was sent. Decoding %2F before splitting the path would turn one
    // id into two segments and route the call elsewhere.
    EXPECT_EQ(server.requests().back().path, "/gmail/v1/users/me/threads/18c1a%2F00000000005");
}

TEST_F(FakeGmailServerTest, SentMultipartMessageIsStoredAsAGmailPayload) {
    // Each part exercises a different decoder: an encoded-word subject, a quoted-printable body
    // and a base64 attachment. The blank line after each group of headers separates them from the
    // body.
    std::string raw =
        "From: Alice Example <alice@example.com>\r\n"
        "To: Bob Builder <bob@example.org>\r\n"
        "Subject: =?UTF-8?B?UmU6IEzDvG5jaA==?=\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
        "\r\n"
        "--b1\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "See you at noon =E2=80=94 Alice\r\n"
        "--b1\r\n"
        "Content-Type: text/plain; name=\"notes.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "bm90ZXM=\r\n"
        "--b1--\r\n";
    // The message names an existing thread, so it must join that one and not start its own.
    auto sent = post("/gmail/v1/users/me/messages/send", alice.accessToken,
                     {{"raw", base64URLEncodedString(raw)}, {"threadId", "18c1a00000000001"}});
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    json reply = json::parse(sent->body);
    EXPECT_EQ(reply["threadId"], "18c1a00000000001");
    EXPECT_EQ(reply["labelIds"], json::array({"SENT"}));
    auto stored = server.message(kAlice, reply["id"]);
    ASSERT_TRUE(stored);
    const json& payload = (*stored)["payload"];
    EXPECT_EQ(payload["parts"].size(), 2u);
    // The stored body is the decoded text, encoded again as base64url. The line break before the
    // next boundary belongs to the boundary, so the expected text has none at its end.
    EXPECT_EQ(*dataFromBase64URLEncoded(payload["parts"][0]["body"]["data"].get<std::string>()),
              "See you at noon \xE2\x80\x94 Alice");
    EXPECT_EQ(payload["parts"][1]["filename"], "notes.txt");
    // Five is the decoded length of the eight base64 characters in the raw message.
    EXPECT_EQ(payload["parts"][1]["body"]["size"], 5);
    // The search by name makes no assumption about header order, and the flag stays false if
    // Subject is missing altogether.
    bool subjectDecoded = false;
    for (const auto& header : payload["headers"]) {
        if (header["name"] == "Subject") subjectDecoded = header["value"] == "Re: L\xC3\xBCnch";
    }
    EXPECT_TRUE(subjectDecoded);
    // The thread held two messages before this one was sent.
    EXPECT_EQ(server.threadMessageIds(kAlice, "18c1a00000000001").size(), 3u);

    auto noRaw = post("/gmail/v1/users/me/messages/send", alice.accessToken, json::object());
    EXPECT_EQ(noRaw->status, 400);
}

TEST_F(FakeGmailServerTest, DraftLifecycle) {
    // To comes first and Subject second, and the check on headers[1] further down relies on that
    // order.
    auto raw = [](const std::string& subject) {
        return base64URLEncodedString("To: carol@example.com\r\nSubject: " + subject + "\r\n\r\nBody\r\n");
    };
    auto created = post("/gmail/v1/users/me/drafts", alice.accessToken, {{"message", {{"raw", raw("One")}}}});
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    std::string draftId = json::parse(created->body)["id"];
    std::string firstMessage = json::parse(created->body)["message"]["id"];

    auto updated = client.Put("/gmail/v1/users/me/drafts/" + draftId, bearer(alice.accessToken),
                              json{{"message", {{"raw", raw("Two")}}}}.dump(), "application/json");
    ASSERT_TRUE(updated);
    ASSERT_EQ(updated->status, 200) << updated->body;
    // An update keeps the draft's id but stores its content as a new message; the earlier message
    // must be gone, not left behind in the mailbox.
    EXPECT_FALSE(server.message(kAlice, firstMessage));

    auto fetched = json::parse(get("/gmail/v1/users/me/drafts/" + draftId + "?format=full", alice.accessToken)->body);
    EXPECT_EQ(fetched["message"]["payload"]["headers"][1]["value"], "Two");
    auto listed = json::parse(get("/gmail/v1/users/me/drafts?maxResults=100", alice.accessToken)->body);
    EXPECT_EQ(listed["drafts"][0]["id"], draftId);
    // The two are the seeded draft and the one created here, with the new one listed first.
    EXPECT_EQ(listed["drafts"].size(), 2u);

    auto sent = post("/gmail/v1/users/me/drafts/send", alice.accessToken, {{"id", draftId}});
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    EXPECT_EQ(json::parse(sent->body)["labelIds"], json::array({"SENT"}));
    // Sending uses the draft up, so a second send with the same id finds nothing. This guards
    // against a message going out twice.
    auto again = post("/gmail/v1/users/me/drafts/send", alice.accessToken, {{"id", draftId}});
    EXPECT_EQ(again->status, 404);

    // Removes the seeded draft. As the other one was sent, the mailbox must end up with no drafts
    // at all.
    auto removed = client.Delete("/gmail/v1/users/me/drafts/r8100000000000000001", bearer(alice.accessToken));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    // A 204 reply carries no body, so a client must not try to parse one.
    EXPECT_TRUE(removed->body.empty());
    EXPECT_TRUE(server.draftIds(kAlice).empty());
}

// A thread is found through the mailbox's index of messages by thread: it follows its
// messages as they are stored, stored again under another thread, replaced and deleted.
TEST(FakeMailboxThreads, ThreadsFollowTheirMessages) {
    // Uses the mailbox class directly, with no server or token in between; gmail() takes the
    // method, the path split into segments, the parameters and the body.
    fake::FakeMailbox mailbox;
    mailbox.addAccount(kAlice, "Alice");
    auto message = [](const char* id, const char* threadId, const char* date) {
        return json{{"id", id}, {"threadId", threadId}, {"internalDate", date}, {"labelIds", {"INBOX"}}};
    };
    using Ids = std::vector<std::string>;
    // Stored in an order that differs from the expected one: m1 and m3 share the date 1000 and are
    // ranked by id, and m2 at 2000 comes last.
    mailbox.addMessage(kAlice, message("m2", "t1", "2000"));
    mailbox.addMessage(kAlice, message("m1", "t1", "1000"));
    mailbox.addMessage(kAlice, message("m3", "t1", "1000"));
    // Date order; messages of one date in id order.
    EXPECT_EQ(mailbox.threadMessageIds(kAlice, "t1"), (Ids{"m1", "m3", "m2"}));

    // Storing a known id again under t2 must move the message. If the index kept the old entry, t1
    // would still list m1.
    mailbox.addMessage(kAlice, message("m1", "t2", "1000"));
    EXPECT_EQ(mailbox.threadMessageIds(kAlice, "t1"), (Ids{"m3", "m2"}));
    EXPECT_EQ(mailbox.threadMessageIds(kAlice, "t2"), (Ids{"m1"}));
    auto thread = [&](const std::string& id) { return mailbox.gmail(kAlice, "GET", {"threads", id}, {}, ""); };
    EXPECT_EQ(json::parse(thread("t2").body)["messages"].size(), 1u);

    auto raw = base64URLEncodedString("To: carol@example.com\r\nSubject: s\r\n\r\nBody\r\n");
    // No thread is named, so the draft's message gets one of its own, holding just that message.
    auto created = json::parse(mailbox.gmail(kAlice, "POST", {"drafts"}, {}, json{{"message", {{"raw", raw}}}}.dump()).body);
    std::string draftId = created["id"], firstId = created["message"]["id"], draftThread = created["message"]["threadId"];
    EXPECT_EQ(mailbox.threadMessageIds(kAlice, draftThread), (Ids{firstId}));
    auto updated = json::parse(
        mailbox.gmail(kAlice, "PUT", {"drafts", draftId}, {}, json{{"message", {{"raw", raw}}}}.dump()).body);
    std::string secondId = updated["message"]["id"];
    // The update gave the message a new id, and the index must list that one alone, without the id
    // it replaced.
    EXPECT_EQ(mailbox.threadMessageIds(kAlice, updated["message"]["threadId"]), (Ids{secondId}));
    // The replacement may stay in the old thread or get a new one, and both are accepted. If it
    // moved, the old thread must have been emptied.
    if (updated["message"]["threadId"] != draftThread) EXPECT_TRUE(mailbox.threadMessageIds(kAlice, draftThread).empty());
    EXPECT_EQ(mailbox.gmail(kAlice, "DELETE", {"drafts", draftId}, {}, "").status, 204);
    EXPECT_TRUE(mailbox.threadMessageIds(kAlice, updated["message"]["threadId"]).empty());
    // A thread exists only through its messages: once the last is deleted it answers 404, not an
    // empty thread.
    EXPECT_EQ(thread(updated["message"]["threadId"]).status, 404);
}

TEST_F(FakeGmailServerTest, PeopleSearchesMatchWordPrefixesAndNeedAReadMask) {
    // "car" is just the start of a word, and in lower case, yet it must find Carol Danvers and
    // nobody else.
    auto contacts = get("/v1/people:searchContacts?query=car&readMask=names,emailAddresses&pageSize=10", alice.accessToken);
    ASSERT_TRUE(contacts);
    ASSERT_EQ(contacts->status, 200) << contacts->body;
    json found = json::parse(contacts->body);
    ASSERT_EQ(found["results"].size(), 1u);
    EXPECT_EQ(found["results"][0]["person"]["names"][0]["displayName"], "Carol Danvers");
    EXPECT_EQ(found["results"][0]["person"]["emailAddresses"].size(), 2u);

    auto other = json::parse(get("/v1/otherContacts:search?query=fr&readMask=names,emailAddresses&pageSize=10",
                                 alice.accessToken)->body);
    ASSERT_EQ(other["results"].size(), 1u);
    // The read mask asks for names, but this contact has none, so the field is left out; a client
    // has to cope with a person known by address alone.
    EXPECT_FALSE(other["results"][0]["person"].contains("names"));

    auto nothing = get("/v1/people:searchContacts?query=zzz&readMask=names&pageSize=10", alice.accessToken);
    // No hits give an empty object, without a "results" key.
    EXPECT_EQ(json::parse(nothing->body), json::object());
    auto noMask = get("/v1/people:searchContacts?query=car&pageSize=10", alice.accessToken);
    EXPECT_EQ(noMask->status, 400);
}

// --- Reply shapes ---

// Checks `value` against a schema of the Gmail discovery document; collects what does not fit.
void checkSchema(const json& schemas, const json& schema, const json& value, const std::string& where,
                 std::vector<std::string>& faults) {
    // A reference is replaced by the schema it names, and `where` stays the same because the value
    // has not changed. Schemas may refer to themselves, as message parts do, but the recursion
    // goes down through the value's own fields and elements and so ends where the value does.
    if (schema.contains("$ref")) {
        checkSchema(schemas, schemas.at(schema["$ref"].get<std::string>()), value, where, faults);
        return;
    }
    std::string type = schema.value("type", "");
    if (type == "object") {
        if (!value.is_object()) {
            faults.push_back(where + ": not an object");
            return;
        }
        // Walks the keys the value has, so a field missing from a reply is not a fault, while a
        // field the schema does not know is one.
        for (const auto& [key, item] : value.items()) {
            if (schema.contains("properties") && schema["properties"].contains(key)) {
                checkSchema(schemas, schema["properties"][key], item, where + "." + key, faults);
            } else {
                faults.push_back(where + "." + key + ": not in the schema");
            }
        }
    } else if (type == "array") {
        if (!value.is_array()) {
            faults.push_back(where + ": not an array");
            return;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Faults carry the full path to the value, for example
            // "ListThreadsResponse.threads[1].id".
            checkSchema(schemas, schema["items"], value[i], where + "[" + std::to_string(i) + "]", faults);
        }
    } else if (type == "integer") {
        if (!value.is_number_integer()) faults.push_back(where + ": not an integer");
    } else if (type == "boolean") {
        if (!value.is_boolean()) faults.push_back(where + ": not a boolean");
    } else if (type == "string") {
        if (!value.is_string()) {
            faults.push_back(where + ": not a string");
            return;
        }
        std::string text = value.get<std::string>();
        std::string format = schema.value("format", "");
        // 64-bit numbers travel as JSON strings and must be plain digits: "9010" passes, while "",
        // "12a" and "-5" are reported.
        if ((format == "int64" || format == "uint64") &&
            (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)) {
            faults.push_back(where + ": not a decimal " + format);
        }
        if (format == "byte" && !dataFromBase64URLEncoded(text)) faults.push_back(where + ": not base64url");
        if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end()) {
            faults.push_back(where + ": " + text + " is not one of its values");
        }
    }
}

TEST_F(FakeGmailServerTest, RepliesFollowTheGmailSchemas) {
    std::ifstream in(FakeGmailServer::fixturesDirectory() / "gmail-v1-schemas.json");
    json schemas = json::parse(in)["schemas"];
    std::vector<std::string> checkerFaults;
    // Tries the checker on a label with three known faults: an id that is a number, a type outside
    // the enum and a key the schema lacks. Without this, a checker that noticed nothing would let
    // every reply below pass.
    checkSchema(schemas, schemas["Label"], {{"id", 1}, {"type", "shared"}, {"extra", true}}, "Label", checkerFaults);
    ASSERT_EQ(checkerFaults.size(), 3u) << "the checker itself must see faults";
    std::string raw = base64URLEncodedString(
        "To: bob@example.org\r\nSubject: Shapes\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
        "--x\r\nContent-Type: text/plain\r\n\r\nHi\r\n--x\r\nContent-Type: text/plain; name=a.txt\r\n\r\nA\r\n--x--\r\n");
    struct Case {
        std::string method;
        std::string path;
        json body;
        std::string schema;
    };
    const std::string me = "/gmail/v1/users/me";
    // The cases run in order against one mailbox, so their sequence matters. The seeded draft is
    // read and updated before it is sent, because sending removes it. History is requested again
    // at the end, when the writes in between have added records of their own.
    std::vector<Case> cases = {
        {"GET", me + "/profile", nullptr, "Profile"},
        {"GET", me + "/labels", nullptr, "ListLabelsResponse"},
        {"GET", me + "/labels/Label_1", nullptr, "Label"},
        {"GET", me + "/threads?maxResults=2&labelIds=INBOX", nullptr, "ListThreadsResponse"},
        {"GET", me + "/threads?maxResults=2&labelIds=Label_404", nullptr, "ListThreadsResponse"},
        {"GET", me + "/threads/18c1a00000000005?format=full", nullptr, "Thread"},
        {"GET", me + "/threads/18c1a00000000003?format=metadata", nullptr, "Thread"},
        {"GET", me + "/threads/18c1a00000000001?format=minimal", nullptr, "Thread"},
        {"POST", me + "/threads/18c1a00000000001/modify", {{"addLabelIds", {"STARRED"}}}, "Thread"},
        {"POST", me + "/threads/18c1a00000000001/trash", json::object(), "Thread"},
        {"POST", me + "/threads/18c1a00000000001/untrash", json::object(), "Thread"},
        {"POST", me + "/messages/18c1a00000000003/trash", json::object(), "Message"},
        {"GET", me + "/messages/18c1a00000000005/attachments/ANGjdJ_invoice_1042", nullptr, "MessagePartBody"},
        {"POST", me + "/messages/send", {{"raw", raw}}, "Message"},
        {"GET", me + "/history?startHistoryId=9000", nullptr, "ListHistoryResponse"},
        {"GET", me + "/drafts?maxResults=100", nullptr, "ListDraftsResponse"},
        {"GET", me + "/drafts/r8100000000000000001?format=full", nullptr, "Draft"},
        {"POST", me + "/drafts", {{"message", {{"raw", raw}}}}, "Draft"},
        {"PUT", me + "/drafts/r8100000000000000001", {{"message", {{"raw", raw}}}}, "Draft"},
        {"POST", me + "/drafts/send", {{"id", "r8100000000000000001"}}, "Message"},
        {"GET", me + "/history?startHistoryId=9000", nullptr, "ListHistoryResponse"},
    };
    for (const auto& c : cases) {
        // A GET has no body, so its null is never sent; whatever is neither GET nor PUT goes out
        // as a POST.
        httplib::Result res = c.method == "GET"  ? get(c.path, alice.accessToken)
                              : c.method == "PUT" ? client.Put(c.path, bearer(alice.accessToken), c.body.dump(), "application/json")
                                                  : post(c.path, alice.accessToken, c.body);
        ASSERT_TRUE(res) << c.path;
        // The status is settled first, because an error body would not fit the schema and would
        // bury the real cause under unrelated faults.
        ASSERT_EQ(res->status, 200) << c.method << " " << c.path << "\n" << res->body;
        std::vector<std::string> faults;
        checkSchema(schemas, schemas[c.schema], json::parse(res->body), c.schema, faults);
        EXPECT_TRUE(faults.empty()) << c.method << " " << c.path << ": " << ::testing::PrintToString(faults);
    }
}

// --- Scripting ---

TEST_F(FakeGmailServerTest, ScriptedSequenceThenNormalServiceWithRetryAfterAndLog) {
    // Each request to this path uses up one entry, in order. The third entry's 200 means an
    // ordinary reply, and the fourth request arrives when the list is empty, so it is served
    // normally too.
    server.script("GET", "/gmail/v1/users/me/profile",
                  {{.status = 503, .retryAfter = "7"}, {.status = 429}, {.status = 200}});
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
        auto res = get("/gmail/v1/users/me/profile", alice.accessToken);
        ASSERT_TRUE(res);
        statuses.push_back(res->status);
        if (i == 0) {
            EXPECT_EQ(res->get_header_value("Retry-After"), "7");
            EXPECT_EQ(json::parse(res->body)["error"]["errors"][0]["reason"], "backendError");
        }
        if (i == 2) {
            EXPECT_EQ(json::parse(res->body)["emailAddress"], kAlice);
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 429, 200, 200}));
    auto log = server.requests("GET", "/gmail/v1/users/me/*");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].status, 503);
    // The client sent "Authorization"; the lookup in lower case shows that header names in the log
    // are matched without regard to case.
    EXPECT_EQ(log[0].header("authorization"), "Bearer " + alice.accessToken);
    EXPECT_EQ(log[0].account, kAlice);
    // One keep-alive connection carried all of them.
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST_F(FakeGmailServerTest, DroppedConnectionGetsNoReplyAndATruncatedBodyFails) {
    server.script("POST", "/gmail/v1/users/me/messages/send", {{.drop = true}});
    auto dropped = post("/gmail/v1/users/me/messages/send", alice.accessToken, {{"raw", "x"}});
    EXPECT_FALSE(dropped);
    auto log = server.requests();
    // The request did reach the server and is logged with its body, though the client saw no
    // reply. A single entry also shows that the client did not quietly send it again.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].dropped);
    EXPECT_EQ(log[0].body, R"({"raw":"x"})");

    // The body stops after ten bytes, so the client reports a failure instead of handing over a
    // partial reply.
    server.script("GET", "/gmail/v1/users/me/labels", {{.truncateAfterBytes = 10}});
    EXPECT_FALSE(get("/gmail/v1/users/me/labels", alice.accessToken));
    // The script had one entry, now used, so the same call succeeds on the next try.
    EXPECT_EQ(get("/gmail/v1/users/me/labels", alice.accessToken)->status, 200);
}

TEST_F(FakeGmailServerTest, GateHoldsRequestsUntilReleasedAndCountsConcurrency) {
    // Set before any request starts, so that none can slip through unheld.
    auto gate = server.gate("/gmail/v1/users/me/threads/*");
    std::vector<std::future<int>> replies;
    for (int i = 0; i < 3; ++i) {
        // The async policy is needed: a deferred task would not start until get() is called, and
        // waitForHeld would have nothing to wait for. Each task has its own client because one
        // client sends its requests one at a time. A missing reply becomes -1, which fails the
        // comparison with 200.
        replies.push_back(std::async(std::launch::async, [&] {
            httplib::Client own("127.0.0.1", server.port());
            auto res = own.Get("/gmail/v1/users/me/threads/18c1a00000000001", bearer(alice.accessToken));
            return res ? res->status : -1;
        }));
    }
    // Waiting until three requests are held makes the counts below exact, without any sleep.
    ASSERT_TRUE(gate->waitForHeld(3));
    EXPECT_EQ(server.inFlight(), 3);
    // Other paths are not held.
    EXPECT_EQ(get("/gmail/v1/users/me/profile", alice.accessToken)->status, 200);
    gate->release();
    for (auto& reply : replies) EXPECT_EQ(reply.get(), 200);
    // The peak is the three held requests plus the profile call made meanwhile. The four
    // connections come about the same way: one for each task's client and one for the fixture's.
    EXPECT_EQ(server.peakConcurrency(), 4);
    EXPECT_EQ(server.connectionsAccepted(), 4u);
    EXPECT_EQ(gate->arrivedCount(), 3u);
}

TEST_F(FakeGmailServerTest, AReplyGateServesAtOnceAndHoldsOnlyTheReply) {
    const std::string thread = "/gmail/v1/users/me/threads/18c1a00000000001";
    auto labelsOf = [](const json& reply) { return reply["messages"][0]["labelIds"].get<std::vector<std::string>>(); };
    auto before = labelsOf(json::parse(get(thread, alice.accessToken)->body));
    ASSERT_TRUE(std::find(before.begin(), before.end(), "INBOX") != before.end());

    // Unlike gate(), which holds a request before it is served, this one lets the server work out
    // its answer and then holds back the sending.
    auto gate = server.replyGate("GET", thread);
    // Runs on its own thread and connection, leaving the fixture's client free to send the modify
    // call while this reply is held.
    auto held = std::async(std::launch::async, [&] {
        httplib::Client own("127.0.0.1", server.port());
        auto res = own.Get(thread, bearer(alice.accessToken));
        return res ? res->body : std::string();
    });
    // Once the reply is held its content is settled, so the modify call that follows certainly
    // comes after it.
    ASSERT_TRUE(gate->waitForHeld(1));
    // A change made while the reply is held is not in it.
    EXPECT_EQ(post(thread + "/modify", alice.accessToken, {{"removeLabelIds", {"INBOX"}}})->status, 200);
    gate->release();
    // The held reply still shows the old labels, and the fresh read below shows the new ones. This
    // is how a client test can stage a stale answer that arrives after a newer change.
    EXPECT_EQ(labelsOf(json::parse(held.get())), before);
    auto after = labelsOf(json::parse(get(thread, alice.accessToken)->body));
    EXPECT_TRUE(std::find(after.begin(), after.end(), "INBOX") == after.end());
}

TEST_F(FakeGmailServerTest, GzipOnlyWhenScriptedAndAccepted) {
    // Applies to every matching request, where script() would be used up by the first; the second
    // labels request below relies on that.
    server.scriptEvery("GET", "/gmail/v1/users/me/labels", {.gzip = true});
    httplib::Headers headers = bearer(alice.accessToken);
    headers.emplace("Accept-Encoding", "gzip");
    auto zipped = client.Get("/gmail/v1/users/me/labels", headers);
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    json labels = json::parse(gunzip(zipped->body));
    EXPECT_EQ(labels["labels"].size(), 16u);

    headers.erase("Accept-Encoding");
    // A weight of q=0 means that gzip is not acceptable, so a server that merely looks for the
    // word "gzip" in the header would fail here.
    headers.emplace("Accept-Encoding", "gzip;q=0, identity");
    auto refused = client.Get("/gmail/v1/users/me/labels", headers);
    EXPECT_FALSE(refused->has_header("Content-Encoding"));
    // Parsing with exceptions off returns a discarded value for bad input, so compressed bytes
    // would show up as a failed check and not as a thrown error.
    EXPECT_FALSE(json::parse(refused->body, nullptr, false).is_discarded());

    // Unscripted replies are never compressed, whatever their type.
    headers.erase("Accept-Encoding");
    headers.emplace("Accept-Encoding", "gzip");
    auto profile = client.Get("/gmail/v1/users/me/profile", headers);
    EXPECT_FALSE(profile->has_header("Content-Encoding"));
    // The unknown client id brings up a 401 from the sign-in endpoint, so a reply from outside the
    // Gmail calls is covered as well.
    auto page = client.Get("/o/oauth2/v2/auth?client_id=nobody", headers);
    EXPECT_EQ(page->status, 401);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
}

}  // namespace
}  // namespace quill::test
