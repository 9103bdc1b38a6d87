/*
 * Forms requests to the token endpoint and interprets its answers. A successful body goes through
 * decode, which either returns a checked Reply or throws a JSON library exception. An unsuccessful
 * renewal goes through throwRenewalFailure, which uses isRefusal to separate a lasting refusal
 * from a failure worth retrying. No state is kept between calls.
 */
#include "Auth/OAuthTokenEndpoint.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Auth/TokenError.hpp"
#include "Auth/URLQuery.hpp"
#include "Platform/Http/TransportError.hpp"

namespace quill {

using json = nlohmann::json;

std::string OAuthTokenEndpoint::url(const AppInfo& appInfo) {
    return appInfo.nonEmptyString("OAuthTokenEndpoint").value_or(kDefaultURL);
}

HttpRequest OAuthTokenEndpoint::request(const AppInfo& appInfo, Form form) {
    if (auto secret = appInfo.nonEmptyString("OAuthClientSecret")) form.emplace_back("client_secret", *secret);
    return HttpRequest("POST", url(appInfo),
                       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                       URLQuery::build(form));
}

OAuthTokenEndpoint::Reply OAuthTokenEndpoint::decode(std::string_view body, bool expiresInRequired) {
    json value = json::parse(body);
    // The checks in this method throw the library's own exception types, so a caller's single
    // catch of json::exception covers both bad syntax and bad content.
    if (!value.is_object()) throw json::type_error::create(302, "the token reply is not an object", &value);
    // A null member counts as absent: "refresh_token": null gives no token, but "access_token":
    // null fails as missing.
    auto member = [&](const char* key) -> const json* {
        auto it = value.find(key);
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
        const json* found = member(key);
        if (!found) return std::nullopt;
        if (!found->is_string()) throw json::type_error::create(302, std::string(key) + " is not a string", found);
        return found->get<std::string>();
    };
    Reply reply;
    std::optional<std::string> access = text("access_token");
    if (!access) throw json::out_of_range::create(403, "key 'access_token' not found", &value);
    // An empty bearer token would only be refused by every service it is shown to.
    if (access->empty()) throw json::type_error::create(302, "access_token is empty", &value);
    reply.accessToken = std::move(*access);
    if (const json* expires = member("expires_in")) {
        // The type is tested first because get<double>() throws on text. Finiteness matters to
        // lifetime(), whose clamp would let a NaN through.
        if (!expires->is_number() || !std::isfinite(expires->get<double>()))
            throw json::type_error::create(302, "expires_in is not a finite number", expires);
        reply.expiresIn = expires->get<double>();
    } else if (expiresInRequired) {
        throw json::out_of_range::create(403, "key 'expires_in' not found", &value);
    }
    reply.refreshToken = text("refresh_token");
    reply.idToken = text("id_token");
    return reply;
}

bool OAuthTokenEndpoint::isRefusal(const HttpResponse& response) {
    // The statuses RFC 6749 gives an error answer of the token endpoint.
    if (response.status != 400 && response.status != 401) return false;
    // Parsed without exceptions, so an HTML page sent with a 400 is simply no refusal.
    json value = json::parse(response.body, nullptr, false);
    if (!value.is_object()) return false;
    auto error = value.find("error");
    if (error == value.end() || !error->is_string()) return false;
    const std::string& code = error->get_ref<const std::string&>();
    // "deleted_client": the client was deleted from its project, a refusal of it as for good
    // as "invalid_client".
    return code == "invalid_grant" || code == "invalid_client" || code == "unauthorized_client" ||
           code == "deleted_client";
}

void OAuthTokenEndpoint::throwRenewalFailure(const HttpResponse& response) {
    // A 400 with "invalid_grant" is a refusal, while a 503, or a 400 with an unknown error,
    // becomes a TransportError.
    if (isRefusal(response)) throw TokenError::refused(response.status);
    throw TransportError(TransportError::Code::unknown,
                         "the token endpoint answered " + std::to_string(response.status) + " without refusing");
}

std::chrono::system_clock::duration OAuthTokenEndpoint::lifetime(double seconds) {
    // On a nanosecond clock 4e9 seconds is 4e18 ticks, well inside the 64-bit limit of about
    // 9.2e18, leaving room for the current time. Clamping happens in double, before the conversion
    // to integer ticks could overflow.
    constexpr double limit = 4e9;
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, -limit, limit)));
}

}  // namespace quill
