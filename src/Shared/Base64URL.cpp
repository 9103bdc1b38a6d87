/*
 * Converts between bytes and base64url text, four characters for every three bytes. Decoding first
 * maps the URL alphabet to the standard one and restores the padding, then checks and unpacks
 * group by group; encoding writes the URL alphabet directly.
 */
#include "Shared/Base64URL.hpp"

#include <array>
#include <cstdint>

namespace quill {

namespace {
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. Unlisted characters hold -1 because 0 is a real value, that of "A".
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();
}  // namespace

std::optional<std::string> dataFromBase64URLEncoded(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Six characters get two "=", while a multiple of four, empty text included, gets none.
    if (s.size() % 4 != 0) s.append(4 - s.size() % 4, '=');
    // A remainder of one pads to three "=", which never decodes.
    std::string out;
    out.reserve(s.size() / 4 * 3);
    for (std::size_t i = 0; i < s.size(); i += 4) {
        bool last = i + 4 == s.size();
        int pad = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = s[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, and at most two.
                if (!last || j < 2) return std::nullopt;
                ++pad;
                group <<= 6;
                continue;
            }
            // A digit after padding, as in "TQ=Q", is rejected.
            if (pad) return std::nullopt;
            std::int8_t v = kDecode[static_cast<unsigned char>(c)];
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Each "=" drops one byte: "TQ==" holds 19 and 16, which give the single byte 77, "M".
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::string base64URLEncodedString(std::string_view bytes) {
    static constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Going through unsigned char keeps a byte such as 0xFF from being sign-extended over its
    // neighbours in the group.
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t g = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kURL[(g >> 18) & 63];
        out += kURL[(g >> 12) & 63];
        out += kURL[(g >> 6) & 63];
        out += kURL[g & 63];
    }
    // One leftover byte makes two characters and two make three; the missing low bits are zero, so
    // "M" becomes "TQ".
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t g = byte(i) << 16;
        out += kURL[(g >> 18) & 63];
        out += kURL[(g >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t g = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kURL[(g >> 18) & 63];
        out += kURL[(g >> 12) & 63];
        out += kURL[(g >> 6) & 63];
    }
    return out;
}

}  // namespace quill
