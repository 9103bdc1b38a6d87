#include "Shared/CharsetText.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <array>
#include <cstring>
#include <memory>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UTF8.hpp"

namespace quill {

namespace {

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

// Charset names in MIME are tokens (RFC 2978): anything else (a path, ICU's "," options) is
// no charset name and must not reach the converter lookup.
bool isCharsetToken(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!isASCIIAlphanumeric(c) && !std::strchr("!#$%&'+-^_`{}~", c)) return false;
    }
    return true;
}

// Labels whose meaning in mail differs from ICU's: "cp949" opens IBM's code page 949 there,
// but mail (and every browser) means Microsoft's, which ICU calls windows-949; "uhc" is a
// name ICU does not know for that same code page.
const char* mailCharsetName(const std::string& name) {
    static const std::pair<const char*, const char*> renamed[] = {
        {"cp949", "windows-949"},
        {"uhc", "windows-949"},
    };
    for (const auto& [label, charset] : renamed)
        if (equalsIgnoringASCIICase(name, label)) return charset;
    return name.c_str();
}

Converter open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status), &ucnv_close);
    if (U_FAILURE(status)) converter.reset();
    return converter;
}

// ICU's own name of the converter a charset name opens, or empty.
std::string canonicalName(const char* name) {
    Converter converter = open(name);
    if (!converter) return {};
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    return U_SUCCESS(status) && canonical ? canonical : "";
}

// Mail labelled GB2312 or EUC-KR is commonly written in the Windows code pages that extend
// them (as browsers read these labels too); the extensions decode every valid sequence of
// the smaller sets to the same characters.
Converter openWidened(const char* name) {
    Converter converter = open(name);
    if (!converter) return converter;
    static const auto& widened = *new std::array<std::pair<std::string, const char*>, 2>{{
        {canonicalName("gb2312"), "gbk"},
        {canonicalName("euc-kr"), "windows-949"},
    }};
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    if (U_FAILURE(status) || !canonical) return converter;
    for (const auto& [narrow, wide] : widened) {
        if (narrow.empty() || narrow != canonical) continue;
        if (Converter wider = open(wide)) return wider;
    }
    return converter;
}

void substituteReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// Strict: any sequence the charset does not define fails the whole text. Lossy: each such
// sequence becomes U+FFFD.
std::optional<std::string> converted(UConverter* converter, std::string_view bytes, bool lossy) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    if (lossy)
        ucnv_setToUCallBack(converter, substituteReplacementCharacter, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    if (U_FAILURE(status) || text.isBogus()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isUTF8Name(std::string_view name) {
    return equalsIgnoringASCIICase(name, "utf-8") || equalsIgnoringASCIICase(name, "utf8");
}

}  // namespace

std::string decodedCharsetText(std::string_view bytes, const std::optional<std::string>& charset,
                               const char* fallbackCharset) {
    std::string name = charset ? std::string(trimmedASCII(*charset)) : std::string();
    // UTF-8, by far the most common, without a round trip through UTF-16.
    Converter converter(nullptr, &ucnv_close);
    if (!name.empty() && !isUTF8Name(name) && isCharsetToken(name)) converter = openWidened(mailCharsetName(name));
    if (converter) {
        if (auto text = converted(converter.get(), bytes, false)) return std::move(*text);
    }
    if (isValidUTF8(bytes)) return std::string(bytes);
    if (converter) {
        if (auto text = converted(converter.get(), bytes, true)) return std::move(*text);
    } else if (fallbackCharset && !isUTF8Name(name)) {
        if (Converter fallback = open(fallbackCharset))
            if (auto text = converted(fallback.get(), bytes, true)) return std::move(*text);
    }
    return validUTF8(bytes);
}

}  // namespace quill
