/*
 * Builds the MIME text of an outgoing mail and returns it either as plain text or as base64url.
 * Both public encoders fix all random and time-dependent choices in one plan, run the writer once
 * against a sink that counts, then run it again against a sink that stores. The two runs must see
 * the same fields and the same plan, because the counted length sizes the output buffer. Body
 * containers nest from the outside in as mixed, related and alternative, and a level that a
 * message does not need is left out.
 */
#include "API/MIMEEncoder.hpp"

#include <uuid/uuid.h>

#include <ctime>
#include <initializer_list>
#include <string_view>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/Base64URL.hpp"

namespace quill::MIMEEncoder {

namespace {

constexpr const char* kMessageIDDomain = "quillpost.vantrell.com";
constexpr std::size_t kLineLength = 76;
// Bytes per base64 block: a whole number of 76-character lines, and of 3-byte groups.
constexpr std::size_t kBlockBytes = 57 * 1024;

std::string uuidString() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters of UUID text plus the terminating zero.
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

// Standard base64 (with "+", "/" and "=") from the one base64url encoder.
std::string standardBase64(std::string_view bytes) {
    std::string text = base64URLEncodedString(bytes);
    for (char& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Restores the padding that base64url leaves off. One byte gives 2 characters and gets two
    // "=", while three bytes give 4 characters, where the outer % 4 turns a padding of 4 into 0.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

// Padded length, rounding up to whole 3-byte groups: 57 bytes give 76 characters and 58 give 80.
// It has to match the length of standardBase64's result, or the counted size drifts from the
// written one.
std::size_t base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Where the message text goes: a string, a streaming base64url encoder, or only a count.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view text) = 0;
    // A counting sink takes lengths without the text.
    virtual bool countsOnly() const { return false; }
    // Does nothing by default, since LineWriter calls it just for sinks whose countsOnly() is
    // true. A sink that returns true there must override this too, or base64 text goes uncounted.
    virtual void skip(std::size_t) {}
};

class CountingSink final : public Sink {
public:
    void write(std::string_view text) override { size += text.size(); }
    bool countsOnly() const override { return true; }
    void skip(std::size_t n) override { size += n; }
    std::size_t size = 0;
};

class StringSink final : public Sink {
public:
    explicit StringSink(std::size_t capacity) { text.reserve(capacity); }
    void write(std::string_view chunk) override { text.append(chunk); }
    std::string text;
};

// Encodes whole 3-byte groups as they arrive; the rest waits for more text or the end.
class Base64URLSink final : public Sink {
public:
    // The output reserve covers the full groups plus one last partial group. The pending buffer
    // stays below kChunk between writes, so it has room for a base64 line without growing; a
    // longer fragment, such as a big header, may still enlarge it.
    explicit Base64URLSink(std::size_t messageLength) {
        out.reserve(messageLength / 3 * 4 + 4);
        pending_.reserve(kChunk + kLineLength * 2);
    }
    void write(std::string_view text) override {
        pending_.append(text);
        if (pending_.size() >= kChunk) flush(false);
    }
    // Encodes what is still pending, including a last group of one or two bytes, and moves the
    // result out. Call it once, after the last write; until then the end of the message is missing
    // from the output.
    std::string finish() {
        flush(true);
        return std::move(out);
    }
    std::string out;

private:
    static constexpr std::size_t kChunk = 3 * 16384;
    void flush(bool all) {
        // Before the end, encoding stops at a multiple of 3 bytes, because a partial group in the
        // middle would shift all characters after it. With 49153 bytes pending, 49152 become 65536
        // characters and 1 byte waits.
        std::size_t whole = all ? pending_.size() : pending_.size() / 3 * 3;
        out += base64URLEncodedString(std::string_view(pending_).substr(0, whole));
        pending_.erase(0, whole);
    }
    std::string pending_;
};

// Writes CRLF before each line except the first, so the text ends without a line break. In MIME
// the CRLF in front of a delimiter line belongs to the delimiter, so part contents gain no extra
// line end.
class LineWriter {
public:
    explicit LineWriter(Sink& sink) : sink_(sink) {}

    // The fragments form one line. An empty list writes just the line break, which gives the blank
    // line between headers and content.
    void line(std::initializer_list<std::string_view> fragments) {
        if (started_) sink_.write("\r\n");
        started_ = true;
        for (auto fragment : fragments) sink_.write(fragment);
    }

