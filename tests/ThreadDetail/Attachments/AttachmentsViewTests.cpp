// A message's pictures and attachments in a real window over a real store file: cid:
// pictures put in once per identifier, the cards with thumbnails, "Download All" into a
// folder, and the in-app preview from a saved copy, a private copy or a download.

#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "ThreadDetail/Attachments/AttachmentsSectionView.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadDetailView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "support/FileContents.hpp"
#include "support/GtkTestSupport.hpp"

#include <gdk/x11/gdkx.h>

namespace quill {
namespace {

constexpr const char* kMe = "me@example.test";

// The colour is packed as red, green, blue, alpha from the highest byte down. The caller gets a
// copy; both the encoder's buffer and the pixbuf are released here.
std::string pngOf(int width, int height, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// Cairo hands the document over in pieces, and the callback appends each to the string passed as
// its closure. The lambda captures nothing, as it must to convert to a C function pointer.
std::string pdfWithPages(int pages) {
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, 300, 400);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.7);
        cairo_rectangle(cr, 30, 30, 240, 60);
        cairo_fill(cr);
        cairo_move_to(cr, 30, 150);
        cairo_set_font_size(cr, 28);
        cairo_show_text(cr, ("Quarterly report, page " + std::to_string(i + 1)).c_str());
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Destroying the surface finishes the document and writes its last part through the callback,
    // so the bytes are complete only after this line.
    cairo_surface_destroy(surface);
    return bytes;
}

// Under Xvfb the web process draws only without compositing; set before the first web view.
const bool drawsWebContent = [] {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // The value itself means nothing: initialising the constant runs the lambda ahead of the
    // tests. The last argument of setenv, 0, leaves a value already in the environment alone.
    return true;
}();

// The window as the X server shows it, web content included.
bool captureWindow(Gtk::Window& window, const std::filesystem::path& path) {
    test::saveScreenshot(window, path);  // lets a few frames pass
    std::string command = "import -window " + std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj())) +
                          " " + path.string();
    // Starts at 1 so that only a command that ran and exited with 0 counts as success; a missing
    // import program makes the result false as well.
    gint status = 1;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// Wires a ThreadDetailView to a store and to scripted services. Tests fill payloads, attach files
