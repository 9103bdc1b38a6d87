/*
 * Turns the text of one address input into committed recipients and a list of suggestions. Changes
 * of the text pass through assignInput to handleInputChange, which splits it at separators into
 * chips, rewrites it without forbidden characters, or starts a delayed search. Search results
 * reach setSuggestions, which fits the highlight to the new list and publishes both in the overlay
 * slot; a pick there comes back to selectSuggestion. The slot may hold another field's list, so
 * this one withdraws only an entry with its own id.
 */
#include "Compose/RecipientFieldController.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "Compose/RecipientLabel.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {

// Separators of typed text are "," and " "; a pasted list may also break its addresses
// over lines or tabs, which the single-line input could never receive by typing.
bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Passes each grapheme cluster of the UTF-8 text to `visit` as a view into `text`, valid only as
// long as that text. When ICU can't provide an iterator, single bytes are visited instead, so
// characterCount then counts bytes.
template <class F>
void forEachCharacter(std::string_view text, F&& visit) {
    // ICU calls do nothing once the status holds an error, so the single check below covers both
    // of them.
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(utext);
        for (std::size_t i = 0; i < text.size(); ++i) visit(text.substr(i, 1));
        return;
    }
    it->setText(utext, status);
    int32_t start = it->first();
    // Boundaries in a UTF-8 UText are byte offsets, so they can cut `text` directly.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(utext);
}

}  // namespace

RecipientFieldController::RecipientFieldController(std::string label, Observable<std::vector<std::string>>& recipients,
                                                   Observable<std::map<std::string, std::string>>& displayNames,
                                                   std::string overlayID, RecipientSuggestionOverlaySlot& suggestionOverlay,
                                                   Search search, Clock& clock)
    : recipientDisplayNames(displayNames),
      label_(std::move(label)),
      recipients_(recipients),
      overlayID_(std::move(overlayID)),
      overlay_(suggestionOverlay),
      search_(std::move(search)),
      clock_(clock) {}

// The published overlay holds a callback that captures `this`, so it has to leave the slot before
// the field is gone.
RecipientFieldController::~RecipientFieldController() { dismissSuggestionOverlay(); }

// MARK: - Text rules

std::string RecipientFieldController::sanitizeEmailInput(std::string_view text) {
    std::string out;
    forEachCharacter(text, [&](std::string_view character) {
        // A cluster is kept or dropped whole: "e" followed by a combining accent disappears
        // altogether and does not leave a bare "e" that nobody typed.
        bool allowed = std::all_of(character.begin(), character.end(),
                                   [](char c) { return kAllowedEmailCharacters.find(c) != std::string_view::npos; });
        if (allowed) out.append(character);
    });
    return out;
}

bool RecipientFieldController::isValidEmail(std::string_view text) {
    std::size_t at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
    std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
    if (local.empty()) return false;
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
    return sanitizeEmailInput(text) == text;
}

int RecipientFieldController::characterCount(std::string_view text) {
    int count = 0;
    forEachCharacter(text, [&](std::string_view) { ++count; });
    return count;
}

// MARK: - Input

void RecipientFieldController::setInput(std::string text) { assignInput(std::move(text)); }

// The input's change handler runs after every change of the text, the field's own writes
// included, and only when the text really changed.
void RecipientFieldController::assignInput(std::string text) {
    // This ends the recursion with handleInputChange: sanitized text sanitizes to itself, so a
    // second pass changes nothing.
    if (currentInput.get() == text) return;
    currentInput = text;
    handleInputChange(text);
}

