#pragma once

// The web view every message body is shown in. It never scrolls vertically by itself: its
// owner sizes it to its content. The view loads the documents, delivers the page scripts'
// messages and waits for painted frames; the rest it is made of: the policy decisions (no
// navigation away from the message, cancelled link clicks routed), scroll forwarding to the
// conversation, pinch zoom through its owner, inline pictures dragged out, and the link and
// picture menus.

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/GLib/GObjectRef.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/InlineImages/InlineImageDragSource.hpp"
#include "ThreadDetail/InlineImages/InlineImageTransfer.hpp"
#include "ThreadDetail/MessagePage/MessageContextMenu.hpp"
#include "ThreadDetail/WebProcesses/MessageWebProcess.hpp"
#include "ThreadDetail/MessagePage/MessagePage.hpp"
#include "ThreadDetail/MessagePage/MessagePolicyDecisionHandler.hpp"
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"
#include "ThreadDetail/MessagePage/PinchZoomController.hpp"
#include "ThreadDetail/MessagePage/ScrollForwardingController.hpp"
#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"

namespace quill {

class ScrollTransparentWebView final : public MessagePage,
                                       public std::enable_shared_from_this<ScrollTransparentWebView> {
public:
    static std::shared_ptr<ScrollTransparentWebView> create(MessageViewNetwork network,
                                                            MessageViewProcess process = MessageViewProcess::reader);
    ~ScrollTransparentWebView() override;

    WebKitWebView* webView() const { return view_.get(); }
    Gtk::Widget& widget() const { return *widget_; }
    MessageViewNetwork network() const { return network_; }
    // The web process its pages are drawn in, and whose it is.
    MessageViewProcess processKind() const { return processKind_; }
    MessageWebProcess& process() const { return *process_; }

    // Owner's hooks; all cleared at teardown.
    std::function<void(const std::string&)> openInAppBrowserHandler;
    // Where the other cancelled links go; none: nowhere.
    MessageLinkRouting* linkRouting = nullptr;
    std::function<bool(MagnifyPhase)> magnifyEventHandler;
    std::function<void(int width)> layoutHandler;
    // The engine was handed a document to load.
    std::function<void()> onLoadStarted;
    std::function<void()> onLoadFinished;
    std::function<void()> onMagnificationChanged;
    std::function<void(const std::string& name, const std::string& json)> onScriptMessage;
    // The web process that drew the page ended (told for each view it served): the view
    // shows nothing and answers nothing until a document is loaded again.
    std::function<void(WebProcessEnd)> onProcessEnded;
    // The process has left a ping unanswered a while: some page of it holds it.
    std::function<void()> onProcessHeld;
    // Pre-rendering: links are cancelled and routed nowhere.
    bool followsNoLinks = false;

    // The process ended since the document was last loaded.
    bool hasProcessEnded() const { return processEnded_; }
    // A message's page was asked for last, not the empty one.
    bool holdsMessage() const { return holdsMessage_; }

    // Registers or removes the "emailViewportMetrics" and "inlineImageDrag" handlers.
    void installScriptMessageHandlers();
    void removeScriptMessageHandlers();
    // Shows the empty document (a recycled view keeps no message content).
    void loadEmpty();
    // What the page is drawn on where it draws nothing itself.
    void setBackgroundColor(const GdkRGBA& color);

    // MessagePage.
    void evaluate(const std::string& script, std::function<void(ScriptResult)> done) override;
    void loadBody(const std::string& storedHTML, bool loadExternalImages) override;
    bool isLoading() const override;
    double magnification() const override;
    void setMagnification(double value) override;
    void prepareInlineImageCandidate(const std::string& filename, const std::string& source) override;
    void clearInlineImageCandidate() override;
    void showInlineImageContextMenu() override;
    void showLinkContextMenu(const std::string& url, const std::optional<std::string>& imageFilename,
                             const std::optional<std::string>& imageSource) override;

    // The menus and the drag of inline pictures, and the transfer they share (also used by
    // tests). Copy, save and drag are offered only for pictures whose bytes were checked to
    // be the picture type they claim.
    MessageContextMenu& contextMenu() { return menu_; }
    InlineImageDragSource& inlineImageDrag() { return drag_; }
    InlineImageTransfer& inlineImageTransfer() { return transfer_; }

    // The page's total size changed: reported to the owner once per new width.
    void notifyAllocatedWidth(int width);

    // Calls `done(true)` once the document loaded last has drawn a frame that the view shows
    // (two animation frames of the page from now; none while the view is off screen), or
    // `done(false)` when the wait ran in an older document or ended first (`cancelPaintWaits`,
    // a failing page). A wait begun in a document that is then replaced may never end.
    void afterNextPaint(std::function<void(bool painted)> done);
    void cancelPaintWaits();

private:
    ScrollTransparentWebView(MessageViewNetwork network, MessageViewProcess process);
    ScrollTransparentWebView(MessageViewNetwork network, MessageViewProcess process, MessageWebViewFactory::MadeView made);
    // A page marked as a document of its own, and its mark.
    struct MarkedPage {
        std::string mark;
        std::string page;
        static MarkedPage of(std::string html);
    };
    void loadMarked(MarkedPage marked);
    void loadFinished();

    MessageViewNetwork network_;
    MessageViewProcess processKind_;
    GObjectRef<WebKitWebView> view_;
    std::shared_ptr<MessageWebProcess> process_;
    Gtk::Widget* widget_;
    InlineImageTransfer transfer_;  // before the pieces that use it
    // Their event controllers see events in this order.
    MessagePolicyDecisionHandler policy_;
    ScrollForwardingController scrolling_;
    PinchZoomController pinch_;
    InlineImageDragSource drag_;
    MessageContextMenu menu_;
    bool handlersInstalled_ = false;
    bool pendingLoad_ = false;
    bool holdsMessage_ = false;
    // Counts the bodies asked for: a page made for an older one is dropped.
    std::uint64_t bodyRequests_ = 0;
    std::optional<MarkedPage> pendingDocument_;
    // The mark the document loaded last carries, before its start, for telling it apart.
    std::string documentMark_;
    bool documentFinished_ = true;
    bool processEnded_ = false;
    int lastWidth_ = -1;
    GObjectRef<GCancellable> paintWaits_;
};

}  // namespace quill
