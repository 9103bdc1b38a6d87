// The compose window in real GTK windows on an X server of the test's own, sending and saving
// through the application's Gmail client to the local fake server over real HTTP.

#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>

#include "Compose/ComposeWindow.hpp"
#include "Compose/ComposeWindowProbe.hpp"
#include "Compose/LoadedDraft.hpp"
#include "Compose/SystemContactSuggestionProvider.hpp"
#include "Data/GmailMessage.hpp"
#include "FakeContactSource.hpp"
#include "SignedInGmailClient.hpp"
#include "WebClientDraft.hpp"
#include "support/AccessibleLabels.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/PrivateDisplay.hpp"

#include <gdk/x11/gdkx.h>  // after gtkmm, whose names its macros clash with

using namespace quill;
using Probe = test::ComposeWindowProbe;
using test::ScriptedReply;

namespace {

const bool accessibleLabelsKept = test::keepAccessibleProperties();

constexpr const char* kDrafts = "/gmail/v1/users/me/drafts";
constexpr const char* kSend = "/gmail/v1/users/me/messages/send";

void writePNG(const std::filesystem::path& path, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3a7bd5ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string pngBytes(int width, int height, guint32 colour) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, colour);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// The leaf parts of a message, depth first.
void collectLeaves(const test::ParsedPart& part, std::vector<test::ParsedPart>& leaves) {
    if (part.children.empty()) leaves.push_back(part);
    for (const auto& child : part.children) collectLeaves(child, leaves);
}

class ComposeWindowTest : public ::testing::Test, protected test::SignedInGmailClient {
protected:
    void SetUp() override {
        test::ensureGtkOnPrivateDisplay();
        alice = signIn("alice");
        contactBook.contacts = {{"Carol Danvers", "", "", {"carol@example.net"}}};
    }
    void TearDown() override {
        windows.clear();
        test::drainMainLoop();
    }

    ComposeWindowRequest request() { return ComposeWindowRequest::newMessage(alice, "Alice"); }

    ComposeWindow& open(const ComposeWindowRequest& request) { return open(request.makeComposeState()); }

    ComposeWindow& open(std::shared_ptr<ComposeState> state) {
        ComposeEnvironment environment{.apiClient = [this] { return &client; }, .contacts = &contacts, .clock = &clock};
        windows.push_back(std::make_unique<ComposeWindow>(std::move(state), environment));
        ComposeWindow& window = *windows.back();
        window.present();
        test::runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0; });
        return window;
    }

    void waitFor(const std::function<bool()>& done) { test::runMainLoopUntil(done, &clock); }

    void screenshot(ComposeWindow& window, const std::string& name) {
        EXPECT_TRUE(test::saveScreenshot(window, test::screenshotFolder() / name)) << name;
    }

    // A click at the middle of a widget, through the X server.
    void click(ComposeWindow& window, Gtk::Widget& widget) {
        double x = 0, y = 0, surfaceX = 0, surfaceY = 0;
        ASSERT_TRUE(widget.translate_coordinates(window, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y));
        gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &surfaceX, &surfaceY);
        std::string xid = std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj()));
        ASSERT_TRUE(test::xdotool({"mousemove", "--window", xid, "--sync", std::to_string(int(x + surfaceX)),
                                   std::to_string(int(y + surfaceY)), "click", "1"}));
    }

    // A button's click, as a pointer's or the keyboard's ends.
    static void press(Gtk::Button& button) {
        ASSERT_TRUE(button.get_sensitive());
        g_signal_emit_by_name(button.gobj(), "clicked");
    }

    // Typed at the end of the body, through the keyboard.
    void typeAtEndOfBody(ComposeWindow& window, const std::string& text) {
        auto buffer = Probe::bodyEditor(window).textView().get_buffer();
        Probe::bodyEditor(window).textView().grab_focus();
        buffer->place_cursor(buffer->end());
        type(window, text);
    }

    // The one draft update sent since the requests were cleared: its outline and its leaf
    // parts, depth first.
    std::pair<std::string, std::vector<test::ParsedPart>> savedDraft() {
        auto puts = server.requests("PUT", std::string(kDrafts) + "/*");
        EXPECT_EQ(puts.size(), 1u);
        if (puts.empty()) return {};
        test::ParsedMessage message = rawMessage(puts[0]);
        std::vector<test::ParsedPart> leaves;
        collectLeaves(message.body, leaves);
        return {message.body.outline(), leaves};
    }

    // Typed at a place in the body, through the keyboard.
    void typeInBodyAt(ComposeWindow& window, int offset, const std::string& text) {
        ComposeBodyEditor& editor = Probe::bodyEditor(window);
        auto buffer = editor.textView().get_buffer();
        editor.textView().grab_focus();
        buffer->place_cursor(buffer->get_iter_at_offset(offset));
        type(window, text);
    }
    // Saved through the window as a plain and an HTML alternative, the plain one the text: the
    // HTML one.
    std::string savedHTMLAlternative(ComposeWindow& window) {
        server.clearRequests();
        EXPECT_TRUE(test::runTask(window.model().saveDraft(), &clock));
        auto [outline, leaves] = savedDraft();
        EXPECT_EQ(outline, "multipart/alternative(text/plain,text/html)");
        if (leaves.size() != 2u) return {};
        EXPECT_EQ(leaves[0].content, window.state().body.get());
        return leaves[1].content;
    }
    void type(ComposeWindow& window, const std::string& text) {
        std::string xid = std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj()));
        ASSERT_TRUE(test::xdotool({"windowfocus", "--sync", xid, "type", "--delay", "0", text}));
    }

    test::FakeContactSource contactBook;
    SystemContactSuggestionProvider contacts{contactBook};
    std::vector<std::unique_ptr<ComposeWindow>> windows;
    std::string alice;
};

}  // namespace

