/*
 * Lets a display name through only when it is neither blank nor refused by the common rule for
 * correspondents' names.
 */
#include "Compose/RecipientLabel.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "Shared/CorrespondentName.hpp"

namespace quill::RecipientLabel {

bool nameMayStandFor(std::string_view name, std::string_view address) {
    return !unicode::trimmedBlanks(name).empty() && CorrespondentName::mayStandFor(name, address);
}

std::optional<std::string> shownName(const std::optional<std::string>& name, std::string_view address) {
    // A missing name and a refused one give the same empty result.
    if (!name || !nameMayStandFor(*name, address)) return std::nullopt;
    return name;
}

}  // namespace quill::RecipientLabel