// and save the context, then call showOnly; downloads and folder choices are answered from the
// fields below and recorded, so a test can tell what was asked for as well as what was shown.
class AttachmentsViewTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    AttachmentsViewTest() {
        services.container = container;
        services.environment = &env;
        services.pool = &pool;
        services.previewFolder = dir / "previews";
        // Signed out, there is no download function at all, which differs from a download that
        // fails. Signed in, the returned coroutine lambda reads its captured pointer through its
        // closure, so the function has to outlive the tasks it starts.
        services.attachmentDownload = [this]() -> std::optional<InlineImageReferences::AttachmentDownload> {
            if (!signedIn) return std::nullopt;
            return [this](std::string messageId, std::string attachmentId) -> Task<std::string> {
                // Recorded before the failure check, so failed downloads are counted as requests
                // too.
                requests.push_back(messageId + "/" + attachmentId);
                if (failing.contains(attachmentId)) throw std::runtime_error("The attachment is gone.");
                co_return payloads.at(attachmentId);
            };
        };
        // Answers at once with folderAnswer; an empty one stands for a cancelled panel.
        services.chooseFolder = [this](std::string, std::string message) -> Task<std::optional<std::filesystem::path>> {
            panels.push_back(message);
            co_return folderAnswer;
        };
        window.set_default_size(820, 900);
    }
    ~AttachmentsViewTest() override {
        // The view leaves the window and is destroyed first, then the main loop runs what is still
        // queued, all while the store, pool and services are alive.
        window.unset_child();
        view.reset();
        test::drainMainLoop();
    }

    // The declared size comes from payloads, so that map must be filled first: an unknown id would
    // silently add an empty payload and a size of 0. The row is inserted but not saved; that is
    // left to the caller.
    MessageAttachment attach(const GmailMessage& message, const std::string& id, const std::string& name,
                             const std::string& mime, std::optional<std::string> contentId = std::nullopt) {
        MessageAttachment attachment(id, name, mime, static_cast<std::int64_t>(payloads[id].size()), contentId, std::nullopt);
        attachment.message = message.id;
        context.insert(attachment);
        return attachment;
    }

    // Waits for exactly one bubble, so the thread must hold a single message, saved beforehand.
    // The reference is good only while this view exists.
    MessageBubbleView& showOnly(const std::string& threadId) {
        view = std::make_unique<ThreadDetailView>(threadId, kMe, services);
        window.set_child(*view);
        window.present();
        test::runMainLoopUntil([&] { return view->bubbles().size() == 1; });
        return *view->bubbles()[0];
    }

    // Waits until the bubble lists these attachment names, in order.
    void waitForListed(MessageBubbleView& bubble, const std::vector<std::string>& names) {
        // The names alone are not enough: the tests go on to pick cards by index, so the section
        // must also have made as many cards as there are names.
        test::runMainLoopUntil([&] {
            std::vector<std::string> listed;
            for (const auto& a : bubble.visibleAttachments()) listed.push_back(a.filename);
            return listed == names && bubble.attachmentsSection() && bubble.attachmentsSection()->cards().size() == names.size();
        });
    }

    // Members are initialised in the order declared, so GTK is started here, before the window.
    // Keep this above any member that needs GTK.
    bool gtkReady = (test::ensureGtk(), true);
    test::TempDir dir;
    ModelContext context{*container};
    Account me = addAccount(context, kMe);
    test::RecordingEnvironment env;
    WebViewPool pool;
    test::RecordingLinkRouting links;
    // Declared after links, to which it keeps a reference, and before view, which is built from
    // it.
    ThreadReaderServices services{.linkRouting = links};
    bool signedIn = true;
    // What a download returns, by attachment id. An id in failing throws instead, even when it has
    // a payload.
    std::map<std::string, std::string> payloads;
    std::set<std::string> failing;
    std::vector<std::string> requests;
    std::vector<std::string> panels;
    std::optional<std::filesystem::path> folderAnswer;
    Gtk::Window window;
    std::unique_ptr<ThreadDetailView> view;
};

