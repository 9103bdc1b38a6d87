#include "API/MIMEHeaderText.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/PercentEncoding.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/CharsetText.hpp"

namespace quill::MIMEHeaderText {

namespace {

// What bytes without a charset of their own read as when they are not UTF-8, as for a text
// part that names none.
constexpr const char* kFallbackCharset = "windows-1252";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Folding undone: the line breaks go, the white space after them stays.
std::string unfolded(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string textOf(std::string_view bytes, const std::optional<std::string>& charset) {
    return decodedCharsetText(bytes, charset, kFallbackCharset);
}

// The "Q" encoding: "_" is a blank and "=" with two hexadecimal digits a byte, read as the
// same escapes with "%".
std::optional<std::string> qDecoded(std::string_view text) {
    std::string escapes;
    escapes.reserve(text.size());
    for (char c : text) {
        if (c == '%')
            escapes += "%25";
        else
            escapes += c == '=' ? '%' : c == '_' ? ' ' : c;
    }
    return percentDecoded(escapes, false);
}

struct EncodedWord {
    std::string charset;  // without a language
    std::string bytes;
    std::size_t end = 0;  // past its "?="
};

// The encoded word "=?charset?B|Q?text?=" that starts at `at`, decoded to its bytes; nothing
// when the text there is no such word or its text does not decode.
std::optional<EncodedWord> encodedWordAt(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "=?") return std::nullopt;
    std::size_t charsetEnd = text.find('?', at + 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == at + 2 || charsetEnd + 2 >= text.size() ||
        text[charsetEnd + 2] != '?')
        return std::nullopt;
    char encoding = toASCIIUpper(text[charsetEnd + 1]);
    if (encoding != 'B' && encoding != 'Q') return std::nullopt;
    // The encoded text holds no "?", so each try reads only up to the next one: a long value
    // full of broken words is still read in one pass.
    std::size_t payloadStart = charsetEnd + 3;
    std::size_t payloadEnd = text.find('?', payloadStart);
    if (payloadEnd == std::string_view::npos || payloadEnd + 1 >= text.size() || text[payloadEnd + 1] != '=')
        return std::nullopt;
    std::string_view charset = text.substr(at + 2, charsetEnd - at - 2);
    std::string_view payload = text.substr(payloadStart, payloadEnd - payloadStart);
    for (std::string_view field : {charset, payload})
        for (char c : field)
            if (isBlank(c)) return std::nullopt;
    std::optional<std::string> bytes = encoding == 'B' ? dataFromBase64URLEncoded(payload) : qDecoded(payload);
    if (!bytes) return std::nullopt;
    // A language follows the charset after "*" (RFC 2231).
    charset = charset.substr(0, charset.find('*'));
    return EncodedWord{std::string(charset), std::move(*bytes), payloadEnd + 2};
}

// The text with its encoded words decoded; neither unfolded nor trimmed.
std::string decodedWords(std::string_view text) {
    std::string out;
    std::string plain;                 // bytes since the last encoded word
    std::optional<EncodedWord> word;  // the last encoded word, not yet written
    auto flushWord = [&] {
        if (word) out += textOf(word->bytes, word->charset);
        word.reset();
    };
    auto flushPlain = [&] {
        if (!plain.empty()) out += textOf(plain, std::nullopt);
        plain.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        std::optional<EncodedWord> next = text[i] == '=' ? encodedWordAt(text, i) : std::nullopt;
        if (!next) {
            plain += text[i++];
            continue;
        }
        i = next->end;
        bool onlyBlanks = std::all_of(plain.begin(), plain.end(), isBlank);
        if (word && onlyBlanks) {
            // White space between two encoded words is no text; one charset's bytes are
            // joined first, since a character may be split between the two.
            plain.clear();
            if (equalsIgnoringASCIICase(word->charset, next->charset)) {
                word->bytes += next->bytes;
                continue;
            }
        }
        flushWord();
        flushPlain();
        word = std::move(next);
    }
    flushWord();
    flushPlain();
    return out;
}

struct Parameter {
    std::string name;  // lower case
    std::string value;
};

// Past the quoted string that starts at `at` (its opening quote), its content unescaped into
// `value`; an unclosed string runs to the end.
std::size_t readQuoted(std::string_view text, std::size_t at, std::string* value) {
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        if (value) *value += text[i];
        ++i;
    }
    return i < text.size() ? i + 1 : i;
}

// The index of the next ";" outside quoted strings, or the end.
std::size_t nextSemicolon(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && text[i] != ';') i = text[i] == '"' ? readQuoted(text, i, nullptr) : i + 1;
    return i;
}

// The "name=value" parameters after the value's first element, in order.
std::vector<Parameter> parameters(std::string_view text) {
    std::vector<Parameter> out;
    std::size_t i = nextSemicolon(text, 0);
    while (i < text.size()) {
        std::size_t start = i + 1;
        std::size_t end = nextSemicolon(text, start);
        std::string_view entry = text.substr(start, end - start);
        i = end;
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        Parameter parameter{lowercasedASCII(trimmedASCII(entry.substr(0, equals))), {}};
        if (parameter.name.empty()) continue;
        std::string_view value = trimmedASCII(entry.substr(equals + 1));
        if (value.starts_with('"'))
            readQuoted(value, 0, &parameter.value);  // what follows the closing quote is a comment or noise
        else
            parameter.value = std::string(value);
        out.push_back(std::move(parameter));
    }
    return out;
}

// The RFC 2231 form of the parameter: its text, or nothing when the value has no such form.
std::optional<std::string> extendedParameter(const std::vector<Parameter>& all, const std::string& name) {
    struct Section {
        std::string_view value;
        bool encoded = false;
    };
    std::map<unsigned, Section> sections;
    std::optional<Section> whole;
    const std::string prefix = name + "*";
    for (const Parameter& p : all) {
        if (!p.name.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(p.name).substr(prefix.size());
        if (rest.empty()) {
            if (!whole) whole = Section{p.value, true};
            continue;
        }
        bool encoded = rest.ends_with('*');
        if (encoded) rest.remove_suffix(1);
        unsigned number = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        if (error != std::errc() || end != rest.data() + rest.size()) continue;
        sections.try_emplace(number, Section{p.value, encoded});
    }
    std::vector<Section> ordered;
    if (whole) {
        ordered.push_back(*whole);
    } else {
        for (const auto& [number, section] : sections) ordered.push_back(section);
    }
    if (ordered.empty()) return std::nullopt;
    std::optional<std::string> charset;
    std::string bytes;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        std::string_view value = ordered[i].value;
        if (!ordered[i].encoded) {
            bytes += value;
            continue;
        }
        // The first section names the charset and a language: "charset'language'text".
        if (i == 0) {
            std::size_t first = value.find('\'');
            std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) {
                if (first > 0) charset = std::string(value.substr(0, first));
                value.remove_prefix(second + 1);
            }
        }
        // A broken escape leaves the section as written.
        bytes += percentDecoded(value, false).value_or(std::string(value));
    }
    return textOf(bytes, charset);
}

}  // namespace

std::string decodedText(std::string_view raw) { return decodedWords(trimmedASCII(unfolded(raw))); }

std::optional<std::string> parameter(std::string_view raw, std::string_view name) {
    std::vector<Parameter> all = parameters(unfolded(raw));
    std::string wanted = lowercasedASCII(name);
    std::optional<std::string> extended = extendedParameter(all, wanted);
    if (extended && !extended->empty()) return extended;
    for (const Parameter& p : all)
        if (p.name == wanted) return decodedWords(p.value);
    return extended;
}

}  // namespace quill::MIMEHeaderText
