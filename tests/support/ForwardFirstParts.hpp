/*
 * Supplies one shared table of named HTML fragments, so that each test going through it meets the
 * same cases. Many entries simply stop inside an open element, while others rest on finer parsing
 * rules, where a plain search for tags and a real HTML parser disagree about what is still open.
 * The strings are literals, so pointers taken from the table stay valid for the whole run.
 */
#pragma once

// First parts of a message that leave something open (a link, a comment, a style element, a
// table, a form…), each followed in the tests by a footer part that a forward must keep apart
// from it. Test-only.

#include <vector>

namespace quill::test {

struct ForwardFirstPart {
    const char* name;
    const char* first;
};

// The static inside is one object for the whole program, built on the first call, so the returned
// reference does not go stale.
inline const std::vector<ForwardFirstPart>& forwardFirstParts() {
    // In "comment ended early" a parser ends the comment at --!>, so the link after it is real and
    // stays open, though a search for --> would take it as commented out. In "style ending early"
    // the closing tag inside the CSS string already ends the element. In "style in svg" the
    // content is parsed as markup, unlike that of an HTML style, so a true comment opens. In "meta
    // charset" the bytes C3 A9 are one letter in UTF-8 but two characters in the charset declared.
    static const std::vector<ForwardFirstPart> cases = {
        {"link", "<p>First words <a href=\"https://first.example/\">open link"},
        {"comment", "<p>First words</p><!-- open comment"},
        {"style element", "<p>First words</p><style>p { color: red }"},
        {"table", "<p>First words</p><table><tr><td>open cell"},
        {"form", "<p>First words</p><form action=\"https://first.example/\"><input name=\"q\">"},
        {"formatting", "<p>First words <b><i>open bold"},
        {"select", "<p>First words</p><select><option>open option"},
        {"textarea", "<p>First words</p><textarea>open text"},
        {"title", "<p>First words</p><title>open title"},
        {"xmp", "<p>First words</p><xmp>open xmp"},
        {"iframe", "<p>First words</p><iframe>open frame"},
        {"noembed", "<p>First words</p><noembed>open noembed"},
        {"noframes", "<p>First words</p><noframes>open noframes"},
        {"plaintext", "<p>First words</p><plaintext>open plain text"},
        {"script", "<p>First words</p><script>if (a < b) {"},
        {"escaped script", "<p>First words</p><script><!--<script>"},
        {"noscript", "<p>First words</p><noscript><!--</noscript><a href=\"https://first.example/\">--></noscript>"},
        {"svg", "<p>First words</p><svg><desc>open svg"},
        {"math", "<p>First words</p><math><mi>open math"},
        {"template", "<p>First words</p><template><a href=\"https://first.example/\">open template"},
        {"whole page", "<html><head><style>p { margin: 0 }</style></head><body bgcolor=\"red\"><p>First words</p>"},
        {"nested links", "<p>First words</p><a href=\"https://first.example/\"><table><a href=\"https://second.example/\">"},
        {"link around a block", "<p>First words</p><a href=\"https://first.example/\"><div><a href=\"https://second.example/\">x"},
        {"comment ended early", "<p>First words</p><!-- --!><a href=\"https://first.example/\"> -->"},
        {"style in svg", "<p>First words</p><svg><style><!-- a { fill: red }"},
        {"style ending early", "<p>First words</p><style>p { content: \"</style><a href=x>\" }</style>"},
        {"nested forms", "<p>First words</p><form><div><form><input name=\"q\">"},
        {"form in a table", "<p>First words</p><table><form><tr><td><input name=\"q\">"},
        {"select in a table", "<p>First words</p><table><tr><td><select><option>open"},
        {"meta charset", "<meta charset=\"iso-8859-1\"><p>First words \xC3\xA9t\xC3\xA9"},
        {"names a parser reads otherwise", "<p>First words</p><a/b href=x><x\"y>open"},
    };
    return cases;
}

}  // namespace quill::test
