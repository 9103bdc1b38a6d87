/*
 * Checks how lists of strings are stored as JSON text in one column and how the label flags are
 * derived from such text. The encoder and decoder are called directly first, then through the
 * recipient accessors of drafts and messages, and last through the label methods that GmailMessage
 * and GmailThread share. The typed tests build a model with makeLabelled, change its labels or its
 * stored text, and compare the text, the three flags and labelQueryFieldsVersion. No store is
 * opened; the models live in memory.
 */
#include <gtest/gtest.h>

#include "Data/Draft.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/JSONListColumn.hpp"

namespace quill {

using Strings = std::vector<std::string>;

TEST(JSONListColumn, WritesCompactArraysWithSlashEscapedAndNonASCIIKept) {
    struct Case {
        Strings list;
        std::string text;
    } cases[] = {
        {{}, "[]"},
        {{"INBOX", "UNREAD"}, R"(["INBOX","UNREAD"])"},
        {{"a", "a"}, R"(["a","a"])"},
        {{"Work/Clients"}, R"(["Work\/Clients"])"},
        {{"Écoles", "日本"}, "[\"Écoles\",\"日本\"]"},
        {{"q\"b\\s"}, R"(["q\"b\\s"])"},
        {{"tab\tnl\n\x01"}, R"(["tab\tnl\n\u0001"])"},
        {{""}, R"([""])"},
    };
    // Both directions run on the same pair, so the text must be exactly what the encoder writes
    // and must also decode to the same list. Duplicates, their order and an empty string survive
    // the round trip.
    for (const auto& c : cases) {
        EXPECT_EQ(encodeJSONStringList(c.list), c.text);
        EXPECT_EQ(decodeJSONStringList(c.text), c.list) << c.text;
    }
    // The bytes FF FE are not valid UTF-8. One such element fails the whole encoding with nullopt;
    // the good element beside it is not written on its own.
    EXPECT_EQ(encodeJSONStringList({"ok", "\xff\xfe"}), std::nullopt);
}