TEST_F(ComposeWindowTest, TypingReportsToTheStateAndKeepsCursorAndUndo) {
    ComposeWindowRequest r = request();
    r.body = "Hello";
    ComposeWindow& window = open(r);
    auto buffer = Probe::bodyEditor(window).textView().get_buffer();
    ASSERT_EQ(std::string(buffer->get_text()), "Hello");

    // What typing does: an interactive insert at the cursor.
    buffer->place_cursor(buffer->end());
    buffer->insert_interactive_at_cursor(" there", true);
    EXPECT_EQ(window.state().body.get(), "Hello there");
    EXPECT_FALSE(window.state().richHTMLBody.get());
    // The state's echo of the report left the text alone.
    EXPECT_EQ(buffer->get_iter_at_mark(buffer->get_insert()).get_offset(), 11);
    EXPECT_TRUE(buffer->get_can_undo());
    buffer->undo();
    EXPECT_EQ(window.state().body.get(), "Hello");

    // A body that comes from elsewhere replaces the text as plain text.
    window.state().body = "Replaced\n[Image: old.png]";
    EXPECT_EQ(std::string(buffer->get_text()), "Replaced\n[Image: old.png]");
    EXPECT_TRUE(Probe::bodyEditor(window).imageSizes().empty());
    EXPECT_TRUE(Probe::bodyEditor(window).content().activeInlineAttachmentIDs.empty());
}

TEST_F(ComposeWindowTest, DroppedFilesBecomeInlineImagesOrAttachments) {
    test::TempDir files;
    writePNG(files / "a<b>.png", 1040, 600);
    writeFile(files / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "no image here");
    writePNG(files / "small.png", 100, 50);
    writeFile(files / "notes.txt", "notes");
    ComposeWindowRequest r = request();
    r.body = "Hi\n";
    ComposeWindow& window = open(r);
    ComposeBodyEditor& editor = Probe::bodyEditor(window);

    // Image, failing image, image: two go in at the drop point in order, one error shows.
    bool taken = test::runTask(
        editor.handleDrop({(files / "a<b>.png").string(), (files / "broken.png").string(), (files / "small.png").string()}, 3),
        &clock);
    EXPECT_TRUE(taken);
    EXPECT_EQ(editor.imageSizes(), (std::vector<ComposeBodyContent::Size>{{520, 300}, {100, 50}}));
    EXPECT_EQ(window.state().body.get(), "Hi\n[Image: a<b>.png][Image: small.png]");
    std::vector<ComposeAttachment> inlined = window.state().inlineAttachments();
    ASSERT_EQ(inlined.size(), 2u);
    const std::string html = window.state().richHTMLBody->value_or("");
    EXPECT_NE(html.find("Hi<br><img src=\"cid:" + *inlined[0].contentID + "\" alt=\"a&lt;b&gt;.png\""), std::string::npos) << html;
    EXPECT_EQ(Probe::alertTitle(window), "Attachment Failed");
    EXPECT_EQ(Probe::alertMessage(window), "Could not embed broken.png as an inline image.");
    Probe::respondToAlert(window, "OK");
    EXPECT_FALSE(window.model().attachmentImportError.get());
    // Inline images only: no strip.
    EXPECT_FALSE(Probe::isAttachmentStripShown(window));
    screenshot(window, "compose-window-inline-images.png");

    // Every file failing: nothing taken, one error per file.
    EXPECT_FALSE(test::runTask(editor.handleDrop({(files / "broken.png").string()}, 0), &clock));
    EXPECT_EQ(Probe::alertTitle(window), "Attachment Failed");
    Probe::respondToAlert(window, "OK");
    EXPECT_EQ(window.state().attachments->size(), 2u);

    // Any other file goes to the strip; a drop past the end is clamped.
    EXPECT_TRUE(test::runTask(editor.handleDrop({(files / "notes.txt").string()}, 999), &clock));
    EXPECT_TRUE(Probe::isAttachmentStripShown(window));
    EXPECT_EQ(Probe::attachmentChipTexts(window), std::vector<std::string>{"notes.txt|5 B"});

    // Deleting an image from the text drops it from the next report and from the state.
    auto buffer = editor.textView().get_buffer();
    buffer->erase(buffer->get_iter_at_offset(3), buffer->get_iter_at_offset(4));
    EXPECT_EQ(window.state().body.get(), "Hi\n[Image: small.png]");
    ASSERT_EQ(window.state().inlineAttachments().size(), 1u);
    EXPECT_EQ(window.state().inlineAttachments()[0].filename, "small.png");

    // The chip's remove button takes the file out, and the strip goes with the last one.
    Probe::removeAttachmentChip(window, 0);
    waitFor([&] { return window.state().regularAttachments().empty(); });
    EXPECT_FALSE(Probe::isAttachmentStripShown(window));

    // Removing the last image ends the HTML.
    buffer->erase(buffer->get_iter_at_offset(3), buffer->get_iter_at_offset(4));
    EXPECT_EQ(window.state().body.get(), "Hi\n");
    EXPECT_FALSE(window.state().richHTMLBody.get());
}

