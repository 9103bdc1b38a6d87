#include "ThreadDetail/MessagePage/HTMLMessageView.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Log/Log.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "ThreadDetail/MessagePage/ReaderAppearance.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("HTMLMessageView");
    return log;
}

MessageViewNetwork networkFor(bool loadExternalImages) {
    return loadExternalImages ? MessageViewNetwork::images : MessageViewNetwork::offline;
}

}  // namespace

HTMLMessageView::HTMLMessageView(HTMLMessageViewInput input, WebViewPool* pool, MainQueue queue,
                                 std::shared_ptr<ScrollTransparentWebView> view)
    : Glib::ObjectBase("QuillpostHTMLMessageView"),
      pool_(pool ? *pool : WebViewPool::shared()),
      input_(std::move(input)),
      queue_(queue),
      coordinator_(std::make_shared<HTMLMessageCoordinator>(input_.messageId, pool_.heightCache(), queue)) {
    set_hexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    schemeWatch_ = ReaderAppearance::observeColorScheme([this] { applyBackground(); });
    height_ = std::max(HTMLMessageCoordinator::kMinimumHeight, input_.initialHeight.value_or(0));
    notice_.add_css_class("heading");
    notice_.set_xalign(0);
    notice_.set_wrap(true);
    tryAgain_.set_halign(Gtk::Align::START);
    tryAgain_.signal_clicked().connect([this] { tryAgain(); });
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&notice_, &tryAgain_, &storedText_}) fallback_.append(*w);
    fallback_.set_margin_start(8);
    fallback_.set_margin_end(8);
    fallback_.set_margin_top(8);
    fallback_.set_margin_bottom(8);
    fallback_.set_visible(false);
    fallback_.set_parent(*this);
    // A body waiting to load again after its process ended may be due once it is shown or
    // scrolled near.
    mapWatch_ = signal_map().connect([this] {
        watchPlace(true);
        if (recovery_) recovery_->placeChanged(member_);
    });
    unmapWatch_ = signal_unmap().connect([this] { watchPlace(false); });
    joinRecovery();
    // A pre-render whose process ended has nothing to show: the body is loaded here. A message
    // whose own process ended before, or that may have ended a shared one (a pre-render's
    // too), is shown in one of its own, never where others are, and loads in its turn among
    // those shown alone.
    if (input_.prerenderedWebView && input_.prerenderedWebView->hasProcessEnded()) input_.prerenderedWebView.reset();
    if (pool_.recovery().needsOwnProcess(input_.messageId)) {
        if (input_.prerenderedWebView) pool_.recycleWebView(std::exchange(input_.prerenderedWebView, nullptr));
        if (view) pool_.recycleWebView(view);
        attach(pool_.ownWebView(networkFor(input_.loadExternalImages)));
        // Not shown yet, it waits for its place: nothing loads before it is configured below.
        if (recovery_->state(member_) != WebProcessRecovery::State::givenUp) recovery_->loadAlone(member_);
    } else if (input_.prerenderedWebView) {
        attach(input_.prerenderedWebView);
        recovery_->adoptPrerender(member_);
    } else if (view) {
        attach(std::move(view));
    } else {
        attach(pool_.dequeueWebView(networkFor(input_.loadExternalImages)));
    }
    update(std::move(input_));
    // Given up before (its body made again): it stays given up until the user asks again.
    if (pool_.recovery().state(member_) == WebProcessRecovery::State::givenUp) showStoredText();
}

void HTMLMessageView::revealWhenPainted(bool documentFinished) {
    if (!webView_ || showsPicture_) return;
    // A wait begun in the document before this one never ends: a finished document begins
    // its own.
    if (revealPending_ && !documentFinished) return;
    revealPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    webView_->afterNextPaint([this, alive, wait = ++revealWait_](bool painted) {
        if (alive.expired() || wait != revealWait_) return;
        revealPending_ = false;
        // An older document answered: the current one answers once it has finished loading.
        if (!painted) return;
        showsPicture_ = true;
        queue_draw();
        if (input_.onPictureShown) input_.onPictureShown();
    });
}

