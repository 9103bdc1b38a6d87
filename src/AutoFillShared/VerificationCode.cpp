#include "AutoFillShared/VerificationCode.hpp"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/Text/UTF8.hpp"

namespace quill {

VerificationCode::VerificationCode(std::string id, std::string code, std::string accountEmail, std::string sender,
                                   std::string domain, double receivedAt)
    : id_(std::move(id)),
      code_(std::move(code)),
      accountEmail_(std::move(accountEmail)),
      sender_(std::move(sender)),
      domain_(std::move(domain)),
      receivedAt_(receivedAt) {}

std::optional<std::string> VerificationCode::messageID() const {
    const std::string prefix = accountEmail_ + ":";
    if (id_.size() <= prefix.size() || id_.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return id_.substr(prefix.size());
}

CredentialIdentity VerificationCode::identity() const {
    return CredentialIdentity{
        CredentialServiceIdentifier{domain_, CredentialServiceIdentifier::IdentifierType::domain},
        sender_ + " \u00B7 " + accountEmail_,
        id_,
    };
}

namespace {

std::string hostOrText(std::string_view text) {
    const std::string owned(text);
    // The parser would read only up to a NUL and name that shorter URL's host.
    if (owned.find('\0') != std::string::npos) return owned;
    GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return owned;
    const char* host = g_uri_get_host(uri);
    std::string result = (host && *host) ? std::string(host) : owned;
    g_uri_unref(uri);
    return result;
}

// One host name: dot-separated labels of letters, digits, marks, hyphens and underscores (any
// script, so internationalised names still match); an ASCII label holds 1 to 63 characters and
// an ASCII name 253. Text that is not one, such as "evil.com/.bank.com" or
// "evil.com%2F.bank.com", names no site at all.
bool isHostName(std::string_view name) {
    bool ascii = true;
    size_t labelLength = 0;
    bool labelASCII = true;
    auto labelFits = [&] { return labelLength > 0 && (!labelASCII || labelLength <= 63); };
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == '.') {
            if (!labelFits()) return false;
            labelLength = 0;
            labelASCII = true;
            continue;
        }
        if (c < 0x80) {
            if (!g_ascii_isalnum(static_cast<char>(c)) && c != '-' && c != '_') return false;
        } else {
            constexpr uint32_t kAllowed = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK;
            if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & kAllowed) == 0) return false;
            ascii = labelASCII = false;
        }
        ++labelLength;
    }
    return labelFits() && (!ascii || name.size() <= 253);
}

}  // namespace

bool VerificationCode::matches(std::string_view serviceIdentifier) const {
    const std::string candidate = hostOrText(serviceIdentifier);
    if (!isValidUTF8WithoutNul(candidate)) return false;
    // Each character's full lower-case mapping in no locale: U+0130 becomes "i" and a combining
    // dot, never a plain "i" that would make another name read as this domain.
    std::string lowered;
    for (const char* p = candidate.c_str(); *p; p = g_utf8_next_char(p))
        icu::UnicodeString(static_cast<UChar32>(g_utf8_get_char(p))).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    std::string_view normalised(lowered);
    while (!normalised.empty() && normalised.front() == '.') normalised.remove_prefix(1);
    while (!normalised.empty() && normalised.back() == '.') normalised.remove_suffix(1);
    if (!isHostName(normalised)) return false;
    if (normalised == domain_) return true;
    const std::string dottedDomain = "." + domain_;
    return normalised.size() > dottedDomain.size() &&
           normalised.compare(normalised.size() - dottedDomain.size(), dottedDomain.size(), dottedDomain) == 0;
}

}  // namespace quill
