#include "API/AddressHeader.hpp"

#include <gmime/gmime.h>

#include <mutex>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill::AddressHeader {

namespace {

// What stands in for the null address ("<>", the empty reverse path a delivery report is sent
// from) while the parser reads a header: the parser leaves a mailbox without an address out,
// and its name with it. Its domain is reserved, so no mail is sent from it; a header that holds
// the domain anyway is read as it is.
constexpr std::string_view kNullStandIn = "null@quillpost.invalid";
constexpr std::string_view kNullStandInDomain = "quillpost.invalid";
// The null addresses given the stand-in, at most: a header names one or two, and the bound
// keeps a hostile one from growing many times over.
constexpr int kMostNullAddresses = 64;

// `text` with the stand-in in its first null addresses, outside quoted strings and comments.
std::string withNullAddressesStoodIn(std::string_view text) {
    std::string out;
    bool quoted = false;
    int comments = 0;
    int stoodIn = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out += c;
        if (c == '\\' && (quoted || comments > 0)) {
            if (i + 1 < text.size()) out += text[++i];
        } else if (quoted) {
            quoted = c != '"';
        } else if (c == '(') {
            ++comments;
        } else if (comments > 0) {
            if (c == ')') --comments;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' && stoodIn < kMostNullAddresses) {
            std::size_t end = text.find_first_not_of(" \t\r\n", i + 1);
            if (end != std::string_view::npos && text[end] == '>') {
                out += kNullStandIn;
                out += '>';
                i = end;
                ++stoodIn;
            }
        }
    }
    return out;
}

void collect(InternetAddressList* list, bool nullStoodIn, std::vector<Mailbox>& out) {
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            const char* name = internet_address_get_name(address);
            if (!addr || !*addr) continue;
            std::string trimmedName = name ? std::string(unicode::trimmedBlanks(name)) : std::string();
            bool isNull = nullStoodIn && addr == kNullStandIn;
            // An unnamed null address names nobody.
            if (isNull && trimmedName.empty()) continue;
            out.push_back({isNull ? std::string() : std::string(addr), std::move(trimmedName)});
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), nullStoodIn, out);
        }
    }
}

}  // namespace

std::vector<Mailbox> mailboxes(std::string_view value) {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    // The parser reads a C string: a NUL would end the value early.
    std::string text(value);
    std::erase(text, '\0');
    bool nullStoodIn = lowercasedASCII(text).find(kNullStandInDomain) == std::string::npos;
    if (nullStoodIn) text = withNullAddressesStoodIn(text);
    std::vector<Mailbox> out;
    InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
    collect(list, nullStoodIn, out);
    if (list) g_object_unref(list);
    return out;
}

}  // namespace quill::AddressHeader
