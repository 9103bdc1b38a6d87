/*
 * Checks how a message payload is turned into an EmailDocument: a tree of MIME parts plus the
 * plain, HTML and AMP texts picked from it. Most tests build a payload as JSON with part(), decode
 * it to MessagePayloadDTO and pass that to EmailDocument::make; others read message fixtures
 * through GMime or fill the DTO by hand. The helpers of EmailMIMEType for charsets, parameters and
 * quoting are also called directly. Where several texts form the HTML body, HTMLBodyParts::split
 * takes the stored string apart again so that the pieces can be compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "API/DecodingError.hpp"
#include "API/EmailDocument.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "GMimeReader.hpp"
#include "Shared/Base64URL.hpp"
#include "support/FileContents.hpp"

using namespace quill;

namespace {

std::string b64(std::string_view bytes) { return base64URLEncodedString(bytes); }

// A payload node as the service writes it.
nlohmann::json part(const std::string& mimeType, std::optional<std::string> data = std::nullopt,
                    std::vector<std::pair<std::string, std::string>> headers = {}, std::vector<nlohmann::json> parts = {},
                    std::optional<std::string> attachmentId = std::nullopt, std::string filename = "") {
    // The MIME type is written as given, parameters included, which lets a test place a charset
    // here instead of in a header.
    nlohmann::json p = {{"partId", ""}, {"mimeType", mimeType}, {"filename", filename}};
    // The size counts the bytes before encoding, so "deep" would give 4 whatever the length of its
    // base64url form.
    nlohmann::json body = {{"size", data ? data->size() : 0}};
    if (data) body["data"] = b64(*data);
    // An empty id is still written, which differs from leaving it out; the attachment rules depend
    // on that.
    if (attachmentId) body["attachmentId"] = *attachmentId;
    p["body"] = body;
    p["headers"] = nlohmann::json::array();
    for (const auto& [name, value] : headers) p["headers"].push_back({{"name", name}, {"value", value}});
    // The key is left out for a leaf, while headers is written even when empty.
    if (!parts.empty()) p["parts"] = parts;
    return p;
}

EmailDocument document(const nlohmann::json& payload) {
    // Goes through the DTO decoder, so a payload it rejects fails the test before any document is
    // made.
    return EmailDocument::make(MessagePayloadDTO::fromJSON(payload));
}

// A message of tests/API/fixtures/mime in the form the service sends it.
EmailDocument fixtureDocument(const std::string& name) {
    auto text = test::fileContents(std::filesystem::path(QUILL_MIME_FIXTURES_DIR) / name);
    // Throws so that a missing fixture ends the test with its name instead of passing on an empty
    // message.
    if (!text) throw std::runtime_error("no fixture " + name);
    auto payload = test::gmailPayload(*text);
    if (!payload) throw std::runtime_error("GMime reads no message from " + name);
    return EmailDocument::make(MessagePayloadDTO::fromJSON(*payload));
}

std::vector<std::string> mediaTypes(const std::vector<const EmailMIMEPart*>& parts) {
    std::vector<std::string> out;
    for (const auto* p : parts) out.push_back(p->mediaType);
    return out;
}

}  // namespace

// The body texts come from the alternative. The attached notes.txt is text/plain as well but must
// stay out of plainText, though its own decodedText is filled.
TEST(EmailDocument, AlternativeInsideMixedWithAnAttachedTextPart) {
    auto doc = document(part(
        "multipart/mixed", std::nullopt, {},
        {part("multipart/alternative", std::nullopt, {},
              {part("text/plain; charset=UTF-8", "Hello\r\n"), part("text/html; charset=\"utf-8\"", "<p>Hello</p>")}),
         part("text/plain", "notes", {{"Content-Disposition", "attachment; filename=\"notes.txt\""}}, {}, std::nullopt,
              "notes.txt")}));
    EXPECT_EQ(doc.plainText, "Hello\r\n");
    EXPECT_EQ(doc.html, "<p>Hello</p>");
    EXPECT_EQ(doc.ampHTML, std::nullopt);
    auto attachments = doc.attachmentParts();
    // Stops here on a wrong count, since the lines below index the first element.
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]->filename, "notes.txt");
    EXPECT_EQ(attachments[0]->decodedText, "notes");
    // Parts are listed with a container before its children and siblings in order; attachments are
    // included.
    EXPECT_EQ(mediaTypes(doc.allParts()), (std::vector<std::string>{"multipart/mixed", "multipart/alternative",
                                                                     "text/plain", "text/html", "text/plain"}));
}

// A semicolon inside quotes does not end a parameter. Parameter names are put in lower case,
// blanks around names and values go, and quoted values are unescaped.
TEST(EmailDocument, QuotedSemicolonStaysInOneParameter) {
    auto doc = document(part("Application/PDF; name=\"a;b.txt\"; X-Extra = \"q\\\"x\\\\y\" ; broken; =v", std::nullopt,
                             {{"Content-Disposition", " ATTACHMENT ; filename=\"a;b.txt\""}}, {}, "att-1", " a;b.txt "));
    const auto& root = *doc.rootPart;
    EXPECT_EQ(root.mediaType, "application/pdf");
    // The pieces "broken", which has no equals sign, and "=v", which has no name, are both
    // dropped, leaving two entries.
    EXPECT_EQ(root.parameters, (std::map<std::string, std::string>{{"name", "a;b.txt"}, {"x-extra", "q\"x\\y"}}));
    EXPECT_EQ(root.contentDisposition, "attachment");
    EXPECT_EQ(root.filename, "a;b.txt");
    EXPECT_EQ(root.attachmentId, "att-1");
    EXPECT_TRUE(root.isAttachment());
}

// Covers decodeText, which undoes base64url and then converts from the named charset to UTF-8.
// Charset names are matched without regard to case or surrounding blanks, as " CP1252 " shows. For
// utf-16 and utf-32 the byte order mark sets the order and does not appear in the text.
TEST(EmailDocument, CharsetConversion) {
    struct Case {
        const char* charset;  // nullptr: no charset parameter
        // Bytes that contain NUL are built with an explicit length: from a plain literal, "h\0i\0"
        // would stop after the h.
        std::string bytes;
        // The number of U+FFFD is part of the expectation. The cut-off sequence e2 82 gives one,
        // since it is a valid beginning; c0 af gives two and ed a0 80 gives three, since there no
        // byte can continue the one before it.
        std::string text;
    } cases[] = {
        {"ISO-8859-1", "caf\xe9 \xa3", "caf\xc3\xa9 \xc2\xa3"},
        {"latin1", "\xff", "\xc3\xbf"},
        {"windows-1252", "\x80 \x93q\x94", "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d"},
        {" CP1252 ", "\x85", "\xe2\x80\xa6"},
        {"utf-8", "\xc3\xa9", "\xc3\xa9"},
        {nullptr, "\xc3\xa9", "\xc3\xa9"},
        // Unknown charsets read as UTF-8; invalid bytes become U+FFFD, never an absent text.
        {"x-unknown", "ok \xff\xfe end", "ok \xef\xbf\xbd\xef\xbf\xbd end"},
        {"x-unknown", "\xe2\x82", "\xef\xbf\xbd"},
        // ASCII with high bytes: the UTF-8 reading of them.
        {"us-ascii", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"ascii", "a\x80", "a\xef\xbf\xbd"},
        {"utf-16le", std::string("h\0i\0", 4), "hi"},
        {"utf-16be", std::string("\0h\0i", 4), "hi"},
        {"utf-16", std::string("\xff\xfeh\0i\0", 6), "hi"},
        {"utf16", std::string("\xfe\xff\0h\0i", 6), "hi"},
        {"utf-32le", std::string("h\0\0\0", 4), "h"},
        {"utf-32be", std::string("\0\0\0h", 4), "h"},
        {"utf-32", std::string("\xff\xfe\0\0h\0\0\0", 8), "h"},
        // A lone surrogate is no UTF-16 and no UTF-8 either: it reads as U+FFFD in UTF-16.
        {"utf-16le", std::string("\x00\xd8", 2), "\xef\xbf\xbd"},
        {"utf-8", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"utf-8", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> charset = c.charset ? std::optional<std::string>(c.charset) : std::nullopt;
        // The bytes are encoded first because decodeText expects the data as the service sends it.
        EXPECT_EQ(EmailMIMEType::decodeText(b64(c.bytes), charset), c.text) << (c.charset ? c.charset : "none");
    }
    EXPECT_EQ(EmailMIMEType::decodeText(std::nullopt, std::string("utf-8")), std::nullopt);
    // A blank is not in the base64url alphabet, so there is no text at all; empty data, on the
    // next line, is valid and gives an empty text.
    EXPECT_EQ(EmailMIMEType::decodeText(std::string("a b"), std::nullopt), std::nullopt);
    EXPECT_EQ(EmailMIMEType::decodeText(std::string(""), std::nullopt), "");

    auto doc = document(part("Text/HTML; Charset=\"ISO-8859-1\"", "<b>\xe9</b>"));
    EXPECT_EQ(doc.rootPart->mediaType, "text/html");
    // The parameter name is in lower case but the value keeps its case, so a charset lookup cannot
    // rely on the case found here.
    EXPECT_EQ(doc.rootPart->parameters, (std::map<std::string, std::string>{{"charset", "ISO-8859-1"}}));
    EXPECT_EQ(doc.html, "<b>\xc3\xa9</b>");
}

// Every charset ICU knows is read in that charset, under its IANA name or an alias; the bytes
// were written by an encoder other than ICU.
TEST(EmailDocument, CharsetsKnownToICU) {
    struct Case {
        const char* charset;
        // Some literals are split, as in "\x83" "e", because a hex escape takes in each hex digit
        // that follows; unsplit, the letter e would become part of the escape.
        std::string bytes;
        std::string text;
    } cases[] = {
        {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2", "Привет, мир"},
        {"csKOI8R", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0", "Привет, мир"},
        {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
        {"iso-8859-2", "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1", "Zażółć gęślą jaźń"},
        {"latin2", "\xb1\xea", "ąę"},
        {"iso-8859-15", "\xbcuvre 5 \xa4", "Œuvre 5 €"},
        {"ISO_8859-15", "\xa4", "€"},
        {"shift_jis", "\x93\xfa\x96{\x8c\xea\x82\xcc\x83" "e\x83L\x83X\x83g", "日本語のテキスト"},
        {"x-sjis", "\x93\xfa\x96{", "日本"},
        {"gb2312", "\xd6\xd0\xce\xc4\xd3\xca\xbc\xfe", "中文邮件"},
        {"gbk", "\xd6\xd0\xce\xc4\xd3\xca\xbc\xfe \xe9" "F", "中文邮件 镕"},
        {"gb18030", "\xd6\xd0\xce\xc4 \x95" "2\x82" "6", "中文 𠀀"},
        {"big5", "\xc1" "c\xc5\xe9\xa4\xa4\xa4\xe5", "繁體中文"},
        {"euc-kr", "\xc7\xd1\xb1\xb9\xbe\xee \xb8\xde\xc0\xcf", "한국어 메일"},
        {"ks_c_5601-1987", "\xc7\xd1\xb1\xb9\xbe\xee", "한국어"},
        {"iso-2022-jp", "\x1b$BF|K\x5c" "8l$N%F%-%9%H\x1b(B", "日本語のテキスト"},
        {"\"ISO-2022-JP\"", "\x1b$BF|K\x5c\x1b(B", "日本"},
        // Labels of the smaller sets read in the Windows code pages that extend them.
        {"gb2312", "\xe9" "F", "镕"},
        {"euc-kr", "\x8c" "c\xb9\xe6\xb0\xa2\xc7\xcf", "똠방각하"},
        // Microsoft's code page 949 under each of its names; ICU's own "cp949" is IBM's.
        {"cp949", "\x8c" "c\xb9\xe6\xb0\xa2\xc7\xcf", "똠방각하"},
        {"CP949", "\x8c" "c\xb9\xe6", "똠방"},
        {"uhc", "\x8c" "c\xb9\xe6\xb0\xa2\xc7\xcf", "똠방각하"},
        {"windows-949", "\x8c" "c\xb9\xe6\xb0\xa2\xc7\xcf", "똠방각하"},
        {"ks_c_5601-1987", "\x8c" "c\xb9\xe6\xb0\xa2\xc7\xcf", "똠방각하"},
        // Invalid sequences of a known charset become U+FFFD; the rest stays in that charset.
        {"shift_jis", "\x93\xfa\xff\x96{", "日\xef\xbf\xbd本"},
        // Mail that names a charset its bytes are not in, and whose bytes are UTF-8.
        {"iso-2022-jp", "caf\xc3\xa9", "café"},
        // Names that are no charset tokens never reach the converter lookup: read as UTF-8.
        {"../koi8-r", "\xf0\xd2", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"koi8-r,swaplfnl", "\xf0\xd2", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"", "\xc3\xa9", "é"},
    };
    for (const auto& c : cases) {
        // Quotes are removed first, as decodeText is given a bare name; the row written as
        // "ISO-2022-JP" in quotes depends on this step.
        std::string charset = EmailMIMEType::unquoted(c.charset);
        EXPECT_EQ(EmailMIMEType::decodeText(b64(c.bytes), charset), c.text) << c.charset;
    }
}

// Without a disposition, a message/rfc822 part is treated like a container, so the text inside it
// joins the body of the outer message.
TEST(EmailDocument, DispositionlessMessagePartIsWalked) {
    auto doc = document(part("multipart/mixed", std::nullopt, {},
                             {part("text/plain", "outer"),
                              part("message/rfc822", std::nullopt, {}, {part("text/plain", "inner")})}));
    // Texts that follow each other are joined with one blank line.
    EXPECT_EQ(doc.plainText, "outer\n\ninner");
    EXPECT_TRUE(doc.attachmentParts().empty());

    // The same forwarded message as an attachment is skipped with its subtree.
    auto attached = document(part(
        "multipart/mixed", std::nullopt, {},
        {part("text/plain", "outer"), part("message/rfc822", std::nullopt, {{"Content-Disposition", "attachment"}}, {
                                          part("text/plain", "inner")})}));
    // The inner text is missing because marking the container as an attachment excludes its
    // children from the body as well.
    EXPECT_EQ(attached.plainText, "outer");
}

// An attachment id alone makes a part an attachment, even if it is text/html or has an inline
// disposition. An inline image without an id is not counted, and a disposition must equal
// "attachment", so "attachmentish" leaves the text in the body.
TEST(EmailDocument, BodySelectionAndAttachmentRules) {
    struct Case {
        const char* name;
        nlohmann::json payload;
        // nullopt means that no part supplied such a text; an empty string means that a part did
        // and was empty.
        std::optional<std::string> plain;
        std::optional<std::string> html;
        std::size_t attachments;
    } cases[] = {
        {"html with attachment id is no body", part("multipart/mixed", std::nullopt, {},
                                                    {part("text/plain", "p"), part("text/html", "<h>", {}, {}, "a1")}),
         "p", std::nullopt, 1},
        {"inline image with id", part("multipart/related", std::nullopt, {},
                                      {part("text/html", "<img>"),
                                       part("image/png", std::nullopt, {{"Content-Disposition", "inline"}}, {}, "a2")}),
         std::nullopt, "<img>", 1},
        {"inline image without id", part("multipart/related", std::nullopt, {},
                                         {part("text/html", "<img>"),
                                          part("image/png", "PNG", {{"Content-Disposition", "inline"}})}),
         std::nullopt, "<img>", 0},
        {"disposition only begins with attachment",
         part("text/plain", "x", {{"Content-Disposition", "attachmentish; filename=a"}}), "x", std::nullopt, 0},
        {"empty body text is present", part("text/plain", ""), "", std::nullopt, 0},
        {"no data", part("text/plain"), std::nullopt, std::nullopt, 0},
        {"texts of a mixed part follow each other", part("multipart/mixed", std::nullopt, {},
                                                         {part("text/plain", "first"), part("text/plain", "second")}),
         "first\n\nsecond", std::nullopt, 0},
        {"later alternative of a kind wins", part("multipart/alternative", std::nullopt, {},
                                                  {part("text/plain", "first"), part("text/plain", "second")}),
         "second", std::nullopt, 0},
        {"an empty text is present", part("multipart/mixed", std::nullopt, {},
                                          {part("text/plain", ""), part("image/png", "PNG")}),
         "", std::nullopt, 0},
        {"non-text part gets no text", part("application/json", "{}"), std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto doc = document(c.payload);
        EXPECT_EQ(doc.plainText, c.plain) << c.name;
        EXPECT_EQ(doc.html, c.html) << c.name;
        EXPECT_EQ(doc.attachmentParts().size(), c.attachments) << c.name;
    }
    auto invalid = MessagePayloadDTO::fromJSON(part("text/plain"));
    // Replaced after decoding: the blank and the exclamation mark are not base64url, and make()
    // must then leave the text absent instead of failing.
    invalid.body->data = "not base64!";
    EXPECT_EQ(EmailDocument::make(invalid).plainText, std::nullopt);

    auto amp = document(part("multipart/alternative", std::nullopt, {},
                             {part("text/plain", "p"), part("text/x-amp-html", "<amp>"), part("text/html", "<h>")}));
    // The AMP text has a field of its own, so it neither replaces the HTML alternative nor is
    // replaced by it.
    EXPECT_EQ(amp.ampHTML, "<amp>");
    EXPECT_EQ(amp.html, "<h>");
}

// The stored HTML body's parts, each as it is kept.
std::optional<std::vector<std::string>> htmlParts(const EmailDocument& doc) {
    // Keeps a message without HTML apart from one whose HTML body is empty.
    if (!doc.html) return std::nullopt;
    std::vector<std::string> parts;
    // Each piece is copied into a string, so the result does not depend on doc, which is a
    // temporary in some callers.
    for (std::string_view part : HTMLBodyParts::split(*doc.html)) parts.emplace_back(part);
    return parts;
}

// Inline text parts of a multipart/mixed (or digest) are all shown, one after another, plain
// with plain and HTML with HTML; a plain part stands in the HTML body as escaped text where
// the body shown is HTML. An alternative still gives one text of each kind.
TEST(EmailDocument, MixedMessagesShowEveryInlineTextInOrder) {
    // The fixtures pass through GMime, the JSON form and the DTO before the document is made, so
    // line ends such as \r\n inside a text are expected unchanged.
    struct Case {
        const char* fixture;
        std::optional<std::string> plain;
        // Absent when the inline texts are all plain. In list-footer.eml the plain footer becomes
        // a second piece: its angle brackets are escaped, its address becomes a link, and the & in
        // id=1&x=2 is written as &amp; in both the href and the visible text.
        std::optional<std::vector<std::string>> html;
    } cases[] = {
        {"inline-text-parts.eml", "One.\n\nПривет.\n\nThree.\n\nFour.\n\nFünf.", std::nullopt},
        {"list-footer.eml", "Meeting at noon.\n\n--\r\nUnsubscribe: <https://lists.example.org/u?id=1&x=2>",
         std::vector<std::string>{
             "<html><head><style>p { color: #333; }</style></head><body><p>Meeting at <b>noon</b>.</p></body></html>",
             "<div style=\"white-space: pre-wrap\">--\r\nUnsubscribe: &lt;<a "
             "href=\"https://lists.example.org/u?id=1&amp;x=2\">https://lists.example.org/u?id=1&amp;x=2</a>&gt;</div>"}},
        // The HTML alternative is itself a mixed part with a picture between two HTML parts.
        {"alternative-of-mixed-html.eml", "Before the picture.\r\n[image]\r\nAfter the picture.",
         std::vector<std::string>{"<html><body dir=\"auto\"><div>Before the picture.</div></body></html>",
                                  "<html><body dir=\"auto\"><div>After the picture.</div></body></html>"}},
    };
    for (const auto& c : cases) {
        EmailDocument doc = fixtureDocument(c.fixture);
        EXPECT_EQ(doc.plainText, c.plain) << c.fixture;
        EXPECT_EQ(htmlParts(doc), c.html) << c.fixture;
    }
}

// Each HTML text is kept as a part of its own, byte for byte, however it leaves its markup:
// the message view has the engine read each one alone. Nested mixed parts give one flat list;
// a lone HTML part stays as it came.
TEST(EmailDocument, JoinedHTMLPartsAreKeptApart) {
    auto mixed = [](std::vector<nlohmann::json> parts) { return part("multipart/mixed", std::nullopt, {}, parts); };
    auto html = [](std::string text) { return part("text/html; charset=utf-8", text); };
    auto plain = [](std::string text) { return part("text/plain; charset=utf-8", text); };
    // The wrapper expected around a plain text that stands among HTML parts; pre-wrap shows its
    // line breaks without any br tags.
    const std::string pre = "<div style=\"white-space: pre-wrap\">";
    std::string deep;
    // 30,000 unclosed div tags of 5 bytes and the 9 bytes of text make 150,009 bytes, which must
    // come back unshortened and with nothing closed.
    for (int i = 0; i < 30'000; ++i) deep += "<div>";
    deep += "deep text";
    struct Case {
        const char* name;
        nlohmann::json payload;
        // The expected pieces, in message order. An unclosed comment or form must not swallow the
        // next piece, and nothing is added to close it. Text that looks like a part separator must
        // not cut its piece in two. Two levels of mixed parts holding A, B and C give three pieces
        // side by side.
        std::vector<std::string> parts;
    } cases[] = {
        {"open comment, then a plain footer",
         mixed({html("<p>Newsletter</p><!-- tracking pixel"), plain("-- \nList footer: unsubscribe at lists.example")}),
         {"<p>Newsletter</p><!-- tracking pixel", pre + "-- \nList footer: unsubscribe at lists.example</div>"}},
        {"open form in a table, then HTML",
         mixed({html("<form hidden><table><form></form></table></form>"), html("<p>second html part</p>")}),
         {"<form hidden><table><form></form></table></form>", "<p>second html part</p>"}},
        {"nested mixed parts", mixed({mixed({html("<p>A<!--"), plain("B")}), html("<b>C")}),
         {"<p>A<!--", pre + "B</div>", "<b>C"}},
        {"no part is too large or deep to keep", mixed({html(deep), html("<p>after</p>")}), {deep, "<p>after</p>"}},
        {"a part that reads like our separator", mixed({html("x<!--quillpost-part 1-->y"), plain("z")}),
         {"x<!--quillpost-part 1-->y", pre + "z</div>"}},
        {"a lone HTML part stays as it came", mixed({html("<p>x<!-- y"), part("image/png", "PNG")}), {"<p>x<!-- y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(htmlParts(document(c.payload)), c.parts) << c.name;
    // Compares the stored string itself: with a single HTML part no separator or wrapper may be
    // added, which a check of the split pieces alone would not show.
    EXPECT_EQ(document(mixed({html("<p>x<!-- y"), part("image/png", "PNG")})).html, "<p>x<!-- y");
}

// The texts of the digest must appear in message order, both in the plain body and in the HTML
// body.
TEST(EmailDocument, DigestShowsEveryMessage) {
    EmailDocument doc = fixtureDocument("digest.eml");
    ASSERT_TRUE(doc.plainText);
    std::vector<std::string> inOrder = {"Today's Topics:", "Use itertools.groupby — it groups",
                                        "Sort first, then groupby. Café works.", "Python-list mailing list"};
    std::size_t from = 0;
    for (const auto& text : inOrder) {
        // The search starts behind the previous hit, so a text that stands too early is not found
        // and its order is checked along with its presence.
        std::size_t at = doc.plainText->find(text, from);
        EXPECT_NE(at, std::string::npos) << text << " in\n" << *doc.plainText;
        // After a miss the position stays where it was, so the remaining texts are still checked;
        // npos plus a length would wrap around.
        if (at != std::string::npos) from = at + text.size();
    }
    // One message has an HTML alternative, so the body shown is HTML: the others are there
    // as escaped plain text, in their places.
    ASSERT_TRUE(doc.html);
    // The position belongs to the plain text until here and must start again for the HTML string.
    from = 0;
    // The apostrophe of a plain text is escaped as &#39;, while the HTML alternative keeps its
    // tags as they came.
    for (const std::string text : {"Today&#39;s Topics:", "Use itertools.groupby — it groups",
                                    "<p>Sort first, then <b>groupby</b>. Café works.</p>", "Python-list mailing list"}) {
        std::size_t at = doc.html->find(text, from);
        EXPECT_NE(at, std::string::npos) << text << " in\n" << *doc.html;
        if (at != std::string::npos) from = at + text.size();
    }
}

// Header names match in any case, and the content ID loses its blanks and angle brackets: "
// <img1@x> " becomes img1@x. A location or filename of blanks alone counts as absent.
TEST(EmailDocument, PartFields) {
    auto doc = document(part("image/png", std::nullopt,
                             {{"content-id", " <img1@x> "}, {"Content-Location", "   "}}, {}, "", "   "));
    const auto& root = *doc.rootPart;
    EXPECT_EQ(root.contentID, "img1@x");
    EXPECT_EQ(root.contentLocation, std::nullopt);
    EXPECT_EQ(root.filename, std::nullopt);
    EXPECT_EQ(root.attachmentId, "");  // an empty id still counts
    EXPECT_TRUE(root.isAttachment());
    EXPECT_EQ(root.size, 0);

    // A payload with no fields set still gives a root part, with the general binary type and no
    // text.
    auto bare = EmailDocument::make(MessagePayloadDTO{});
    EXPECT_EQ(bare.rootPart->mediaType, "application/octet-stream");
    EXPECT_TRUE(bare.rootPart->parameters.empty());
    EXPECT_EQ(bare.rootPart->decodedText, std::nullopt);
    EXPECT_EQ(bare.rootPart->size, 0);

    // No payload at all gives a document without parts, so both listing methods have to cope with
    // an absent root.
    auto none = EmailDocument::make(std::nullopt);
    EXPECT_EQ(none, EmailDocument{});
    EXPECT_TRUE(none.allParts().empty());
    EXPECT_TRUE(none.attachmentParts().empty());
}

TEST(EmailDocument, HeaderValueHelpers) {
    using Segments = std::vector<std::string>;
    // An absent value has no segments, but an empty one has a single empty segment, and a trailing
    // semicolon adds an empty segment at the end.
    EXPECT_EQ(EmailMIMEType::segments(std::nullopt), Segments{});
    EXPECT_EQ(EmailMIMEType::segments(std::string("")), Segments{""});
    EXPECT_EQ(EmailMIMEType::segments(std::string("a;")), (Segments{"a", ""}));
    EXPECT_EQ(EmailMIMEType::segments(std::string(R"(a; n="x\";y"; m=\;)")),
              (Segments{"a", R"( n="x\";y")", R"( m=\)", ""}));
    EXPECT_EQ(EmailMIMEType::unquoted(R"("a\"b\\c")"), R"(a"b\c)");
    // A lone quote is not a pair and stays; removing quotes takes at least two characters, as the
    // next line shows with an empty result.
    EXPECT_EQ(EmailMIMEType::unquoted(R"(")"), R"(")");
    EXPECT_EQ(EmailMIMEType::unquoted(R"("")"), "");
    // Without surrounding quotes the backslash is ordinary text and nothing is unescaped.
    EXPECT_EQ(EmailMIMEType::unquoted(R"(a\"b)"), R"(a\"b)");
    // With nothing before the semicolon the type falls back to the same default as a missing
    // mimeType.
    EXPECT_EQ(EmailMIMEType::mediaType(std::string(" ;charset=x")), "application/octet-stream");
    EXPECT_EQ(EmailMIMEType::disposition(std::string("")), std::nullopt);
    EXPECT_EQ(EmailMIMEType::disposition(std::nullopt), std::nullopt);
}

TEST(EmailDocument, DeepNestingStopsAtTheLimit) {
    // Built in memory, beyond what the decoder would keep.
    MessagePayloadDTO leaf;
    leaf.mimeType = "text/plain";
    // The 4 is the length of "deep" before encoding.
    leaf.body = MessageBodyDTO{std::nullopt, 4, b64("deep")};
    MessagePayloadDTO payload = leaf;
    // Each round wraps the previous payload as a single child, so 200 rounds and the leaf make 201
    // levels.
    for (int i = 0; i < 200; ++i) {
        MessagePayloadDTO wrapper;
        wrapper.mimeType = "multipart/mixed";
        wrapper.parts = std::vector<MessagePayloadDTO>{std::move(payload)};
        payload = std::move(wrapper);
    }
    auto doc = EmailDocument::make(payload);
    // The tree has one part per level, so the number of parts is the depth reached.
    EXPECT_EQ(doc.allParts().size(), static_cast<std::size_t>(EmailMIMEPart::kMaxDepth));
    // The text sits on the innermost level, beyond the limit, and is therefore not found.
    EXPECT_EQ(doc.plainText, std::nullopt);
    // The last part kept loses its children instead of making the whole document fail.
    EXPECT_TRUE(doc.allParts().back()->parts.empty());

    // Within the limit the text is found.
    MessagePayloadDTO shallow = leaf;
    // One round fewer than the limit, because the leaf is a level too: kMaxDepth - 1 wrappers and
    // the leaf fill exactly kMaxDepth levels.
    for (int i = 0; i < EmailMIMEPart::kMaxDepth - 1; ++i) {
        MessagePayloadDTO wrapper;
        // These wrappers have no mimeType, yet their children must still be walked.
        wrapper.parts = std::vector<MessagePayloadDTO>{std::move(shallow)};
        shallow = std::move(wrapper);
    }
    EXPECT_EQ(EmailDocument::make(shallow).plainText, "deep");
}

TEST(EmailDocument, ParametersFromTheContentTypeHeaderWhenMimeTypeHasNone) {
    // The service's own shape: bare "type/subtype", the charset only in the header.
    auto doc = document(part("text/plain", "caf\xe9", {{"Content-Type", "text/plain; charset=\"iso-8859-1\""}}));
    EXPECT_EQ(doc.rootPart->parameters, (std::map<std::string, std::string>{{"charset", "iso-8859-1"}}));
    EXPECT_EQ(doc.plainText, "caf\xc3\xa9");

    // Parameters written into mimeType win over the header.
    auto both = document(part("text/plain; charset=utf-8", "caf\xc3\xa9", {{"Content-Type", "text/plain; charset=latin1"}}));
    EXPECT_EQ(both.plainText, "caf\xc3\xa9");

    // Without mimeType nothing is taken from the header.
    auto bare = MessagePayloadDTO::fromJSON(part("x", "y", {{"Content-Type", "text/plain; charset=latin1"}}));
    // Cleared after decoding, so the header is left as the one source of parameters and the map
    // must still be empty.
    bare.mimeType = std::nullopt;
    EXPECT_TRUE(EmailDocument::make(bare).rootPart->parameters.empty());
}

TEST(EmailDocument, ServiceShapedPayloadFixturesInOtherCharsets) {
    // Payloads as the service writes them: a bare mimeType, the charset only in the part's
    // own Content-Type header, the body as base64url.
    struct Case {
        const char* name;
        const char* contentType;
        std::string bytes;
        // The last two rows hold the same bytes f0 ff: in koi8-r they are two letters, under an
        // unknown charset they are invalid UTF-8 and give two U+FFFD.
        std::string text;
    } cases[] = {
        {"latin-1", "text/plain; charset=\"ISO-8859-1\"", "Gr\xfc\xdf" "e, caf\xe9", "Gr\xc3\xbc\xc3\x9f" "e, caf\xc3\xa9"},
        {"windows-1252", "text/plain; charset=windows-1252; format=flowed", "\x93Hi\x94 \x80" "5 \x85",
         "\xe2\x80\x9cHi\xe2\x80\x9d \xe2\x82\xac" "5 \xe2\x80\xa6"},
        {"koi8-r", "text/plain; charset=\"koi8-r\"", "ok \xf0\xff end", "ok ПЪ end"},
        {"unknown charset, invalid bytes", "text/plain; charset=\"x-mac-klingon\"", "ok \xf0\xff end",
         "ok \xef\xbf\xbd\xef\xbf\xbd end"},
    };
    for (const auto& c : cases) {
        nlohmann::json payload = nlohmann::json::parse(R"({"partId":"","mimeType":"multipart/alternative","filename":"",
            "headers":[{"name":"Content-Type","value":"multipart/alternative; boundary=\"b1\""}],"body":{"size":0},
            "parts":[{"partId":"0","mimeType":"text/plain","filename":"","headers":[],"body":{}}]})");
        // A reference into payload, so the header and body set through it are part of what is
        // dumped below.
        auto& leaf = payload["parts"][0];
        leaf["headers"].push_back({{"name", "Content-Type"}, {"value", c.contentType}});
        // Replaces the empty body of the template; size is again the count of raw bytes.
        leaf["body"] = {{"size", c.bytes.size()}, {"data", b64(c.bytes)}};
        // Decodes from JSON text, unlike document(), which hands over a JSON value that is already
        // parsed.
        auto doc = EmailDocument::make(decodeRecord<MessagePayloadDTO>(payload.dump()));
        EXPECT_EQ(doc.plainText, c.text) << c.name;
        // The text must be the same on the leaf itself, so a wrong body choice can be told from a
        // wrong conversion.
        EXPECT_EQ(doc.rootPart->parts.at(0).decodedText, c.text) << c.name;
    }
}