TEST_F(AttachmentsViewTest, PicturesGoInOncePerIdentifierAndTheRestAreCards) {
    payloads = {{"logo", pngOf(64, 32, 0x3584e4ff)},     {"photo", pngOf(800, 400, 0xe66100ff)},
                {"report", pdfWithPages(2)},             {"bundle", "PK zip bytes"},
                {"notes", "plain notes"},                {"chart", pngOf(40, 40, 0x26a269ff)}};
    auto thread = addThread(context, me, "t1");
    GmailMessage message = addMessage(context, me, thread, "m1");
    // The same logo is referred to in two ways: plainly in double quotes, and in single quotes
    // with a capital CID and percent-encoded angle brackets. The last paragraph has the same text
    // outside an image, where it must not be replaced.
    message.bodyHTML =
        "<h2 id='marker'>Quarterly numbers</h2><p><img src=\"cid:logo@example\" alt=logo> and again "
        "<img src='CID:%3Clogo@example%3E'></p><p>The chart: <img src=\"cid:chart\"></p>"
        "<p>Text that merely says cid:logo@example stays.</p>";
    context.update(message);
    // The stored identifier has angle brackets while the first reference has none, so matching has
    // to ignore them.
    attach(message, "logo", "logo.png", "image/png", "<logo@example>");
    attach(message, "chart", "chart.png", "image/png", "<chart>");
    attach(message, "report", "report.pdf", "application/pdf");
    // The payload is really a PNG. The thumbnail expected below therefore shows that the card does
    // not need the bytes to match the claimed type.
    attach(message, "photo", "Photo 2.JPG", "image/jpeg");
    attach(message, "bundle", "bundle.zip", "application/zip");
    attach(message, "notes", "notes.txt", "text/plain");
    failing = {"chart"};
    context.save();

    auto& bubble = showOnly("t1");
    // Both references to the logo take its picture; the failed chart stays listed.
    waitForListed(bubble, {"chart.png", "Photo 2.JPG", "bundle.zip", "notes.txt", "report.pdf"});
    auto shown = bubble.displayedHTML();
    ASSERT_TRUE(shown);
    // The expected address is built from the same payload, so the searches below compare the whole
    // picture and also check that each tag keeps its own quotes and other attributes.
    std::string logoURL = InlineImageReferences::dataURL(payloads["logo"], "image/png", "logo.png");
    EXPECT_NE(shown->find("<img src=\"" + logoURL + "\" alt=logo>"), std::string::npos);
    EXPECT_NE(shown->find("<img src='" + logoURL + "'>"), std::string::npos);
    EXPECT_NE(shown->find("<img src=\"cid:chart\">"), std::string::npos) << "an unresolved reference keeps its text";
    EXPECT_NE(shown->find("merely says cid:logo@example stays"), std::string::npos);

    auto* section = bubble.attachmentsSection();
    // Six files were attached; the logo is shown in the text and is not counted.
    EXPECT_EQ(section->countBadge().get_text(), "5");
    // Same order as the names waited for: 0 chart, 1 photo, 2 bundle, 3 notes, 4 report. Pictures
    // come before other files, and within each group names are sorted without regard to capitals,
    // or "Photo" would precede "chart".
    auto cards = section->cards();
    EXPECT_EQ(cards[2]->metadataLabel().get_text(), Glib::ustring("Archive - 12 B"));
    EXPECT_EQ(std::string(cards[4]->metadataLabel().get_text()), "PDF - " + AttachmentGrid::formattedSize(payloads["report"].size()));
    EXPECT_EQ(onDemandTooltip(cards[4]->previewButton()), "Preview pdf");
    EXPECT_EQ(onDemandTooltip(cards[1]->previewButton()), "Preview image");
    // The photo's thumbnail is decoded at the shown size; the failed chart keeps its symbol.
    test::runMainLoopUntil([&] { return cards[1]->thumbnail().get_paintable() != nullptr; });
    auto paintable = cards[1]->thumbnail().get_paintable();
    // The photo is 800 wide, so a decode at full size would fail here. The next check holds at
    // whatever size was chosen, since 800 × 400 is two to one.
    EXPECT_LE(paintable->get_intrinsic_width(), 420);
    EXPECT_EQ(paintable->get_intrinsic_width(), 2 * paintable->get_intrinsic_height());
    EXPECT_EQ(cards[0]->thumbnail().get_paintable(), nullptr);

    // Three columns of 230 points fit 820 minus the margins; five cards make two rows.
    test::runMainLoopUntil([&] { return section->grid().get_height() > 0; });
    // Three columns take 690 points; a fourth would need 920, more than the window's 820.
    EXPECT_EQ(section->grid().columnCount(), 3);
    EXPECT_EQ(section->grid().get_height(), 342);

    // The page shows the logo itself (64 × 32), twice.
    test::runMainLoopUntil([&] { return bubble.isBodyMade(); });
    // The web view is asked for only once the body has been made, which the wait above ensures.
    auto web = bubble.bodyView()->webView();
    // naturalWidth is set only when a picture has really been decoded, so this proves more than
    // the HTML does. The unresolved chart reference has no such width and is not counted.
    test::runMainLoopUntil([&] {
        return !web->isLoading() &&
               test::evaluateInPage(*web, "Array.from(document.images).filter(i => i.naturalWidth == 64).length") ==
                   std::optional<std::string>("2");
    }, nullptr, test::kPageWait);
    EXPECT_TRUE(captureWindow(window, test::screenshotFolder() / "reader-thread-attachments.png"));
}

