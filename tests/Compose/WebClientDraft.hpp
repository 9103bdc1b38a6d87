#pragma once

// Drafts as Gmail's web client saves them: a forward of a formatted newsletter and a reply,
// each as a plain and an HTML alternative in quoted-printable, the way that client writes them.

#include <cstdio>
#include <optional>
#include <string>

namespace quill::test::webclient {

// Quoted-printable as Gmail writes its parts: "=" and bytes past ASCII escaped, lines broken
// softly before 76 characters.
inline std::string quotedPrintable(const std::string& text) {
    std::string out, line;
    for (unsigned char c : text) {
        char escaped[4];
        std::string token(1, static_cast<char>(c));
        if (c == '=' || c >= 0x80) {
            std::snprintf(escaped, sizeof escaped, "=%02X", c);
            token = escaped;
        }
        if (line.size() + token.size() > 73) {
            out += line + "=\r\n";
            line.clear();
        }
        line += token;
    }
    return out + line;
}

// A draft as Gmail's web client saves it: a plain alternative and an HTML one.
inline std::string webClientDraft(const std::optional<std::string>& plain, const std::string& html) {
    std::string raw = "MIME-Version: 1.0\r\nDate: Tue, 5 Mar 2024 15:20:00 +0100\r\nMessage-ID: <CAM=draft@mail.gmail.com>\r\n"
                      "Subject: Fwd: Spring offers\r\nFrom: Me <me@example.com>\r\nTo: bob@x.com\r\n";
    auto part = [](const char* type, const std::string& text) {
        return std::string("Content-Type: ") + type + "; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
               quotedPrintable(text);
    };
    if (!plain) return raw + part("text/html", html);
    return raw + "Content-Type: multipart/alternative; boundary=\"000000000000a1b2c3d4e5f60718\"\r\n\r\n"
                 "--000000000000a1b2c3d4e5f60718\r\n" + part("text/plain", *plain) +
           "\r\n--000000000000a1b2c3d4e5f60718\r\n" + part("text/html", html) + "\r\n--000000000000a1b2c3d4e5f60718--\r\n";
}

// A newsletter forwarded from Gmail's web client: a table, colours, a link and a remote picture
// inside the forwarded block, which is headed by nine dashes and no line breaks.
inline const std::string kWebForwardQuote =
    "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">---------- Forwarded message ---------<br>From: "
    "<strong class=\"gmail_sendername\" dir=\"auto\">Shop News</strong> <span dir=\"auto\">&lt;<a "
    "href=\"mailto:news@shop.example\">news@shop.example</a>&gt;</span><br>Date: Tue, Mar 5, 2024 at 3:07\u202FPM<br>"
    "Subject: Spring offers<br>To: &lt;<a href=\"mailto:me@example.com\">me@example.com</a>&gt;<br></div><br><br>"
    "<table width=\"600\" style=\"background-color:#fff3e0\"><tbody><tr><td style=\"color:#c62828;font-size:20px\">Spring "
    "offers</td></tr><tr><td>Everything <a href=\"https://shop.example/offer\" style=\"color:#1565c0\">20% off</a> this "
    "week.<br><img src=\"https://images.shop.example/banner.png\" alt=\"banner\" width=\"600\"></td></tr></tbody></table>"
    "</div>";
inline const std::string kWebForwardPlain =
    "---------- Forwarded message ---------\nFrom: Shop News <news@shop.example>\nDate: Tue, Mar 5, 2024 at "
    "3:07\u202FPM\nSubject: Spring offers\nTo: <me@example.com>\n\n\nSpring offers\nEverything 20% off "
    "<https://shop.example/offer> this week.\n[image: banner]\n";

// A reply from the same client: its attribution line wrapped in the plain text, the quote a
// blockquote inside the block.
inline const std::string kWebReplyQuote =
    "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Tue, Mar 5, 2024 at 3:07\u202FPM Ann "
    "Example-Longname &lt;<a href=\"mailto:ann.longname@example.com\">ann.longname@example.com</a>&gt; wrote:<br></div>"
    "<blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid "
    "rgb(204,204,204);padding-left:1ex\"><div dir=\"ltr\">Lunch on <span style=\"color:#2e7d32\">Friday</span>?</div>"
    "</blockquote></div>";
inline const std::string kWebReplyPlain =
    "On Tue, Mar 5, 2024 at 3:07\u202FPM Ann Example-Longname <ann.longname@example.com>\nwrote:\n\n> Lunch on Friday?\n>\n";

}  // namespace quill::test::webclient
