#include <gtest/gtest.h>

#include "API/EmailDocument.hpp"
#include "API/MIMEEncoder.hpp"
#include "Compose/LoadedDraft.hpp"

using namespace quill;

namespace {

std::string message(const std::string& partHeaders, const std::string& body) {
    return "From: ann@x.test\r\nTo: bob@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + partHeaders + "\r\n" + body;
}

LoadedDraft parsed(const std::string& text) { return LoadedDraft::parse("d1", std::nullopt, text); }

// A text part "body", then `part` (its headers, a blank line and its body).
std::string bodyAndPart(const std::string& part) {
    return message("Content-Type: multipart/mixed; boundary=\"m\"\r\n",
                   "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n--m\r\n" + part + "\r\n--m--\r\n");
}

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

// The subject reads as a body in the same charset does: each encoded word in the charset it
// names (the white space between two of them dropped, a character split across two joined
// again), and bytes outside them as UTF-8, else Windows-1252.
TEST(LoadedDraft, SubjectIsReadInItsCharset) {
    struct Case {
        const char* name;
        std::string raw;
        std::string subject;
    } cases[] = {
        {"latin-1 Q", "=?ISO-8859-1?Q?caf=E9?=", "café"},
        {"koi8-r B", "=?koi8-r?B?8NLJ18XU?=", "Привет"},
        {"charset known to ICU only", "=?x-mac-cyrillic?Q?=8F=F0?=", "Пр"},
        {"charset with a language", "=?ISO-8859-1*fr?Q?caf=E9?=", "café"},
        {"unknown charset", "=?x-unknown?Q?caf=E9?=", "café"},
        {"invalid UTF-8 in a UTF-8 word", "=?UTF-8?B?Y2Fm6Q==?=", "caf\uFFFD"},
        {"words with padding, folded", "=?UTF-8?B?YQ==?=\r\n =?UTF-8?B?Yg==?=", "ab"},
        {"character split across two words", "=?UTF-8?Q?=E2=9C?= =?UTF-8?Q?=93?=", "✓"},
        {"words of two charsets", "=?ISO-8859-1?Q?=E9?= =?koi8-r?Q?=F0?=", "éП"},
        {"underscore and text around", "Re: =?utf-8?q?a_b?= c", "Re: a b c"},
        {"lower-case encoding letter", "=?utf-8?b?w6k=?=", "é"},
        {"percent sign in a Q word", "=?UTF-8?Q?100%_sure?=", "100% sure"},
        {"folded plain text", "Lunch\r\n on Friday", "Lunch on Friday"},
        {"raw UTF-8", "caf\xc3\xa9", "café"},
        {"raw Windows-1252", "\x93q\x94 caf\xe9", "“q” café"},
        {"no encoded word", "a =? b ?= c", "a =? b ?= c"},
        {"malformed base64 stays as written", "=?UTF-8?B?#?=", "=?UTF-8?B?#?="},
        {"NUL dropped", "=?UTF-8?Q?a=00b?=", "ab"},
    };
    for (const auto& c : cases) {
        LoadedDraft draft = parsed("From: ann@x.test\r\nSubject: " + c.raw + "\r\nMIME-Version: 1.0\r\n\r\nbody\r\n");
        EXPECT_EQ(draft.subject, c.subject) << c.name;
    }
    EXPECT_EQ(parsed("From: ann@x.test\r\n\r\nbody\r\n").subject, "");
}

// An attachment's name reads in the charset it names, in either header's parameter (RFC 2231
// sections joined before they are decoded, or an encoded word in a quoted value); an empty
// name counts as none, so the other header's name or "attachment" is taken.
TEST(LoadedDraft, AttachmentNamesAreReadInTheirCharset) {
    struct Case {
        const char* name;
        std::string headers;
        std::string filename;
    } cases[] = {
        {"RFC 2231 latin-1", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=ISO-8859-1''caf%E9.pdf\r\n",
         "café.pdf"},
        {"RFC 2231 with a language", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8'fr'caf%C3%A9.pdf\r\n",
         "café.pdf"},
        {"RFC 2231 charset known to ICU only",
         "Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=x-mac-cyrillic''%8F%F0.txt\r\n", "Пр.txt"},
        {"RFC 2231 invalid UTF-8", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''caf%E9.pdf\r\n",
         "caf\uFFFD.pdf"},
        {"RFC 2231 with a broken escape", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''100%.pdf\r\n",
         "100%.pdf"},
        {"RFC 2231 without charset", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=''caf%E9.pdf\r\n",
         "café.pdf"},
        {"continuations split inside a character",
         "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=UTF-8''%E2%9C;\r\n\tfilename*1*=%93.pdf\r\n",
         "✓.pdf"},
        {"continuations out of order, plain and quoted",
         "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*1=\"b c.pdf\"; filename*0=a\r\n", "ab c.pdf"},
        {"continuations of the type's name", "Content-Type: application/pdf; name*0*=ISO-8859-1''caf; name*1*=%E9.pdf\r\n",
         "café.pdf"},
        {"RFC 2231 over the plain form",
         "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"plain.pdf\"; filename*=UTF-8''caf%C3%A9.pdf\r\n",
         "café.pdf"},
        {"encoded word in a quoted value", "Content-Type: application/pdf; name=\"=?UTF-8?B?Y2Fmw6kucGRm?=\"\r\n", "café.pdf"},
        {"encoded word of a charset known to ICU only",
         "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"=?x-mac-cyrillic?Q?=8F=F0?=.txt\"\r\n", "Пр.txt"},
        {"raw Windows-1252 bytes", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"\x93q\x94.pdf\"\r\n",
         "“q”.pdf"},
        {"quoted pair", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a \\\"q\\\" b.pdf\"\r\n",
         "a \"q\" b.pdf"},
        {"semicolon inside quotes", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a;b.pdf\"\r\n",
         "a;b.pdf"},
        {"token value", "Content-Type: application/pdf\r\nContent-Disposition: attachment; FileName=plain.pdf\r\n", "plain.pdf"},
        {"empty RFC 2231 name falls back to the type's name",
         "Content-Type: application/pdf; name=\"n.pdf\"\r\nContent-Disposition: attachment; filename*=UTF-8''\r\n", "n.pdf"},
        {"empty RFC 2231 name falls back to the plain form",
         "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''; filename=\"p.pdf\"\r\n", "p.pdf"},
        {"empty quoted name falls back to the type's name",
         "Content-Type: application/pdf; name=\"n.pdf\"\r\nContent-Disposition: attachment; filename=\"\"\r\n", "n.pdf"},
        {"empty RFC 2231 name and nothing else", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''\r\n",
         "attachment"},
        {"no name at all", "Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n", "attachment"},
    };
    for (const auto& c : cases) {
        LoadedDraft draft = parsed(bodyAndPart(c.headers + "\r\ndata"));
        EXPECT_EQ(draft.body, "body") << c.name;
        ASSERT_EQ(draft.attachments.size(), 1u) << c.name;
        EXPECT_EQ(draft.attachments[0].filename, c.filename) << c.name;
        EXPECT_EQ(draft.attachments[0].bytes(), "data") << c.name;
    }

    // The message itself as the file.
    LoadedDraft whole = parsed(message("Content-Type: application/pdf; name*=UTF-8''caf%C3%A9.pdf\r\n", "data"));
    ASSERT_EQ(whole.attachments.size(), 1u);
    EXPECT_EQ(whole.attachments[0].filename, "café.pdf");
}

// A multipart that holds no parts (no boundary, or one its body never uses) has nothing a
// reader could split: its body is kept as one file of a type any reader takes as it is, so it
// survives being saved and read again.
TEST(LoadedDraft, MultipartWithoutPartsIsKeptAsOneFile) {
    struct Case {
        const char* name;
        std::string part;
        std::string filename;
        std::string bytes;
    } cases[] = {
        {"no boundary, base64, named",
         "Content-Type: multipart/appledouble; name=\"._photo.jpg\"\r\nContent-Disposition: attachment; filename=\"._photo.jpg\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nAAUWBwACAAA=\r\n",
         "._photo.jpg", std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8)},
        {"no boundary, lines", "Content-Type: multipart/related\r\n\r\nline1\r\nline2\r\n", "attachment", "line1\r\nline2\r\n"},
        {"empty boundary", "Content-Type: Multipart/Mixed; boundary=\"\"\r\n\r\ntext", "attachment", "text"},
        {"boundary never used", "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--z\r\nContent-Type: text/plain\r\n\r\nx",
         "attachment", "--z\r\nContent-Type: text/plain\r\n\r\nx"},
    };
    for (const auto& c : cases) {
        LoadedDraft draft = parsed(bodyAndPart(c.part));
        EXPECT_EQ(draft.body, "body") << c.name;
        ASSERT_EQ(draft.attachments.size(), 1u) << c.name;
        EXPECT_EQ(draft.attachments[0].filename, c.filename) << c.name;
        EXPECT_EQ(draft.attachments[0].mimeType, "application/octet-stream") << c.name;
        EXPECT_EQ(draft.attachments[0].bytes(), c.bytes) << c.name;
        EXPECT_FALSE(draft.attachments[0].isInline()) << c.name;
    }

