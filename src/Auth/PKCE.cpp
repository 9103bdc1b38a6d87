/*
 * Fills strings with kernel randomness, encodes them as URL-safe text and hashes such text into a
 * challenge; generate() chains these into a verifier and its matching challenge.
 */
#include "Auth/PKCE.hpp"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "Shared/Base64URL.hpp"

namespace quill {

std::string secureRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // carries on after the bytes already filled.
    while (filled < count) {
        ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string randomURLSafeToken() { return base64URLEncodedString(secureRandomBytes(32)); }

std::string PKCE::challengeFor(std::string_view verifier) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    // Hashes the verifier's characters, 43 for one made by generate(), not the 32 bytes they
    // encode.
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(verifier.data()), static_cast<gssize>(verifier.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    return base64URLEncodedString(std::string_view(reinterpret_cast<const char*>(digest), length));
}

PKCE PKCE::generate() {
    PKCE pkce;
    pkce.verifier = randomURLSafeToken();
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

}  // namespace quill
