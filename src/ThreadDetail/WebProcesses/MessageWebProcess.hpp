#pragma once

// One web process of the message views: a family's, which the views made for it share (its id
// stays the same as the engine starts it again after an end), or one view's own. It learns the
// system process behind it from the pages made in it (see WebProcessIdentity), and holds it to
// WebProcessLimits: pinged through a view of it while it holds a message's page (loading, or
// shown), its memory and processor time read on a worker, and ended through the engine when it
// passes a limit. A process with only empty pages (views kept warm) is asked nothing. An end
// the application makes for that reason is the fault of the process's pages, as a crash would
// be: the views are told why.
// A view that goes while its page still loads (a pre-render given up at its deadline) leaves its
// page behind: the process keeps it, still held to the bounds and ended through it, until the
// process answers again or ends.

#include <sys/types.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ThreadDetail/GLib/GObjectRef.hpp"
#include "ThreadDetail/WebProcesses/WebProcessLimits.hpp"
#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"

namespace quill {

class ScrollTransparentWebView;

class MessageWebProcess {
public:
    using Id = WebProcessRecovery::ProcessId;

    // `own`: it serves one view alone.
    MessageWebProcess(Id id, bool own, const WebProcessLimits::Settings& settings, const MainQueue& queue);
    ~MessageWebProcess();
    MessageWebProcess(const MessageWebProcess&) = delete;
    MessageWebProcess& operator=(const MessageWebProcess&) = delete;

    Id id() const { return id_; }
    bool isOwn() const { return own_; }

    // The views it serves register themselves for their life.
    void add(ScrollTransparentWebView* view);
    void remove(ScrollTransparentWebView* view);

    // A page made in it told its process's identifier.
    void identified(const std::string& identifier);
    // A view of it started or finished loading.
    void loadingChanged();
    void engineResponsiveChanged(bool responsive);
    // Told by each view it served when it ended.
    void ended();
    // Why the application is ending it, while it does; none otherwise.
    std::optional<WebProcessEnd> endingFor() const { return endingFor_; }

    // The system process, once found.
    std::optional<pid_t> pid() const { return pid_; }
    const WebProcessLimits& limits() const { return limits_; }

private:
    ScrollTransparentWebView* loadingView() const;
    // Whether a view of it shows a message's page, loaded.
    bool showsMessage() const;
    // Drops the pages left loading: the process answers, or ended.
    void dropLingering();
    void ping();
    void readUsage();
    void endFor(WebProcessEnd why);

    Id id_;
    bool own_;
    std::set<ScrollTransparentWebView*> views_;
    std::vector<GObjectRef<WebKitWebView>> lingering_;  // pages left loading by views gone
    std::string identifier_;
    std::optional<pid_t> pid_;
    bool reading_ = false;
    std::optional<WebProcessEnd> endingFor_;
    std::uint64_t pings_ = 0;  // counts the pings, so that an answer from before an end is not taken
    WebProcessLimits limits_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