    // The whole message as one such part.
    LoadedDraft whole = parsed(message("Content-Type: multipart/mixed\r\n", "the body\r\nsecond\r\n"));
    EXPECT_EQ(whole.body, "");
    ASSERT_EQ(whole.attachments.size(), 1u);
    EXPECT_EQ(whole.attachments[0].bytes(), "the body\r\nsecond\r\n");

    // Nothing in it: nothing to keep.
    EXPECT_TRUE(parsed(message("Content-Type: multipart/mixed\r\n", "")).attachments.empty());
}

// What a draft is saved as reads back as the same files, and saved and read once more, stays so.
TEST(LoadedDraft, AttachmentsSurviveSavingAndReadingAgain) {
    const std::vector<MIMEAttachment> files = {
        {"._photo.jpg", "multipart/appledouble", std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8),
         MIMEAttachmentDisposition::attachment, std::nullopt},
        {"Grüße \"1\".txt", "text/plain", "hello\n", MIMEAttachmentDisposition::attachment, std::nullopt},
        {"mail.eml", "message/rfc822", "From: a@x.test\r\nSubject: x\r\n\r\nhi\r\n", MIMEAttachmentDisposition::attachment,
         std::nullopt},
    };
    auto save = [](const std::string& subject, const std::vector<MIMEAttachment>& attachments) {
        return MIMEEncoder::encode("ann@x.test", {"bob@x.test"}, {}, {}, subject, "body", std::nullopt, attachments, std::nullopt,
                                   std::nullopt);
    };
    std::vector<MIMEAttachment> current = files;
    std::string subject = "Grüße, Ünïcödé";
    for (int round = 1; round <= 2; ++round) {
        LoadedDraft draft = parsed(save(subject, current));
        EXPECT_EQ(draft.subject, "Grüße, Ünïcödé") << round;
        EXPECT_EQ(draft.body, "body") << round;
        ASSERT_EQ(draft.attachments.size(), files.size()) << round;
        current.clear();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const ComposeAttachment& read = draft.attachments[i];
            EXPECT_EQ(read.filename, files[i].filename) << round << " " << i;
            EXPECT_EQ(read.bytes(), files[i].data) << round << " " << i;
            current.push_back({read.filename, read.mimeType, read.bytes(), MIMEAttachmentDisposition::attachment, std::nullopt});
        }
        subject = draft.subject;
    }
}
