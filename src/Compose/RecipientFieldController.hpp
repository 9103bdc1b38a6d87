#pragma once

// The behaviour of one recipient field (To, Cc or Bcc) without the toolkit: the typed text
// filtered to the characters an address may hold, chips committed on a separator, Return
// or focus loss, the address suggestions with their keyboard highlight, and the list the
// field publishes into its window's overlay slot. Main actor only.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "API/ContactSuggestion.hpp"
#include "Compose/RecipientSuggestionOverlay.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class RecipientFieldController {
public:
    // Finds suggestions for a text of two or more characters; never fails.
    using Search = std::function<Task<std::vector<ContactSuggestion>>(std::string query)>;

    static constexpr std::chrono::milliseconds kSearchDelay{300};
    static constexpr int kMinimumQueryLength = 2;
    // The characters an address may hold.
    static constexpr std::string_view kAllowedEmailCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.!#$%&'*+-/=?^_`{|}~@";

    // `recipients` and `displayNames` are the list the field edits and its recipients' names.
    RecipientFieldController(std::string label, Observable<std::vector<std::string>>& recipients,
                             Observable<std::map<std::string, std::string>>& displayNames, std::string overlayID,
                             RecipientSuggestionOverlaySlot& suggestionOverlay, Search search,
                             Clock& clock = monotonicClock());
    ~RecipientFieldController();
    RecipientFieldController(const RecipientFieldController&) = delete;
    RecipientFieldController& operator=(const RecipientFieldController&) = delete;

    const std::string& label() const { return label_; }
    const std::string& overlayID() const { return overlayID_; }
    Observable<std::vector<std::string>>& recipients() { return recipients_; }

    // MARK: View state
    Observable<std::string> currentInput;
    Observable<std::vector<ContactSuggestion>> suggestions;
    Observable<int> selectedSuggestionIndex{0};
    // The recipients' names (a reopened draft's, or remembered from picked suggestions), under
    // the address in lower case.
    Observable<std::map<std::string, std::string>>& recipientDisplayNames;
    Observable<bool> isFocused{false};

    // MARK: From the view
    // The text in the input changed (typed, pasted or deleted).
    void setInput(std::string text);
    // Return in the input while no list is shown.
    void submit() { commitCurrentInput(); }
    void setFocused(bool focused);
    enum class Key { down, up, returnKey, keypadEnter, escape, other };
    // A key pressed in the input; true when the field used it (the input must not see it).
    bool handleKey(Key key);
    // A chip's remove button.
    void removeRecipient(const std::string& email);
    // The remembered name of an address, as the message names it.
    std::optional<std::string> displayName(const std::string& email) const;
    // What a chip shows while the pointer is away: the remembered name when it may stand alone
    // for the address (RecipientLabel), else nothing (the address).
    std::optional<std::string> chipName(const std::string& email) const;

    // MARK: Operations
    void handleInputChange(const std::string& text);
    void commitCurrentInput();
    bool commitEmail(const std::string& text);
    void clearSuggestions();
    void selectSuggestion(const ContactSuggestion& suggestion);
    void selectHighlightedSuggestion();
    std::optional<ContactSuggestion> selectedSuggestion() const;
    void moveSuggestionSelection(int step);
    void refreshSuggestionOverlay();
    void dismissSuggestionOverlay();
    void debouncedSearch(const std::string& query);
    void setSuggestions(std::vector<ContactSuggestion> list);

    // Before a send or a save: the text still in the input becomes a chip. `invalid` when
    // text is left that is no address, which must stop the send.
    enum class PendingInput { none, committed, invalid };
    PendingInput commitPendingInput();

    static std::string sanitizeEmailInput(std::string_view text);
    static bool isValidEmail(std::string_view text);
    // Extended grapheme clusters.
    static int characterCount(std::string_view text);

private:
    void assignInput(std::string text);

    std::string label_;
    Observable<std::vector<std::string>>& recipients_;
    std::string overlayID_;
    RecipientSuggestionOverlaySlot& overlay_;
    Search search_;
    Clock& clock_;
    TaskScope searches_;  // last: the search task goes first
};

}  // namespace quill
