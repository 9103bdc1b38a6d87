// "Save Image As" through the desktop's file-chooser portal, as in a sandbox. The panel is
// another process's window there: the chooser keeps itself alive while it is up, so the answer
// can come after the message view that asked went (Back, then the pool retiring the view).
// The process uses portals from the start (GDK_DEBUG is read when GTK starts): these tests
// have an executable of their own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"
#include "ThreadDetail/InlineImages/InlineImageTransfer.hpp"
#include "support/FakeFileChooserPortal.hpp"
#include "support/FileContents.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/TempDir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

const char* const kDot =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

struct PortalWindow {
    bool portals = (setenv("GDK_DEBUG", "portals", 1), test::ensureGtk(), true);
    test::FakeFileChooserPortal portal;
    Gtk::Window* window = new Gtk::Window();
    Gtk::Label body{"A message body"};

    PortalWindow() {
        window->set_child(body);
        window->present();
        test::runMainLoopUntil([&] { return window->get_mapped(); });
    }
    ~PortalWindow() {
        window->unset_child();
        window->destroy();
        test::drainMainLoop();
    }
};

// The picture is saved where the user chose even though the view went meanwhile, and the
// answer touches nothing of the view: a cancel and a folder that cannot be written included.
TEST(InlineImageSave, AnAnswerAfterTheViewWentTouchesNothingOfIt) {
    PortalWindow ui;
    auto candidate = InlineImageCandidate::make("dot.png", kDot);
    ASSERT_TRUE(candidate);
    struct Case {
        std::string what;
        std::string chosen;  // under a fresh folder; empty: cancelled
        bool written;
    };
    for (const Case& c : std::vector<Case>{
             {"saved", "saved.png", true},
             {"cancelled", "", false},
             {"into a missing folder", "gone/saved.png", false},
         }) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto transfer = std::make_unique<InlineImageTransfer>(ui.body);
        transfer->check(*candidate);
        test::runMainLoopUntil([&] { return transfer->checkOf(*candidate) != InlineImageTransfer::Check::pending; });
        ASSERT_EQ(transfer->checkOf(*candidate), InlineImageTransfer::Check::picture);
        std::size_t asked = ui.portal.requests.size();
        ASSERT_TRUE(transfer->save(*candidate));
        test::runMainLoopUntil([&] { return ui.portal.requests.size() > asked; });
        const auto request = ui.portal.requests.back();
        EXPECT_EQ(request.method, "SaveFile");
        EXPECT_EQ(request.currentName, "dot.png");

        transfer.reset();
        test::drainMainLoop();
        std::vector<std::string> uris;
        if (!c.chosen.empty()) uris.push_back("file://" + (dir / c.chosen).string());
        ui.portal.answer(request, uris);
        if (c.written)
            test::runMainLoopUntil([&] { return test::fileContents(dir / c.chosen) == candidate->data(); });
        else
            EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace
}  // namespace quill