TEST_F(ComposeWindowTest, PastedPictureBecomesAnInlineImage) {
    ComposeWindow& window = open(request());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
    gdk_pixbuf_fill(pixbuf, 0xff8800ff);
    auto texture = Glib::wrap(gdk_texture_new_for_pixbuf(pixbuf));
    g_object_unref(pixbuf);
    Probe::bodyEditor(window).textView().get_clipboard()->set_texture(texture);
    waitFor([&] { return gdk_content_formats_contain_gtype(Probe::bodyEditor(window).textView().get_clipboard()->get_formats()->gobj(),
                                                          GDK_TYPE_TEXTURE); });
    g_signal_emit_by_name(Probe::bodyEditor(window).textView().gobj(), "paste-clipboard");
    waitFor([&] { return window.state().inlineAttachments().size() == 1; });
    EXPECT_EQ(window.state().body.get(), "[Image: Pasted Image.png]");
    EXPECT_EQ(window.state().inlineAttachments()[0].mimeType, "image/png");
    EXPECT_EQ(Probe::bodyEditor(window).imageSizes(), (std::vector<ComposeBodyContent::Size>{{40, 30}}));
}

TEST_F(ComposeWindowTest, TitlesRowsAndTheMoreMenu) {
    ComposeWindowRequest r = request();
    EXPECT_EQ(std::string(open(r).get_title()), "New Message");
    r.draftId = "r-1";
    EXPECT_EQ(std::string(open(r).get_title()), "Edit Draft");
    r.mode = ComposeMode::reply;
    EXPECT_EQ(std::string(open(r).get_title()), "Reply");

    // A reply-all opens with its Cc row shown; the menu offers only what is hidden.
    r.mode = ComposeMode::replyAll;
    r.ccRecipients = {"cc@example.org"};
    ComposeWindow& replyAll = open(r);
    EXPECT_EQ(std::string(replyAll.get_title()), "Reply All");
    EXPECT_TRUE(Probe::ccField(replyAll).get_visible());
    EXPECT_FALSE(Probe::bccField(replyAll).get_visible());
    EXPECT_EQ(Probe::moreMenuItems(replyAll), std::vector<std::string>{"Show Bcc"});
    Probe::activateMoreMenuItem(replyAll, "Show Bcc");
    EXPECT_TRUE(Probe::bccField(replyAll).get_visible());
    EXPECT_TRUE(Probe::moreMenuItems(replyAll).empty());
    EXPECT_TRUE(Probe::moreButton(replyAll).get_visible());

    // Send is enabled by To alone.
    ComposeWindow& blank = open(request());
    blank.state().ccRecipients = {"c@example.org"};
    EXPECT_FALSE(Probe::sendButton(blank).get_sensitive());
    blank.state().toRecipients = {"b@example.org"};
    EXPECT_TRUE(Probe::sendButton(blank).get_sensitive());
}

