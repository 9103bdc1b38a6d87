#include "API/AddressHeader.hpp"

#include <gmime/gmime.h>

#include <mutex>

#include "Platform/Text/UnicodeText.hpp"

namespace quill::AddressHeader {

namespace {

void collect(InternetAddressList* list, std::vector<Mailbox>& out) {
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            const char* name = internet_address_get_name(address);
            if (!addr || !*addr) continue;
            out.push_back({addr, name ? std::string(unicode::trimmedBlanks(name)) : std::string()});
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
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
    std::vector<Mailbox> out;
    InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
    collect(list, out);
    if (list) g_object_unref(list);
    return out;
}

}  // namespace quill::AddressHeader
