#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"

#include <vector>

#include "Shared/HTMLBodyParts.hpp"

namespace quill {
namespace {

constexpr std::string_view kHead =
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=5.0, "
    "user-scalable=yes\">\n";

constexpr std::string_view kStyle =
    "<style data-quillpost-envelope>\n"
    "    html, body {\n"
    "        margin: 0;\n"
    "        padding: 0;\n"
    "    }\n"
    "    html {\n"
    "        font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Text\", \"SF Pro Display\", sans-serif;\n"
    "    }\n"
    "    pre,\n"
    "    code,\n"
    "    kbd,\n"
    "    samp,\n"
    "    tt {\n"
    "        font-family: \"SF Mono\", SFMono-Regular, ui-monospace, Menlo, Monaco, Consolas, \"Liberation Mono\", "
    "\"Courier New\", monospace;\n"
    "    }\n"
    "    img {\n"
    "        max-width: 100%;\n"
    "        height: auto;\n"
    "    }\n"
    // A part of several holds its floats and its positioned elements, fixed ones too, and is
    // drawn under the parts after it.
    "    body > div[data-quillpost-part] {\n"
    "        display: flow-root;\n"
    "        position: relative;\n"
    "        isolation: isolate;\n"
    "        transform: translate(0);\n"
    "    }\n"
    "</style>\n";

// The part as the text of a textarea: only "&" and "<" could be read as anything but text
// there. The line feed after the start tag is the one the parser drops, so a part's own
// leading line feed stays. A NUL is left out: in a textarea's text the engine turns it into
// a replacement character (a body of two bytes a letter would show one after each), where
// reading the part alone it drops it from the text.
void appendCarrier(std::string& out, std::string_view part) {
    out += "<textarea hidden data-quillpost-part>\n";
    std::size_t from = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c != '&' && c != '<' && c != '\0') continue;
        out.append(part, from, i - from);
        if (c != '\0') out += c == '&' ? "&amp;" : "&lt;";
        from = i + 1;
    }
    out.append(part, from, std::string_view::npos);
    out += "</textarea>\n";
}

}  // namespace

std::string EmailHTMLDocumentEnvelope::contentSecurityPolicy(bool loadExternalImages) {
    return std::string("default-src 'none'; style-src 'unsafe-inline'; img-src ") +
           (loadExternalImages ? "data: cid: https:" : "data: cid:") + "; upgrade-insecure-requests;";
}

std::string EmailHTMLDocumentEnvelope::wrappedHTML(std::string_view storedHTML, bool loadExternalImages) {
    std::vector<std::string_view> parts = HTMLBodyParts::split(storedHTML);
    std::string out;
    out.reserve(storedHTML.size() + storedHTML.size() / 8 + 1500);
    out += "<!DOCTYPE html>\n<html>\n";
    out += kHead;
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentSecurityPolicy(loadExternalImages) +
           "\">\n";
    out += kStyle;
    out += "</head>\n<body>\n";
    for (std::string_view part : parts) appendCarrier(out, part);
    out += "</body>\n</html>";
    return out;
}

}  // namespace quill
