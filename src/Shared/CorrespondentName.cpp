#include "Shared/CorrespondentName.hpp"

#include <unicode/idna.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <memory>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill::CorrespondentName {

namespace {

icu::UnicodeString unicodeText(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The checkers, made once: both are safe to use from any thread once configured. Either is
// missing when ICU could not make it, and then no domain is shown in Unicode.
struct Checkers {
    std::unique_ptr<icu::IDNA> idna;
    icu::LocalUSpoofCheckerPointer spoof;

    Checkers() {
        UErrorCode status = U_ZERO_ERROR;
        idna.reset(icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                                      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                                  status));
        if (U_FAILURE(status)) idna.reset();
        status = U_ZERO_ERROR;
        spoof.adoptInstead(uspoof_open(&status));
        if (U_FAILURE(status)) {
            spoof.adoptInstead(nullptr);
            return;
        }
        // As browsers judge a label: one script (or one of the scripts written together, as
        // Japanese is), characters recommended for identifiers, the hyphen, no invisible
        // characters and digits of one system.
        uspoof_setRestrictionLevel(spoof.getAlias(), USPOOF_HIGHLY_RESTRICTIVE);
        const USet* recommended = uspoof_getRecommendedSet(&status);
        const USet* inclusion = uspoof_getInclusionSet(&status);
        if (U_FAILURE(status)) {
            spoof.adoptInstead(nullptr);
            return;
        }
        icu::UnicodeSet allowed(*icu::UnicodeSet::fromUSet(recommended));
        allowed.addAll(*icu::UnicodeSet::fromUSet(inclusion));
        allowed.add(u'-');
        allowed.freeze();
        uspoof_setAllowedUnicodeSet(spoof.getAlias(), &allowed, &status);
        uspoof_setChecks(spoof.getAlias(),
                         USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS | USPOOF_CHAR_LIMIT,
                         &status);
        if (U_FAILURE(status)) spoof.adoptInstead(nullptr);
    }
};

const Checkers& checkers() {
    static const auto& made = *new Checkers;
    return made;
}

// Compatibility forms folded and case folded: what reads alike compares alike.
icu::UnicodeString folded(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) return icu::UnicodeString(text).foldCase();
    icu::UnicodeString out = fold->normalize(text, status);
    if (U_FAILURE(status)) return icu::UnicodeString(text).foldCase();
    return out;
}

// What `text` looks like in Unicode's confusable data (UTS #39): look-alikes give the same
// skeleton. Empty when there is no data.
icu::UnicodeString skeleton(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    const USpoofChecker* spoof = checkers().spoof.getAlias();
    if (!spoof) return out;
    UErrorCode status = U_ZERO_ERROR;
    uspoof_getSkeletonUnicodeString(spoof, 0, text, out, &status);
    if (U_FAILURE(status)) out.remove();
    return out;
}

// The text as it is drawn: without the characters that draw nothing of their own (Unicode's
// default-ignorable ones: variation selectors, joiners, the combining grapheme joiner, soft
// hyphens, tags), so that none can part what the others draw together.
icu::UnicodeString drawnText(std::string_view text) {
    const icu::UnicodeString source = unicodeText(text);
    icu::UnicodeString drawn;
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        UChar32 c = source.char32At(i);
        if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) drawn.append(c);
    }
    return drawn;
}

// Whether the text holds an at sign in any form, as it is drawn: a character whose folded
// skeleton holds one (the compatibility forms fold to it), and, as an at sign is drawn as an
// "a" in a circle, a circled "a" ("ⓐ", "Ⓐ") or an "a" followed by the combining enclosing
// circle.
bool holdsAtSign(std::string_view text) {
    constexpr UChar32 kEnclosingCircle = 0x20DD;
    const icu::UnicodeString source = drawnText(text);
    bool afterA = false;
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        UChar32 c = source.char32At(i);
        if (c < 0x80) {
            if (c == '@') return true;
            afterA = c == 'a' || c == 'A';
            continue;
        }
        if (c == kEnclosingCircle && afterA) return true;
        icu::UnicodeString look = skeleton(folded(icu::UnicodeString(c)));
        // Without confusable data only the character itself can tell.
        if (look.isEmpty()) look = folded(icu::UnicodeString(c));
        if (look.indexOf(u'@') >= 0) return true;
        afterA = look == icu::UnicodeString(u"a");
        if (afterA && u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_CIRCLE) return true;
    }
    return false;
}

