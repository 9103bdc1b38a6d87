#pragma once

// What the main window's detail column shows: the inbox, All Mail, one label (its id and
// the title it was chosen under) or the server search for a query. Two values are equal
// when the case and every text are equal, so a label chosen under another title is another
// destination.

#include <optional>
#include <string>

namespace quill {

struct SidebarDestination {
    enum class Kind { inbox, archive, label, search };

    Kind kind = Kind::inbox;
    std::string labelId;  // label
    std::string name;     // label: the title
    std::string query;    // search

    static SidebarDestination inbox() { return {}; }
    static SidebarDestination archive() { return {Kind::archive, {}, {}, {}}; }
    static SidebarDestination label(std::string labelId, std::string name) {
        return {Kind::label, std::move(labelId), std::move(name), {}};
    }
    static SidebarDestination search(std::string query) { return {Kind::search, {}, {}, std::move(query)}; }

    bool isSearchResult() const { return kind == Kind::search; }
    bool isLabel(const char* id, const char* title) const { return kind == Kind::label && labelId == id && name == title; }

    friend bool operator==(const SidebarDestination&, const SidebarDestination&) = default;
};

// Where clearing the search returns to: the last destination chosen that was not a search.
struct SearchReturnState {
    std::optional<SidebarDestination> destination = SidebarDestination::inbox();

    // A present destination that is not a search is remembered; anything else is ignored.
    void record(const std::optional<SidebarDestination>& chosen) {
        if (chosen && !chosen->isSearchResult()) destination = chosen;
    }
    // During a search: the remembered destination (the inbox when none); otherwise the
    // current destination itself.
    std::optional<SidebarDestination> restoredDestination(const std::optional<SidebarDestination>& current) const {
        if (current && current->isSearchResult()) return destination.value_or(SidebarDestination::inbox());
        return current;
    }
    friend bool operator==(const SearchReturnState&, const SearchReturnState&) = default;
};

}  // namespace quill
