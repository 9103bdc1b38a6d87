#pragma once

// The web view every message body is shown in. It never scrolls vertically by itself: its
// owner sizes it to its content and vertical wheel and touchpad scrolling goes to the
// enclosing scroll view. It applies the message navigation policy to every navigation,
// delivers the page scripts' messages, drives pinch zoom through its owner and offers the
// link and inline-image menus.

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/GObjectRef.hpp"
#include "ThreadDetail/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/InlineImageCandidate.hpp"
#include "ThreadDetail/InlineImageTransfer.hpp"
#include "ThreadDetail/MessagePage.hpp"
#include "ThreadDetail/MessageWebViewFactory.hpp"

namespace quill {

// Where cancelled link clicks go. Replaceable so that the application routes mailto to the
// composer and tests observe what was opened.
struct MessageLinkRouting {
    std::function<void(const std::string&)> openWithSystem;
    std::function<void(const std::string&)> openMailto;
    static MessageLinkRouting& shared();
};

class ScrollTransparentWebView final : public MessagePage,
                                       public std::enable_shared_from_this<ScrollTransparentWebView> {
public:
    static std::shared_ptr<ScrollTransparentWebView> create(MessageViewNetwork network);
    ~ScrollTransparentWebView() override;

    WebKitWebView* webView() const { return view_.get(); }
    Gtk::Widget& widget() const { return *widget_; }
    MessageViewNetwork network() const { return network_; }

    // Owner's hooks; all cleared at teardown.
    std::function<void(const std::string&)> openInAppBrowserHandler;
    std::function<bool(MagnifyPhase)> magnifyEventHandler;
    std::function<void(int width)> layoutHandler;
    std::function<void()> onLoadFinished;
    std::function<void()> onMagnificationChanged;
    std::function<void(const std::string& name, const std::string& json)> onScriptMessage;
    // Pre-rendering: links are cancelled and routed nowhere.
    bool followsNoLinks = false;

    // Registers or removes the "emailViewportMetrics" and "inlineImageDrag" handlers.
    void installScriptMessageHandlers();
    void removeScriptMessageHandlers();
    // Shows the empty document (a recycled view keeps no message content).
    void loadEmpty();

    // MessagePage.
    void evaluate(const std::string& script, std::function<void(ScriptResult)> done) override;
    void loadDocument(const std::string& document, bool loadExternalImages) override;
    bool isLoading() const override;
    double magnification() const override;
    void setMagnification(double value) override;
    void prepareInlineImageCandidate(const std::string& filename, const std::string& source) override;
    void clearInlineImageCandidate() override;
    void showInlineImageContextMenu() override;
    void showLinkContextMenu(const std::string& url, const std::optional<std::string>& imageFilename,
                             const std::optional<std::string>& imageSource) override;

    // Menu actions (also used by tests). Copy, save and drag are offered only for pictures
    // whose bytes were checked to be the picture type they claim.
    void copyLink(const std::string& url);
    bool copyInlineImage();
    const std::optional<InlineImageCandidate>& contextMenuCandidate() const { return contextMenuCandidate_; }
    InlineImageTransfer& inlineImageTransfer() { return *transfer_; }
    // Whether the menu's "Save Image As..." and "Copy Image" can be chosen now.
    bool offersInlineImageActions() const;
    bool hasInlineImageDragCandidate() const { return dragCandidate_.has_value(); }
    // The file the last drag of an inline image carries; none before the first.
    const std::optional<std::filesystem::path>& lastDraggedFile() const { return lastDraggedFile_; }

    // The page's total size changed: reported to the owner once per new width.
    void notifyAllocatedWidth(int width);

    // Calls `done(true)` once the document loaded last has drawn a frame that the view shows
    // (two animation frames of the page from now; none while the view is off screen), or
    // `done(false)` when the wait ran in an older document or ended first (`cancelPaintWaits`,
    // a failing page). A wait begun in a document that is then replaced may never end.
    void afterNextPaint(std::function<void(bool painted)> done);
    void cancelPaintWaits();

private:
    explicit ScrollTransparentWebView(MessageViewNetwork network);
    void connectSignals();
    bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool forwardScroll(double dx, double dy);
    // Loads `html` marked as a document of its own.
    void loadMarked(const std::string& html);
    void showMenu(const Glib::RefPtr<Gio::Menu>& menu);
    const InlineImageCandidate* currentMenuCandidate() const;
    void saveInlineImageAs();
    // Presses, moves and releases of the primary button; true for the moves a drag consumed.
    bool handleInlineImageDragEvent(GdkEvent* event);
    // Starts a copy drag of the inline image under the press once the pointer (at x, y) has
    // moved far enough from it; true when it did (the press then belongs to the drag).
    bool startInlineImageDragIfNeeded(GdkEvent* event, double x, double y);
    void showDragPicture(GdkDrag* drag, const InlineImageCandidate& candidate);
    void inlineImageChecked();

    MessageViewNetwork network_;
    GObjectRef<WebKitWebView> view_;
    Gtk::Widget* widget_ = nullptr;
    bool handlersInstalled_ = false;
    bool pendingLoad_ = false;
    std::string pendingDocument_;
    // The mark the document loaded last carries, after its end, for telling it apart.
    std::string documentMark_;
    std::optional<InlineImageCandidate> dragCandidate_;
    std::optional<InlineImageCandidate> contextMenuCandidate_;
    std::optional<InlineImageCandidate> activeMenuCandidate_;
    std::optional<std::pair<double, double>> dragPressLocation_;
    bool hasStartedInlineImageDrag_ = false;
    GtkEventController* dragController_ = nullptr;  // owned by the widget
    GObjectRef<GdkDrag> activeDrag_;               // until the drop is done
    std::optional<std::filesystem::path> lastDraggedFile_;
    std::string menuURL_;
    double pointerX_ = 0, pointerY_ = 0;
    double zoomAtPinchStart_ = 1;
    bool isForwardingVerticalScrollSequence_ = false;
    bool scrollSequenceBegan_ = false;
    int lastWidth_ = -1;
    GObjectRef<GCancellable> paintWaits_;
    Gtk::PopoverMenu* popover_ = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> saveImageAction_;
    Glib::RefPtr<Gio::SimpleAction> copyImageAction_;
    std::unique_ptr<InlineImageTransfer> transfer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