// A button that shows only an icon carries an accessible label, which a screen reader reads in
// its place: the toolbar, the recipients' and the attachments' remove buttons.
TEST_F(ComposeWindowTest, EveryIconOnlyButtonHasAnAccessibleLabel) {
    ASSERT_TRUE(accessibleLabelsKept && test::accessiblePropertiesKept());
    test::TempDir files;
    writeFile(files / "notes.txt", "notes");
    ComposeWindowRequest r = request();
    r.toRecipients = {"bob@example.org", "carol@example.net"};
    r.ccRecipients = {"cc@example.org"};
    ComposeWindow& window = open(r);
    EXPECT_TRUE(test::runTask(Probe::bodyEditor(window).handleDrop({(files / "notes.txt").string()}, 0), &clock));
    ASSERT_TRUE(Probe::isAttachmentStripShown(window));
    test::drainMainLoop();
    EXPECT_EQ(test::unlabelledIconButtons(GTK_WIDGET(window.gobj())), std::vector<std::string>{});
    for (auto [button, label] : {std::pair<Gtk::Widget*, const char*>{&Probe::moreButton(window), "More"},
                                 {&Probe::sendButton(window), "Send"}})
        EXPECT_EQ(test::accessibleLabel(button->gobj()), label);
    screenshot(window, "compose-window-chips.png");
}

TEST_F(ComposeWindowTest, CloseVeto) {
    // Empty: closes at once.
    ComposeWindow& empty = open(request());
    empty.close();
    EXPECT_FALSE(empty.get_visible());
    EXPECT_FALSE(Probe::alertTitle(empty));

    // A subject alone is content: "Save Draft?"; Keep Editing keeps it, and asks again.
    ComposeWindow& subject = open(request());
    Probe::subjectEntry(subject).set_text("Plans");
    EXPECT_EQ(subject.state().subject.get(), "Plans");
    subject.close();
    EXPECT_TRUE(subject.get_visible());
    EXPECT_EQ(Probe::alertTitle(subject), "Save Draft?");
    EXPECT_EQ(Probe::alertMessage(subject), "Would you like to save this message as a draft?");
    test::runMainLoopUntil([&] { return Probe::alertDialog(subject)->get_mapped(); });
    EXPECT_TRUE(test::saveScreenshot(*Probe::alertDialog(subject), test::screenshotFolder() / "compose-window-save-draft-prompt.png"));
    Probe::respondToAlert(subject, "Keep Editing");
    EXPECT_FALSE(Probe::alertTitle(subject));
    subject.close();
    EXPECT_EQ(Probe::alertTitle(subject), "Save Draft?");

    // Discard: closes, and nothing reaches the server.
    server.clearRequests();
    Probe::respondToAlert(subject, "Discard");
    EXPECT_FALSE(subject.get_visible());
    EXPECT_TRUE(server.requests().empty());

    // Save Draft with a working server: saved, closed, no second dialog.
    ComposeWindow& saved = open(request());
    Probe::subjectEntry(saved).set_text("Keep me");
    saved.close();
    Probe::respondToAlert(saved, "Save Draft");
    waitFor([&] { return !saved.get_visible(); });
    EXPECT_FALSE(Probe::alertTitle(saved));
    EXPECT_EQ(server.draftIds(alice).size(), 1u);

    // A failing server: "Save Failed", the window stays and asks again on the next close.
    server.script("POST", kDrafts, {ScriptedReply{.status = 400}});
    ComposeWindow& failing = open(request());
    Probe::subjectEntry(failing).set_text("Not saved");
    failing.close();
    Probe::respondToAlert(failing, "Save Draft");
    waitFor([&] { return Probe::alertTitle(failing) == std::optional<std::string>("Save Failed"); });
    EXPECT_TRUE(failing.get_visible());
    test::runMainLoopUntil([&] { return Probe::alertDialog(failing)->get_mapped(); });
    EXPECT_TRUE(test::saveScreenshot(*Probe::alertDialog(failing), test::screenshotFolder() / "compose-window-save-failed.png"));
    Probe::respondToAlert(failing, "OK");
    EXPECT_FALSE(failing.state().saveError.get());
    failing.close();
    EXPECT_EQ(Probe::alertTitle(failing), "Save Draft?");
    Probe::respondToAlert(failing, "Keep Editing");

    // Quitting asks a window with content, and is refused.
    EXPECT_FALSE(failing.model().shouldClose());
    EXPECT_EQ(Probe::alertTitle(failing), "Save Draft?");
    Probe::respondToAlert(failing, "Keep Editing");
    EXPECT_TRUE(open(request()).model().shouldClose());
}