// `text` must not refer to currentInput's own value, since nested assignInput calls overwrite
// that; assignInput therefore hands over its local copy.
void RecipientFieldController::handleInputChange(const std::string& text) {
    if (std::any_of(text.begin(), text.end(), isSeparator)) {
        // Every address of a pasted list becomes a chip, not only the first.
        std::vector<std::string> invalid;
        bool committed = false;
        std::string piece;
        auto finish = [&] {
            std::string clean = sanitizeEmailInput(piece);
            piece.clear();
            if (clean.empty()) return;
            if (commitEmail(clean))
                committed = true;
            else
                invalid.push_back(std::move(clean));
        };
        for (char c : text) {
            if (isSeparator(c))
                finish();
            else
                piece += c;
        }
        // The last address has no separator after it, so it is finished here.
        finish();
        if (committed) {
            // Words beside the addresses (display names) go; a broken address stays to be mended.
            auto broken = std::find_if(invalid.begin(), invalid.end(),
                                       [](const std::string& s) { return s.find('@') != std::string::npos; });
            assignInput(broken == invalid.end() ? std::string() : *broken);
        } else {
            assignInput(sanitizeEmailInput(text));
        }
        clearSuggestions();
        return;
    }
    std::string clean = sanitizeEmailInput(text);
    if (clean != text) {
        assignInput(std::move(clean));
        // The nested call has already handled the cleaned text, its search included; going on
        // would search for the rejected text.
        return;
    }
    debouncedSearch(text);
}

// Text that is no valid address stays in the input for the user to correct, though the suggestions
// close.
void RecipientFieldController::commitCurrentInput() {
    std::string clean = sanitizeEmailInput(currentInput.get());
    if (clean.empty())
        assignInput("");
    else if (commitEmail(clean))
        assignInput("");
    clearSuggestions();
}

// True means the address is in the list now, even if it was there before, so callers empty the
// input for a duplicate as well. The comparison is exact: spellings that differ in case count as
// two recipients.
bool RecipientFieldController::commitEmail(const std::string& text) {
    if (!isValidEmail(text)) return false;
    const auto& list = recipients_.get();
    if (std::find(list.begin(), list.end(), text) == list.end())
        recipients_.modify([&](auto& l) { l.push_back(text); });
    return true;
}

RecipientFieldController::PendingInput RecipientFieldController::commitPendingInput() {
    std::string clean = sanitizeEmailInput(currentInput.get());
    if (clean.empty()) {
        assignInput("");
        return PendingInput::none;
    }
    // On invalid text both the input and the open suggestions are left as they are.
    if (!commitEmail(clean)) return PendingInput::invalid;
    assignInput("");
    clearSuggestions();
    return PendingInput::committed;
}

void RecipientFieldController::setFocused(bool focused) {
    if (isFocused.get() == focused) return;
    isFocused = focused;
    if (!focused) commitCurrentInput();
}

bool RecipientFieldController::handleKey(Key key) {
    // Without an open list the keys are not claimed, so Return goes on to the input and can commit
    // the typed text.
    if (!isFocused.get() || suggestions->empty()) return false;
    switch (key) {
    case Key::down: moveSuggestionSelection(1); return true;
    case Key::up: moveSuggestionSelection(-1); return true;
    case Key::returnKey:
    case Key::keypadEnter: selectHighlightedSuggestion(); return true;
    case Key::escape: clearSuggestions(); return true;
    case Key::other: return false;
    }
    return false;
}

void RecipientFieldController::removeRecipient(const std::string& email) {
    recipients_.modify([&](auto& l) { std::erase(l, email); });
    // Names are stored under the lower-case address, while the recipient itself is matched exactly
    // as spelled.
    std::string key = unicode::lowercased(email);
    if (recipientDisplayNames->count(key)) recipientDisplayNames.modify([&](auto& names) { names.erase(key); });
}

