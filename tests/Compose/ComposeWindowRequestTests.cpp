/*
 * Checks the JSON form of ComposeWindowRequest and its conversion to and from ComposeState. Exact
 * expected strings pin the member order, the escaping and the omission of absent optionals, and
 * decoding the text again must give an equal request. A table then feeds altered JSON to the
 * decoder and compares the kind of DecodingError, built on the helpers that make a minimal request
 * and catch the error. The last test shows which parts of a state survive the trip through a
 * request.
 */
#include <gtest/gtest.h>

#include "API/DecodingError.hpp"
#include "Compose/ComposeState.hpp"
#include "Compose/ComposeWindowRequest.hpp"

using namespace quill;

namespace {

// The decoded request is thrown away; only the outcome counts. An exception of another type is not
// caught here and fails the test.
std::optional<DecodingError> decodeError(const std::string& text) {
    try {
        ComposeWindowRequest::decode(text);
    } catch (const DecodingError& e) {
        return e;
    }
    return std::nullopt;
}

// Upper case matters: the encoded text is compared with this very spelling after the UUID has been
// parsed.
const char* kID = "8D6B1A4C-3F2E-4B5A-9C1D-7E6F5A4B3C2D";

// `mode` goes in as raw JSON, and `extra` must bring its own leading comma, as in `,"draftId":3`.
// Optional members are left out unless `extra` adds them.
std::string requestJSON(const std::string& mode, const std::string& extra = "") {
    return std::string(R"({"id":")") + kID + R"(","mode":)" + mode +
           R"(,"fromEmail":"me@example.com","toRecipients":[],"ccRecipients":[],"bccRecipients":[],"subject":"","body":"")" +
           extra + "}";
}

}  // namespace

TEST(ComposeWindowRequest, NewMessageCodesWithoutAbsentOptionalsAndDecodesEqual) {
    ComposeWindowRequest request = ComposeWindowRequest::newMessage("me@example.com", std::nullopt);
    std::string text = request.encoded();
    // The id is new for this request, so the expected text takes it from there. No display name
    // was given, and its key must be missing, not null.
    EXPECT_EQ(text, R"({"id":")" + request.id.string() +
                        R"(","mode":{"new":{}},"fromEmail":"me@example.com","toRecipients":[],"ccRecipients":[],)"
                        R"("bccRecipients":[],"subject":"","body":""})");
    EXPECT_EQ(ComposeWindowRequest::decode(text), request);
    // Equal requests must hash alike to work as keys in unordered containers.
    EXPECT_EQ(std::hash<ComposeWindowRequest>{}(ComposeWindowRequest::decode(text)), std::hash<ComposeWindowRequest>{}(request));
}

TEST(ComposeWindowRequest, EveryMemberInDeclarationOrder) {
    // The values are positional, in the same order as the keys expected below. Neighbouring fields
    // get different values, so two swapped members would show.
    ComposeWindowRequest request{UUID::parse(kID).value(),
                                 ComposeMode::forward,
                                 "me@example.com",
                                 "Me",
                                 {"a@x.com", "b@x.com"},
                                 {"c@x.com"},
                                 {"d@x.com"},
                                 {{"a@x.com", "Ann \"A\" Lee"}},
                                 {{"c@x.com", "Zo\u00eb"}},
                                 {{"d@x.com", "Dee"}},
                                 "Fwd: Hi",
                                 "\n\nbody",
                                 "<p>x</p>",
                                 "t1",
                                 "<m1@x>",
                                 "<m0@x> <m1@x>",
                                 "r7"};
    // Quotes and line breaks are escaped, while the "ë" stays plain UTF-8 and the slash in "</p>"
    // gets no backslash.
    EXPECT_EQ(request.encoded(),
              std::string(R"({"id":")") + kID +
                  R"(","mode":{"forward":{}},"fromEmail":"me@example.com","fromDisplayName":"Me",)"
                  R"("toRecipients":["a@x.com","b@x.com"],"ccRecipients":["c@x.com"],"bccRecipients":["d@x.com"],)"
                  R"("toRecipientNames":{"a@x.com":"Ann \"A\" Lee"},"ccRecipientNames":{"c@x.com":"Zoë"},)"
                  R"("bccRecipientNames":{"d@x.com":"Dee"},)"
                  R"("subject":"Fwd: Hi","body":"\n\nbody","htmlBody":"<p>x</p>","threadId":"t1","inReplyTo":"<m1@x>",)"
                  R"("references":"<m0@x> <m1@x>","draftId":"r7"})");
    ComposeWindowRequest decoded = ComposeWindowRequest::decode(request.encoded());
    EXPECT_EQ(decoded, request);
    // Only the mode changes between rounds; the other members stay filled.
    for (auto mode : {ComposeMode::new_, ComposeMode::reply, ComposeMode::replyAll, ComposeMode::forward}) {
        request.mode = mode;
        EXPECT_EQ(ComposeWindowRequest::decode(request.encoded()).mode, mode);
    }
}

