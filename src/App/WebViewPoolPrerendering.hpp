#pragma once

// The lists' pre-rendering carried out by a message views' pool, with remote images allowed.

#include "Inbox/MessagePrerendering.hpp"

namespace quill {

class WebViewPool;

class WebViewPoolPrerendering final : public MessagePrerendering {
public:
    // `pool` outlives this.
    explicit WebViewPoolPrerendering(WebViewPool& pool) : pool_(pool) {}

    bool hasPrerendered(const std::string& messageId) const override;
    void prerenderMessage(const std::string& messageId, const std::string& html) override;

private:
    WebViewPool& pool_;
};

}  // namespace quill