std::optional<std::string> RecipientFieldController::displayName(const std::string& email) const {
    auto it = recipientDisplayNames->find(unicode::lowercased(email));
    if (it == recipientDisplayNames->end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> RecipientFieldController::chipName(const std::string& email) const {
    return RecipientLabel::shownName(displayName(email), email);
}

// MARK: - Suggestions

void RecipientFieldController::clearSuggestions() {
    suggestions = std::vector<ContactSuggestion>{};
    // The next list starts with its first row highlighted.
    selectedSuggestionIndex = 0;
    dismissSuggestionOverlay();
}

// Adds the address as the suggestion gives it, without going through commitEmail. A blank name is
// not stored, so it can't replace one remembered earlier.
void RecipientFieldController::selectSuggestion(const ContactSuggestion& suggestion) {
    const auto& list = recipients_.get();
    if (std::find(list.begin(), list.end(), suggestion.email) == list.end())
        recipients_.modify([&](auto& l) { l.push_back(suggestion.email); });
    if (suggestion.name) {
        std::string name(unicode::trimmed(*suggestion.name));
        if (!name.empty())
            recipientDisplayNames.modify([&](auto& names) { names[unicode::lowercased(suggestion.email)] = name; });
    }
    // `suggestion` may refer into the lists that are cleared from here on, so it must not be read
    // after this. Emptying a filled input also cancels a waiting search, because the empty text
    // reaches debouncedSearch.
    assignInput("");
    clearSuggestions();
}

void RecipientFieldController::selectHighlightedSuggestion() {
    // selectedSuggestion returns a copy, which outlives the clearing of the list during the pick.
    if (auto highlighted = selectedSuggestion()) selectSuggestion(*highlighted);
}

std::optional<ContactSuggestion> RecipientFieldController::selectedSuggestion() const {
    int index = selectedSuggestionIndex.get();
    // An empty list ends here too, as index 0 is already past its end.
    if (index < 0 || index >= static_cast<int>(suggestions->size())) return std::nullopt;
    return suggestions.get()[static_cast<std::size_t>(index)];
}

void RecipientFieldController::moveSuggestionSelection(int step) {
    int n = static_cast<int>(suggestions->size());
    if (n == 0) return;
    // In C++ the remainder of a negative number is not positive, hence the added n: with three
    // rows, up from row 0 gives (-1 + 3) % 3 = 2, and down from row 2 gives 0.
    selectedSuggestionIndex = ((selectedSuggestionIndex.get() + step) % n + n) % n;
    refreshSuggestionOverlay();
}

void RecipientFieldController::refreshSuggestionOverlay() {
    if (suggestions->empty()) {
        dismissSuggestionOverlay();
        return;
    }
    std::optional<ContactSuggestion> selected = selectedSuggestion();
    overlay_ = RecipientSuggestionOverlay{overlayID_, suggestions.get(),
                                          selected ? std::optional<std::string>(selected->id()) : std::nullopt,
                                          [this](const ContactSuggestion& s) { selectSuggestion(s); }};
}

void RecipientFieldController::dismissSuggestionOverlay() {
    // Another field may have published since, and its list must stay.
    if (overlay_.get() && overlay_.get()->id == overlayID_) overlay_ = std::nullopt;
}

void RecipientFieldController::debouncedSearch(const std::string& query) {
    // Only the latest text may reach the list: an earlier search is cancelled, while it waits
    // or while it queries.
    searches_.cancelAll();
    if (characterCount(query) < kMinimumQueryLength) {
        clearSuggestions();
        return;
    }
    // `query` is captured by value because the caller's string need not last through the delay.
    searches_.spawn([this, query]() -> Task<void> {
        co_await sleepFor(kSearchDelay, clock_);
        std::vector<ContactSuggestion> found = co_await search_(query);
        // The query may finish although its task was cancelled, so its result is checked once more
        // before it touches the field.
        co_await checkCancellation();
        // Read after the search, so that recipients added while it ran are left out as well.
        const auto& present = recipients_.get();
        std::erase_if(found, [&](const ContactSuggestion& s) {
            return std::find(present.begin(), present.end(), s.email) != present.end();
        });
        setSuggestions(std::move(found));
    });
}

void RecipientFieldController::setSuggestions(std::vector<ContactSuggestion> list) {
    // Taken before the list is moved from. A highlight on row 4 moves to row 2 when three
    // suggestions arrive, and to 0 when none do.
    int last = std::max(static_cast<int>(list.size()) - 1, 0);
    suggestions = std::move(list);
    selectedSuggestionIndex = std::min(selectedSuggestionIndex.get(), last);
    refreshSuggestionOverlay();
}

}  // namespace quill
