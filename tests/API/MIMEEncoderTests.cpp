/*
 * Tests the MIME encoder by building messages from a set of default fields and reading them back.
 * Some tests look at the exact text, split into lines or cut down to the top header block; others
 * hand it to GMime, so that the encoder is judged by a parser that shares no code with it. The
 * last test goes one step further and feeds the GMime part tree to EmailDocument. Headers are
 * often looked up by position, so adding or moving a header line in the encoder, or setting Cc or
 * Bcc in a test, shifts those indexes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ctime>

#include "API/DecodingError.hpp"
#include "API/EmailDocument.hpp"
#include "API/MIMEEncoder.hpp"
#include "GMimeReader.hpp"
#include "Shared/Base64URL.hpp"

using namespace quill;
using quill::test::Mailbox;
using quill::test::ParsedMessage;
using quill::test::ParsedPart;
using quill::test::parseWithGMime;

namespace {

using Disposition = MIMEAttachmentDisposition;

// A complete, valid message by default, so a test sets just the fields it is about. For the
// optional header fields, no value and an empty string differ: an empty references still writes
// its header line. An empty html, by contrast, counts as no HTML.
struct Input {
    std::string from = "Ann <ann@example.org>";
    std::vector<std::string> to = {"bob@example.org"};
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject = "Hello";
    std::string plain = "Plain body \xc3\xa9\r\nsecond line";
    std::optional<std::string> html;
    std::vector<MIMEAttachment> attachments;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> references;

    std::string text() const {
        return MIMEEncoder::encode(from, to, cc, bcc, subject, plain, html, attachments, inReplyTo, references);
    }
    std::string raw() const {
        return MIMEEncoder::base64URLEncodedMessage(from, to, cc, bcc, subject, plain, html, attachments, inReplyTo,
                                                    references);
    }
};

// The length is given because the data holds a NUL near its end; without it the string would stop
// after 8 of the 10 bytes.
const MIMEAttachment kImage{"logo.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10), Disposition::inline_,
                            "logo@1"};
const MIMEAttachment kFile{"report.pdf", "application/pdf", "%PDF-1.4 content", Disposition::attachment, std::nullopt};

// A failed parse is recorded as a test failure and gives an empty message, so callers can go on
// comparing without reading an empty optional.
ParsedMessage parsed(const std::string& text) {
    auto message = parseWithGMime(text);
    EXPECT_TRUE(message);
    return message ? *message : ParsedMessage{};
}

// Splits at CRLF and nowhere else, so a lone CR or LF stays inside its line, where a test can find
// it. Text that ends in CRLF yields a last empty string: "a\r\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find("\r\n", start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 2;
    }
}

// The lines of the top-level header block.
std::vector<std::string> headerBlock(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : lines(text)) {
        if (line.empty()) break;
        out.push_back(line);
    }
    return out;
}

// Searches depth first and checks a part before its children, so the body's text/plain is found
// ahead of an attached one that follows it. The pointer leads into the given tree and is valid as
// long as that message lives.
const ParsedPart* find(const ParsedPart& part, const std::string& mediaType) {
    if (part.mediaType == mediaType) return &part;
    for (const auto& child : part.children)
        if (const auto* found = find(child, mediaType)) return found;
    return nullptr;
}

}  // namespace

// Fixes which multipart levels wrap the body. HTML adds the alternative level, an inline image
// with a non-empty content id next to HTML adds the related level, and everything else attached
// goes in the mixed level. The outline writes nesting as brackets, with children in message order.
TEST(MIMEEncoder, EveryStructureReadsBackWithAnIndependentParser) {
    MIMEAttachment inlineWithoutID = kImage;
    inlineWithoutID.contentID = std::nullopt;
    MIMEAttachment inlineEmptyID = kImage;
    inlineEmptyID.contentID = "";
    struct Case {
        const char* name;
        std::optional<std::string> html;
        std::vector<MIMEAttachment> attachments;
        // In the "file before inline image" case the image still ends up ahead of the PDF, since
        // the related part comes first whatever the order of the attachments.
        std::string outline;
    } cases[] = {
        {"plain only", std::nullopt, {}, "text/plain"},
        {"empty html is no html", "", {kImage}, "multipart/mixed(text/plain,image/png)"},
        {"html", "<p>Hi</p>", {}, "multipart/alternative(text/plain,text/html)"},
        {"html and inline image", "<img src=cid:logo@1>", {kImage},
         "multipart/related(multipart/alternative(text/plain,text/html),image/png)"},
        {"html, inline image and file", "<img src=cid:logo@1>", {kImage, kFile},
         "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),application/pdf)"},
        {"file before inline image", "<p>", {kFile, kImage},
         "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),application/pdf)"},
        {"inline image without content id", "<p>", {inlineWithoutID},
         "multipart/mixed(multipart/alternative(text/plain,text/html),image/png)"},
        {"inline image with empty content id", "<p>", {inlineEmptyID},
         "multipart/mixed(multipart/alternative(text/plain,text/html),image/png)"},
        {"plain and file", std::nullopt, {kFile}, "multipart/mixed(text/plain,application/pdf)"},
        {"plain and inline image", std::nullopt, {kImage, kFile},
         "multipart/mixed(text/plain,image/png,application/pdf)"},
    };
    for (const auto& c : cases) {
        Input in;
        in.html = c.html;
        in.attachments = c.attachments;
        // The plain text and the decoded raw form are separate builds, and both must have the same
        // structure.
        for (const std::string& text : {in.text(), *dataFromBase64URLEncoded(in.raw())}) {
            auto message = parsed(text);
            EXPECT_EQ(message.body.outline(), c.outline) << c.name;
            const ParsedPart* plain = find(message.body, "text/plain");
            ASSERT_TRUE(plain) << c.name;
            EXPECT_EQ(plain->content, in.plain) << c.name;
            EXPECT_EQ(plain->charset, "UTF-8") << c.name;
            // A message without children is the bare text part, sent as 7bit; as soon as a
            // multipart surrounds it, the text is base64.
            EXPECT_EQ(plain->transferEncoding, message.body.children.empty() ? "7bit" : "base64") << c.name;
            if (const ParsedPart* html = find(message.body, "text/html")) {
                EXPECT_EQ(html->content, *c.html) << c.name;
                EXPECT_EQ(html->transferEncoding, "base64");
            }
            // An image keeps its inline disposition just inside a related part. With no HTML to
            // refer to it, or no usable content id, it is written as an attachment even though the
            // input says inline.
            bool related = message.body.outline().find("multipart/related") != std::string::npos;
            if (const ParsedPart* image = find(message.body, "image/png")) {
                EXPECT_EQ(image->content, kImage.data) << c.name;
                EXPECT_EQ(image->disposition, related ? "inline" : "attachment") << c.name;
                EXPECT_EQ(image->filename, "logo.png");
                EXPECT_EQ(image->name, "logo.png");
                // The content id does not depend on the disposition: the image beside a plain body
                // is an attachment and still carries "logo@1". Asking whether some attachment has
                // an id is enough here, as the PDF has none.
                bool expectsID = std::any_of(c.attachments.begin(), c.attachments.end(),
                                             [](const auto& a) { return a.contentID && !a.contentID->empty(); });
                EXPECT_EQ(image->contentID, expectsID ? std::optional<std::string>("logo@1") : std::nullopt) << c.name;
            }
            if (const ParsedPart* pdf = find(message.body, "application/pdf")) {
                EXPECT_EQ(pdf->content, kFile.data);
                EXPECT_EQ(pdf->disposition, "attachment");
                EXPECT_EQ(pdf->contentID, std::nullopt);
            }
        }
    }
}

TEST(MIMEEncoder, SinglePartIsTheUnchangedText) {
    Input in;
    in.plain = "caf\xc3\xa9\nbare line feed\r\nend";
    std::string text = in.text();
    std::string expectedTail =
        "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + in.plain;
    // Without this check a text shorter than the tail would make the unsigned subtraction below
    // wrap around, and substr would throw.
    ASSERT_GE(text.size(), expectedTail.size());
    // Compares from the end, because the date and message id further up are not known in advance.
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
}

// Sets all the optional headers, two of them through edge cases: an empty recipient list still
// writes "To: ", and an empty references value still writes its line. Cc and Bcc are left out when
// their lists are empty, as the second, minimal message shows.
TEST(MIMEEncoder, HeaderLinesInOrder) {
    Input in;
    in.to = {};
    in.cc = {"c@x.org", "d@x.org"};
    in.bcc = {"e@x.org"};
    in.inReplyTo = "<parent@x>";
    in.references = "";
    auto block = headerBlock(in.text());
    std::vector<std::string> names;
    for (const auto& line : block) names.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"MIME-Version", "From", "To", "Cc", "Bcc", "Subject", "Date",
                                               "Message-ID", "In-Reply-To", "References", "Content-Type",
                                               "Content-Transfer-Encoding"}));
    EXPECT_EQ(block[0], "MIME-Version: 1.0");
    EXPECT_EQ(block[1], "From: Ann <ann@example.org>");
    EXPECT_EQ(block[2], "To: ");
    EXPECT_EQ(block[3], "Cc: c@x.org, d@x.org");
    EXPECT_EQ(block[4], "Bcc: e@x.org");
    EXPECT_EQ(block[8], "In-Reply-To: <parent@x>");
    EXPECT_EQ(block[9], "References: ");
    // The part between the angle bracket and the domain is generated, so the ends are all that can
    // be compared.
    EXPECT_TRUE(block[7].starts_with("Message-ID: <") && block[7].ends_with("@quillpost.vantrell.com>"));

    Input plain;
    auto minimal = headerBlock(plain.text());
    EXPECT_EQ(minimal.size(), 8u);  // no Cc, Bcc, In-Reply-To or References
    auto message = parsed(in.text());
    EXPECT_EQ(message.cc, (std::vector<Mailbox>{{"", "c@x.org"}, {"", "d@x.org"}}));
    EXPECT_EQ(message.bcc, (std::vector<Mailbox>{{"", "e@x.org"}}));
}

// An ASCII subject is written as it is, quotes included. Any other subject becomes one base64
// encoded word on one line, even the 303-byte one, which gives 404 characters of base64.
TEST(MIMEEncoder, SubjectEncoding) {
    struct Case {
        std::string subject;
        std::string headerValue;  // empty: an encoded word
    } cases[] = {
        {"Plain \"quoted\" subject", "Plain \"quoted\" subject"},
        {"R\xc3\xa9sum\xc3\xa9", ""},
        {std::string(300, 'x') + "\xe2\x82\xac", ""},
    };
    for (const auto& c : cases) {
        Input in;
        in.subject = c.subject;
        std::string text = in.text();
        auto block = headerBlock(text);
        // With no Cc or Bcc the subject is the fourth line, after MIME-Version, From and To.
        std::string line = block[3];
        if (c.headerValue.empty()) {
            EXPECT_EQ(line, "Subject: =?UTF-8?B?" + [&] {
                std::string b = base64URLEncodedString(c.subject);
                // Turns the URL alphabet back into the standard one that encoded words use. The
                // padding then fills up to a multiple of four: 8 bytes give 11 characters and need
                // one "=", while 404 characters need none, which is why the outer remainder turns
                // 4 into 0.
                for (char& ch : b) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
                return b + std::string((4 - b.size() % 4) % 4, '=');
            }() + "?=");
        } else {
            EXPECT_EQ(line, "Subject: " + c.headerValue);
        }
        EXPECT_EQ(parsed(text).subject, c.subject);
    }
}

// The address is trimmed, and a name that is blank or repeats the address in other letter case is
// dropped. Other ASCII names are quoted, with quotes and backslashes escaped; a non-ASCII name
// becomes an encoded word outside quotes.
TEST(MIMEEncoder, FormattedAddresses) {
    struct Case {
        std::optional<std::string> name;
        std::string email;
        std::string formatted;
        Mailbox readBack;
    } cases[] = {
        {std::nullopt, " ann@x.org ", "ann@x.org", {"", "ann@x.org"}},
        {"  ", "ann@x.org", "ann@x.org", {"", "ann@x.org"}},
        {"ANN@X.ORG", "ann@x.org", "ann@x.org", {"", "ann@x.org"}},
        {"Ann Lee", "ann@x.org", "\"Ann Lee\" <ann@x.org>", {"Ann Lee", "ann@x.org"}},
        {"Ann \"The\" Lee\\", "ann@x.org", "\"Ann \\\"The\\\" Lee\\\\\" <ann@x.org>", {"Ann \"The\" Lee\\", "ann@x.org"}},
        {"Ren\xc3\xa9", "rene@x.org", "=?UTF-8?B?UmVuw6k=?= <rene@x.org>", {"Ren\xc3\xa9", "rene@x.org"}},
        {"Lee, Ann", "ann@x.org", "\"Lee, Ann\" <ann@x.org>", {"Lee, Ann", "ann@x.org"}},
    };
    for (const auto& c : cases) {
        std::string formatted = MIMEEncoder::formattedAddress(c.name, c.email);
        EXPECT_EQ(formatted, c.formatted);
        Input in;
        in.from = formatted;
        // The second recipient shows that the comma in "Lee, Ann" does not split the list: two
        // mailboxes must come back, not three.
        in.to = {formatted, "z@x.org"};
        auto message = parsed(in.text());
        EXPECT_EQ(message.from, std::vector<Mailbox>{c.readBack}) << formatted;
        EXPECT_EQ(message.to, (std::vector<Mailbox>{c.readBack, {"", "z@x.org"}})) << formatted;
    }
}

// The name is read back from both places a part states it, filename and name. The awkward cases
// are a semicolon, which would end an unquoted parameter, and a final backslash, which unescaped
// would swallow the closing quote.
TEST(MIMEEncoder, FileNamesKeepQuotesBackslashesAndLetters) {
    for (std::string filename : {"say \"hi\".txt", "C:\\dir\\a.txt", "na\xc3\xafve.txt", "a;b.txt", "end\\"}) {
        Input in;
        in.attachments = {{filename, "text/plain", "x", Disposition::attachment, std::nullopt}};
        auto message = parsed(in.text());
        // The first child is the text body, the second the file; the size has to be certain before
        // indexing.
        ASSERT_EQ(message.body.children.size(), 2u) << filename;
        EXPECT_EQ(message.body.children[1].filename, filename);
        EXPECT_EQ(message.body.children[1].name, filename);
        EXPECT_EQ(message.body.children[1].content, "x");
    }
}

// A file part cannot carry a multipart type: a reader would look in its base64 for parts,
// find none and lose the file. Such a file goes as bytes; every other type is written as given.
TEST(MIMEEncoder, FilesOfAMultipartTypeGoAsBytes) {
    // The match ignores letter case and looks at the start of the type, so "Multipart/Mixed" is
    // replaced while "application/x-multipart" is kept.
    for (auto [type, written] : {std::pair{"multipart/appledouble", "application/octet-stream"},
                                 std::pair{"Multipart/Mixed", "application/octet-stream"},
                                 std::pair{"message/rfc822", "message/rfc822"},
                                 std::pair{"application/x-multipart", "application/x-multipart"}}) {
        // The explicit length keeps the NUL bytes. The data also holds two dashes and a line
        // break, which must come back as content and not act as a delimiter.
        const std::string data("\x00\x05\x16\x07\x00\x02--x\r\n", 11);
        Input in;
        in.attachments = {{"._photo.jpg", type, data, Disposition::attachment, std::nullopt}};
        auto message = parsed(in.text());
        ASSERT_EQ(message.body.children.size(), 2u) << type;
        const ParsedPart& file = message.body.children[1];
        EXPECT_EQ(file.mediaType, written) << type;
        EXPECT_EQ(file.filename, "._photo.jpg") << type;
        EXPECT_EQ(file.content, data) << type;
    }
}

TEST(MIMEEncoder, Base64LinesAreAtMost76Characters) {
    Input in;
    in.plain = std::string(1000, 'p');
    in.html = std::string(777, 'h');
    // A base64 line of 76 characters holds 57 bytes, so this file fills one line exactly. The next
    // one has 116741 bytes, which makes 2048 full lines and a last line of 8 characters for the
    // remaining 5 bytes.
    in.attachments = {{"a.bin", "application/octet-stream", std::string(57, '\x01'), Disposition::attachment, {}},
                      {"b.bin", "application/octet-stream", std::string(57 * 1024 * 2 + 5, '\x02'),
                       Disposition::attachment, {}},
                      {"empty.bin", "application/octet-stream", "", Disposition::attachment, {}}};
    std::string text = in.text();
    auto all = lines(text);
    // The limit is for body content. Lines before the first blank line are exempt, and later part
    // headers and delimiters are recognised by how they begin.
    bool afterHeaders = false;
    for (const auto& line : all) {
        if (line.empty()) afterHeaders = true;
        if (afterHeaders && !line.starts_with("Content-") && !line.starts_with("--")) EXPECT_LE(line.size(), 76u);
        // The text was already split at CRLF, so any CR or LF found here stands alone.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
    // 57 bytes are exactly one full line.
    auto at = std::find(all.begin(), all.end(), "Content-Disposition: attachment; filename=\"a.bin\"");
    ASSERT_NE(at, all.end());
    // Counted from the disposition line: one more header, the blank line, then the content at
    // offset 3. The delimiter right after it shows that a full line is not followed by an empty
    // one.
    EXPECT_EQ(at[3].size(), 76u);
    EXPECT_TRUE(at[4].starts_with("--"));
    // An empty attachment has no content lines.
    auto empty = std::find(all.begin(), all.end(), "Content-Disposition: attachment; filename=\"empty.bin\"");
    ASSERT_NE(empty, all.end());
    EXPECT_EQ(empty[2], "");
    // The file is the last attachment, so the closing delimiter of the mixed part, with its two
    // trailing dashes, follows the blank line directly.
    EXPECT_TRUE(empty[3].starts_with("--boundary-") && empty[3].ends_with("--"));
    EXPECT_FALSE(text.ends_with("\r\n"));
    auto message = parsed(text);
    // Child 0 is the alternative body, so child 2 is the second attachment.
    EXPECT_EQ(message.body.children[2].content, in.attachments[1].data);
}

// Puts a line break and a header-like line into one field at a time. The default input has no Bcc,
// so a Bcc line in the text or in the parsed message can come from nothing but the injected value.
TEST(MIMEEncoder, ControlCharactersNeverStartAHeader) {
    const std::string evil = "x\r\nBcc: spy@evil.example\r\n";
    struct Case {
        const char* field;
        std::function<void(Input&)> apply;
    } cases[] = {
        {"subject", [&](Input& in) { in.subject = "Hi" + evil; }},
        {"non-ASCII subject", [&](Input& in) { in.subject = "H\xc3\xa9" + evil; }},
        {"from", [&](Input& in) { in.from = "a@x.org" + evil; }},
        {"to", [&](Input& in) { in.to = {"a@x.org" + evil}; }},
        {"cc", [&](Input& in) { in.cc = {"a@x.org" + evil}; }},
        {"in-reply-to", [&](Input& in) { in.inReplyTo = "<p@x>" + evil; }},
        {"references", [&](Input& in) { in.references = "<p@x>" + evil; }},
        {"file name", [&](Input& in) { in.attachments = {{"a" + evil + ".txt", "text/plain", "x", {}, {}}}; }},
        {"media type", [&](Input& in) { in.attachments = {{"a.txt", "text/plain" + evil, "x", {}, {}}}; }},
        {"content id",
         [&](Input& in) {
             // The HTML body is what puts an image with a content id into a related part, so the
             // id is tested there.
             in.html = "<p>";
             in.attachments = {{"a.png", "image/png", "x", Disposition::inline_, "id" + evil}};
         }},
        {"nul and tab", [&](Input& in) { in.subject = std::string("a\0b\tc\x01\x1f", 7) + evil; }},
    };
    for (const auto& c : cases) {
        Input in;
        c.apply(in);
        std::string text = in.text();
        for (const auto& line : lines(text)) {
            EXPECT_FALSE(line.starts_with("Bcc")) << c.field;
            // The cast matters where char is signed: the UTF-8 bytes of the default body would be
            // negative and count as control characters. A tab is below 0x20 too, so it may not
            // appear either.
            for (char ch : line)
                if (static_cast<unsigned char>(ch) < 0x20) ADD_FAILURE() << c.field << " control in " << line;
        }
        auto message = parsed(text);
        EXPECT_TRUE(message.bcc.empty()) << c.field;
        for (const auto& [name, value] : message.headers) EXPECT_NE(name, "Bcc") << c.field;
    }
    // A run of line breaks shrinks to one space, a NUL disappears, a tab becomes a space, and 0x7f
    // stays.
    EXPECT_EQ(MIMEEncoder::headerSafe(std::string("a\r\n\r\nb\0c\td\x7f", 11)), "a bc d\x7f");
}

TEST(MIMEEncoder, RawValueIsTheMessageInBase64URL) {
    Input in;
    in.html = "<p>h\xc3\xa9</p>";
    // Large enough to cross the encoder's internal chunks, not a multiple of three.
    in.attachments = {kImage, {"big.bin", "application/octet-stream", std::string(300001, '\xfe'), {}, {}}};
    std::string raw = in.raw();
    // The value is unpadded, uses the URL alphabet and has no line breaks, although the message
    // inside it has many.
    EXPECT_EQ(raw.find_first_of("=+/\r\n"), std::string::npos);
    auto text = dataFromBase64URLEncoded(raw);
    ASSERT_TRUE(text);
    // Boundaries are new in each build, so a second build can match this one in size but not byte
    // for byte.
    EXPECT_EQ(text->size(), in.text().size());
    auto message = parsed(*text);
    EXPECT_EQ(message.body.outline(),
              "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),"
              "application/octet-stream)");
    // The inline image sits inside the related part, child 0, so the large file is child 1.
    EXPECT_EQ(message.body.children[1].content, in.attachments[1].data);
}

TEST(MIMEEncoder, EveryBuildHasFreshIdentifiers) {
    Input in;
    in.html = "<p>";
    in.attachments = {kImage, kFile};
    auto a = headerBlock(in.text());
    auto b = headerBlock(in.text());
    EXPECT_NE(a[6], b[6]);    // Message-ID
    // The top-level Content-Type closes the header block of a multipart message and carries the
    // boundary on the same line.
    EXPECT_NE(a.back(), b.back());  // the mixed boundary
    auto first = lines(in.text());
    // Finds the first line that names the type. The boundary has to stand on that same line, so
    // folding these headers would break the checks below.
    auto related = std::find_if(first.begin(), first.end(), [](auto& l) { return l.find("multipart/related") != std::string::npos; });
    auto alternative = std::find_if(first.begin(), first.end(), [](auto& l) { return l.find("multipart/alternative") != std::string::npos; });
    ASSERT_NE(related, first.end());
    ASSERT_NE(alternative, first.end());
    // Each nesting level has a prefix of its own, which keeps the delimiter of one level from
    // being taken for that of another.
    EXPECT_NE(related->find("boundary=\"related-"), std::string::npos);
    EXPECT_NE(alternative->find("boundary=\"alternative-"), std::string::npos);
    EXPECT_NE(a.back().find("boundary=\"boundary-"), std::string::npos);
}

TEST(MIMEEncoder, DateInEnglishWithTheLocalOffset) {
    const char* saved = std::getenv("TZ");
    // Copied at once, because the setenv calls below may invalidate the string that getenv
    // returned. After this, the pointer just tells whether TZ was set.
    std::string previous = saved ? saved : "";
    // The sign in a POSIX TZ value counts west of UTC, so -5:30 means five and a half hours ahead:
    // 07:08:09 becomes 12:38:09 with +0530.
    setenv("TZ", "XST-5:30", 1);
    // Makes the C library read the changed TZ; without it the conversion could go on using the
    // earlier zone.
    tzset();
    // 2024-03-05 07:08:09 UTC
    auto at = std::chrono::system_clock::from_time_t(1709622489);
    EXPECT_EQ(MIMEEncoder::rfc2822Date(at), "Tue, 05 Mar 2024 12:38:09 +0530");
    // Eight hours behind UTC, so 07:08:09 falls back to 23:08:09 on the day before; weekday and
    // date must follow the local time.
    setenv("TZ", "YST8", 1);
    tzset();
    EXPECT_EQ(MIMEEncoder::rfc2822Date(at), "Mon, 04 Mar 2024 23:08:09 -0800");
    // An unset TZ and an empty one mean different things, so the variable is removed again if it
    // was not there before. Later tests in the process see the same environment.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The plain text must equal the body alone, also where a text/plain file is attached, and a
// message without HTML must give no value instead of an empty string.
TEST(MIMEEncoder, BuiltMessagesReadBackAsDocuments) {
    // Built here, cut into the service's part tree by GMime, parsed by EmailDocument.
    struct Case {
        std::optional<std::string> html;
        std::vector<MIMEAttachment> attachments;
        std::vector<std::string> attachmentNames;
    } cases[] = {
        {std::nullopt, {}, {}},
        {"<p>caf\xc3\xa9</p>", {}, {}},
        {"<img src=cid:logo@1>", {kImage}, {"logo.png"}},
        {"<img src=cid:logo@1>", {kImage, kFile}, {"logo.png", "report.pdf"}},
        {std::nullopt, {kFile, {"notes.txt", "text/plain", "attached text", Disposition::attachment, {}}},
         {"report.pdf", "notes.txt"}},
    };
    for (const auto& c : cases) {
        Input in;
        in.html = c.html;
        in.attachments = c.attachments;
        auto payload = test::gmailPayload(in.text());
        ASSERT_TRUE(payload);
        auto document = EmailDocument::make(decodeRecord<MessagePayloadDTO>(payload->dump()));
        EXPECT_EQ(document.plainText, in.plain);
        EXPECT_EQ(document.html, c.html);
        std::vector<std::string> names;
        // A part without a file name appears as "?", so it fails the comparison below instead of
        // going unnoticed. Inline images count as attachments here, in message order.
        for (const auto* part : document.attachmentParts()) names.push_back(part->filename.value_or("?"));
        EXPECT_EQ(names, c.attachmentNames);
        for (const auto* part : document.allParts())
            if (part->mediaType == "image/png") EXPECT_EQ(part->contentID, "logo@1");
    }
}
