/*
 * Builds the JavaScript that runs inside a message page, as text for the web view to evaluate.
 * Some scripts change the document: they put message parts in place, turn bare web addresses into
 * links and hide scrollbars. Others answer the application, either by posting to message handlers
 * as things happen or by returning a value once. Scripts that install themselves set a flag on
 * window first, so a second run in the same page does nothing, while a new document starts afresh.
 * The measuring code is one shared fragment, so posted and returned heights are worked out the
 * same way.
 */
#include "ThreadDetail/MessagePageScripts.hpp"

namespace quill::MessagePageScripts {

// Each part travels as the text of a textarea directly under the body and is parsed in a document
// of its own, so tags it leaves open cannot swallow the next part. Scripts are removed before any
// node moves into the page. The carriers are all listed first, because one alone is handled
// differently from several. The body and its carriers must already be there: the flag is set
// before the body is looked up, so a run without a body uses up the only one.
const std::string& shownParts() {
    static const std::string script = R"JS((function () {
    if (window.__quillpostPartsShown) { return; }
    window.__quillpostPartsShown = true;
    var body = document.body;
    if (!body) { return; }
    var carriers = [];
    for (var node = body.firstElementChild; node; node = node.nextElementSibling) {
        if (node.localName === "textarea" && node.hasAttribute("data-quillpost-part")) { carriers.push(node); }
    }
    var lone = carriers.length === 1;
    var parser = new DOMParser();
    function removeAll(root, selector) {
        var nodes = root.querySelectorAll(selector);
        for (var i = 0; i < nodes.length; i++) { nodes[i].remove(); }
    }
    // Attribute nodes move whole: no name the parser took is refused on the way.
    function moveAttributes(from, to) {
        if (!from) { return; }
        while (from.attributes.length > 0) {
            var attribute = from.attributes[0];
            from.removeAttributeNode(attribute);
            try { to.setAttributeNode(attribute); } catch (e) { }
        }
    }
    function moveChildren(from, to, before) {
        if (!from) { return; }
        while (from.firstChild) { to.insertBefore(from.firstChild, before || null); }
    }
    // What a body's colour attributes meant, for the container that stands for it.
    function keepBodyColors(element) {
        var background = element.getAttribute("bgcolor");
        if (background && !element.style.backgroundColor) { element.style.backgroundColor = background; }
        var text = element.getAttribute("text");
        if (text && !element.style.color) { element.style.color = text; }
    }
    carriers.forEach(function (carrier) {
        try {
            var part = parser.parseFromString("<!DOCTYPE html>" + carrier.value, "text/html");
            removeAll(part, lone ? "script, meta[http-equiv]" : "script, meta, base, link, title");
            if (lone) {
                moveAttributes(part.documentElement, document.documentElement);
                moveAttributes(part.body, body);
                moveChildren(part.head, document.head, null);
                moveChildren(part.body, body, carrier);
                return;
            }
            var container = document.createElement("div");
            container.setAttribute("data-quillpost-part", "");
            var html = container.appendChild(document.createElement("div"));
            moveAttributes(part.documentElement, html);
            var content = html.appendChild(document.createElement("div"));
            moveAttributes(part.body, content);
            keepBodyColors(content);
            moveChildren(part.head, content, null);
            moveChildren(part.body, content, null);
            body.insertBefore(container, carrier);
        } finally {
            carrier.remove();
        }
    });
})();)JS";
    // A lone part becomes the page itself: its attributes go onto the real html and body, and its
    // head keeps base, link and title. Several parts would fight over those, so they are dropped
    // and each part gets three nested divs, for container, html and body. A div ignores bgcolor
    // and text, hence their copy into inline style, where a colour already set wins. An attribute
    // node must leave its old element before another takes it, and that removal also ends the loop
    // when setting fails. The finally removes the carrier on the early return too.
    return script;
}