TEST_F(ComposeWindowTest, SendFailureKeepsTheContentAndSuccessClosesWithoutAsking) {
    ComposeWindowRequest r = request();
    r.toRecipients = {"bob@example.org"};
    r.subject = "Plans";
    r.body = "See you";
    ComposeWindow& window = open(r);

    server.script("POST", kSend, {ScriptedReply{.status = 400}});
    press(Probe::sendButton(window));
    waitFor([&] { return Probe::alertTitle(window) == std::optional<std::string>("Send Failed"); });
    EXPECT_FALSE(Probe::alertMessage(window)->empty());
    EXPECT_TRUE(window.get_visible());
    EXPECT_EQ(window.state().subject.get(), "Plans");
    Probe::respondToAlert(window, "OK");
    EXPECT_FALSE(window.state().sendError.get());

    // Text left in To that is no address stops the send with a message.
    Probe::toField(window).entry().set_text("nobody");
    press(Probe::sendButton(window));
    waitFor([&] { return Probe::alertTitle(window).has_value(); });
    EXPECT_EQ(Probe::alertTitle(window), "Send Failed");
    EXPECT_EQ(Probe::alertMessage(window), "\"nobody\" in To: is not a valid email address.");
    Probe::respondToAlert(window, "OK");
    Probe::toField(window).entry().set_text("");

    // While the send is on its way: the spinner, and Send is disabled.
    auto gate = server.gate("POST", kSend);
    press(Probe::sendButton(window));
    waitFor([&] { return window.state().isSending.get(); });
    EXPECT_TRUE(Probe::isSendSpinnerShown(window));
    EXPECT_FALSE(Probe::sendButton(window).get_sensitive());
    gate->release();
    waitFor([&] { return !window.get_visible(); });
    EXPECT_FALSE(Probe::alertTitle(window));
    EXPECT_EQ(server.requestCount("POST", kSend), 2u);
}

TEST_F(ComposeWindowTest, ComposeAndSendEndToEnd) {
    test::TempDir files;
    writeFile(files / "notes.txt", "meeting notes\n");
    writePNG(files / "chart.png", 64, 32);
    ComposeWindow& window = open(request());

    // A recipient typed, committed by the separator.
    Probe::toField(window).entry().grab_focus();
    type(window, "bob@example.org,");
    waitFor([&] { return window.state().toRecipients->size() == 1; });

    // A recipient from a suggestion: two characters, the pause, a click on the row.
    type(window, "car");
    waitFor([&] { return Probe::suggestionDropdown(window).get_visible() && Probe::suggestionDropdown(window).rowCount() == 1 &&
                         Probe::suggestionDropdown(window).get_height() > 0; });
    auto frame = Probe::suggestionDropdownFrame(window);
    ASSERT_TRUE(frame);
    graphene_rect_t field;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(Probe::toField(window).gobj()),
                                          GTK_WIDGET(Probe::toField(window).get_parent()->gobj()), &field));
    EXPECT_EQ((*frame)[0], field.origin.x);
    EXPECT_EQ((*frame)[1], std::floor(field.origin.y + field.size.height + 8));
    EXPECT_EQ((*frame)[2], field.size.width);
    screenshot(window, "compose-window-suggestions.png");
    click(window, Probe::suggestionDropdown(window));
    waitFor([&] { return window.state().toRecipients->size() == 2; });
    EXPECT_EQ(window.state().toRecipients.get(), (std::vector<std::string>{"bob@example.org", "carol@example.net"}));
    EXPECT_FALSE(Probe::suggestionDropdown(window).get_visible());

    Probe::subjectEntry(window).set_text("Quarterly numbers");
    auto buffer = Probe::bodyEditor(window).textView().get_buffer();
    buffer->insert_interactive_at_cursor("Numbers attached <see chart>:\n", true);
    test::runTask(window.model().handleAttachmentSelection({(files / "notes.txt").string()}), &clock);
    ASSERT_TRUE(test::runTask(Probe::bodyEditor(window).handleDrop({(files / "chart.png").string()}, buffer->get_char_count()), &clock));
    EXPECT_EQ(Probe::attachmentChipTexts(window), std::vector<std::string>{"notes.txt|14 B"});
    screenshot(window, "compose-window-before-send.png");

    press(Probe::sendButton(window));
    waitFor([&] { return !window.get_visible(); });
    ASSERT_EQ(server.requestCount("POST", kSend), 1u);
    test::ParsedMessage sent = rawMessage(server.requests("POST", kSend)[0]);
    EXPECT_EQ(sent.subject, "Quarterly numbers");
    // The name picked with the address goes with it.
    EXPECT_EQ(sent.to, (std::vector<test::Mailbox>{{"", "bob@example.org"}, {"Carol Danvers", "carol@example.net"}}));
    EXPECT_EQ(sent.body.outline(), "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),text/plain)");
    const auto& related = sent.body.children.at(0);
    const auto& alternative = related.children.at(0);
    EXPECT_EQ(alternative.children.at(0).content, "Numbers attached <see chart>:\n[Image: chart.png]");
    const std::string& html = alternative.children.at(1).content;
    EXPECT_NE(html.find("Numbers attached &lt;see chart&gt;:<br><img src=\"cid:" + related.children.at(1).contentID.value_or("?")),
              std::string::npos)
        << html;
    EXPECT_EQ(sent.body.children.at(1).filename, "notes.txt");
    EXPECT_EQ(sent.body.children.at(1).content, "meeting notes\n");
}

