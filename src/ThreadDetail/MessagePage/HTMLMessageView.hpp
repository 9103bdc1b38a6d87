#pragma once

// Shows one message body at the height of its content (never below 44 px) in a pooled or
// adopted pre-rendered web view, reloading only when the HTML or the remote-image choice
// changes, and hands the view back to the pool when it goes. When the web process drawing it
// ends, the page is loaded again when the process's WebProcessRecovery says, or the message's
// stored text is shown with "Try Again".

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/MessagePage/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"
#include "ThreadDetail/MessagePage/ScrollTransparentWebView.hpp"
#include "ThreadDetail/StoredText/StoredTextView.hpp"
#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"

namespace quill {

class WebViewPool;

struct HTMLMessageViewInput {
    std::string html;
    std::string messageId;
    bool loadExternalImages = true;
    std::shared_ptr<ScrollTransparentWebView> prerenderedWebView;
    std::optional<MessageBodyFindRequest> findRequest;
    std::function<void(const MessageBodyFindResult&)> onFindResultChanged;
    std::function<void(const std::string& url)> onOpenInAppBrowser;
    // Where the other links the body cancels go; none: nowhere.
    MessageLinkRouting* linkRouting = nullptr;
    // The two values the view publishes to its creator.
    std::function<void(double)> contentHeight;
    std::function<void(bool)> isTransitioningLayout;
    // The height the creator frames the view at until the page has been measured (the last
    // height known for this message, or an estimate); none: the floor.
    std::optional<double> initialHeight;
    // Told once the page shown has been drawn (see showsPicture).
    std::function<void()> onPictureShown;
    // The words of `html` as plain text, shown when its page cannot be (run on a worker);
    // none: the notice alone.
    std::function<std::string(const std::string& html)> storedText;
    // Told when the page is given up and the stored text shown: find is no longer answered here.
    std::function<void()> onStoredTextShown;
};

class HTMLMessageView : public Gtk::Widget {
public:
    // Shows the body in the input's pre-rendered view, else in `view` (one the creator had
    // from the pool), else in a view taken from the pool now.
    explicit HTMLMessageView(HTMLMessageViewInput input, WebViewPool* pool = nullptr, MainQueue queue = MainQueue(),
                             std::shared_ptr<ScrollTransparentWebView> view = nullptr);
    ~HTMLMessageView() override;

    void update(HTMLMessageViewInput input);
    // Only the find request changed: highlights and the result, nothing else.
    void setFindRequest(std::optional<MessageBodyFindRequest> request);

    const std::shared_ptr<ScrollTransparentWebView>& webView() const { return webView_; }
    const std::shared_ptr<HTMLMessageCoordinator>& coordinator() const { return coordinator_; }
    double publishedHeight() const { return height_; }
    // The page shown is one the pool rendered ahead, not loaded here.
    bool isShowingPrerenderedPage() const { return coordinator_->isUsingPrerenderedContent(); }

    // The engine keeps a picture of a web view's whole size, and draws all of it before the
    // view is shown: a body taller than a few screens is shown through a slice of it, three
    // screens of the enclosing scroll view tall (never taller than this), that follows the
    // visible part, with the page scrolled to match.
    static constexpr int kMaximumWebViewHeight = 8192;
    static constexpr int kSliceScreens = 3;
    // Pictures the renderer draws in software are limited by the largest image surface.
    static constexpr float kLargestSoftwarePicture = 32767;
    // Visits the pictures (textures and software drawings) of a frame's tree.
    static void forEachPicture(GskRenderNode* node, const std::function<void(GskRenderNode*)>& visit);
    // Whether every software-drawn picture in the tree fits the renderer; a frame that does
    // not is left out.
    static bool fitsRenderer(GskRenderNode* node);
    // Where the web view's slice starts in this view, and how tall it is (the body's height
    // unless the body is taller than a slice).
    int sliceTop() const { return sliceTop_; }
    int sliceHeight() const { return sliceHeight_; }
    // The page is being scrolled to the slice's next place.
    bool isMovingSlice() const { return pendingSliceTop_.has_value(); }
    // Whether the web view's picture is drawn: only once it has drawn the document shown here.
    bool showsPicture() const { return showsPicture_; }

