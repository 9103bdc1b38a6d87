#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "API/ThreadDTO.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

// The threads of a listing that must be fetched in full for `accountEmail`, in listing order,
// each once: those with no stored copy, and those whose listed history id differs from the
// stored copy's or is unknown on either side. A thread the listing shows unchanged since it was
// stored is not fetched again. When the store cannot be read, every listed thread is (logged).
std::vector<std::string> listedThreadsToFetch(ModelContext& context, const std::vector<ThreadRefDTO>& references,
                                              std::string_view accountEmail);

}  // namespace quill