TEST_F(ComposeWindowTest, ReopenedDraftKeepsItsPicturesThroughTyping) {
    // A draft written in this window: text, a picture, text, a picture, text.
    ComposeWindowRequest r = request();
    r.toRecipients = {"bob@example.org"};
    r.subject = "Two charts";
    auto written = r.makeComposeState();
    ComposeAttachment first(UUID::random(), "first.png", "image/png", pngBytes(64, 32, 0x3a7bd5ff),
                            ComposeAttachmentDisposition::inline_, "first@quillpost.local");
    ComposeAttachment second(UUID::random(), "second.png", "image/png", pngBytes(20, 40, 0xd53a7bff),
                             ComposeAttachmentDisposition::inline_, "second@quillpost.local");
    written->addAttachment(first);
    written->addAttachment(second);
    using Segment = ComposeBodyContent::Segment;
    ComposeBodyContent content = ComposeBodyContent::serialize(
        {Segment::textRun("Before <them>\n"), Segment::object(first.id), Segment::textRun(" and "), Segment::object(second.id),
         Segment::textRun("\nafter")},
        {{first.id, first}, {second.id, second}});
    written->updateRichBody(content.plainText, content.html, content.activeInlineAttachmentIDs);
    std::string draftId = test::runTask(written->saveDraft(client), &clock).value().id;

    // Reopened whole, as the drafts list does.
    LoadedDraft loaded = test::runTask(LoadedDraft::load(client, draftId, alice), &clock);
    ComposeWindow& window = open(ComposeState::fromDraft(loaded, alice, "Alice"));
    ComposeBodyEditor& editor = Probe::bodyEditor(window);
    waitFor([&] { return editor.imageSizes().size() == 2; });
    EXPECT_EQ(editor.imageSizes(), (std::vector<ComposeBodyContent::Size>{{64, 32}, {20, 40}}));
    EXPECT_EQ(editor.content().plainText, "Before <them>\n[Image: first.png] and [Image: second.png]\nafter");
    EXPECT_EQ(editor.content().activeInlineAttachmentIDs.size(), 2u);
    EXPECT_EQ(Probe::noticeText(window), "");  // nothing of it is lost
    screenshot(window, "compose-window-reopened-draft.png");

    // A word typed at the end, then the draft saved.
    typeAtEndOfBody(window, " Thanks");
    waitFor([&] { return window.state().body.get().ends_with("after Thanks"); });
    EXPECT_EQ(window.state().inlineAttachments().size(), 2u);
    server.clearRequests();
    EXPECT_TRUE(test::runTask(window.model().saveDraft(), &clock));
    auto [outline, leaves] = savedDraft();
    EXPECT_EQ(outline, "multipart/related(multipart/alternative(text/plain,text/html),image/png,image/png)");
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(leaves[0].content, "Before <them>\n[Image: first.png] and [Image: second.png]\nafter Thanks");
    const std::string& html = leaves[1].content;
    for (std::size_t i : {2u, 3u}) {
        ASSERT_TRUE(leaves[i].contentID) << i;
        EXPECT_NE(html.find("src=\"cid:" + *leaves[i].contentID + "\""), std::string::npos) << html;
    }
    EXPECT_EQ(leaves[2].content, first.bytes());
    EXPECT_EQ(leaves[3].content, second.bytes());
    EXPECT_LT(html.find("cid:" + *leaves[2].contentID), html.find("cid:" + *leaves[3].contentID));
    EXPECT_NE(html.find("Before &lt;them&gt;<br>"), std::string::npos) << html;
}