UScriptCode scriptOf(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

// A label of another script that reads as a Latin one ("аррӏе", Cyrillic, reads as "apple"):
// its skeleton is ASCII letters, digits and hyphens, with marks over them at most.
bool readsAsLatin(const icu::UnicodeString& label) {
    bool otherScript = false;
    for (int32_t i = 0; i < label.length() && !otherScript; i = label.moveIndex32(i, 1)) {
        UScriptCode script = scriptOf(label.char32At(i));
        otherScript = script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED;
    }
    if (!otherScript) return false;
    icu::UnicodeString look = skeleton(label);
    if (look.isEmpty()) return true;
    bool letters = false;
    for (int32_t i = 0; i < look.length(); i = look.moveIndex32(i, 1)) {
        UChar32 c = look.char32At(i);
        if (c >= 0x80) {
            if (scriptOf(c) != USCRIPT_INHERITED) return false;
            continue;
        }
        letters = letters || isASCIIAlpha(static_cast<char>(c));
    }
    return letters;
}

bool mayShowInUnicode(const icu::UnicodeString& label) {
    const USpoofChecker* spoof = checkers().spoof.getAlias();
    if (!spoof) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t failed = uspoof_check2UnicodeString(spoof, label, nullptr, &status);
    return U_SUCCESS(status) && failed == 0 && !readsAsLatin(label);
}

std::string shownLabel(const icu::UnicodeString& label) {
    std::string text = utf8(label);
    if (isASCII(text) && !startsWithIgnoringASCIICase(text, "xn--")) return text;
    const icu::IDNA* idna = checkers().idna.get();
    if (!idna) return isASCII(text) ? text : std::string("\uFFFD");
    UErrorCode asciiStatus = U_ZERO_ERROR;
    UErrorCode unicodeStatus = U_ZERO_ERROR;
    icu::IDNAInfo asciiInfo;
    icu::IDNAInfo unicodeInfo;
    icu::UnicodeString ascii;
    icu::UnicodeString unicode;
    idna->labelToASCII(label, ascii, asciiInfo, asciiStatus);
    idna->labelToUnicode(label, unicode, unicodeInfo, unicodeStatus);
    bool valid = U_SUCCESS(asciiStatus) && !asciiInfo.hasErrors();
    if (valid && U_SUCCESS(unicodeStatus) && !unicodeInfo.hasErrors() && mayShowInUnicode(unicode))
        return utf8(unicode);
    if (valid) return utf8(ascii);
    if (isASCII(text)) return text;  // an "xn--" label that decodes to no valid name
    // No valid form: what ICU made of it, with nothing outside ASCII left to read as a letter.
    std::string shown;
    for (int32_t i = 0; i < ascii.length(); i = ascii.moveIndex32(i, 1)) {
        UChar32 c = ascii.char32At(i);
        shown += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\uFFFD");
    }
    return shown;
}

bool isLabelSeparator(char16_t c) {
    // The full stop and the ones IDNA takes for it: ideographic, full-width, half-width.
    return c == u'.' || c == u'\u3002' || c == u'\uFF0E' || c == u'\uFF61';
}

std::string shownDomain(std::string_view domain) {
    if (isASCII(domain)) {
        std::string lower = lowercasedASCII(domain);
        if (!lower.starts_with("xn--") && lower.find(".xn--") == std::string::npos) return std::string(domain);
    }
    const icu::UnicodeString source = unicodeText(domain);
    std::string shown;
    int32_t start = 0;
    for (int32_t i = 0; i <= source.length(); ++i) {
        if (i < source.length() && !isLabelSeparator(source.charAt(i))) continue;
        if (start > 0) shown += '.';
        shown += shownLabel(icu::UnicodeString(source, start, i - start));
        start = i + 1;
    }
    return shown;
}

}  // namespace

std::string shownAddress(std::string_view address) {
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, at + 1)) + shownDomain(address.substr(at + 1));
}

std::string shownAddresses(const std::vector<std::string>& addresses) {
    std::string text;
    for (const std::string& address : addresses) {
        if (!text.empty()) text += ", ";
        text += shownAddress(address);
    }
    return text;
}

bool mayStandFor(std::string_view name, std::string_view address) {
    std::string_view trimmed = unicode::trimmedBlanks(name);
    // An at sign however written, quoted or bracketed, makes the name read as an address (a
    // reader takes "\"boss\"@company.example" or "boss@[192.0.2.10]" as one): only the address
    // as it is shown may stand for it.
    if (!holdsAtSign(trimmed)) return true;
    return folded(unicodeText(trimmed)) ==
           folded(unicodeText(shownAddress(unicode::trimmedBlanks(address))));
}

std::string shownFor(const std::optional<std::string>& name, std::string_view address) {
    if (name && mayStandFor(*name, address)) return *name;
    return shownAddress(address);
}

}  // namespace quill::CorrespondentName