    // Standard base64 of the bytes, cut into lines of 76 characters.
    void base64Lines(std::string_view bytes) {
        // Empty input adds no line at all. It also keeps lines - 1 below from wrapping around when
        // nothing has been written yet.
        if (bytes.empty()) return;
        // Computes the size without encoding, so the counting pass stays cheap for large
        // attachments. 58 bytes after earlier lines: 80 characters on 2 lines with 2 separators,
        // so 84 is added, just as the loop below would write.
        if (sink_.countsOnly()) {
            std::size_t length = base64Length(bytes.size());
            std::size_t lines = (length + kLineLength - 1) / kLineLength;
            std::size_t separators = started_ ? lines : lines - 1;
            sink_.skip(length + separators * 2);
            started_ = true;
            return;
        }
        // 57 bytes fill one line of 76 characters, so a full block is exactly 1024 lines. Padding
        // and a short line can therefore occur only in the last block, and a large file is never
        // held in encoded form as a whole here.
        for (std::size_t offset = 0; offset < bytes.size(); offset += kBlockBytes) {
            std::string block = standardBase64(bytes.substr(offset, kBlockBytes));
            for (std::size_t i = 0; i < block.size(); i += kLineLength)
                line({std::string_view(block).substr(i, kLineLength)});
        }
    }

private:
    Sink& sink_;
    bool started_ = false;
};

// References to the caller's arguments, so that nothing is copied. It must not outlive the call
// that received them.
struct Fields {
    const std::string& from;
    const std::vector<std::string>& to;
    const std::vector<std::string>& cc;
    const std::vector<std::string>& bcc;
    const std::string& subject;
    const std::string& plainTextBody;
    const std::optional<std::string>& htmlBody;
    const std::vector<MIMEAttachment>& attachments;
    const std::optional<std::string>& inReplyTo;
    const std::optional<std::string>& references;
};

// Everything decided once per message, so that counting and writing agree.
struct Plan {
    bool hasHTML = false;
    // Both lists point into the caller's attachment vector, which must stay unchanged until the
    // message is written.
    std::vector<const MIMEAttachment*> related;
    std::vector<const MIMEAttachment*> mixed;
    std::string mixedBoundary;
    std::string relatedBoundary;
    std::string alternativeBoundary;
    // Finished header lines. The date and the Message-ID are drawn once here, so both passes write
    // the same text.
    std::vector<std::string> headers;
};

// ASCII passes unchanged; anything else becomes a single RFC 2047 encoded word. The bytes C3 A9,
// for example, give =?UTF-8?B?w6k=?=.
std::string encodedHeaderValue(const std::string& value) {
    if (isASCII(value)) return value;
    return "=?UTF-8?B?" + standardBase64(value) + "?=";
}

// Inside a quoted string a backslash and a double quote each need a backslash.
std::string escapedHeaderValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string escapedQuotedHeaderValue(const std::string& value) { return '"' + escapedHeaderValue(value) + '"'; }

// An encoded word is not recognised inside a quoted string, so a non-ASCII name goes unquoted. An
// ASCII name is quoted so that a comma in it does not split the address list.
std::string encodedDisplayName(const std::string& name) {
    if (!isASCII(name)) return encodedHeaderValue(name);
    return escapedQuotedHeaderValue(name);
}

std::string joined(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += headerSafe(entries[i]);
    }
    return out;
}

Plan makePlan(const Fields& f) {
    Plan plan;
    plan.hasHTML = f.htmlBody && !f.htmlBody->empty();
    for (const auto& a : f.attachments) {
        // An inline file counts as related only if there is an HTML body and a content id by which
        // that body can refer to it. Otherwise it goes to the mixed list and is written as an
        // ordinary attachment, so it stays reachable for the reader.
        bool related = plan.hasHTML && a.disposition == MIMEAttachmentDisposition::inline_ && a.contentID &&
                       !a.contentID->empty();
        (related ? plan.related : plan.mixed).push_back(&a);
    }
    // Each container has its own random boundary, so nested delimiters cannot be confused. An
    // unused boundary stays empty.
    if (!plan.mixed.empty()) plan.mixedBoundary = "boundary-" + uuidString();
    if (!plan.related.empty()) plan.relatedBoundary = "related-" + uuidString();
    if (plan.hasHTML) plan.alternativeBoundary = "alternative-" + uuidString();

    auto& h = plan.headers;
    h.push_back("MIME-Version: 1.0");
    // Address entries get no encoding here, so a display name must already have the form
    // formattedAddress gives. Encoding a whole entry would hide the address itself inside the
    // encoded word.
    h.push_back("From: " + headerSafe(f.from));
    h.push_back("To: " + joined(f.to));
    if (!f.cc.empty()) h.push_back("Cc: " + joined(f.cc));
    // Gmail takes the recipients of a raw message from its headers, so blind copies have to be
    // listed here as well.
    if (!f.bcc.empty()) h.push_back("Bcc: " + joined(f.bcc));
    // Cleaning comes before encoding. In the other order a line break in a non-ASCII subject would
    // be hidden in the base64 and come back when the reader decodes it.
    h.push_back("Subject: " + encodedHeaderValue(headerSafe(f.subject)));
    h.push_back("Date: " + rfc2822Date(std::chrono::system_clock::now()));
    h.push_back("Message-ID: <" + uuidString() + "@" + kMessageIDDomain + ">");
    if (f.inReplyTo) h.push_back("In-Reply-To: " + headerSafe(*f.inReplyTo));
    if (f.references) h.push_back("References: " + headerSafe(*f.references));
    return plan;
}

constexpr std::string_view kPlainType = "Content-Type: text/plain; charset=\"UTF-8\"";
constexpr std::string_view kHTMLType = "Content-Type: text/html; charset=\"UTF-8\"";
constexpr std::string_view kBase64 = "Content-Transfer-Encoding: base64";

// Starts with its own Content-Type line, so the caller must be inside a header block: right after
// the message headers or after a delimiter line.
void appendBodyPart(LineWriter& w, const Fields& f, const Plan& plan) {
    if (plan.hasHTML && !plan.alternativeBoundary.empty()) {
        const std::string& b = plan.alternativeBoundary;
        w.line({"Content-Type: multipart/alternative; boundary=\"", b, "\""});
        w.line({});
        // Plain text comes before HTML because the parts of multipart/alternative are ordered from
        // least to most preferred. Standard base64 has no "-", so no encoded content line can look
        // like a delimiter.
        w.line({"--", b});
        w.line({kPlainType});
        w.line({kBase64});
        w.line({});
        w.base64Lines(f.plainTextBody);
        w.line({"--", b});
        w.line({kHTMLType});
        w.line({kBase64});
        w.line({});
        w.base64Lines(*f.htmlBody);
        w.line({"--", b, "--"});
    } else {
        w.line({kPlainType});
        w.line({kBase64});
        w.line({});
        w.base64Lines(f.plainTextBody);
    }
}

// A file part cannot carry a multipart type: a reader would look in its base64 for parts,
// find none and lose the file. Such a file goes as bytes of no particular kind.
std::string attachmentType(const std::string& mimeType) {
    std::string type = headerSafe(mimeType);
    // Trimming and ignoring case serve the test alone; a type that passes is returned with its
    // blanks and case kept.
    if (startsWithIgnoringASCIICase(trimmedASCII(type), "multipart/")) return "application/octet-stream";
    return type;
}

// The disposition comes from the container, not from the attachment's own field, so an inline file
// placed in the mixed list is announced as "attachment".
void appendAttachmentPart(LineWriter& w, const MIMEAttachment& a, std::string_view disposition) {
    std::string name = escapedHeaderValue(headerSafe(a.filename));
    // The temporary strings in this list live until the end of the statement, which is as long as
    // line() uses their views.
    w.line({"Content-Type: ", attachmentType(a.mimeType), "; name=\"", name, "\""});
    if (a.contentID && !a.contentID->empty()) w.line({"Content-ID: <", headerSafe(*a.contentID), ">"});
    w.line({"Content-Disposition: ", disposition, "; filename=\"", name, "\""});
    w.line({kBase64});
    w.line({});
    w.base64Lines(a.data);
}

void appendBodyContainer(LineWriter& w, const Fields& f, const Plan& plan) {
    if (plan.related.empty()) {
        appendBodyPart(w, f, plan);
        return;
    }
    const std::string& b = plan.relatedBoundary;
    w.line({"Content-Type: multipart/related; boundary=\"", b, "\""});
    w.line({});
    w.line({"--", b});
    // The body must be the first part: multipart/related treats its first part as the root that
    // the others belong to.
    appendBodyPart(w, f, plan);
    for (const auto* a : plan.related) {
        w.line({"--", b});
        appendAttachmentPart(w, *a, "inline");
    }
    w.line({"--", b, "--"});
}

// Runs once for counting and once for writing, so it must depend on nothing but its arguments. No
// blank line follows the headers, because the Content-Type written next still belongs to the same
// header block.
void writeMessage(Sink& sink, const Fields& f, const Plan& plan) {
    LineWriter w(sink);
    for (const auto& header : plan.headers) w.line({header});
    if (plan.mixed.empty() && plan.related.empty() && !plan.hasHTML) {
        w.line({kPlainType});
        w.line({"Content-Transfer-Encoding: 7bit"});
        w.line({});
        w.line({f.plainTextBody});
    } else if (plan.mixed.empty()) {
        appendBodyContainer(w, f, plan);
    } else {
        // With HTML, one inline image with a content id and one PDF, the nesting is
        // mixed(related(alternative(plain, HTML), image), PDF).
        const std::string& b = plan.mixedBoundary;
        w.line({"Content-Type: multipart/mixed; boundary=\"", b, "\""});
        w.line({});
        w.line({"--", b});
        appendBodyContainer(w, f, plan);
        for (const auto* a : plan.mixed) {
            w.line({"--", b});
            appendAttachmentPart(w, *a, "attachment");
        }
        w.line({"--", b, "--"});
    }
}

std::size_t messageLength(const Fields& f, const Plan& plan) {
    CountingSink counter;
    writeMessage(counter, f, plan);
    return counter.size;
}

}  // namespace