TEST_F(AttachmentsViewTest, DownloadAllSavesBesideExistingFilesAndRecordsThePaths) {
    payloads = {{"a1", "first report"}, {"a2", "second report"}, {"a3", "third"}};
    auto thread = addThread(context, me, "t1");
    GmailMessage message = addMessage(context, me, thread, "m1");
    // Two attachments share one name on purpose, and a file of that name will already be in the
    // folder.
    attach(message, "a1", "report.pdf", "application/pdf");
    attach(message, "a2", "report.pdf", "application/pdf");
    attach(message, "a3", "zz.txt", "text/plain");
    context.save();
    auto& bubble = showOnly("t1");
    waitForListed(bubble, {"report.pdf", "report.pdf", "zz.txt"});
    auto* section = bubble.attachmentsSection();

    // Cancelled at the panel: nothing is downloaded.
    test::click(section->downloadAllButton());
    test::runMainLoopUntil([&] { return panels.size() == 1; });
    // Runs whatever is still queued, so that a download wrongly started after the cancel would
    // show up in requests.
    test::drainMainLoop();
    EXPECT_EQ(panels[0], "Choose a folder to save all attachments.");
    EXPECT_TRUE(requests.empty());

    folderAnswer = dir / "Downloads";
    std::filesystem::create_directories(*folderAnswer);
    std::ofstream(*folderAnswer / "report.pdf") << "already here";
    failing = {"a3"};
    test::click(section->downloadAllButton());
    // The alert is the sign that the run is over; the folder is read only after it. One failing
    // file does not keep the other two from being saved.
    test::runMainLoopUntil([&] { return section->alertText().has_value(); });
    EXPECT_EQ(*section->alertText(), "Some attachments could not be downloaded: zz.txt");
    // The existing file is left as it was: the first report finds its name taken and becomes
    // report-1.pdf, the second finds both taken and becomes report-2.pdf.
    EXPECT_EQ(test::fileContents(*folderAnswer / "report.pdf"), "already here");
    EXPECT_EQ(test::fileContents(*folderAnswer / "report-1.pdf"), "first report");
    EXPECT_EQ(test::fileContents(*folderAnswer / "report-2.pdf"), "second report");
    // The saved paths reach the store, and from there the cards.
    test::runMainLoopUntil([&] {
        // The two reports are listed first because zz.txt sorts after them.
        auto listed = bubble.visibleAttachments();
        return listed[0].localFileURL && listed[1].localFileURL;
    });
    // A set, because the two cards have the same name and the check does not depend on which comes
    // first.
    std::set<std::string> saved;
    for (const auto& a : bubble.visibleAttachments())
        if (a.localFileURL) saved.insert(*a.localFileURL);
    EXPECT_EQ(saved, (std::set<std::string>{(*folderAnswer / "report-1.pdf").string(),
                                            (*folderAnswer / "report-2.pdf").string()}));
    section->dismissAlert();
    EXPECT_FALSE(section->alertText());
    // The button can be used again after a run that partly failed.
    EXPECT_TRUE(section->downloadAllButton().get_sensitive());
}

