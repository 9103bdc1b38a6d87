/*
 * Builds the sign-in failures, pairing each code with the text shown to the user. Callers branch
 * on code(), while details such as a reason or status survive only inside the text.
 */
#include "Auth/OAuthSignInError.hpp"

namespace quill {

using Code = OAuthSignInError::Code;

OAuthSignInError OAuthSignInError::missingClientId() {
    return {Code::missingClientId, "Missing Google Client ID in the application configuration"};
}
// Also thrown by signIn when no authorization endpoint is configured, so this code does not always
// mean a socket problem.
OAuthSignInError OAuthSignInError::listenerFailed(const std::string& reason) {
    return {Code::listenerFailed, "Unable to prepare the sign-in: " + reason};
}
OAuthSignInError OAuthSignInError::browserLaunchFailed(const std::string& reason) {
    return {Code::browserLaunchFailed, "Unable to open the web browser for sign-in: " + reason};
}
OAuthSignInError OAuthSignInError::cancelled() { return {Code::cancelled, "The sign-in was cancelled"}; }
OAuthSignInError OAuthSignInError::timedOut() {
    return {Code::timedOut, "The sign-in was not completed in time. Please try again."};
}
OAuthSignInError OAuthSignInError::providerError(const std::string& errorCode) {
    return {Code::providerError, "Google did not complete the sign-in (" + errorCode + ")"};
}
OAuthSignInError OAuthSignInError::invalidRedirect() {
    return {Code::invalidRedirect, "The sign-in response from Google was incomplete"};
}
// The status is kept only in the message: 400 reads "Sign-in failed with status 400".
OAuthSignInError OAuthSignInError::tokenExchangeFailed(int statusCode) {
    return {Code::tokenExchangeFailed, "Sign-in failed with status " + std::to_string(statusCode)};
}
OAuthSignInError OAuthSignInError::invalidTokenResponse() {
    return {Code::invalidTokenResponse, "Invalid response from token endpoint"};
}
// Covers both an absent stored record and one that cannot be used.
OAuthSignInError OAuthSignInError::noPreviousSignIn() {
    return {Code::noPreviousSignIn, "There is no previous sign-in to restore"};
}

}  // namespace quill
