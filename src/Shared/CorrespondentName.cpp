#include "Shared/CorrespondentName.hpp"

#include <unicode/idna.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

#include "Platform/Text/UnicodeText.hpp"

namespace quill::CorrespondentName {

namespace {

// Compatibility forms folded and case folded: what reads alike compares alike.
std::string folded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) return unicode::lowercased(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out = fold->normalize(source, status);
    if (U_FAILURE(status)) return unicode::lowercased(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// A folded address with its domain in ASCII form, as mail is routed by it; the domain as it
// stands when it is no valid name.
std::string comparable(std::string_view foldedAddress) {
    std::size_t at = foldedAddress.rfind('@');
    if (at == std::string_view::npos) return std::string(foldedAddress);
    std::string_view domain = foldedAddress.substr(at + 1);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII, status));
    if (U_FAILURE(status)) return std::string(foldedAddress);
    std::string ascii;
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())), sink, info, status);
    if (U_SUCCESS(status) && !info.hasErrors()) return std::string(foldedAddress.substr(0, at + 1)) + ascii;
    return std::string(foldedAddress);
}

// Whether the text holds an at sign in any form: the folded text has the look-alikes as "@",
// the raw one in case folding failed.
bool holdsAtSign(std::string_view raw, std::string_view foldedText) {
    constexpr std::string_view kLookAlikes[] = {"\uff20", "\ufe6b"};
    if (foldedText.find('@') != std::string_view::npos || raw.find('@') != std::string_view::npos) return true;
    for (std::string_view sign : kLookAlikes)
        if (raw.find(sign) != std::string_view::npos) return true;
    return false;
}

}  // namespace

bool mayStandFor(std::string_view name, std::string_view address) {
    std::string_view trimmed = unicode::trimmedBlanks(name);
    std::string text = folded(trimmed);
    // An at sign however written, quoted or bracketed, makes the name read as an address (a
    // reader takes "\"boss\"@company.example" or "boss@[192.0.2.10]" as one): only the
    // correspondent's own address may stand for it.
    if (!holdsAtSign(trimmed, text)) return true;
    return comparable(text) == comparable(folded(unicode::trimmedBlanks(address)));
}

std::string shownFor(const std::optional<std::string>& name, std::string_view address) {
    if (name && mayStandFor(*name, address)) return *name;
    return std::string(address);
}

}  // namespace quill::CorrespondentName