TEST_F(AttachmentsViewTest, PreviewUsesTheSavedCopyThenThePrivateCopyBeforeDownloading) {
    payloads = {{"pdf", pdfWithPages(3)}, {"img", pngOf(300, 200, 0x9141acff)}};
    auto thread = addThread(context, me, "t1");
    GmailMessage message = addMessage(context, me, thread, "m1");
    // The type says nothing about the content, so the preview has to recognise the PDF without it.
    // The colon and the capital extension are there for the file name checks below, and the row is
    // kept to be updated later.
    auto pdf = attach(message, "pdf", "Q3 report: final.PDF", "application/octet-stream");
    attach(message, "img", "photo", "image/jpeg");
    context.save();
    auto& bubble = showOnly("t1");
    waitForListed(bubble, {"photo", "Q3 report: final.PDF"});
    auto* section = bubble.attachmentsSection();
    auto cards = section->cards();
    // The picture's thumbnail needs a download of its own. Waiting for it before clearing requests
    // leaves only what the previews ask for.
    test::runMainLoopUntil([&] { return cards[0]->thumbnail().get_paintable() != nullptr; });
    requests.clear();

    // Nothing at hand: one download into a private copy, shown in the in-app window. A second
    // click while it runs fetches nothing more.
    test::click(cards[1]->previewButton());
    test::click(cards[1]->previewButton());
    // The window does not exist until a preview is opened, hence the null check first.
    test::runMainLoopUntil([&] {
        return section->previewWindow() && section->previewWindow()->content() == AttachmentPreviewWindow::Content::pdf;
    });
    EXPECT_EQ(requests, std::vector<std::string>{"m1/pdf"});
    EXPECT_EQ(section->previewWindow()->pageCount(), 3);
    // The pages in view are drawn (two of 600 pixels in a window of 860).
    test::runMainLoopUntil([&] { return section->previewWindow()->renderedPageCount() == 2; });
    auto copy = section->previews().temporaryCopy("pdf");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->parent_path(), dir / "previews");
    std::string name = copy->filename().string();
    // The name without its extension has 16 characters, and its colon has become an underscore.
    EXPECT_EQ(name.substr(0, 16), "Q3 report_ final");
    // The 16 characters, a separator, 36 characters that differ from copy to copy, and ".pdf" make
    // 57. The extension is now in small letters.
    EXPECT_EQ(name.size(), 16 + 1 + 36 + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    struct stat info {};
    ASSERT_EQ(::stat(copy->parent_path().c_str(), &info), 0);
    // Masking with 0777 drops the file type bits. Only the owner may enter the folder, and only
    // the owner may read or write the copy.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(copy->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test::fileContents(*copy), payloads["pdf"]);
    EXPECT_TRUE(test::saveScreenshot(*section->previewWindow(), test::screenshotFolder() / "reader-preview-pdf.png"));

    // Again: the private copy, no request.
    test::click(cards[1]->previewButton());
    // Gives a needless request the chance to be made before the count is checked.
    test::drainMainLoop();
    EXPECT_EQ(requests.size(), 1u);

    // A saved copy wins over both.
    std::filesystem::path savedPath = dir / "saved.pdf";
    { std::ofstream(savedPath) << payloads["pdf"]; }
    // The path travels through the store: the row is updated and saved, and the test waits until
    // the bubble lists it before clicking.
    pdf.localFileURL = savedPath.string();
    context.update(pdf);
    context.save();
    test::runMainLoopUntil([&] { return bubble.visibleAttachments()[1].localFileURL.has_value(); });
    // With the private copy gone, only the saved file can supply the document without another
    // request.
    std::filesystem::remove(*copy);
    // The cards are asked for again, as the earlier list was taken before the store changed.
    test::click(section->cards()[1]->previewButton());
    test::runMainLoopUntil([&] { return section->previewWindow()->content() == AttachmentPreviewWindow::Content::pdf; });
    EXPECT_EQ(requests.size(), 1u);

    // An image without an extension gets ".jpg"; without a client the alert says so.
    signedIn = false;
    test::click(section->cards()[0]->previewButton());
    test::runMainLoopUntil([&] { return section->alertText().has_value(); });
    EXPECT_EQ(*section->alertText(), "No authenticated Gmail session is available.");
    section->dismissAlert();
    signedIn = true;
    // The same click now succeeds, so the download function must be asked for at each preview and
    // not remembered from the signed-out attempt.
    test::click(section->cards()[0]->previewButton());
    test::runMainLoopUntil([&] {
        return section->previewWindow()->content() == AttachmentPreviewWindow::Content::image;
    });
    auto imageCopy = section->previews().temporaryCopy("img");
    ASSERT_TRUE(imageCopy);
    // The extension follows the claimed type, image/jpeg, although the payload is a PNG.
    EXPECT_EQ(imageCopy->extension(), ".jpg");
    EXPECT_TRUE(test::saveScreenshot(*section->previewWindow(), test::screenshotFolder() / "reader-preview-image.png"));
}

}  // namespace
}  // namespace quill
