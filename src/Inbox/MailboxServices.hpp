#pragma once

// What the application lends the mailbox browser: the session it follows, the compose
// windows it opens, what its lists need, and the store, the settings and the engine. The
// application builds it over adapters of its state; tests over their own parts. Nothing is
// owned (but `engineOwner`); everything outlives the mailbox.

#include <memory>
#include <optional>
#include <string>

#include "Inbox/MailboxComposer.hpp"
#include "Inbox/MailboxSession.hpp"
#include "Inbox/MessagePrerendering.hpp"
#include "Inbox/ThreadListEngine.hpp"
#include "Inbox/ThreadListEnvironment.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/NetworkMonitor.hpp"

namespace quill {

struct MailboxServices {
    MailboxSession& session;
    MailboxComposer& composer;
    ThreadListEnvironment& lists;

    std::shared_ptr<ModelContainer> container;
    // The lists' store reads, on one actor with one connection, so that a new list reads its
    // first page at once; none: each list opens its own.
    std::shared_ptr<ThreadPageReader> pageReader;
    UserDefaults* defaults = nullptr;
    // The configuration that holds the minified-sidebar flag; none: the process's.
    const AppInfo* appInfo = nullptr;
    // The poll interval's and the sidebar sequences' clock; none: the boot clock.
    Clock* clock = nullptr;
    // None while the store is not configured.
    ThreadListEngine* engine = nullptr;
    // Keeps an engine made for the mailbox (an adapter) alive as long as any copy.
    std::shared_ptr<ThreadListEngine> engineOwner;
    // None: always connected, and no offline banner.
    NetworkMonitor* networkMonitor = nullptr;
    // The message views' pool, which renders the first rows' newest bodies ahead; none:
    // nothing is rendered ahead.
    MessagePrerendering* prerendering = nullptr;
    // The code publisher the rows' copy-code buttons observe; none: the rows offer no
    // copy-code button.
    VerificationCodeAutoFill* codePublisher = nullptr;

    std::optional<std::string> signedInEmail() const { return session.signedInEmail().get(); }
    bool isConnected() const { return !networkMonitor || networkMonitor->isConnected.get(); }
    Clock& timerClock() const { return clock ? *clock : bootClock(); }
    const AppInfo& configuration() const { return appInfo ? *appInfo : AppInfo::shared(); }

    // What every thread list of the mailbox is given.
    ThreadListServices threadListServices() const {
        return ThreadListServices{.environment = lists,
                                  .engine = engine,
                                  .pageReader = pageReader,
                                  .prerendering = prerendering,
                                  .codePublisher = codePublisher};
    }
};

}  // namespace quill