TEST(JSONListColumn, ReadsAnyArrayOfStringsAndEverythingElseAsEmpty) {
    struct Case {
        std::string text;
        Strings list;
    } cases[] = {
        {"", {}},
        {"null", {}},
        {"{}", {}},
        {"[1,2]", {}},
        {R"(["a",1])", {}},
        {"not json", {}},
        {R"("INBOX")", {}},
        {R"(["a")", {}},
        {R"( [ "a" , "b" ] )", {"a", "b"}},
        {R"(["a\/b","\u00e9"])", {"a/b", "é"}},
        {R"(["x",""])", {"x", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeJSONStringList(c.text), c.list) << c.text;
}

TEST(JSONListColumn, DraftAndMessageRecipientsReadThroughTheSameRule) {
    Draft draft("d1", "s", R"(["a@x.test",""])", "body", std::nullopt, true);
    EXPECT_EQ(draft.decodedToRecipients(), (Strings{"a@x.test", ""}));
    // The accessor decodes the text held at the time of the call, so a direct assignment to the
    // column shows at once. An object is not an array and reads as no recipients.
    draft.toRecipients = R"({"a":1})";
    EXPECT_TRUE(draft.decodedToRecipients().empty());

    GmailMessage message("m", "t", "s", std::nullopt, "f@x.test", R"(["to@x.test"])", std::nullopt, Date{}, std::nullopt,
                         std::nullopt, false, false, "[]", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(message.decodedToRecipients(), Strings{"to@x.test"});
    // An absent Cc column (nullopt) reads as an empty list, just like text that does not decode.
    EXPECT_TRUE(message.decodedCcRecipients().empty());
    message.ccRecipients = R"(["cc@x.test"])";
    EXPECT_EQ(message.decodedCcRecipients(), Strings{"cc@x.test"});
}

// Both stored models share the label list rule; each case runs on a message and a thread.
template <class M>
M makeLabelled(std::string labelText);
// M appears only in the return type, so callers must name it, as in
// makeLabelled<GmailThread>(...). Each specialisation passes labelText as the labelIds argument
// and fills the rest with placeholders.
template <>
GmailMessage makeLabelled(std::string labelText) {
    return GmailMessage("m", "t", "s", std::nullopt, "f@x.test", "[]", std::nullopt, Date{}, std::nullopt,
                        std::nullopt, false, false, std::move(labelText), std::nullopt, std::nullopt, std::nullopt);
}
template <>
GmailThread makeLabelled(std::string labelText) {
    return GmailThread("t", "snippet", Date{}, false, false, std::move(labelText));
}

template <class M>
class LabelQueryFieldsTest : public ::testing::Test {};
using LabelledModels = ::testing::Types<GmailMessage, GmailThread>;
TYPED_TEST_SUITE(LabelQueryFieldsTest, LabelledModels);

TYPED_TEST(LabelQueryFieldsTest, SetLabelIdsStoresTheTextAndDerivesTheFlags) {
    struct Case {
        Strings ids;
        std::string text;
        bool inbox, trash, spam;
    } cases[] = {
        {{}, "[]", false, false, false},
        {{"INBOX", "UNREAD"}, R"(["INBOX","UNREAD"])", true, false, false},
        {{"TRASH", "TRASH"}, R"(["TRASH","TRASH"])", false, true, false},
        {{"SPAM", "INBOX"}, R"(["SPAM","INBOX"])", true, false, true},
        {{"inbox"}, R"(["inbox"])", false, false, false},
    };
    for (const auto& c : cases) {
        // The model starts with all three flags set and its version forced to 0, so a flag that is
        // not cleared shows up as well as one that is not set. For {"SPAM", "INBOX"} trash must
        // turn false while the other two stay true; "inbox" in lower case sets none.
        TypeParam model = makeLabelled<TypeParam>("[\"INBOX\",\"TRASH\",\"SPAM\"]");
        model.labelQueryFieldsVersion = 0;
        model.setLabelIds(c.ids);
        EXPECT_EQ(model.labelIds, c.text);
        EXPECT_EQ(model.isInInbox, c.inbox) << c.text;
        EXPECT_EQ(model.isInTrash, c.trash) << c.text;
        EXPECT_EQ(model.isInSpam, c.spam) << c.text;
        EXPECT_EQ(model.labelQueryFieldsVersion, 1);
        EXPECT_EQ(model.decodedLabelIds(), c.ids);
    }
}

TYPED_TEST(LabelQueryFieldsTest, AListThatCannotBeEncodedChangesNothing) {
    TypeParam model = makeLabelled<TypeParam>(R"(["INBOX"])");
    model.labelQueryFieldsVersion = 0;
    // \xc3 opens a two-byte UTF-8 sequence that never ends, so the list cannot be encoded. The
    // valid "TRASH" before it must not be applied either: text, flags and version move together or
    // not at all.
    model.setLabelIds({"TRASH", "\xc3"});
    EXPECT_EQ(model.labelIds, R"(["INBOX"])");
    EXPECT_TRUE(model.isInInbox);
    EXPECT_FALSE(model.isInTrash);
    EXPECT_EQ(model.labelQueryFieldsVersion, 0);
}

TYPED_TEST(LabelQueryFieldsTest, TheInitialiserDerivesTheFlagsAndKeepsUndecodableText) {
    for (std::string text : {"[]", "garbage", R"(["INBOX","SPAM"])"}) {
        TypeParam model = makeLabelled<TypeParam>(text);
        EXPECT_EQ(model.labelIds, text);
        // Text that does not decode still gets version 1, with no flag set, so it counts as
        // derived and is not taken for a row waiting for an upgrade.
        EXPECT_EQ(model.labelQueryFieldsVersion, 1);
        EXPECT_EQ(model.isInInbox, text != "[]" && text != "garbage");
        EXPECT_EQ(model.isInSpam, text != "[]" && text != "garbage");
        EXPECT_FALSE(model.isInTrash);
    }
}

TYPED_TEST(LabelQueryFieldsTest, RefreshReDerivesFromTheStoredText) {
    TypeParam model = makeLabelled<TypeParam>("[]");
    // The text is assigned without setLabelIds, so the refresh call has to bring the flags and the
    // version back in line with it.
    model.labelIds = R"(["TRASH"])";
    model.labelQueryFieldsVersion = 0;
    model.refreshLabelQueryFields();
    EXPECT_TRUE(model.isInTrash);
    EXPECT_EQ(model.labelQueryFieldsVersion, 1);
}

TEST(LabelToken, IsTheQuotedEncodingAsItStandsInTheStoredText) {
    EXPECT_EQ(GmailThread::encodedLabelToken("INBOX"), "\"INBOX\"");
    EXPECT_EQ(GmailThread::encodedLabelToken("Work/Acme"), R"("Work\/Acme")");
    // A label that cannot be encoded is put between quotes with its bytes unchanged, so the
    // function returns a token for it too.
    EXPECT_EQ(GmailThread::encodedLabelToken("bad\xff"), "\"bad\xff\"");

    GmailThread thread = makeLabelled<GmailThread>("[]");
    thread.setLabelIds({"Label_12", "Work/Acme", "Écoles"});
    for (const char* carried : {"Label_12", "Work/Acme", "Écoles"})
        EXPECT_NE(thread.labelIds.find(GmailThread::encodedLabelToken(carried)), std::string::npos) << carried;
    // The quotes in the token mark where an id starts and ends. "Label_1" fails inside "Label_12"
    // at the closing quote, "abel_12" at the opening one, and "Work" and "Acme" each lack one side
    // of "Work\/Acme".
    for (const char* notCarried : {"Label_1", "Work", "Acme", "abel_12"})
        EXPECT_EQ(thread.labelIds.find(GmailThread::encodedLabelToken(notCarried)), std::string::npos) << notCarried;
}

}  // namespace quill