// Must run after the parts are in place: text inside a textarea is skipped, and the flag allows no
// second pass. Matching text nodes are gathered before any is replaced, since the tree walker
// would lose its position once its current node left the document. Links are built from text nodes
// and attributes, so message text is never parsed as markup again.
const std::string& autoLink() {
    static const std::string script = R"JS((function () {
    if (window.__gmailClientAutoLinkInstalled) { return; }
    window.__gmailClientAutoLinkInstalled = true;
    var skipped = { A: true, SCRIPT: true, STYLE: true, NOSCRIPT: true, TEXTAREA: true };
    function shouldLinkify(node) {
        var parent = node.parentElement;
        return !!parent && !skipped[parent.tagName];
    }
    function trimTrailingPunctuation(address) {
        while (address.length > 0 && "),.;!?".indexOf(address.charAt(address.length - 1)) >= 0) {
            var last = address.charAt(address.length - 1);
            if (last === ")") {
                var open = (address.match(/\(/g) || []).length;
                var close = (address.match(/\)/g) || []).length;
                if (open >= close) { break; }
            }
            address = address.slice(0, -1);
        }
        return address;
    }
    function linkifyTextNode(node) {
        var text = node.nodeValue || "";
        var pattern = /https?:\/\/[^\s<]+/g;
        if (!text || text.search(pattern) < 0) { return; }
        pattern.lastIndex = 0;
        var fragment = document.createDocumentFragment();
        var cursor = 0;
        var match;
        while ((match = pattern.exec(text)) !== null) {
            var raw = match[0];
            var clean = trimTrailingPunctuation(raw);
            if (!clean) { continue; }
            if (match.index > cursor) {
                fragment.appendChild(document.createTextNode(text.slice(cursor, match.index)));
            }
            var anchor = document.createElement("a");
            anchor.setAttribute("href", clean);
            anchor.setAttribute("rel", "noreferrer noopener");
            anchor.textContent = clean;
            fragment.appendChild(anchor);
            if (clean.length < raw.length) {
                fragment.appendChild(document.createTextNode(raw.slice(clean.length)));
            }
            cursor = match.index + raw.length;
        }
        if (cursor < text.length) { fragment.appendChild(document.createTextNode(text.slice(cursor))); }
        if (node.parentNode) { node.parentNode.replaceChild(fragment, node); }
    }
    function linkifyDocument() {
        if (!document.body) { return; }
        var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, null);
        var nodes = [];
        var node;
        while ((node = walker.nextNode())) {
            var text = node.nodeValue || "";
            if (shouldLinkify(node) && /https?:\/\/[^\s<]+/.test(text)) { nodes.push(node); }
        }
        nodes.forEach(linkifyTextNode);
    }
    linkifyDocument();
})();)JS";
    // Trimming keeps a closing bracket that has a partner. For an address ending in "x_(1))." the
    // full stop goes first, then one bracket, as one opening faces two closing; now the counts are
    // equal and it stops at "x_(1)". The trimmed ")." is put back as plain text after the link,
    // and the cursor moves past the whole match, so no character is lost or doubled.
    return script;
}

// A run of statements, not a function: it leaves scale and rawHeight as variables for the function
// wrapped around it, so renaming either breaks the scripts that embed it. The descendants are
// measured as well as the body because floats and positioned elements can reach below the body's
// own box. Boxes of zero width and height, such as hidden elements, are passed over. Without a
// body the height stays 0.
const std::string& measuringBody() {
    static const std::string body = R"JS(var scale = (window.visualViewport && window.visualViewport.scale) ? window.visualViewport.scale : 1;
    var rawHeight = 0;
    var body = document.body;
    if (body) {
        var bodyRect = body.getBoundingClientRect();
        var bottom = bodyRect.bottom;
        var elements = body.getElementsByTagName("*");
        for (var i = 0; i < elements.length; i++) {
            var rect = elements[i].getBoundingClientRect();
            if (rect.width === 0 && rect.height === 0) { continue; }
            if (rect.bottom > bottom) { bottom = rect.bottom; }
        }
        var marginTop = 0;
        var marginBottom = 0;
        if (window.getComputedStyle) {
            var style = window.getComputedStyle(body);
            marginTop = parseFloat(style.marginTop);
            marginBottom = parseFloat(style.marginBottom);
            if (isNaN(marginTop)) { marginTop = 0; }
            if (isNaN(marginBottom)) { marginBottom = 0; }
        }
        var outerTop = bodyRect.top - marginTop;
        var outerBottom = bottom + marginBottom;
        var measured = outerBottom - Math.min(outerTop, 0);
        rawHeight = Math.ceil(Math.max(measured, bodyRect.height + marginTop + marginBottom));
    })JS";
    // With margins of 8, a body from 8 to 508 and a float reaching 540.2, the outer top is 0 and
    // the outer bottom 548.2; that beats 500 + 16, and rounding up gives 549, so the last line is
    // not cut. A negative outer top is subtracted, which counts content above the viewport's edge.
    // Margins that do not parse become 0, as a single NaN would spoil the whole result.
    return body;
}

