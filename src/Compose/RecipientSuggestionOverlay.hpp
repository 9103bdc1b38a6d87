#pragma once

// The suggestion list a recipient field publishes for its window; the window draws the one
// drop-down from it. One slot per compose window, shared by its recipient fields.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "API/ContactSuggestion.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

struct RecipientSuggestionOverlay {
    // The publishing field's overlay id ("to", "cc", "bcc").
    std::string id;
    std::vector<ContactSuggestion> suggestions;
    // The address of the row highlighted from the keyboard.
    std::optional<std::string> selectedSuggestionID;
    // Picks the suggestion in the publishing field.
    std::function<void(const ContactSuggestion&)> onSelect;
};

using RecipientSuggestionOverlaySlot = AlwaysObservable<std::optional<RecipientSuggestionOverlay>>;

}  // namespace quill