HTMLMessageView::~HTMLMessageView() {
    scrollWatch_.disconnect();
    schemeWatch_.disconnect();
    mapWatch_.disconnect();
    unmapWatch_.disconnect();
    placeWatch_.disconnect();
    alive_.reset();
    leaveRecovery();
    detach();
    fallback_.unparent();
}

void HTMLMessageView::attach(std::shared_ptr<ScrollTransparentWebView> view) {
    webView_ = std::move(view);
    waitsForLoad_ = true;
    showsPicture_ = false;
    revealPending_ = false;
    ++revealWait_;
    GtkWidget* child = GTK_WIDGET(webView_->webView());
    if (GtkWidget* parent = gtk_widget_get_parent(child)) {
        // A pooled view still sitting somewhere (a pre-render's off-screen place).
        (void)parent;
        gtk_widget_unparent(child);
    }
    gtk_widget_set_parent(child, GTK_WIDGET(gobj()));
    // A view of the other family taken while the stored text is shown stays out of sight too.
    gtk_widget_set_child_visible(child, !showsStoredText());
    applyBackground();
    coordinator_->configure(webView_);
}

void HTMLMessageView::joinRecovery() {
    recovery_ = &pool_.recovery();
    WebProcessRecovery::Member member;
    member.messageId = input_.messageId;
    member.process = [this] { return webView_ ? webView_->process().id() : 0; };
    member.ownsProcess = [this] { return webView_ && webView_->processKind() == MessageViewProcess::own; };
    member.place = [this] { return screensFromSight(); };
    member.loading = [this] { return webView_ && webView_->isLoading(); };
    member.reload = [this](bool ownProcess) { reloadPage(ownProcess); };
    member.giveUp = [this] { showStoredText(); };
    member_ = recovery_->join(std::move(member));
}

void HTMLMessageView::leaveRecovery() {
    if (!recovery_) return;
    recovery_->leave(member_);
    recovery_ = nullptr;
}

std::shared_ptr<ScrollTransparentWebView> HTMLMessageView::freshView(MessageViewNetwork network) {
    bool own = (webView_ && webView_->processKind() == MessageViewProcess::own) ||
               pool_.recovery().needsOwnProcess(coordinator_->messageId());
    return own ? pool_.ownWebView(network) : pool_.dequeueWebView(network);
}

std::optional<double> HTMLMessageView::screensFromSight() const {
    if (!get_mapped()) return std::nullopt;
    auto* scroll = enclosingScroll();
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inScroll;
    if (!scroll || scroll->get_height() <= 0 ||
        !gtk_widget_compute_point(GTK_WIDGET(gobj()), GTK_WIDGET(scroll->gobj()), &origin, &inScroll))
        return 0.0;
    double visible = scroll->get_height();
    double top = inScroll.y, bottom = top + get_height();
    return std::max({0.0, top - visible, -bottom}) / visible;
}

void HTMLMessageView::watchPlace(bool watch) {
    placeWatch_.disconnect();
    auto* scroll = watch ? enclosingScroll() : nullptr;
    if (!scroll) return;
    // The body's new place is known once the scrolled content has been laid out again.
    placeWatch_ = scroll->get_vadjustment()->signal_value_changed().connect([this] {
        if (recovery_ && recovery_->state(member_) == WebProcessRecovery::State::waiting) queue_allocate();
    });
}

void HTMLMessageView::applyBackground() {
    if (!webView_) return;
    if (auto color = ReaderAppearance::conversationBackground(GTK_WIDGET(gobj()))) webView_->setBackgroundColor(*color);
}

void HTMLMessageView::detach() {
    if (!webView_) return;
    coordinator_->teardown();
    webView_->cancelPaintWaits();
    webView_->removeScriptMessageHandlers();
    webView_->openInAppBrowserHandler = nullptr;
    webView_->linkRouting = nullptr;
    webView_->magnifyEventHandler = nullptr;
    webView_->layoutHandler = nullptr;
    webView_->onLoadFinished = nullptr;
    webView_->onMagnificationChanged = nullptr;
    webView_->onScriptMessage = nullptr;
    webView_->onProcessEnded = nullptr;
    webView_->onProcessHeld = nullptr;
    webView_->clearInlineImageCandidate();
    gtk_widget_unparent(GTK_WIDGET(webView_->webView()));
    pool_.recycleWebView(webView_);
    webView_.reset();
}

