#pragma once

// What the message view's coordinator needs of the web view that shows a body. The WebKit
// view implements it; tests use a scripted page.

#include <functional>
#include <optional>
#include <string>

namespace quill {

class MessagePage {
public:
    // A script's result as JSON text (none for undefined), or an error text.
    struct ScriptResult {
        std::optional<std::string> json;
        std::optional<std::string> error;
    };
    virtual ~MessagePage() = default;
    // Runs `script` in the page's isolated world; `done` runs on the main loop.
    virtual void evaluate(const std::string& script, std::function<void(ScriptResult)> done) = 0;
    // Shows a body as it is stored: the page it is shown in is made off the main loop, then
    // loaded; the page counts as loading from now on.
    virtual void loadBody(const std::string& storedHTML, bool loadExternalImages) = 0;
    virtual bool isLoading() const = 0;
    virtual double magnification() const = 0;
    // Sets the magnification (the page's zoom) without reporting it as a user change.
    virtual void setMagnification(double value) = 0;

    // Inline images and link menus.
    virtual void prepareInlineImageCandidate(const std::string& filename, const std::string& source) = 0;
    virtual void clearInlineImageCandidate() = 0;
    virtual void showInlineImageContextMenu() = 0;
    virtual void showLinkContextMenu(const std::string& url, const std::optional<std::string>& imageFilename,
                                     const std::optional<std::string>& imageSource) = 0;
};

}  // namespace quill
