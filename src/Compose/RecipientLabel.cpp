#include "Compose/RecipientLabel.hpp"

#include <unicode/idna.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

#include "Platform/Text/UnicodeText.hpp"

namespace quill::RecipientLabel {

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

// Characters that end an address written in running text: blanks, quotes, brackets and the
// separators of address lists. Bytes of other characters belong to the address.
bool endsAddress(char c) {
    constexpr std::string_view kEnds = " \t\r\n\f\v\"'`<>()[]{},;:\\/|";
    return kEnds.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20;
}

}  // namespace

bool nameMayStandFor(std::string_view name, std::string_view address) {
    if (unicode::trimmedBlanks(name).empty()) return false;
    std::string text = folded(name);
    std::string own = comparable(folded(unicode::trimmedBlanks(address)));
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        std::size_t begin = at;
        while (begin > 0 && !endsAddress(text[begin - 1])) --begin;
        std::size_t end = at + 1;
        while (end < text.size() && !endsAddress(text[end])) ++end;
        std::string_view written = std::string_view(text).substr(begin, end - begin);
        // The full stop that ends a sentence is no part of the domain.
        while (!written.empty() && written.back() == '.') written.remove_suffix(1);
        std::size_t mark = written.rfind('@');
        // Only an "@" with text on both sides reads as an address.
        if (mark == std::string_view::npos || mark == 0 || mark + 1 == written.size()) continue;
        if (comparable(written) != own) return false;
    }
    return true;
}

std::optional<std::string> shownName(const std::optional<std::string>& name, std::string_view address) {
    if (!name || !nameMayStandFor(*name, address)) return std::nullopt;
    return name;
}

}  // namespace quill::RecipientLabel