    // Where the body stands after its web process ended: shown, waiting to load again, loading
    // again, or given up.
    WebProcessRecovery::State recoveryState() const {
        return recovery_ ? recovery_->state(member_) : WebProcessRecovery::State::shown;
    }

    static constexpr const char* kNotDisplayedNotice = "This message could not be displayed.";
    // The page was given up: the stored text is shown in its stead, with "Try Again".
    bool showsStoredText() const { return fallback_.get_visible(); }
    StoredTextView& storedTextView() { return storedText_; }
    Gtk::Button& tryAgainButton() { return tryAgain_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void attach(std::shared_ptr<ScrollTransparentWebView> view);
    // The page is drawn on the conversation's own colour, opaque: a view left transparent is
    // drawn white by the engine when it draws in software (light text on it unreadable in a
    // dark style), and an opaque page is drawn again on scrolling at a fraction of the cost.
    void applyBackground();
    void detach();
    void configure();
    // A web view keeps the last picture it drew, of whatever document it showed before,
    // until it draws again: its picture is left out until it has drawn the document loaded
    // last. Asked again each time a document has finished loading.
    void revealWhenPainted(bool documentFinished);
    Gtk::ScrolledWindow* enclosingScroll() const;
    // The slice's height for a body of `height`.
    int sliceHeightFor(int height) const;
    // Places the slice for a body of `height`: kept while the visible part lies well inside
    // it; moved ahead of the visible part, once the page has drawn itself there, when the
    // visible part comes near its edge; moved at once, centred, when the visible part left it.
    void placeSlice(int height);
    void followEnclosingScroll(bool follow);
    void scrollPageToSlice();
    // Joins (leaves) the recovery of the web processes, for the body's life.
    void joinRecovery();
    void leaveRecovery();
    // How far the body lies from the visible part of the conversation, in its heights (0: in
    // sight); none when it is not shown.
    std::optional<double> screensFromSight() const;
    void watchPlace(bool watch);
    // Loads the page again, the body keeping its place until it is measured: in the same view,
    // or in one with a web process of its own.
    void reloadPage(bool ownProcess);
    // The view shows its body in `view` from now on, with a coordinator of its own.
    void replaceView(std::shared_ptr<ScrollTransparentWebView> view);
    // A view of the family for this body: of its own process when the body has one, or must.
    std::shared_ptr<ScrollTransparentWebView> freshView(MessageViewNetwork network);
    void showStoredText();
    void tryAgain();

    WebViewPool& pool_;
    HTMLMessageViewInput input_;
    MainQueue queue_;
    std::shared_ptr<HTMLMessageCoordinator> coordinator_;
    std::shared_ptr<ScrollTransparentWebView> webView_;
    void applyHeight(double height);
    WebProcessRecovery* recovery_ = nullptr;
    WebProcessRecovery::MemberId member_ = 0;
    Gtk::Box fallback_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label notice_{kNotDisplayedNotice};
    StoredTextView storedText_;
    Gtk::Button tryAgain_{"Try Again"};

    double height_ = HTMLMessageCoordinator::kMinimumHeight;
    // Until its page is measured, the body keeps the height it has (the last one known for
    // the message, or the one it had before a reload) instead of shrinking to the floor.
    bool holdsHeight_ = false;
    int sliceTop_ = 0;
    int sliceHeight_ = 0;
    std::optional<int> pendingSliceTop_;  // the page is scrolled there; the slice follows once drawn
    int sliceWait_ = 0;
    int pageScrollTop_ = 0;  // what the page was last scrolled to
    bool showsPicture_ = false;
    // A view taken here is given its size and its document in the same turn. Drawn before
    // that document has loaded, the engine finds no picture of the view's and holds the main
    // loop (up to half a second) until the web process, which every body shares and which is
    // busy loading, has drawn one; the picture would be left out anyway.
    bool waitsForLoad_ = false;
    bool revealPending_ = false;
    int revealWait_ = 0;  // counts the waits begun, so that only the latest one's answer counts
    sigc::connection scrollWatch_;
    sigc::connection schemeWatch_;
    sigc::connection mapWatch_;
    sigc::connection unmapWatch_;
    sigc::connection placeWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