void HTMLMessageView::configure() {
    std::weak_ptr<HTMLMessageCoordinator> weak = coordinator_;
    std::weak_ptr<bool> alive = alive_;
    webView_->onLoadStarted = [this, alive] {
        if (!alive.expired() && recovery_) recovery_->loadStarted(member_);
    };
    webView_->onLoadFinished = [this, alive, weak] {
        // A new page starts at its top: a slice further down scrolls it again.
        if (!alive.expired()) {
            if (recovery_) recovery_->loadFinished(member_);
            if (waitsForLoad_) {
                waitsForLoad_ = false;
                queue_draw();
            }
            pendingSliceTop_.reset();
            ++sliceWait_;
            pageScrollTop_ = 0;
            scrollPageToSlice();
        }
        if (auto c = weak.lock()) c->pageDidFinish();
        if (!alive.expired()) revealWhenPainted(true);
    };
    webView_->onScriptMessage = [weak](const std::string& name, const std::string& json) {
        auto c = weak.lock();
        if (!c) return;
        if (name == MessagePageScripts::kMetricsHandler) c->handleMetricsMessage(json);
        else if (name == MessagePageScripts::kInlineImageHandler) c->handleInlineImageMessage(json);
    };
    webView_->magnifyEventHandler = [weak](MagnifyPhase phase) {
        auto c = weak.lock();
        return c ? c->handleMagnifyEvent(phase) : false;
    };
    webView_->layoutHandler = [weak](int width) {
        if (auto c = weak.lock()) c->handleWidthChange(width);
    };
    webView_->onMagnificationChanged = [weak] {
        if (auto c = weak.lock()) c->magnificationDidChange();
    };
    webView_->onProcessHeld = [this, alive] {
        if (!alive.expired() && recovery_) recovery_->processHeld(webView_->process().id());
    };
    webView_->onProcessEnded = [this, alive](WebProcessEnd how) {
        if (alive.expired() || !recovery_) return;
        if (how != WebProcessEnd::endedByApplication) {
            logger().info("The web process of message %s ended", coordinator_->messageId());
            // The picture went with the process: nothing of it is drawn until the page is back.
            showsPicture_ = false;
            revealPending_ = false;
            ++revealWait_;
            queue_draw();
        }
        recovery_->processEnded(webView_->process().id(), how);
    };
    webView_->installScriptMessageHandlers();
}

void HTMLMessageView::reloadPage(bool ownProcess) {
    if (!webView_) return;
    if (ownProcess && webView_->processKind() != MessageViewProcess::own) {
        // The page may have ended the process it shared: it is shown again in a view with a
        // process of its own, whose ends are its alone.
        logger().info("Loading message %s again in a web process of its own", coordinator_->messageId());
        auto own = pool_.ownWebView(webView_->network());
        input_.prerenderedWebView.reset();
        replaceView(std::move(own));
        holdsHeight_ = height_ > HTMLMessageCoordinator::kMinimumHeight;
        update(std::move(input_));
        queue_draw();
        return;
    }
    logger().info("Loading message %s again", coordinator_->messageId());
    // What is loaded is the body as it is now: a body made again given up loaded none, and one
    // waiting may have changed meanwhile.
    // The picture went with the process: the view draws nothing until the page loaded again
    // has drawn itself, and the body keeps its place until the page is measured.
    showsPicture_ = false;
    revealPending_ = false;
    ++revealWait_;
    waitsForLoad_ = true;
    pendingSliceTop_.reset();
    ++sliceWait_;
    holdsHeight_ = height_ > HTMLMessageCoordinator::kMinimumHeight;
    coordinator_->reloadPage(input_.html, input_.loadExternalImages);
    coordinator_->applyFindRequest(input_.findRequest);
    queue_draw();
}

void HTMLMessageView::showStoredText() {
    logger().info("Message %s is given up after its web process ended; showing its stored text", coordinator_->messageId());
    storedText_.clear();
    fallback_.set_visible(true);
    if (webView_) gtk_widget_set_child_visible(GTK_WIDGET(webView_->webView()), FALSE);
    queue_resize();
    if (input_.onStoredTextShown) input_.onStoredTextShown();
    if (!input_.storedText) return;
    // Read, cut into rows and shown a screenful at a time: a long text never holds the window.
    storedText_.show([read = input_.storedText, html = input_.html] { return read(html); });
    storedText_.showMatch(input_.findRequest);
}

