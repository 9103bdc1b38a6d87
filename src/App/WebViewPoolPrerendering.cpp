/*
 * Forwards both calls to the pool and keeps no state; the fixed true passed on is the
 * remote-images permission.
 */
#include "App/WebViewPoolPrerendering.hpp"

#include "ThreadDetail/WebProcesses/WebViewPool.hpp"

namespace quill {

bool WebViewPoolPrerendering::hasPrerendered(const std::string& messageId) const {
    return pool_.hasPrerendered(messageId);
}

void WebViewPoolPrerendering::prerenderMessage(const std::string& messageId, const std::string& html) {
    pool_.prerenderMessage(messageId, html, true);
}

}  // namespace quill
