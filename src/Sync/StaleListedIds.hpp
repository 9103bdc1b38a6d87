#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// One entry of a listing: its id and the version of it the listing names (none: not named).
struct ListedVersion {
    std::string id;
    std::optional<std::string> version;
};

// The listed ids whose stored copy cannot stand for what was listed, in listing order and each
// once: those `stored` lacks, and those whose listed version differs from the stored one or is
// unknown on either side. `stored` maps an id to the version its stored copy was read at.
std::vector<std::string> staleListedIds(const std::vector<ListedVersion>& listed,
                                        const std::map<std::string, std::optional<std::string>>& stored);

}  // namespace quill
