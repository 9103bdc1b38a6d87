/*
 * Checks how a failed API call becomes an APIError and what text that error shows. APIError::from
 * takes a status and an optional body and gives one error value, which the mapping test compares
 * as a whole, so its verdict rests on the equality pinned down in a later test. The remaining
 * tests look at the decoding underneath: an error body read into GmailErrorResponse, and
 * decodeReply, which reports a reply it cannot decode as an APIError instead of letting a decoding
 * failure through.
 */
#include <gtest/gtest.h>

#include "API/APIError.hpp"

using namespace quill;

namespace {
// Google's error body for an invalid key, as the service sends it.
constexpr const char* kBadRequestBody = R"({
 "error": {
  "errors": [{"domain": "usageLimits", "reason": "keyInvalid", "message": "Bad Request"}],
  "code": 400,
  "message": "Bad Request"
 }
})";
// Has no errors array, unlike the body above; its message is still expected below, so a body
// without that array must decode.
constexpr const char* kForbiddenBody = R"({"error": {"code": 403, "message": "Insufficient Permission"}})";
}  // namespace

// The status picks the kind, and the body matters just for 400 and 403: the 401, 404, 429 and 503
// rows pass a body with a message that must not show up. A body that does not decode as a whole
// loses its message too, so code 400.5 next to message "m" gives an empty message, as does a list
// item whose reason is the number 7. An unknown key such as extra does no harm. Statuses without a
// kind of their own, even 200 and 302, become serverError with the number kept.
TEST(APIError, StatusMapping) {
    struct Case {
        int status;
        // An absent body and an empty one are separate inputs, yet both must end in an empty
        // message and not in a failure.
        std::optional<std::string_view> body;
        APIError expected;
    } cases[] = {
        {403, kForbiddenBody, APIError::forbidden("Insufficient Permission")},
        {403, std::nullopt, APIError::forbidden("")},
        {400, kBadRequestBody, APIError::badRequest("Bad Request")},
        {400, "", APIError::badRequest("")},
        {400, R"({"error": {"message": "no code"}})", APIError::badRequest("")},
        {400, R"({"error": {"code": 400}})", APIError::badRequest("")},
        {400, R"({"error": {"code": 400.5, "message": "m"}})", APIError::badRequest("")},
        {400, R"({"error": {"code": 400, "message": "m", "errors": [{"reason": 7}]}})", APIError::badRequest("")},
        {400, R"({"error": {"code": 400, "message": "m", "extra": true}})", APIError::badRequest("m")},
        {400, "<html>oops</html>", APIError::badRequest("")},
        {400, "[]", APIError::badRequest("")},
        {401, kForbiddenBody, APIError::unauthorized()},
        {404, kForbiddenBody, APIError::notFound()},
        {429, kForbiddenBody, APIError::rateLimited()},
        {500, std::nullopt, APIError::serverError(500)},
        {503, kForbiddenBody, APIError::serverError(503)},
        {599, std::nullopt, APIError::serverError(599)},
        {302, std::nullopt, APIError::serverError(302)},
        {405, std::nullopt, APIError::serverError(405)},
        {409, std::nullopt, APIError::serverError(409)},
        {600, std::nullopt, APIError::serverError(600)},
        {100, std::nullopt, APIError::serverError(100)},
        {200, std::nullopt, APIError::serverError(200)},
    };
    for (const auto& c : cases) EXPECT_EQ(APIError::from(c.status, c.body), c.expected) << c.status;
}

// The message is appended to a fixed prefix even when it is empty, so forbidden("") ends in a
// colon and a blank.
TEST(APIError, Descriptions) {
    struct Case {
        APIError error;
        const char* text;
    } cases[] = {
        {APIError::forbidden("Insufficient Permission"), "Access denied: Insufficient Permission"},
        {APIError::forbidden(""), "Access denied: "},
        {APIError::badRequest(""), "Bad request: "},
        {APIError::badRequest("x"), "Bad request: x"},
        {APIError::serverError(503), "Server error (503). Please try again."},
        {APIError::networkError("offline"), "Network error: offline"},
        {APIError::decodingError("Missing required key at id."), "Failed to parse response: Missing required key at id."},
        {APIError::unauthorized(), "Authentication expired. Please sign in again."},
        {APIError::notFound(), "The requested resource was not found."},
        {APIError::rateLimited(), "Too many requests. Please try again shortly."},
        {APIError::invalidResponse(), "Received an invalid response from the server."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // Both accessors must give the same text. what() returns a C string, so the contents are
        // compared here; EXPECT_EQ would compare two pointers.
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

// Equality needs the same kind and the same payload: 500 and 502 differ in the number alone,
// badRequest("a") and forbidden("a") in the kind alone.
TEST(APIError, Equality) {
    EXPECT_EQ(APIError::serverError(500), APIError::serverError(500));
    EXPECT_NE(APIError::serverError(500), APIError::serverError(502));
    EXPECT_NE(APIError::badRequest("a"), APIError::forbidden("a"));
    EXPECT_NE(APIError::badRequest("a"), APIError::badRequest("b"));
    EXPECT_EQ(APIError::notFound(), APIError::notFound());
    EXPECT_NE(APIError::notFound(), APIError::unauthorized());
    // Both messages are empty, so the kind is the one thing that can tell these two apart.
    EXPECT_NE(APIError::decodingError(""), APIError::networkError(""));
}

TEST(APIError, ErrorBodyRecordKeepsItsItems) {
    auto body = GmailErrorResponse::fromJSON(nlohmann::json::parse(kBadRequestBody));
    EXPECT_EQ(body.error.code, 400);
    EXPECT_EQ(body.error.message, "Bad Request");
    // Must stop the test on failure, because the next line dereferences the optional list.
    ASSERT_TRUE(body.error.errors);
    // The braces fill the item in the order domain, reason, message.
    EXPECT_EQ(body.error.errors->front(), (GmailErrorItem{"usageLimits", "keyInvalid", "Bad Request"}));
}

// The description carries the path of the failing key, so {"code":1} inside error reports
// error.message as missing, and the string "1" is refused as a code and not converted.
TEST(APIError, RepliesThatDoNotDecodeBecomeDecodingErrors) {
    struct Case {
        const char* body;
        const char* description;
    } cases[] = {
        {"", "Failed to parse response: The given data was not valid JSON."},
        {R"({"error":{"code":1}})", "Failed to parse response: Missing required key at error.message."},
        {R"({"error":{"code":"1","message":"m"}})",
         "Failed to parse response: Expected an integer but found a string at error.code."},
    };
    for (const auto& c : cases) {
        try {
            (void)decodeReply<GmailErrorResponse>(c.body);
            // Reached when decoding succeeds although it should have thrown; without it such a row
            // would pass unnoticed.
            ADD_FAILURE() << c.body;
        } catch (const APIError& e) {
            EXPECT_EQ(e.kind(), APIError::Kind::decodingError);
            EXPECT_EQ(e.errorDescription(), c.description);
        }
    }
    // With an optional target a JSON null is a valid reply and gives nullopt, not an error.
    EXPECT_EQ(decodeReply<std::optional<GmailErrorResponse>>("null"), std::nullopt);
    EXPECT_EQ(decodeReply<GmailErrorResponse>(R"({"error":{"code":5,"message":"m"}})").error.message, "m");
}
