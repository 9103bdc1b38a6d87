#pragma once

// What the application lends every thread view and its message bubbles: where links go, the
// store, the actions' environment, the signed-in REST client's attachment download, the
// settings, and the windows the reader opens. Toolkit free; the application fills it once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Compose/ComposeWindowRequest.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "ThreadDetail/Attachments/AttachmentDownloads.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"

namespace quill {

class MessageLinkRouting;
class ThreadActionEnvironment;
class UserDefaults;
class WebViewPool;

struct ThreadReaderServices {
    // Where the links a body cancels go (web pages, mailto).
    MessageLinkRouting& linkRouting;
    std::shared_ptr<ModelContainer> container;
    ThreadActionEnvironment* environment = nullptr;
    // The signed-in REST client's attachment download, read at the start of each download;
    // none while there is no client.
    std::function<std::optional<InlineImageReferences::AttachmentDownload>()> attachmentDownload;
    // The "showStarred" setting; none: the star is offered.
    UserDefaults* defaults = nullptr;
    std::function<void(ComposeWindowRequest)> openComposeWindow;
    // Links a body asks to open in the in-app browser; none: they are dropped.
    std::function<void(const std::string& url)> openInAppBrowser;
    // The folder panel of the downloads; none: the desktop's folder chooser.
    AttachmentDownloads::FolderChooser chooseFolder;
    // Where preview copies go; empty: a private folder under the user's runtime folder.
    std::filesystem::path previewFolder;
    // None: the process's pool.
    WebViewPool* pool = nullptr;
    // How long a body just made holds back the others near it while its page is not drawn (a
    // remote picture that never comes keeps it from finishing).
    std::chrono::milliseconds bodyDrawWait{2000};
};

}  // namespace quill
