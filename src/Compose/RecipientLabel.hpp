#pragma once

// Whether a recipient's display name may be shown in place of its address on a chip or a
// suggestion row: the rule every correspondent's name follows (CorrespondentName), and a
// blank name, which would leave the chip without a word, gives way to the address too. Pure;
// any thread.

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
