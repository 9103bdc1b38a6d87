// The compose window's behaviour without a display: titles, size labels, rows, the close
// veto, and attachment import from files.

#include <gtest/gtest.h>

#include <fstream>

#include "Compose/AttachmentFileReader.hpp"
#include "Compose/ComposeWindowModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Builds a model from a request with an empty environment, so it has no client, and counts how
// often the model asks to be dismissed. The callback captures this, so a Window must stay where it
// was built: a copy or a move would leave the callback counting on the old object.
struct Window {
    explicit Window(ComposeWindowRequest request = ComposeWindowRequest::newMessage("me@example.com", std::nullopt))
        : model(request.makeComposeState(), ComposeEnvironment{}) {
        model.dismiss = [this] { ++dismissals; };
    }
    ComposeWindowModel model;
    int dismissals = 0;
};

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// test reads the file. Binary mode keeps newlines from being translated.
void write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

TEST(ComposeWindowModel, TitleFollowsModeAndDraft) {
    struct Case {
        ComposeMode mode;
        std::optional<std::string> draftId;
        const char* title;
    };
    // The draft id matters only in new_ mode: with "r-1" a new message becomes "Edit Draft", while
    // a reply keeps "Reply".
    for (const Case& c : std::vector<Case>{{ComposeMode::new_, std::nullopt, "New Message"},
                                           {ComposeMode::new_, "r-1", "Edit Draft"},
                                           {ComposeMode::reply, std::nullopt, "Reply"},
                                           {ComposeMode::reply, "r-1", "Reply"},
                                           {ComposeMode::replyAll, "r-1", "Reply All"},
                                           {ComposeMode::forward, std::nullopt, "Forward"}}) {
        ComposeWindowRequest request = ComposeWindowRequest::newMessage("me@example.com", std::nullopt);
        request.mode = c.mode;
        request.draftId = c.draftId;
        Window window(request);
        EXPECT_EQ(window.model.navigationTitle(), c.title) << c.title;
    }
    // A first save gives a new message its draft id, and the title follows.
    Window window;
    window.model.state().draftId = "r-9";
    EXPECT_EQ(window.model.navigationTitle(), "Edit Draft");
}

TEST(ComposeWindowModel, SizeLabels) {
    // The cases sit on the unit boundaries. KB drops the fraction, so 2047 / 1024 gives 1 and
    // 1048575 / 1024 gives 1023. MB rounds to one decimal: 52429 bytes are just over 0.05 MB
    // (52428.8), which lifts the last case from 10.0 to 10.1.
    std::vector<std::pair<std::size_t, const char*>> cases = {
        {0, "0 B"},           {1023, "1023 B"},        {1024, "1 KB"},         {2047, "1 KB"},
        {1048575, "1023 KB"}, {1048576, "1.0 MB"},     {1572864, "1.5 MB"},    {10 * 1048576 + 52429, "10.1 MB"}};
    for (const auto& [bytes, label] : cases) EXPECT_EQ(ComposeWindowModel::formattedSize(bytes), label) << bytes;
}

TEST(ComposeWindowModel, CcAndBccRowsShowAtOpeningWhenTheyHoldAddresses) {
    Window blank;
    EXPECT_FALSE(blank.model.showCc.get());
    EXPECT_FALSE(blank.model.showBcc.get());
    // The row can also be opened by hand while its address list is still empty.
    blank.model.showBccRow();
    EXPECT_TRUE(blank.model.showBcc.get());

    ComposeWindowRequest request = ComposeWindowRequest::newMessage("me@example.com", std::nullopt);
    request.mode = ComposeMode::replyAll;
    // Only the list that holds an address opens its row, so Bcc stays hidden here.
    request.ccRecipients = {"c@example.org"};
    Window replyAll(request);
    EXPECT_TRUE(replyAll.model.showCc.get());
    EXPECT_FALSE(replyAll.model.showBcc.get());
}

