#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Store/ModelContext.hpp"

namespace quill {

// The ids of the account's stored threads that `list` selects, in list order (see
// GmailThread::listOrder), down to the last stored thread among `shownIds`: what a list's
// loaded pages reach now, down to where they reached before. Nothing when no thread of
// `shownIds` is stored. Throws when the store cannot be read.
std::vector<std::string> storedThreadsDownTo(ModelContext& context, const Predicate& list,
                                             const std::vector<std::string>& shownIds, std::string_view accountEmail);

}  // namespace quill
