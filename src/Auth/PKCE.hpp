#pragma once

// Proof Key for Code Exchange (RFC 7636, method S256) and the random values of an
// authorization request.

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// `count` bytes from the kernel's CSPRNG (getrandom). Throws std::system_error when the
// kernel cannot supply them.
std::string secureRandomBytes(std::size_t count);

// 32 random bytes as base64url: 43 characters, usable as a verifier or a `state`.
std::string randomURLSafeToken();

struct PKCE {
    std::string verifier;
    std::string challenge;  // base64url(SHA-256(verifier)), no padding

    static PKCE generate();
    static std::string challengeFor(std::string_view verifier);
    static constexpr const char* method = "S256";
};

}  // namespace quill
