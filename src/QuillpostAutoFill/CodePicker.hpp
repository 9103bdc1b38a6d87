#pragma once

// What the code picker shows and whom it tells: built anew by the controller for each display.
// The picker holds no state and does no work of its own.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AutoFillShared/VerificationCode.hpp"

namespace quill {

struct CodePicker {
    // Codes whose sender domain fits the requesting site, in display order.
    std::vector<VerificationCode> matchingCodes;
    // All other codes, in display order.
    std::vector<VerificationCode> otherCodes;
    // When present, reading the codes failed and this text is shown instead of any list.
    std::optional<std::string> errorMessage;
    // The picker answers a configuration request: only the bottom button's label depends on it.
    bool isConfiguration = false;
    // Called with the code of the row the user activates.
    std::function<void(const VerificationCode&)> onSelect;
    // Called by the bottom button, its Escape shortcut and closing the window.
    std::function<void()> onCancel;
};

}  // namespace quill
