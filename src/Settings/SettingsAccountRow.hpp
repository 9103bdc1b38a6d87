#pragma once

#include <optional>
#include <string>

#include "Data/Account.hpp"

namespace quill {

// One row of the settings window's account list, identified by its address.
struct SettingsAccountRow {
    std::string email;
    std::string name;
    std::optional<Account> storedAccount;  // the stored account of that exact address
};

}  // namespace quill