TEST(ComposeWindowRequest, DecodeTable) {
    struct Case {
        const char* name;
        std::string text;
        // Empty means that the text must decode without an error.
        std::optional<DecodingError::Kind> error;
        // Compared only when not empty, so most rows check the kind alone.
        std::string reason = {};
    };
    // Written out by hand because requestJSON puts in ccRecipients itself.
    std::string noCc = std::string(R"({"id":")") + kID +
                       R"(","mode":{"new":{}},"fromEmail":"a","toRecipients":[],"bccRecipients":[],"subject":"","body":""})";
    std::string badID = requestJSON(R"({"new":{}})");
    // 36 is the length of kID, so the whole id is replaced and the JSON around it stays valid.
    badID.replace(badID.find(kID), 36, "not-a-uuid");
    // Only known case names count towards the one key expected: "draft" alone gives none, "reply"
    // with "forward" gives two, and "reply" with "draft" gives one and passes. A missing required
    // member is keyNotFound and a null one valueNotFound, whereas null for an optional member is
    // accepted. The null subject row finds its offset in a second, identical string and replaces
    // the 12 characters of `"subject":""`.
    const Case cases[] = {
        {"two case members", requestJSON(R"({"reply":{},"forward":{}})"), DecodingError::Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {"unknown case", requestJSON(R"({"draft":{}})"), DecodingError::Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {"case and unknown member", requestJSON(R"({"reply":{},"draft":{}})"), std::nullopt},
        {"case value not an object", requestJSON(R"({"reply":true})"), DecodingError::Kind::typeMismatch},
        {"missing ccRecipients", noCc, DecodingError::Kind::keyNotFound},
        {"null draftId", requestJSON(R"({"new":{}})", R"(,"draftId":null)"), std::nullopt},
        {"draftId not text", requestJSON(R"({"new":{}})", R"(,"draftId":3)"), DecodingError::Kind::typeMismatch},
        {"null subject", requestJSON(R"({"new":{}})").replace(requestJSON(R"({"new":{}})").find(R"("subject":"")"), 12, R"("subject":null)"),
         DecodingError::Kind::valueNotFound},
        {"bad UUID", badID, DecodingError::Kind::dataCorrupted},
        {"unknown members ignored", requestJSON(R"({"new":{}})", R"(,"extra":[1,2])"), std::nullopt},
        {"names not an object", requestJSON(R"({"new":{}})", R"(,"toRecipientNames":["a"])"),
         DecodingError::Kind::typeMismatch},
        {"a name not text", requestJSON(R"({"new":{}})", R"(,"ccRecipientNames":{"a@x.com":1})"),
         DecodingError::Kind::typeMismatch},
        {"null names", requestJSON(R"({"new":{}})", R"(,"bccRecipientNames":null)"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = decodeError(c.text);
        if (!c.error) {
            EXPECT_FALSE(error) << (error ? error->what() : "");
            continue;
        }
        // Stops the test here, since the lines below read the error's value.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), *c.error) << error->what();
        if (!c.reason.empty()) EXPECT_EQ(error->reason(), c.reason);
    }
    // The table sees only that these texts decode; here the resulting values are checked too.
    EXPECT_EQ(ComposeWindowRequest::decode(requestJSON(R"({"reply":{},"draft":{}})")).mode, ComposeMode::reply);
    EXPECT_EQ(ComposeWindowRequest::decode(requestJSON(R"({"new":{}})", R"(,"draftId":null)")).draftId, std::nullopt);
}

TEST(ComposeWindowRequest, StateRoundTripCarriesNoEditorHTMLOrAttachments) {
    ComposeWindowRequest request = ComposeWindowRequest::newMessage("me@example.com", "Me");
    request.toRecipients = {"a@x.com"};
    request.body = "hello";
    request.draftId = "r1";
    std::shared_ptr<ComposeState> state = request.makeComposeState();
    // The state gets an id of its own, and a second state made from the same request gets yet
    // another.
    EXPECT_NE(state->id(), request.id);
    EXPECT_EQ(state->body.get(), "hello");
    EXPECT_EQ(state->draftId.get(), "r1");
    EXPECT_FALSE(state->isSaving.get());
    EXPECT_FALSE(state->sendError.get());
    EXPECT_NE(request.makeComposeState()->id(), state->id());

    // Both are set on the state alone, to show below that a request does not carry them.
    state->richHTMLBody = "<b>x</b>";
    state->addAttachment(ComposeAttachment(UUID::random(), "a.txt", "text/plain", "x", ComposeAttachmentDisposition::attachment, std::nullopt));
    ComposeWindowRequest first = ComposeWindowRequest::fromComposeState(*state);
    ComposeWindowRequest second = ComposeWindowRequest::fromComposeState(*state);
    // Each conversion makes a new request id. Once that is copied over, the two must be equal, so
    // the id was the only difference.
    EXPECT_NE(first, second);
    second.id = first.id;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.draftId, "r1");
    EXPECT_TRUE(first.makeComposeState()->attachments->empty());
    EXPECT_FALSE(first.makeComposeState()->richHTMLBody.get());
}