void HTMLMessageView::tryAgain() {
    fallback_.set_visible(false);
    if (webView_) gtk_widget_set_child_visible(GTK_WIDGET(webView_->webView()), TRUE);
    queue_resize();
    // Shown again in a process of its own.
    if (recovery_) recovery_->tryAgain(member_);
}

void HTMLMessageView::replaceView(std::shared_ptr<ScrollTransparentWebView> view) {
    detach();
    attach(std::move(view));
    coordinator_ = std::make_shared<HTMLMessageCoordinator>(coordinator_->messageId(), pool_.heightCache(), queue_);
    coordinator_->configure(webView_);
}

void HTMLMessageView::update(HTMLMessageViewInput input) {
    input_ = std::move(input);
    // Each family of views has its own network: a changed image choice needs a view of the
    // other family (the page is reloaded in any case).
    if (!input_.prerenderedWebView && webView_->network() != networkFor(input_.loadExternalImages))
        replaceView(freshView(networkFor(input_.loadExternalImages)));
    // The coordinator's queued blocks may run after this view is gone.
    std::weak_ptr<bool> alive = alive_;
    // A page not measured yet publishes the floor: the body keeps its place until it is
    // measured, so that nothing below it moves twice.
    // A height measured while the page loads may be that of the page the view showed before
    // (a view from the pool shows an empty one, or the last body's): it moves no held place.
    holdsHeight_ = height_ > HTMLMessageCoordinator::kMinimumHeight;
    coordinator_->onHeightChanged = [this, alive](double h) {
        if (alive.expired()) return;
        if (holdsHeight_ && coordinator_->baseContentHeight() <= 1 && h <= HTMLMessageCoordinator::kMinimumHeight) return;
        if (holdsHeight_ && coordinator_->isHeightProvisional()) return;
        holdsHeight_ = false;
        applyHeight(h);
    };
    coordinator_->onMeasured = [this, alive] {
        if (alive.expired() || !holdsHeight_) return;
        holdsHeight_ = false;
        // A measurement no different from the floor is not published again.
        if (!coordinator_->isPublishingHeight()) applyHeight(coordinator_->lastPublishedHeight());
    };
    coordinator_->onTransitionChanged = [this, alive](bool active) {
        if (!alive.expired() && input_.isTransitioningLayout) input_.isTransitioningLayout(active);
    };
    coordinator_->onFindResultChanged = input_.onFindResultChanged;
    webView_->openInAppBrowserHandler = input_.onOpenInAppBrowser;
    webView_->linkRouting = input_.linkRouting;
    configure();
    // A given-up page is not loaded: it would end its process again. One waiting to load again
    // loads in its turn, as it is then.
    if (recovery_ && (recovery_->state(member_) == WebProcessRecovery::State::givenUp ||
                      recovery_->state(member_) == WebProcessRecovery::State::waiting))
        return;
    coordinator_->update(input_.html, input_.loadExternalImages, static_cast<bool>(input_.prerenderedWebView));
    coordinator_->applyFindRequest(input_.findRequest);
    // An adopted page is drawn as it is; a loading one (this one's, or a pre-render still
    // under way) is waited for once it has finished (a wait begun in the document it replaces
    // would never end).
    if (input_.prerenderedWebView && !webView_->isLoading()) {
        waitsForLoad_ = false;
        revealWhenPainted(false);
    }
}

void HTMLMessageView::applyHeight(double height) {
    if (height == height_) return;
    height_ = height;
    queue_resize();
    if (input_.contentHeight) input_.contentHeight(height);
}

void HTMLMessageView::setFindRequest(std::optional<MessageBodyFindRequest> request) {
    input_.findRequest = std::move(request);
    coordinator_->applyFindRequest(input_.findRequest);
    if (showsStoredText()) storedText_.showMatch(input_.findRequest);
}

