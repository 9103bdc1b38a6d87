#include "App/AppState.hpp"

#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

AppState::AppState(AuthService& authService, std::shared_ptr<ModelContainer> modelContainer)
    : authService_(authService), modelContainer_(std::move(modelContainer)) {}

Task<void> AppState::signIn() {
    AuthService::SignInResult result = co_await authService_.signInForAdditionalAccount();
    setActiveAccount(result.email, result.name.value_or(result.email));
}

void AppState::setActiveAccount(const std::string& email, const std::string& displayName) {
    if (!modelContainer_) return;
    ModelContext& context = modelContainer_->mainContext();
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
