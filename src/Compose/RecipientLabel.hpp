#pragma once

// Whether a recipient's display name may be shown in place of its address. A chip, or a
// suggestion row, that shows a name alone says whom the mail goes to by that name: a name
// that is, or holds, an address other than the recipient's own ("boss@company.example" for
// attacker@evil.example, "Boss (boss@company.example)") would say it goes elsewhere, so such
// a recipient is shown by its address. Addresses in a name are compared with the recipient's
// as a reader takes them: letter case, compatibility forms (a full-width "＠") and an
// internationalised domain in Unicode or ASCII form make no difference. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quill::RecipientLabel {

// Whether `name` may be shown alone for `address`: it is not blank and holds no address other
// than `address`.
bool nameMayStandFor(std::string_view name, std::string_view address);

// `name` when it may be shown alone for `address`, else nothing: the address is shown.
std::optional<std::string> shownName(const std::optional<std::string>& name, std::string_view address);

}  // namespace quill::RecipientLabel