Gtk::SizeRequestMode HTMLMessageView::get_request_mode_vfunc() const {
    return showsStoredText() ? Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void HTMLMessageView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (showsStoredText()) {
        int ignored = 0;
        fallback_.measure(orientation, forSize, minimum, natural, ignored, ignored);
        if (orientation == Gtk::Orientation::VERTICAL) minimum = natural;
        else natural = std::max(natural, 600);
        return;
    }
    if (orientation == Gtk::Orientation::VERTICAL) {
        minimum = natural = static_cast<int>(std::ceil(height_));
    } else {
        minimum = 1;
        natural = 600;
    }
}

void HTMLMessageView::size_allocate_vfunc(int width, int height, int baseline) {
    if (showsStoredText()) {
        fallback_.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
        return;
    }
    if (!webView_) return;
    if (recovery_ && recovery_->state(member_) == WebProcessRecovery::State::waiting) {
        std::weak_ptr<bool> alive = alive_;
        mainActor().post([this, alive] {
            if (!alive.expired() && recovery_) recovery_->placeChanged(member_);
        });
    }
    GtkWidget* child = GTK_WIDGET(webView_->webView());
    int childMinimum = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &childMinimum, nullptr, nullptr, nullptr);
    placeSlice(height);
    GtkAllocation allocation{0, sliceTop_, width, sliceHeight_};
    gtk_widget_size_allocate(child, &allocation, baseline);
    scrollPageToSlice();
    pool_.noteDisplayedWidth(width);
    webView_->notifyAllocatedWidth(width);
}

void HTMLMessageView::forEachPicture(GskRenderNode* node, const std::function<void(GskRenderNode*)>& visit) {
    if (!node) return;
    switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
        for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
            forEachPicture(gsk_container_node_get_child(node, i), visit);
        return;
    case GSK_TRANSFORM_NODE: return forEachPicture(gsk_transform_node_get_child(node), visit);
    case GSK_CLIP_NODE: return forEachPicture(gsk_clip_node_get_child(node), visit);
    case GSK_ROUNDED_CLIP_NODE: return forEachPicture(gsk_rounded_clip_node_get_child(node), visit);
    case GSK_OPACITY_NODE: return forEachPicture(gsk_opacity_node_get_child(node), visit);
    case GSK_COLOR_MATRIX_NODE: return forEachPicture(gsk_color_matrix_node_get_child(node), visit);
    case GSK_DEBUG_NODE: return forEachPicture(gsk_debug_node_get_child(node), visit);
    case GSK_TEXTURE_NODE:
    case GSK_CAIRO_NODE: return visit(node);
    default: return;
    }
}

bool HTMLMessageView::fitsRenderer(GskRenderNode* node) {
    bool fits = true;
    forEachPicture(node, [&](GskRenderNode* picture) {
        if (gsk_render_node_get_node_type(picture) != GSK_CAIRO_NODE) return;
        graphene_rect_t bounds;
        gsk_render_node_get_bounds(picture, &bounds);
        fits = fits && bounds.size.width <= kLargestSoftwarePicture && bounds.size.height <= kLargestSoftwarePicture;
    });
    return fits;
}

// The engine, drawing in software, can hand a new view a first picture as tall as a page
// another view showed just before; a renderer given a picture larger than any image
// surface aborts the process. Such a frame is left out: the next one is the view's own.
void HTMLMessageView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (showsStoredText()) return snapshot_child(fallback_, snapshot);
    if (!webView_) return;
    // The engine hands over its frames as the view is drawn: it is drawn also while its
    // picture is left out, but not before the document has loaded (see waitsForLoad_).
    if (waitsForLoad_) return;
    GtkSnapshot* own = gtk_snapshot_new();
    gtk_widget_snapshot_child(GTK_WIDGET(gobj()), GTK_WIDGET(webView_->webView()), own);
    GskRenderNode* node = gtk_snapshot_free_to_node(own);
    if (!node) return;
    if (showsPicture_ && fitsRenderer(node)) gtk_snapshot_append_node(snapshot->gobj(), node);
    gsk_render_node_unref(node);
}

Gtk::ScrolledWindow* HTMLMessageView::enclosingScroll() const {
    Gtk::Widget* scroll = const_cast<HTMLMessageView*>(this)->get_parent();
    while (scroll && !dynamic_cast<Gtk::ScrolledWindow*>(scroll)) scroll = scroll->get_parent();
    return static_cast<Gtk::ScrolledWindow*>(scroll);
}