TEST_F(ComposeWindowTest, DraftWrittenElsewhereSaysItsFormattingGoesAndKeepsItsPicture) {
    // A draft from another mail program: formatted HTML, a picture it sized itself, and a
    // picture part of a kind that does not decode.
    std::string picture = pngBytes(40, 30, 0x22aa44ff);
    gchar* picture64 = g_base64_encode(reinterpret_cast<const guchar*>(picture.data()), picture.size());
    std::string raw =
        "From: Alice <" + alice + ">\r\nTo: bob@example.org\r\nSubject: Elsewhere\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
        "--rel\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHi *there*\r\n[image: leaf.png]\r\n\r\n"
        "--alt\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
        "<div dir=\"ltr\">Hi <b>there</b>,<div><img src=\"cid:ii_leaf\" alt=\"leaf.png\" width=\"40\" height=\"30\">"
        "<img src=\"cid:ii_odd\" alt=\"odd.heic\"><br></div><div>bye &amp; thanks</div></div>\r\n"
        "--alt--\r\n"
        "--rel\r\nContent-Type: image/png; name=\"leaf.png\"\r\nContent-Disposition: inline; filename=\"leaf.png\"\r\n"
        "Content-ID: <ii_leaf>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + std::string(picture64) + "\r\n"
        "--rel\r\nContent-Type: image/heic; name=\"odd.heic\"\r\nContent-Disposition: inline; filename=\"odd.heic\"\r\n"
        "Content-ID: <ii_odd>\r\n\r\nnot a picture here\r\n"
        "--rel--\r\n";
    g_free(picture64);
    DraftDTO stored = test::runTask(client.createDraft(DraftRequest{DraftMessageBody{base64URLEncodedString(raw), std::nullopt}}, alice),
                                    &clock);

    LoadedDraft loaded = test::runTask(LoadedDraft::load(client, stored.id, alice), &clock);
    ComposeWindow& window = open(ComposeState::fromDraft(loaded, alice, "Alice"));
    // Said before anything is typed.
    EXPECT_EQ(Probe::noticeText(window), ComposeWindowModel::kFormattingNotice);
    ComposeBodyEditor& editor = Probe::bodyEditor(window);
    waitFor([&] { return editor.imageSizes().size() == 1 && editor.content().activeInlineAttachmentIDs.size() == 2; });
    EXPECT_EQ(editor.content().plainText, "Hi there,\n[Image: leaf.png][Image: odd.heic]\nbye & thanks");
    screenshot(window, "compose-window-draft-from-elsewhere.png");

    // While its text is unchanged, it is saved with its own HTML.
    Probe::subjectEntry(window).set_text("Elsewhere, again");
    server.clearRequests();
    test::runTask(window.state().saveDraft(client), &clock);
    auto [unchangedOutline, unchanged] = savedDraft();
    EXPECT_EQ(unchangedOutline, "multipart/related(multipart/alternative(text/plain,text/html),image/png,image/heic)");
    ASSERT_EQ(unchanged.size(), 4u);
    EXPECT_NE(unchanged[1].content.find("Hi <b>there</b>,"), std::string::npos) << unchanged[1].content;

    // Typed into, the text and both pictures stay.
    typeAtEndOfBody(window, "!");
    waitFor([&] { return window.state().body.get().ends_with("thanks!"); });
    server.clearRequests();
    EXPECT_TRUE(test::runTask(window.model().saveDraft(), &clock));
    auto [outline, leaves] = savedDraft();
    EXPECT_EQ(outline, "multipart/related(multipart/alternative(text/plain,text/html),image/png,image/heic)");
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(leaves[0].content, "Hi there,\n[Image: leaf.png][Image: odd.heic]\nbye & thanks!");
    EXPECT_NE(leaves[1].content.find("cid:ii_leaf"), std::string::npos) << leaves[1].content;
    EXPECT_NE(leaves[1].content.find("cid:ii_odd"), std::string::npos) << leaves[1].content;
    EXPECT_EQ(leaves[2].content, picture);
    EXPECT_EQ(leaves[3].content, "not a picture here");
}

TEST_F(ComposeWindowTest, ReopenedForwardKeepsTheForwardedMessagesFormattingThroughTyping) {
    // A forward of a formatted message, with a line typed above the forwarded block, saved.
    GmailMessage original("m1", "t1", "Lunch", "Ann", "ann@example.net", R"(["alice@example.com"])", std::nullopt,
                          dateFromMilliseconds(1709647620000LL), "Hi there", "<p>Hi <b>there</b></p>", false, false, "[]",
                          std::nullopt, std::nullopt, "<m1@x>");
    auto forward = ComposeState::forward(original, alice, "Alice");
    forward->toRecipients = {"bob@example.org"};
    forward->body = "Have a look" + forward->body.get();
    std::string draftId = test::runTask(forward->saveDraft(client), &clock).value().id;

    // Reopened whole, as the drafts list does: the text as it was, and nothing said.
    LoadedDraft loaded = test::runTask(LoadedDraft::load(client, draftId, alice), &clock);
    ComposeWindow& window = open(ComposeState::fromDraft(loaded, alice, "Alice"));
    ComposeBodyEditor& editor = Probe::bodyEditor(window);
    EXPECT_EQ(editor.content().plainText, forward->body.get());
    EXPECT_EQ(Probe::noticeText(window), "");
    screenshot(window, "compose-window-reopened-forward.png");

    // A word typed after the first line, through the keyboard.
    typeInBodyAt(window, 11, " please");
    waitFor([&] { return window.state().body.get().starts_with("Have a look please\n"); });
    EXPECT_EQ(Probe::noticeText(window), "");
    screenshot(window, "compose-window-reopened-forward-typed.png");

    // Saved, the forwarded message goes as its own HTML after the typed line, as in the forward.
    EXPECT_EQ(savedHTMLAlternative(window), "<div>Have a look please</div>\n" + forward->htmlBody.get().value());
}

