// Makes a document of a message whose first inline parts are the fuzzed HTML, followed by a
// plain part, and reads it everywhere a stored body is read: the page a message view is given,
// the text that find and the height estimate read, the text the code detector reads, the body
// with its "cid:" pictures put in. Beyond not crashing (and staying linear: run with -report_slow_units), these hold on
// every input:
// - the stored body keeps every part whole and apart: split again, it gives each part's text
//   byte for byte, then the plain part's;
// - the page carries each part as inert text, read by an HTML5 parser: the body holds only the
//   carriers, in order, each with its part's text and nothing else (the engine itself then
//   reads each part alone; the real-engine view test checks what it makes of them);
// - putting pictures in changes no part but by its "cid:" references, and never the plain part.
// Several HTML parts can be given, split by a line "--part--".

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "API/EmailDocument.hpp"
#include "AutoFill/VerificationCodeDetector.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/CharsetText.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"
#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "support/CarriedParts.hpp"

using namespace quill;

namespace {

constexpr std::string_view kSentinel = "QUILLSENTINEL";

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n---\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

MessagePayloadDTO leaf(std::string type, std::string_view text) {
    MessagePayloadDTO part;
    part.mimeType = std::move(type);
    part.body = MessageBodyDTO{std::nullopt, static_cast<std::int64_t>(text.size()), base64URLEncodedString(text)};
    return part;
}

std::vector<std::string_view> htmlParts(std::string_view input) {
    std::vector<std::string_view> out;
    constexpr std::string_view separator = "\n--part--\n";
    for (std::size_t at = input.find(separator); at != std::string_view::npos; at = input.find(separator)) {
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    out.push_back(input);
    return out;
}

// A part as this HTML5 parser hands a textarea's text back: its NUL bytes left out (the page
// never carries them), the input stream's line breaks normalised, control characters and
// noncharacters read as U+FFFD (gumbo replaces them; the engine keeps them: either way, none
// ends the carrier). The part is valid UTF-8: it was decoded into the store.
std::string asRead(std::string_view stored) {
    std::string part;
    part.reserve(stored.size());
    for (char c : stored)
        if (c != '\0') part += c;
    auto replaced = [](std::uint32_t c) {
        return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
               (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
    };
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size();) {
        auto byte = static_cast<unsigned char>(part[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        for (std::size_t k = 1; k < length && i + k < part.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(part[i + k]) & 0x3F);
        if (c == '\r') {
            out += '\n';
            i += i + 1 < part.size() && part[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        if (replaced(c))
            out += "\xEF\xBF\xBD";
        else
            out.append(part, i, length);
        i += length;
    }
    return out;
}

void checkCarried(const std::string& page, const std::vector<std::string_view>& parts) {
    test::CarriedParts carried = test::carriedParts(page);
    if (carried.fault) fail(carried.fault->c_str(), page);
    if (carried.texts.size() > parts.size()) fail("the page carries more parts than the body has", page);
    if (carried.texts.size() < parts.size()) fail("the page carries fewer parts than the body has", page);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (carried.texts[i] != asRead(parts[i]))
            fail(("a carrier's text is not its part's, part " + std::to_string(i)).c_str(), page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto fuzzed = htmlParts(input);
    MessagePayloadDTO mixed;
    mixed.mimeType = "multipart/mixed";
    mixed.parts.emplace();
    for (auto part : fuzzed) mixed.parts->push_back(leaf("text/html; charset=utf-8", part));
    mixed.parts->push_back(leaf("text/plain; charset=utf-8", kSentinel));

    EmailDocument document = EmailDocument::make(mixed);
    if (!document.html) fail("no HTML body", "");
    const std::string& stored = *document.html;

    std::vector<std::string_view> parts = HTMLBodyParts::split(stored);
    if (parts.size() != fuzzed.size() + 1) fail("the stored body does not keep its parts apart", stored);
    for (std::size_t i = 0; i < fuzzed.size(); ++i)
        if (parts[i] != decodedCharsetText(fuzzed[i], "utf-8")) fail("a part is not stored as it came", stored);
    const std::string sentinelPart(parts.back());
    if (strippingHTML(sentinelPart) != kSentinel) fail("the plain part is not stored last, whole", stored);

    checkCarried(EmailHTMLDocumentEnvelope::wrappedHTML(stored, false), parts);

    StoredBodyText text(stored);
    (void)text.find(kSentinel, 0);
    (void)text.estimatedHeight(600);
    if (VerificationCodeDetector::plainText(stored).find(kSentinel) == std::string::npos)
        fail("the code detector does not read the plain part", stored);

    std::string pictured = InlineImageReferences::blankingCIDReferences(stored);
    std::vector<std::string_view> picturedParts = HTMLBodyParts::split(pictured);
    if (picturedParts.size() != parts.size() || picturedParts.back() != sentinelPart)
        fail("putting pictures in moves a part's bounds", pictured);
    return 0;
}