int HTMLMessageView::sliceHeightFor(int height) const {
    int limit = kMaximumWebViewHeight;
    if (auto* scroll = enclosingScroll(); scroll && scroll->get_height() > 0)
        limit = std::min(limit, kSliceScreens * scroll->get_height());
    return std::min(height, limit);
}

void HTMLMessageView::placeSlice(int height) {
    sliceHeight_ = sliceHeightFor(height);
    int last = height - sliceHeight_;
    followEnclosingScroll(last > 0);
    if (last <= 0) {
        sliceTop_ = 0;
        pendingSliceTop_.reset();
        return;
    }
    sliceTop_ = std::clamp(sliceTop_, 0, last);
    auto* scroll = enclosingScroll();
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inScroll;
    if (!scroll || !gtk_widget_compute_point(GTK_WIDGET(gobj()), GTK_WIDGET(scroll->gobj()), &origin, &inScroll)) return;
    double visibleTop = -inScroll.y;
    double visibleBottom = visibleTop + scroll->get_height();
    int centred = std::clamp(static_cast<int>(std::lround((visibleTop + visibleBottom - sliceHeight_) / 2)), 0, last);
    if (visibleBottom <= sliceTop_ || visibleTop >= sliceTop_ + sliceHeight_) {
        // Nothing of the slice is in sight any more (a jump): it moves now, and shows nothing
        // of the page until the page has drawn itself there.
        sliceTop_ = centred;
        pendingSliceTop_.reset();
        ++sliceWait_;
        if (showsPicture_) {
            showsPicture_ = false;
            scrollPageToSlice();
            revealWhenPainted(true);
        }
        return;
    }
    // Half a screen before the visible part reaches the slice's edge (where the body goes
    // on), the page is scrolled so that the slice reaches furthest the way the reader goes;
    // the view follows once the page has drawn it there, so that no frame shows the page's
    // picture where it does not belong. Each move draws the whole slice again. One move at a
    // time: a newer one would keep the older from ever landing.
    double lead = scroll->get_height() / 2.0;
    bool nearTop = sliceTop_ > 0 && visibleTop - sliceTop_ < lead;
    bool nearBottom = sliceTop_ < last && sliceTop_ + sliceHeight_ - visibleBottom < lead;
    if (pendingSliceTop_ || (!nearTop && !nearBottom)) return;
    int ahead = static_cast<int>(std::lround(nearBottom ? visibleTop - lead : visibleBottom + lead - sliceHeight_));
    ahead = std::clamp(ahead, 0, last);
    if (ahead == sliceTop_) return;
    pendingSliceTop_ = ahead;
    pageScrollTop_ = ahead;
    std::weak_ptr<bool> alive = alive_;
    int wait = ++sliceWait_;
    webView_->evaluate("window.scrollTo(window.scrollX, " + std::to_string(ahead) + "); true",
                       [](MessagePage::ScriptResult) {});
    webView_->afterNextPaint([this, alive, wait](bool painted) {
        if (alive.expired() || wait != sliceWait_ || !pendingSliceTop_) return;
        // Drawn in an older document: the new one is scrolled to the slice when it finishes.
        if (painted) sliceTop_ = *pendingSliceTop_;
        pendingSliceTop_.reset();
        queue_allocate();
    });
}

void HTMLMessageView::followEnclosingScroll(bool follow) {
    if (!follow) {
        scrollWatch_.disconnect();
        return;
    }
    if (scrollWatch_.connected()) return;
    auto* scroll = enclosingScroll();
    if (!scroll) return;
    // Scrolling moves this view without a new size: the slice is placed again on each move.
    scrollWatch_ = scroll->get_vadjustment()->signal_value_changed().connect([this] { queue_allocate(); });
}

void HTMLMessageView::scrollPageToSlice() {
    if (!webView_ || pendingSliceTop_ || sliceTop_ == pageScrollTop_) return;
    pageScrollTop_ = sliceTop_;
    webView_->evaluate("window.scrollTo(window.scrollX, " + std::to_string(sliceTop_) + "); true",
                       [](MessagePage::ScriptResult) {});
}

}  // namespace quill