TEST_F(ComposeWindowTest, ReopenedWebClientForwardKeepsItsFormattingThroughTyping) {
    using namespace test::webclient;
    // A newsletter forwarded in Gmail's web client with a line above it, saved there.
    const std::string html = "<div dir=\"ltr\">Worth a look?<br><br>" + kWebForwardQuote + "</div>\n";
    std::string raw = webClientDraft("Worth a look?\n\n" + kWebForwardPlain, html);
    DraftDTO stored = test::runTask(client.createDraft(DraftRequest{DraftMessageBody{base64URLEncodedString(raw), std::nullopt}}, alice),
                                    &clock);

    LoadedDraft loaded = test::runTask(LoadedDraft::load(client, stored.id, alice), &clock);
    ComposeWindow& window = open(ComposeState::fromDraft(loaded, alice, "Alice"));
    ComposeBodyEditor& editor = Probe::bodyEditor(window);
    EXPECT_TRUE(editor.content().plainText.starts_with("Worth a look?\n\n---------- Forwarded message ---------\n"))
        << editor.content().plainText;
    EXPECT_EQ(Probe::noticeText(window), ComposeWindowModel::kQuotedBlockNotice);

    // A line typed at the top, through the keyboard.
    typeInBodyAt(window, 0, "See below, Bob. ");
    waitFor([&] { return window.state().body.get().starts_with("See below, Bob. Worth a look?"); });
    screenshot(window, "compose-window-reopened-web-client-forward-typed.png");

    // Saved, the HTML alternative holds the typed text, then the forwarded block as it came:
    // its table, colours, link and remote picture.
    std::string saved = savedHTMLAlternative(window);
    ASSERT_NE(saved.find(kWebForwardQuote), std::string::npos) << saved;
    EXPECT_LT(saved.find("See below, Bob. Worth a look?"), saved.find(kWebForwardQuote)) << saved;
}

// A reply, a reply to all and a forward that has its recipients open with the cursor at the top
// of the body, so that what is typed first is the message; a new message and a forward without
// recipients open in To.
TEST_F(ComposeWindowTest, WhatIsTypedFirstGoesWhereTheWindowOpensTheCursor) {
    GmailMessage original("m1", "t1", "Lunch", "Ann", "ann@example.net", R"(["alice@example.com"])", std::nullopt,
                          dateFromMilliseconds(1709647620000LL), "Hi there", std::nullopt, false, false, "[]",
                          std::nullopt, std::nullopt, "<m1@x>");
    auto addressed = [](std::shared_ptr<ComposeState> state) {
        state->toRecipients = {"bob@example.org"};
        return state;
    };
    struct Case {
        const char* name;
        std::shared_ptr<ComposeState> state;
        bool inBody;
    } cases[] = {
        {"reply", ComposeState::reply(original, alice, "Alice"), true},
        {"reply all", ComposeState::replyAll(original, alice, "Alice"), true},
        {"forward with recipients", addressed(ComposeState::forward(original, alice, "Alice")), true},
        {"forward", ComposeState::forward(original, alice, "Alice"), false},
        {"new message", request().makeComposeState(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened as the application opens it, from a request.
        ComposeWindow& window = open(ComposeWindowRequest::fromComposeState(*c.state));
        const std::string body = window.state().body.get();
        const std::vector<std::string> to = window.state().toRecipients.get();
        type(window, "Unsent words");
        waitFor([&] {
            return window.state().body.get().find("words") != std::string::npos ||
                   window.model().to().currentInput->ends_with("words");
        });
        if (c.inBody) {
            EXPECT_EQ(window.state().body.get(), "Unsent words" + body);
            EXPECT_EQ(window.model().to().currentInput.get(), "");
        } else {
            EXPECT_EQ(window.state().body.get(), body);
            EXPECT_EQ(window.model().to().currentInput.get(), "Unsentwords");
        }
        EXPECT_EQ(window.state().toRecipients.get(), to);
        window.model().confirmDiscard();
    }
}
