#include <gtest/gtest.h>

#include "API/EmailDocument.hpp"
#include "Compose/LoadedDraft.hpp"

using namespace quill;

namespace {

std::string message(const std::string& partHeaders, const std::string& body) {
    return "From: ann@x.test\r\nTo: bob@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + partHeaders + "\r\n" + body;
}

LoadedDraft parsed(const std::string& text) { return LoadedDraft::parse("d1", std::nullopt, text); }

// A text/plain part holding `text`, inside `levels` multiparts (0: the part is the message body).
std::string nested(int levels, const std::string& text) {
    std::string inner = "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
    for (int i = levels; i > 0; --i) {
        std::string boundary = "b" + std::to_string(i);
        inner = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n" + inner +
                "--" + boundary + "--\r\n";
    }
    return "From: ann@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + inner;
}

}  // namespace

// A draft's texts are read in the charset their part names, as the reader reads a message;
// without one (or with one no converter knows) bytes that are not UTF-8 read as Windows-1252,
// so the text always shows.
TEST(LoadedDraft, TextPartsAreReadInTheirCharset) {
    struct Case {
        const char* name;
        std::string headers;
        std::string body;
        std::string text;
    } cases[] = {
        {"koi8-r", "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n",
         "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        {"windows-1251 quoted-printable",
         "Content-Type: text/plain; charset=\"windows-1251\"\r\nContent-Transfer-Encoding: quoted-printable\r\n",
         "=CF=F0=E8=E2=E5=F2", "Привет"},
        {"latin-1 base64", "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: base64\r\n",
         "Y2Fm6Q==", "café"},
        {"shift_jis", "Content-Type: text/plain; charset=Shift_JIS\r\nContent-Transfer-Encoding: 8bit\r\n",
         "\x93\xfa\x96{", "日本"},
        {"utf-16le", "Content-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: base64\r\n",
         "aABpAA==", "hi"},
        {"no charset, Windows-1252 bytes", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n",
         "\x93q\x94 caf\xe9", "“q” café"},
        {"no Content-Type at all", "Content-Transfer-Encoding: 8bit\r\n", "caf\xe9", "café"},
        {"unknown charset", "Content-Type: text/plain; charset=x-unknown\r\nContent-Transfer-Encoding: 8bit\r\n",
         "caf\xe9", "café"},
        {"no charset, UTF-8 bytes", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n",
         "caf\xc3\xa9", "café"},
        // A NUL cannot be held by the editor: it is dropped, and the text after it stays.
        {"NUL byte", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n",
         "YmVmb3JlAGFmdGVy", "beforeafter"},
        {"line ends", "Content-Type: text/plain; charset=utf-8\r\n", "one\r\ntwo\r\n", "one\ntwo\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(message(c.headers, c.body)).body, c.text) << c.name;

    LoadedDraft html = parsed(message(
        "Content-Type: multipart/alternative; boundary=\"a\"\r\n",
        "--a\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xcf\xf0\r\n"
        "--a\r\nContent-Type: text/html; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<b>\xcf\xf0</b>\r\n"
        "--a--\r\n"));
    EXPECT_EQ(html.body, "Пр");
    EXPECT_EQ(html.htmlBody, "<b>Пр</b>");
}

// The draft reader stops descending where the message reader does.
TEST(LoadedDraft, NestingStopsAtTheDepthMessagesStopAt) {
    // The text part is at depth levels + 1 (the message's body is at depth 1).
    EXPECT_EQ(parsed(nested(EmailMIMEPart::kMaxDepth - 1, "deep")).body, "deep");
    LoadedDraft tooDeep = parsed(nested(EmailMIMEPart::kMaxDepth, "deep"));
    EXPECT_EQ(tooDeep.body, "");
    EXPECT_TRUE(tooDeep.attachments.empty());
}