TEST(ComposeWindowModel, CloseVeto) {
    // An empty window closes at once; Cc alone is no content.
    Window empty;
    empty.model.state().ccRecipients = {"c@example.org"};
    EXPECT_TRUE(empty.model.shouldClose());
    EXPECT_FALSE(empty.model.showDiscardConfirmation.get());

    // A subject is content: the close is refused and "Save Draft?" shows; Keep Editing
    // changes nothing and the next close asks again.
    Window typed;
    typed.model.state().subject = "Plans";
    // shouldClose() does more than answer: refusing also raises the confirmation flag, which is
    // why the flag is checked after every call.
    EXPECT_FALSE(typed.model.shouldClose());
    EXPECT_TRUE(typed.model.showDiscardConfirmation.get());
    typed.model.confirmKeepEditing();
    EXPECT_FALSE(typed.model.showDiscardConfirmation.get());
    EXPECT_FALSE(typed.model.shouldClose());
    EXPECT_TRUE(typed.model.showDiscardConfirmation.get());

    // Save Draft without a client does nothing: the window stays and still asks.
    test::runTask(typed.model.confirmSaveDraft());
    EXPECT_EQ(typed.dismissals, 0);
    EXPECT_TRUE(typed.model.hasContentToKeep());

    // Discard closes, and the close that follows is not vetoed.
    EXPECT_FALSE(typed.model.shouldClose());
    // The subject is still "Plans" afterwards, so the close is let through because of the discard
    // and not because the content was cleared.
    typed.model.confirmDiscard();
    EXPECT_EQ(typed.dismissals, 1);
    EXPECT_TRUE(typed.model.shouldClose());
    EXPECT_EQ(typed.model.state().subject.get(), "Plans");
}

TEST(ComposeWindowModel, SendAndSaveWithoutAClientDoNothing) {
    Window window;
    window.model.state().toRecipients = {"bob@example.org"};
    window.model.to().setInput("notanaddress");
    EXPECT_FALSE(test::runTask(window.model.sendMessage()));
    EXPECT_FALSE(test::runTask(window.model.saveDraft()));
    EXPECT_EQ(window.dismissals, 0);
    // The false result is the only sign of the missing client; no error is stored for the window
    // to show.
    EXPECT_FALSE(window.model.state().sendError.get());
    EXPECT_FALSE(window.model.state().saveError.get());
    EXPECT_EQ(window.model.to().currentInput.get(), "notanaddress");
}

TEST(ComposeWindowModel, ChosenFilesAttachInOrderUntilTheFirstThatCannotBeRead) {
    test::TempDir dir;
    write(dir / "one.txt", "first");
    // This file exists and is listed after the missing one, so its absence from the attachments
    // shows that the import stops at the first failure instead of skipping it. The file attached
    // before the failure is kept: one.txt stays.
    write(dir / "three.pdf", "%PDF-1.4");
    Window window;
    test::runTask(window.model.handleAttachmentSelection(
        {(dir / "one.txt").string(), (dir / "missing.txt").string(), (dir / "three.pdf").string()}));
    // An assertion that ends the test, since front() on an empty list would be undefined.
    ASSERT_EQ(window.model.state().attachments->size(), 1u);
    EXPECT_EQ(window.model.state().attachments->front().filename, "one.txt");
    ASSERT_TRUE(window.model.attachmentImportError.get());
    EXPECT_NE(window.model.attachmentErrorText().find("missing.txt"), std::string::npos) << window.model.attachmentErrorText();
    window.model.dismissAttachmentError();
    // With no error stored, the text falls back to a fixed phrase, so attachmentImportError has to
    // be checked to tell whether there is an error at all.
    EXPECT_EQ(window.model.attachmentErrorText(), "Unknown error");

    // An empty choice does nothing.
    test::runTask(window.model.handleAttachmentSelection({}));
    EXPECT_EQ(window.model.state().attachments->size(), 1u);
    EXPECT_FALSE(window.model.attachmentImportError.get());

    // A file that is no image cannot be embedded; nothing joins the state.
    try {
        // Unlike the file selection above, which stores its error in the model, this import throws
        // to its caller, and the exception passes through runTask. Returning normally would reach
        // ADD_FAILURE.
        test::runTask(window.model.importInlineImage((dir / "one.txt").string()));
        ADD_FAILURE() << "a text file was embedded";
    } catch (const ComposeAttachmentImportError& e) {
        // The message names only the file, not the full path that was passed in.
        EXPECT_STREQ(e.what(), "Could not embed one.txt as an inline image.");
    }
    EXPECT_EQ(window.model.state().attachments->size(), 1u);
}
