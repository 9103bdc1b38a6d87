#pragma once

// The mailboxes of an address-list header (From, To, Cc, Reply-To), read by GMime's address
// parser as RFC 5322 has them: quoted names with their escapes undone, a comment naming an
// address that has no other name, a group's members in its place (the group's own name is
// no member's), encoded words decoded. A named null address ("MAILER DAEMON <>", what a
// delivery report is sent from) is a mailbox with an empty address and its name; an unnamed
// one is none. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace quill::AddressHeader {

struct Mailbox {
    // Empty for a named null address.
    std::string address;
    // Trimmed; empty when the header gives the address none.
    std::string name;
    bool operator==(const Mailbox&) const = default;
};

// The mailboxes of a header value as written after its colon, in order; what the parser
// cannot read as an address is left out.
std::vector<Mailbox> mailboxes(std::string_view value);

}  // namespace quill::AddressHeader