// Any number of events before the next animation frame lead to one measurement. The load listener
// captures on window because the load events of pictures do not bubble, and each picture that
// arrives may change the height.
const std::string& viewportMetrics() {
    static const std::string script = std::string(R"JS((function () {
    if (window.__gmailClientMetricsInstalled) { return; }
    window.__gmailClientMetricsInstalled = true;
    function postMetrics() {
        var handlers = window.webkit && window.webkit.messageHandlers;
        if (!handlers || !handlers.emailViewportMetrics) { return; }
    )JS") + measuringBody() + R"JS(
        handlers.emailViewportMetrics.postMessage({ scale: scale, rawHeight: rawHeight });
    }
    var scheduled = false;
    function scheduleMeasure() {
        if (scheduled) { return; }
        scheduled = true;
        window.requestAnimationFrame(function () {
            scheduled = false;
            postMetrics();
        });
    }
    scheduleMeasure();
    window.addEventListener("load", scheduleMeasure, true);
    document.addEventListener("readystatechange", scheduleMeasure, true);
    window.addEventListener("resize", scheduleMeasure, true);
    if (window.visualViewport) {
        window.visualViewport.addEventListener("resize", scheduleMeasure, true);
        window.visualViewport.addEventListener("scroll", scheduleMeasure, true);
    }
})();)JS";
    // The handler is looked up at each post, so measurements are dropped quietly while none is
    // registered. Equal results are posted again, so the receiver has to tolerate repeats,
    // including those that follow its own resizing of the view.
    return script;
}

