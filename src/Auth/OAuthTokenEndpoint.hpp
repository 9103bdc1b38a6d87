#pragma once

// The identity provider's token endpoint, as both of its users (the sign-in's code exchange
// and the token provider's renewal) speak to it: where it is, how a request is formed, and
// how its JSON reply is read.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Http/HttpTransport.hpp"

namespace quill {

class OAuthTokenEndpoint {
public:
    static constexpr const char* kDefaultURL = "https://oauth2.googleapis.com/token";

    using Form = std::vector<std::pair<std::string, std::string>>;

    struct Reply {
        std::string accessToken;  // never empty
        std::optional<double> expiresIn;
        std::optional<std::string> refreshToken;
        std::optional<std::string> idToken;
    };

    // "OAuthTokenEndpoint" of `appInfo` when it is set and not empty, else the provider's.
    static std::string url(const AppInfo& appInfo);

    // A form-encoded POST of `form` to the endpoint, with "client_secret" added last when
    // `appInfo` has one: desktop clients are issued a secret that is not confidential in a
    // desktop application, but the endpoint asks for it.
    static HttpRequest request(const AppInfo& appInfo, Form form);

    // Reads a reply body. Throws nlohmann::json::exception when it is not a JSON object, when
    // "access_token" is missing, empty or not text, when "refresh_token" or "id_token" is
    // there but not text, when "expires_in" is there but not a finite number, or when it is
    // missing and `expiresInRequired`. Other members are ignored.
    static Reply decode(std::string_view body, bool expiresInRequired);

    // Whether an answer other than 200 is the identity provider refusing the grant or the
    // client for good: a 400 or 401 whose body is a JSON object with "error" "invalid_grant",
    // "invalid_client", "unauthorized_client" or "deleted_client". Anything else (a proxy's or captive portal's
    // page, an empty or foreign body, another OAuth error, a server error) is no refusal.
    static bool isRefusal(const HttpResponse& response);

    // Throws the failure of a renewal's answer other than 200: TokenError::refused for a
    // refusal, otherwise a TransportError, as the network's failure, so that the next
    // attempt asks again.
    [[noreturn]] static void throwRenewalFailure(const HttpResponse& response);

    // A lifetime in seconds as a clock duration, held within about 126 years either way so
    // that adding it to the time of day cannot overflow.
    static std::chrono::system_clock::duration lifetime(double seconds);
};

}  // namespace quill
