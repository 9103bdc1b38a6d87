#pragma once

// Whether a recipient's display name may be shown in place of its address. A chip, or a
// suggestion row, that shows a name alone says whom the mail goes to by that name: a name
// that reads as an address other than the recipient's own ("boss@company.example",
// "\"boss\"@company.example", "boss@[192.0.2.10]", "Boss (boss@company.example)" for
// attacker@evil.example) would say it goes elsewhere. So a name holding an at sign in any form
// (the full-width "＠" and small "﹫" too) is shown alone only when it is the recipient's own
// address, as a reader takes it: letter case, compatibility forms and an internationalised
// domain in Unicode or ASCII form make no difference. Otherwise the address is shown. Pure; any
// thread.

#include <optional>
#include <string>
#include <string_view>

namespace quill::RecipientLabel {

// Whether `name` may be shown alone for `address`: it is not blank, and holds no at sign or is
// `address` itself.
bool nameMayStandFor(std::string_view name, std::string_view address);

// `name` when it may be shown alone for `address`, else nothing: the address is shown.
std::optional<std::string> shownName(const std::optional<std::string>& name, std::string_view address);

}  // namespace quill::RecipientLabel
