#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "API/DraftDTO.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

// The drafts of a listing that must be fetched in full for `accountEmail`, in listing order,
// each once: those with no synced row, and those whose listed message differs from the one the
// row was read from or is unknown on either side. Gmail gives a draft a new message at every
// save, so a draft listed with its stored message is unchanged. When the store cannot be read,
// every listed draft is (logged).
std::vector<std::string> listedDraftsToFetch(ModelContext& context, const std::vector<DraftRefDTO>& references,
                                             std::string_view accountEmail);

}  // namespace quill
