#include "App/AppState.hpp"

#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

AppState::AppState(AuthService& authService, std::shared_ptr<ModelContainer> modelContainer)
    : authService_(authService), modelContainer_(std::move(modelContainer)) {}

Task<void> AppState::signIn() {
    AuthService::SignInResult result = co_await authService_.signInForAdditionalAccount();
    co_await setActiveAccount(result.email, result.name.value_or(result.email));
}

Task<void> AppState::setActiveAccount(std::string email, std::string displayName) {
    if (!modelContainer_) co_return;
    ModelContext& context = modelContainer_->mainContext();
    co_await context.beginWriting();
    bool found = false;
    for (Account& account : context.fetch<Account>()) {
        bool matches = account.emailAddress == email;
        account.isActive = matches;
        if (matches) {
            account.displayName = displayName;
            found = true;
        }
        context.update(account);
    }
    if (!found) {
        Account account(email, displayName, std::nullopt, true);
        context.insert(account);
    }
    context.save();
}

}  // namespace quill
