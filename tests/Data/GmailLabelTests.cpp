/*
 * Checks what a label derives from its raw fields: sort key, nesting depth and display name from
 * the name, list visibility from a string and the unread count, a symbol from the id. Table cases
 * each build a fresh label, so nothing carries over between them. The ordering tests then compare
 * sort keys directly, tying the key format in the first table to the order it must produce.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Data/GmailLabel.hpp"

namespace quill {

using namespace std::string_literals;

namespace {
GmailLabel labelNamed(std::string name) { return GmailLabel("Label_1", std::move(name), "user", 0, 0, "labelShow"); }
}  // namespace

// A key starts with "1" before a letter and "0" before anything else, is lowercased, and holds a
// zero byte for each slash. An empty name gets an empty key with no prefix.
TEST(GmailLabel, NameDerivedMembers) {
    struct Case {
        // Expected keys with an inner zero byte need the s suffix: a plain literal would end at
        // that byte, leaving "1work" for "Work/Clients/Acme".
        std::string name, sortKey;
        // Depth counts slashes, empty segments included, so "Work//Acme" is 2 deep.
        std::int64_t depth;
        std::string displayName;
    } cases[] = {
        // The separator "/" is keyed as the lowest character of all.
        {"Work", "1work", 0, "Work"},
        {"Work/Clients/Acme", "1work\0clients\0acme"s, 2, "Acme"},
        {"/Work", "0\0work"s, 1, "Work"},
        {"Work/", "1work\0"s, 1, ""},
        {"Work//Acme", "1work\0\0acme"s, 2, "Acme"},
        {"2024 Taxes", "02024 taxes", 0, "2024 Taxes"},
        {"_Archive", "0_archive", 0, "_Archive"},
        {"Écoles", "1écoles", 0, "Écoles"},
        {"", "", 0, ""},
        {"ÄRGER", "1ärger", 0, "ÄRGER"},
        {"\xcc\x81" "accent", "1\xcc\x81" "accent", 0, "\xcc\x81" "accent"},  // a combining mark counts as a letter
        {"İstanbul", "1i\xcc\x87stanbul", 0, "İstanbul"},                     // locale-independent lowering
    };
    for (const auto& c : cases) {
        GmailLabel label = labelNamed(c.name);
        EXPECT_EQ(label.sortKey(), c.sortKey) << c.name;
        EXPECT_EQ(label.nestingDepth(), c.depth) << c.name;
        EXPECT_EQ(label.displayName(), c.displayName) << c.name;
    }
}

// The first byte decides "02024 taxes" before "1alpha", and lowercasing puts "1alpha" before
// "1zeta".
TEST(GmailLabel, SortKeysOrderDigitsFirstAndIgnoreCase) {
    std::vector<std::string> names{"Zeta", "alpha", "2024 Taxes"};
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return labelNamed(a).sortKey() < labelNamed(b).sortKey(); });
    EXPECT_EQ(names, (std::vector<std::string>{"2024 Taxes", "alpha", "Zeta"}));
    EXPECT_EQ(labelNamed("Work").sortKey(), labelNamed("work").sortKey());
}

// A label's sub-labels follow it directly, before any name that merely begins like it.
TEST(GmailLabel, SubLabelsSortDirectlyAfterTheirParent) {
    // The zero byte sorts below space, "-" and ".", so "Work/Clients" precedes "Work Stuff"; a raw
    // slash would sort after all three.
    const std::vector<std::string> sorted{
        "Work",         "Work/Clients", "Work/Clients/Acme", "Work/Clients Old", "Work/Clients-old",
        "work/zeta",    "Work Stuff",   "Work-old",          "Work.2019",        "Work_2020",
        "Workshop",     "Work~",
    };
    // Starts from the reverse order, so a sort that changed nothing would fail.
    std::vector<std::string> names(sorted.rbegin(), sorted.rend());
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return labelNamed(a).sortKey() < labelNamed(b).sortKey(); });
    EXPECT_EQ(names, sorted);
}

// Only the exact strings "labelHide", and "labelShowIfUnread" with nothing unread, hide a label;
// an empty, unknown or differently cased value shows it.
TEST(GmailLabel, Visibility) {
    struct Case {
        std::string visibility;
        std::int64_t unread;
        bool shown;
    } cases[] = {
        {"labelHide", 5, false},    {"labelShowIfUnread", 0, false}, {"labelShowIfUnread", 1, true},
        {"labelShow", 0, true},     {"", 0, true},                   {"LABELHIDE", 0, true},
        {"somethingElse", 0, true},
    };
    for (const auto& c : cases) {
        GmailLabel label("Label_1", "x", "user", c.unread, 9, c.visibility);
        EXPECT_EQ(label.shouldShowInList(), c.shown) << c.visibility << " " << c.unread;
    }
    EXPECT_EQ(GmailLabel("L", "n", "user", 0, 0, "labelHide").labelListVisibility, "labelHide");
    EXPECT_EQ(GmailLabel().labelListVisibility, "labelShow");
}

// Ids match case-sensitively, and the type stays "system" throughout, so the fallback symbol
// depends on the id alone.
TEST(GmailLabel, Symbols) {
    struct Case {
        std::string labelId, symbol;
    } cases[] = {
        {"INBOX", "tray"},          {"SENT", "paperplane"},     {"DRAFT", "doc.text"},
        {"SPAM", "xmark.bin"},      {"TRASH", "trash"},         {"STARRED", "star"},
        {"IMPORTANT", "chevron.right.2"}, {"UNREAD", "envelope.badge"}, {"inbox", "button.horizontal"},
        {"Label_7", "button.horizontal"}, {"CATEGORY_SOCIAL", "button.horizontal"},
    };
    for (const auto& c : cases) {
        GmailLabel label(c.labelId, "n", "system", 0, 0, "labelShow");
        EXPECT_EQ(label.sfSymbolName(), c.symbol) << c.labelId;
    }
}

}  // namespace quill
