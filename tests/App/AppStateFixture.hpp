#pragma once

// An application state over the real sign-in service and store the test gives it, with a
// quiet notification center, a clipboard of its own, a network monitor the test drives and
// the verification codes in the test's folder.

#include <filesystem>
#include <memory>
#include <optional>

#include "App/AppState.hpp"
#include "Shared/NotificationFakes.hpp"
#include "support/FakeNetworkMonitor.hpp"

namespace quill::test {

class RecordingBadgeSink final : public BadgeSink {
public:
    std::vector<std::int64_t>* counts;
    explicit RecordingBadgeSink(std::vector<std::int64_t>* c) : counts(c) {}
    void setCount(std::int64_t count) override { counts->push_back(count); }
};

struct AppStateFixture {
    QuietNotificationCenter center;
    FakePasteboard pasteboard;
    FakeNetworkMonitor* network = nullptr;
    std::vector<std::int64_t> badgeCounts;
    std::unique_ptr<AppState> state;

    // `auth` may be null: the state makes its own sign-in service. A container configures it.
    AppStateFixture(UserDefaults& defaults, const AppInfo& appInfo, HttpTransport& transport, OAuthSignIn& oauth,
                    AuthService* auth, std::shared_ptr<ModelContainer> container,
                    const std::filesystem::path& codeFolder, Clock* undoClock = nullptr) {
        auto monitor = std::make_unique<FakeNetworkMonitor>();
        network = monitor.get();
        VerificationCodeAutoFill::Environment codes;
        codes.defaults = &defaults;
        codes.appInfo = &appInfo;
        state = std::make_unique<AppState>(AppState::Environment{
            .defaults = defaults,
            .appInfo = appInfo,
            .transport = transport,
            .signInLibrary = oauth,
            .authService = auth,
            .notificationCenter = center,
            .pasteboard = pasteboard,
            .networkMonitor = std::move(monitor),
            .badgeSink = std::make_unique<RecordingBadgeSink>(&badgeCounts),
            .codeStore = VerificationCodeStore(codeFolder),
            .codeEnvironment = codes,
            .undoClock = undoClock,
        });
        if (container) state->configure(std::move(container));
    }
    AppState& operator*() { return *state; }
    AppState* operator->() { return state.get(); }
};

}  // namespace quill::test
