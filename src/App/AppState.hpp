#pragma once

// The application state shared by the views: the sign-in service and the local store, and
// the operations that keep the two in step. Main actor only; holds no GTK object.

#include <memory>
#include <string>

#include "Auth/AuthService.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"

namespace quill {

class AppState {
public:
    AppState(AuthService& authService, std::shared_ptr<ModelContainer> modelContainer);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    AuthService& authService() { return authService_; }
    const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }

    // Interactive sign-in of a Google account, which then becomes the active account in the
    // store. Errors of the sign-in and of the store pass unchanged; after a failed sign-in
    // nothing is activated.
    Task<void> signIn();

    // Marks the account with this address active (creating its row when missing) and every
    // other account inactive, then saves. Without a store there is nothing to do. Waits for
    // the store's write lock as a task.
    Task<void> setActiveAccount(std::string email, std::string displayName);

private:
    AuthService& authService_;
    std::shared_ptr<ModelContainer> modelContainer_;
};

}  // namespace quill