// Tells the application which embedded picture is under the pointer, before a drag or menu needs
// it. Only pictures with a data:image/ source count. Moves post only when the picture changes,
// while a press always posts, so the application's state is fresh when a drag may start. A right
// click on an http or https link, or on a picture, suppresses the engine's menu and asks for the
// application's; elsewhere a forced "clear" is sent and the engine's menu stays.
const std::string& inlineImageDrag() {
    static const std::string script = R"JS((function () {
    if (window.__gmailClientInlineImageDragInstalled) { return; }
    window.__gmailClientInlineImageDragInstalled = true;
    function handler() {
        var handlers = window.webkit && window.webkit.messageHandlers;
        return handlers ? handlers.inlineImageDrag : null;
    }
    function filenameFromDataURL(source) {
        var match = /^data:[^,;]+(?:;[^,]*)?;name=([^;,]+)(?:;[^,]*)?,/i.exec(source);
        if (!match || !match[1]) { return null; }
        try { return decodeURIComponent(match[1]); } catch (e) { return match[1]; }
    }
    function mimeTypeFromDataURL(source) {
        var match = /^data:([^;,]+)[;,]/i.exec(source);
        return match ? match[1].toLowerCase() : "";
    }
    function extensionForMimeType(type) {
        switch (type) {
        case "image/jpeg": case "image/jpg": return "jpg";
        case "image/png": return "png";
        case "image/gif": return "gif";
        case "image/tiff": return "tiff";
        case "image/webp": return "webp";
        default: return "image";
        }
    }
    function imageFor(target) {
        var node = target;
        while (node && node.nodeType === 1) {
            if (node.tagName === "IMG") { return node; }
            node = node.parentElement;
        }
        return null;
    }
    function candidateFromEvent(event) {
        var image = imageFor(event.target);
        if (!image) { return null; }
        var source = image.currentSrc || image.getAttribute("src") || "";
        if (source.slice(0, 11).toLowerCase() !== "data:image/") { return null; }
        var filename = filenameFromDataURL(source) || ("image." + extensionForMimeType(mimeTypeFromDataURL(source)));
        return { filename: filename, source: source, clientX: event.clientX, clientY: event.clientY };
    }
    var lastCandidateKey = null;
    function postCandidate(event, force) {
        var target = handler();
        if (!target) { return; }
        var candidate = candidateFromEvent(event);
        if (!candidate) {
            if (lastCandidateKey !== null || force) {
                lastCandidateKey = null;
                target.postMessage({ action: "clear" });
            }
            return;
        }
        var key = candidate.filename + "\n" + candidate.source;
        if (!force && key === lastCandidateKey) { return; }
        lastCandidateKey = key;
        target.postMessage({ action: "prepare", filename: candidate.filename, source: candidate.source });
    }
    function postContextMenu(event) {
        var target = handler();
        if (!target) { return; }
        var node = event.target;
        var link = null;
        while (node && node.nodeType === 1) {
            if (node.tagName === "A" && node.hasAttribute("href")) { link = node; break; }
            node = node.parentElement;
        }
        var candidate = candidateFromEvent(event);
        if (link && /^https?:$/i.test(link.protocol)) {
            event.preventDefault();
            event.stopPropagation();
            target.postMessage({ action: "linkContextMenu", url: link.href,
                                 filename: candidate ? candidate.filename : null,
                                 source: candidate ? candidate.source : null });
            return;
        }
        if (!candidate) {
            postCandidate(event, true);
            return;
        }
        event.preventDefault();
        event.stopPropagation();
        lastCandidateKey = candidate.filename + "\n" + candidate.source;
        target.postMessage({ action: "contextMenu", filename: candidate.filename, source: candidate.source,
                             clientX: candidate.clientX, clientY: candidate.clientY });
    }
    document.addEventListener("mousemove", function (event) { postCandidate(event, false); }, true);
    document.addEventListener("mousedown", function (event) { postCandidate(event, true); }, true);
    // The application drags these images out as files itself.
    document.addEventListener("dragstart", function (event) {
        if (candidateFromEvent(event)) { event.preventDefault(); }
    }, true);
    document.addEventListener("contextmenu", postContextMenu, true);
})();)JS";
    // The name comes from the source's name parameter: "a%20b.png" gives "a b.png", and a
    // malformed escape is kept as written. Without one, a PNG becomes "image.png" and an unlisted
    // type "image.image".
    return script;
}

// Hides the bars without stopping scrolling. Installing is tried again as the document loads; the
// element's id keeps that from adding a second style, yet restores one that has gone.
const std::string& hideScrollbars() {
    static const std::string script = R"JS((function () {
    if (window.__gmailClientHideScrollbarsInstalled) { return; }
    window.__gmailClientHideScrollbarsInstalled = true;
    function install() {
        if (document.getElementById("gmail-client-hide-scrollbars")) { return; }
        var style = document.createElement("style");
        style.id = "gmail-client-hide-scrollbars";
        style.textContent = "* { scrollbar-width: none !important; }\n" +
            "*::-webkit-scrollbar { width: 0 !important; height: 0 !important; display: none !important; }";
        (document.head || document.documentElement).appendChild(style);
    }
    install();
    document.addEventListener("readystatechange", install, true);
    window.addEventListener("load", install, true);
})();)JS";
    return script;
}

// Measures at once, with no frame wait, flag or handler, so it can be evaluated repeatedly. The
// object is the script's final value, which the view's evaluate hands back as JSON.
std::string oneShotMetrics() {
    return "(function() {\n    " + measuringBody() +
           "\n    return {\n        scale: scale,\n        rawHeight: rawHeight\n    };\n})();";
}

// As above, but the result is a bare number, 0 when there is no body.
std::string oneShotRawHeight() { return "(function() {\n    " + measuringBody() + "\n    return rawHeight;\n})();"; }

}  // namespace quill::MessagePageScripts