std::string headerSafe(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // A run of CR and LF becomes one blank, so "a", CR, LF, CR, LF, "b" gives "a b".
    bool inBreak = false;
    for (char ch : value) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20;
        // the cast keeps them from being dropped as controls.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n') {
            if (!inBreak) out += ' ';
            inBreak = true;
            continue;
        }
        inBreak = false;
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20)
            out += ch;
    }
    return out;
}

std::string encode(const std::string& from, const std::vector<std::string>& to, const std::vector<std::string>& cc,
                   const std::vector<std::string>& bcc, const std::string& subject, const std::string& plainTextBody,
                   const std::optional<std::string>& htmlBody, const std::vector<MIMEAttachment>& attachments,
                   const std::optional<std::string>& inReplyTo, const std::optional<std::string>& references) {
    Fields f{from, to, cc, bcc, subject, plainTextBody, htmlBody, attachments, inReplyTo, references};
    Plan plan = makePlan(f);
    StringSink sink(messageLength(f, plan));
    writeMessage(sink, f, plan);
    // The text is a member of the sink, not a local variable, so without the explicit move the
    // whole message would be copied.
    return std::move(sink.text);
}

std::string base64URLEncodedMessage(const std::string& from, const std::vector<std::string>& to,
                                    const std::vector<std::string>& cc, const std::vector<std::string>& bcc,
                                    const std::string& subject, const std::string& plainTextBody,
                                    const std::optional<std::string>& htmlBody,
                                    const std::vector<MIMEAttachment>& attachments,
                                    const std::optional<std::string>& inReplyTo,
                                    const std::optional<std::string>& references) {
    Fields f{from, to, cc, bcc, subject, plainTextBody, htmlBody, attachments, inReplyTo, references};
    Plan plan = makePlan(f);
    Base64URLSink sink(messageLength(f, plan));
    writeMessage(sink, f, plan);
    return sink.finish();
}

std::string formattedAddress(const std::optional<std::string>& name, const std::string& email) {
    std::string address(unicode::trimmed(headerSafe(email)));
    if (!name) return address;
    std::string display(unicode::trimmed(headerSafe(*name)));
    // A blank name, or one that merely repeats the address, adds nothing, so the bare address is
    // returned.
    if (display.empty() || unicode::equalsIgnoringCase(display, address)) return address;
    return encodedDisplayName(display) + " <" + address + ">";
}

std::string rfc2822Date(std::chrono::system_clock::time_point date) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Minutes east of UTC. The sign is taken first so that the division and remainder below work
    // on a positive number: -12600 seconds give -210, then "-" with 210, printed as -0330.
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    // Written by hand: strftime would follow the process's LC_TIME.
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                  offset % 60);
    return text;
}

}  // namespace quill::MIMEEncoder
