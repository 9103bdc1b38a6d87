#pragma once

// Shows one message body at the height of its content (never below 44 px) in a pooled or
// adopted pre-rendered web view, reloading only when the HTML or the remote-image choice
// changes, and hands the view back to the pool when it goes.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/MessageBodyFind.hpp"
#include "ThreadDetail/ScrollTransparentWebView.hpp"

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
    // The two values the view publishes to its creator.
    std::function<void(double)> contentHeight;
    std::function<void(bool)> isTransitioningLayout;
};

class HTMLMessageView : public Gtk::Widget {
public:
    explicit HTMLMessageView(HTMLMessageViewInput input, WebViewPool* pool = nullptr, MainQueue queue = MainQueue());
    ~HTMLMessageView() override;

    void update(HTMLMessageViewInput input);

    const std::shared_ptr<ScrollTransparentWebView>& webView() const { return webView_; }
    const std::shared_ptr<HTMLMessageCoordinator>& coordinator() const { return coordinator_; }
    double publishedHeight() const { return height_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void attach(std::shared_ptr<ScrollTransparentWebView> view);
    void detach();
    void configure();

    WebViewPool& pool_;
    HTMLMessageViewInput input_;
    std::shared_ptr<HTMLMessageCoordinator> coordinator_;
    std::shared_ptr<ScrollTransparentWebView> webView_;
    double height_ = HTMLMessageCoordinator::kMinimumHeight;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
