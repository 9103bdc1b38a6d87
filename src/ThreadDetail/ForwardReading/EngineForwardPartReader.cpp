#include "ThreadDetail/ForwardReading/EngineForwardPartReader.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <functional>

#include "Platform/Concurrency/SharedResult.hpp"
#include "Platform/Log/Log.hpp"
#include "ThreadDetail/GLib/GObjectRef.hpp"
#include "ThreadDetail/GLib/MainQueue.hpp"
#include "ThreadDetail/WebProcesses/MemoryLimitedWebContext.hpp"
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"
#include "ThreadDetail/ForwardReading/TextChunks.hpp"

namespace quill {

// Each part is parsed as the message view parses a part (a document of its own, its head's and
// body's content together), written from that tree, and read back in its block before a marker.
// The writer keeps a subset an HTML5 parser reads as written: elements of a fixed list in the
// HTML namespace, any well-named element of SVG or MathML, every element closed (a void one has
// no end tag), text and attribute values escaped, a style sheet's text without "</"; left out
// are comments, event handler attributes, and the elements whose content is never shown or is
// raw text to a parser (scripts, templates, titles, frames, `noembed`, `noframes`), or that
// reach outside the page (`base`, `meta`, `link`). Any other element gives only its content,
// and `xmp`, `listing` and `plaintext` become `pre`. Nothing recurses: a part may nest deeply.
const char* EngineForwardPartReader::script() {
    return R"JS("use strict";
// Every DOM method and getter from the interface prototype that has it: a part's named elements
// answer a document's and a form's own properties.
const uncurry = Function.prototype.bind.bind(Function.prototype.call);
const own = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name);
const getter = (prototype, name) => uncurry(own(prototype, name).get);
const N = Node.prototype, E = Element.prototype, D = Document.prototype;
const firstChild = getter(N, "firstChild"), lastChild = getter(N, "lastChild");
const nextSibling = getter(N, "nextSibling"), parentNode = getter(N, "parentNode"), nodeType = getter(N, "nodeType");
const localName = getter(E, "localName"), namespaceURI = getter(E, "namespaceURI"), tagName = getter(E, "tagName");
const attributes = getter(E, "attributes");
const attributeCount = getter(NamedNodeMap.prototype, "length");
const attributeAt = uncurry(own(NamedNodeMap.prototype, "item").value);
const attributeName = getter(Attr.prototype, "name"), attributeValue = getter(Attr.prototype, "value");
const data = getter(CharacterData.prototype, "data");
const headOf = getter(D, "head"), bodyOf = getter(D, "body"), rootOf = getter(D, "documentElement");
const parseFromString = uncurry(own(DOMParser.prototype, "parseFromString").value);
const parser = new DOMParser();
const parse = (text) => parseFromString(parser, text, "text/html");

const HTML = "http://www.w3.org/1999/xhtml";
const SVG = "http://www.w3.org/2000/svg";
const MATH = "http://www.w3.org/1998/Math/MathML";
const ELEMENT = 1, TEXT = 3, CDATA = 4;
const dropped = new Set(["script", "template", "title", "base", "meta", "link", "iframe", "noembed", "noframes",
    "frameset", "frame"]);
const kept = new Set(["a", "abbr", "acronym", "address", "area", "article", "aside", "b", "bdi", "bdo", "big",
    "blockquote", "br", "button", "caption", "center", "cite", "code", "col", "colgroup", "data", "dd", "del",
    "details", "dfn", "dir", "div", "dl", "dt", "em", "fieldset", "figcaption", "figure", "font", "footer", "form",
    "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "i", "img", "input", "ins", "kbd", "label",
    "legend", "li", "main", "map", "mark", "menu", "meter", "nav", "nobr", "ol", "optgroup", "option", "output", "p",
    "pre", "progress", "q", "rb", "rp", "rt", "rtc", "ruby", "s", "samp", "section", "select", "small", "span",
    "strike", "strong", "style", "sub", "summary", "sup", "table", "tbody", "td", "textarea", "tfoot", "th", "thead",
    "time", "tr", "tt", "u", "ul", "var", "wbr"]);
const renamed = new Map([["xmp", "pre"], ["listing", "pre"], ["plaintext", "pre"]]);
const empty = new Set(["area", "br", "col", "hr", "img", "input", "wbr"]);
const blocks = new Set(["address", "article", "aside", "blockquote", "caption", "center", "dd", "details", "dir",
    "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
    "header", "hgroup", "hr", "li", "listing", "main", "menu", "nav", "ol", "p", "plaintext", "pre", "section",
    "summary", "table", "tr", "ul", "xmp"]);
const unshown = new Set(["style", "script", "template", "title", "iframe", "noembed", "noframes"]);
const preformatted = new Set(["pre", "textarea", "xmp", "listing", "plaintext"]);
const goodName = /^[A-Za-z][A-Za-z0-9_.:-]*$/;
const escapeText = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const escapeValue = (s) => escapeText(s).replace(/"/g, "&quot;");
const isHTML = (e) => namespaceURI(e) === HTML;
const isForeign = (e) => namespaceURI(e) === SVG || namespaceURI(e) === MATH;
const nameOf = (e) => localName(e).toLowerCase();

// How an element is written: its start and end tags, or "" for its content only, or null for
// neither it nor its content.
function written(e) {
    const local = nameOf(e);
    if (dropped.has(local)) { return null; }
    let name = null;
    if (isHTML(e)) {
        name = renamed.get(local) || (kept.has(local) ? local : null);
    } else if (isForeign(e) && goodName.test(tagName(e))) {
        name = tagName(e);
    }
    if (!name) { return ""; }
    let start = "<" + name;
    const list = attributes(e);
    const count = Math.min(attributeCount(list), 1000);
    for (let i = 0; i < count; i++) {
        const a = attributeAt(list, i);
        const attribute = attributeName(a);
        if (!goodName.test(attribute) || /^on/i.test(attribute)) { continue; }
        start += " " + attribute + "=\"" + escapeValue(attributeValue(a)) + "\"";
    }
    start += ">";
    // A parser drops the line break right after these start tags.
    const first = firstChild(e);
    if ((name === "pre" || name === "textarea") && first && nodeType(first) === TEXT && data(first)[0] === "\n") {
        start += "\n";
    }
    return { start: start, end: isHTML(e) && empty.has(name) ? "" : "</" + name + ">" };
}

function textOf(node) {
    const parent = parentNode(node);
    if (parent && nodeType(parent) === ELEMENT && isHTML(parent) && nameOf(parent) === "style") {
        return data(node).replace(/<\//g, "<\\/");
    }
    return escapeText(data(node));
}

// Depth first without recursion over the content of `root`; `visit` answers whether to go
// into an element, `leave` is called for each element visited.
function walk(root, visit, leave) {
    if (!root) { return; }
    let node = firstChild(root);
    while (node) {
        if (visit(node) && firstChild(node)) {
            node = firstChild(node);
            continue;
        }
        if (nodeType(node) === ELEMENT) { leave(node); }
        while (node !== root && !nextSibling(node)) {
            node = parentNode(node);
            if (node !== root) { leave(node); }
        }
        node = node === root ? null : nextSibling(node);
    }
}

function write(root) {
    const out = [];
    const ends = new Map();
    walk(root, (node) => {
        const type = nodeType(node);
        if (type === TEXT || type === CDATA) {
            out.push(textOf(node));
            return false;
        }
        if (type !== ELEMENT) { return false; }
        const tags = written(node);
        ends.set(node, tags ? tags.end : "");
        if (tags) { out.push(tags.start); }
        return tags !== null;
    }, (element) => { out.push(ends.get(element) || ""); });
    return out.join("");
}

// The words a reader sees, a line for each block.
function words(root) {
    const out = [];
    let pre = 0;
    walk(root, (node) => {
        const type = nodeType(node);
        if (type === TEXT || type === CDATA) {
            out.push(pre > 0 ? data(node) : data(node).replace(/\s+/g, " "));
            return false;
        }
        if (type !== ELEMENT) { return false; }
        const local = nameOf(node);
        if (unshown.has(local)) { return false; }
        if (local === "br" || blocks.has(local)) { out.push("\n"); }
        if (preformatted.has(local)) { pre++; }
        return true;
    }, (element) => {
        const local = nameOf(element);
        if (unshown.has(local)) { return; }
        if (preformatted.has(local)) { pre--; }
        if (blocks.has(local)) { out.push("\n"); }
    });
    return out.join("");
}

const lines = (text) => text.split("\n").map((line) => line.trim()).join("\n").replace(/\n{3,}/g, "\n\n").trim();
const squeezed = (s) => s.replace(/\s+/g, "");
const marker = "quillpost-forward-part-end";

function childCount(node) {
    let count = 0;
    for (let child = firstChild(node); child; child = nextSibling(child)) { count++; }
    return count;
}

// Read back in its block before the marker: the block and the marker are the body's only
// children, the marker holds only its words, and the block holds the part's words. Read as a
// page with a doctype and as one without (a mail's HTML often has none: quirks mode).
function readsBackApart(html, own) {
    return readsBackApartIn("<!DOCTYPE html>", html, own) && readsBackApartIn("", html, own);
}

function readsBackApartIn(doctype, html, own) {
    const back = parse(doctype + "<div>" + html + "</div><p>" + marker + "</p>");
    const root = rootOf(back), head = headOf(back), body = bodyOf(back);
    if (!root || !head || !body || childCount(root) !== 2 || firstChild(head) || childCount(body) !== 2) {
        return false;
    }
    const block = firstChild(body), end = lastChild(body);
    if (nodeType(block) !== ELEMENT || !isHTML(block) || nameOf(block) !== "div" ||
        attributeCount(attributes(block)) !== 0) {
        return false;
    }
    if (nodeType(end) !== ELEMENT || !isHTML(end) || nameOf(end) !== "p" || attributeCount(attributes(end)) !== 0 ||
        childCount(end) !== 1 || nodeType(firstChild(end)) !== TEXT || data(firstChild(end)) !== marker) {
        return false;
    }
    return squeezed(words(block)) === squeezed(own);
}

// Between the steps of a reading the engine's own work runs, its memory check among it: a part
// whose reading grows past the limit ends the process at the next step.
const later = setTimeout.bind(globalThis);
const pause = () => new Promise((resume) => { later(resume, 0); });

// A part as the message view reads it: a document of its own, its head's content then its body's.
// Its NUL bytes were dropped before it was carried, as the engine drops them reading it alone.
async function read(part) {
    const doc = parse("<!DOCTYPE html>" + part);
    await pause();
    const from = [headOf(doc), bodyOf(doc)];
    const own = from.map(words).join("\n");
    try {
        const html = from.map(write).join("").trim();
        await pause();
        if (readsBackApart(html, own)) { return { html: html }; }
    } catch (e) { }
    return { words: lines(own) };
}

// The part's chunks were handed in before; the answer is handed out after, a chunk a call.
const slot = "quillpost:forward-part";
const chunks = globalThis[slot];
globalThis[slot] = null;
let answer = null;
try { answer = await read(chunks.join("")); } catch (e) { }
if (answer === null) { return "none"; }
const kind = "html" in answer ? "html" : "words";
globalThis[slot] = { text: answer[kind], at: 0 };
return kind;
)JS";
}

namespace {

const Logger& logger() {
    static const Logger log("ForwardPartReader");
    return log;
}

// A blank page, and no other: nothing the parts hold is ever loaded.
constexpr const char* kBlankPage = "<!DOCTYPE html><html><head></head><body></body></html>";

GObjectRef<WebKitSettings> quietSettings() {
    auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_javascript_markup(s, FALSE);
    webkit_settings_set_auto_load_images(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_html5_local_storage(s, FALSE);
    webkit_settings_set_enable_html5_database(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    return settings;
}

// The reader's own script world: the part's chunks and its answer wait in its global object
// between calls, where nothing of the page reaches them.
constexpr const char* kWorld = "quillpost:forward-parts";

// Takes one chunk of a part (`chunk`), the part's first when `first` is 1.
constexpr const char* kHandIn = R"JS("use strict";
const slot = "quillpost:forward-part";
if (first) { globalThis[slot] = []; }
globalThis[slot].push(chunk);
return "taken";
)JS";

// Gives the next chunk of the answer, of at most `limit` UTF-16 code units and never ending
// between the two halves of a surrogate pair; "" once all was given. The engine, kept for the
// next forward, keeps nothing of the answer once it was given.
constexpr const char* kHandOut = R"JS("use strict";
const slot = "quillpost:forward-part";
const answer = globalThis[slot];
if (!answer) { return ""; }
let end = Math.min(answer.text.length, answer.at + limit);
if (end < answer.text.length && end > answer.at + 1) {
    const last = answer.text.charCodeAt(end - 1);
    if (last >= 0xD800 && last <= 0xDBFF) { end -= 1; }
}
const chunk = answer.text.slice(answer.at, end);
answer.at = end;
if (end >= answer.text.length) { globalThis[slot] = null; }
return chunk;
)JS";

// A main-loop turn carries at most this much of a part into the engine (UTF-8 bytes) or of its
// answer out of it (UTF-16 code units, at most three bytes each): every conversion of a chunk
// on the way (the argument's GVariant, the engine's strings, the answer's JavaScript value and
// its UTF-8) then costs the same whatever the part's size.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr double kChunkCodeUnits = 128 * 1024;

}  // namespace

// One hidden view with its own web process. Ended (its process with it) when the process
// crashes or passes its memory limit, when its page fails to load, or past a bound: each
// reading then awaited answers none.
struct EngineForwardPartReader::Engine {
    GObjectRef<WebKitWebView> view;
    // What the view's signal handlers were given; freed with the view.
    void* signals = nullptr;
    // Whether the blank page loaded; false when the engine ended first.
    SharedResult<bool> loaded;
    bool navigated = false;
    // The answers still awaited, settled empty when the engine ends.
    std::vector<SharedResult<std::optional<std::string>>> calls;

    bool ended() const { return !view; }

    void end() {
        if (!view) return;
        GObjectRef<WebKitWebView> ending = std::move(view);
        view = {};
        g_signal_handlers_disconnect_matched(ending.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, signals);
        // A process still at work on a part (or stuck in one) ends with the view.
        webkit_web_view_terminate_web_process(ending.get());
        loaded.set(false);
        for (auto& call : calls) call.set(std::nullopt);
        calls.clear();
    }

    static std::shared_ptr<Engine> start(WebKitWebContext* context);
};

std::shared_ptr<EngineForwardPartReader::Engine> EngineForwardPartReader::Engine::start(WebKitWebContext* context) {
    auto engine = std::make_shared<Engine>();
    auto settings = quietSettings();
    engine->view = GObjectRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                     MessageWebViewFactory::shared().session(MessageViewNetwork::offline), "settings", settings.get(), nullptr)));
    struct Signals {
        std::weak_ptr<Engine> engine;
    };
    auto* signals = new Signals{engine};
    engine->signals = signals;
    auto destroy = [](gpointer data, GClosure*) { delete static_cast<Signals*>(data); };
    WebKitWebView* view = engine->view.get();
    g_signal_connect_data(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
                logger().error("The forward's part reader ended past its memory limit");
            } else {
                logger().error("The forward's part reader's process crashed");
            }
            if (auto engine = static_cast<Signals*>(data)->engine.lock()) engine->end();
        }),
        signals, destroy, GConnectFlags(0));
    // The blank page is the only navigation; nothing a part names is followed.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto engine = static_cast<Signals*>(data)->engine.lock();
                         bool first = engine && !engine->navigated &&
                                      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
                         if (first) engine->navigated = true;
                         if (first) {
                             webkit_policy_decision_use(decision);
                         } else {
                             webkit_policy_decision_ignore(decision);
                         }
                         return TRUE;
                     }),
                     signals);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto engine = static_cast<Signals*>(data)->engine.lock();
                         if (engine && event == WEBKIT_LOAD_FINISHED) engine->loaded.set(true);
                     }),
                     signals);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                         if (auto engine = static_cast<Signals*>(data)->engine.lock()) engine->end();
                         return TRUE;
                     }),
                     signals);
    webkit_web_view_load_html(view, kBlankPage, "about:blank");
    return engine;
}

EngineForwardPartReader::EngineForwardPartReader() : EngineForwardPartReader(Limits{}) {}

EngineForwardPartReader::EngineForwardPartReader(Limits limits, Clock& clock) : limits_(limits), clock_(&clock) {}

EngineForwardPartReader::~EngineForwardPartReader() {
    for (const std::weak_ptr<Engine>& weak : engines_)
        if (auto engine = weak.lock()) engine->end();
}

std::shared_ptr<EngineForwardPartReader::Engine> EngineForwardPartReader::take() {
    if (kept_ && !kept_->ended()) return std::exchange(kept_, nullptr);
    kept_.reset();
    if (!context_) context_ = memoryLimitedWebContext(limits_.memoryLimitMB);
    std::erase_if(engines_, [](const std::weak_ptr<Engine>& weak) { return weak.expired(); });
    std::shared_ptr<Engine> engine = Engine::start(context_.get());
    engines_.push_back(engine);
    return engine;
}

void EngineForwardPartReader::keep(std::shared_ptr<Engine> engine) {
    if (!engine || engine->ended()) return;
    // One engine waits for the next forward; one more would only hold a process.
    if (kept_ && !kept_->ended()) {
        engine->end();
        return;
    }
    kept_ = std::move(engine);
}

Task<std::vector<std::optional<ForwardPart>>> EngineForwardPartReader::read(std::vector<std::string> parts) {
    std::vector<std::optional<ForwardPart>> answers(parts.size());
    if (parts.empty()) co_return answers;
    const Limits limits = limits_;
    Clock& clock = *clock_;
    std::weak_ptr<EngineForwardPartReader*> alive = self_;
    // Cutting the parts into chunks is the worker's: a part may be megabytes.
    std::vector<std::vector<std::string>> carried = co_await onWorker([parts = std::move(parts)] {
        std::vector<std::vector<std::string>> out;
        out.reserve(parts.size());
        for (const std::string& part : parts) out.push_back(TextChunks::of(part, kChunkBytes));
        return out;
    });
    // The forward's parts one after the other, in the order asked, in an engine this forward
    // holds alone: a part stuck in it holds the parts after it no longer than its bound, and
    // holds no other forward's.
    std::shared_ptr<Engine> engine;
    for (std::size_t i = 0; i < carried.size(); ++i) {
        {
            auto self = alive.lock();
            // A reader gone meanwhile reads nothing more: the rest go as their words.
            if (!self) break;
            if (!engine || engine->ended()) engine = (*self)->take();
        }
        answers[i] = co_await readPart(engine, std::move(carried[i]), limits, clock);
    }
    if (auto self = alive.lock()) (*self)->keep(std::move(engine));
    co_return answers;
}

Task<std::optional<std::string>> EngineForwardPartReader::call(std::shared_ptr<Engine> engine, const char* body,
                                                               GVariant* arguments) {
    if (engine->ended()) {
        if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
        co_return std::nullopt;
    }
    SharedResult<std::optional<std::string>> answer;
    engine->calls.push_back(answer);
    webkit_web_view_call_async_javascript_function(
        engine->view.get(), body, -1, arguments, nullptr, kWorld, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SharedResult<std::optional<std::string>>> settle(
                static_cast<SharedResult<std::optional<std::string>>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                settle->set(std::string(text));
                g_free(text);
            } else {
                logger().error("The forward's part reader failed: %s", error ? error->message : "no answer");
                settle->set(std::nullopt);
            }
            g_clear_error(&error);
            if (value) g_object_unref(value);
        },
        new SharedResult<std::optional<std::string>>(answer));
    std::optional<std::string> text = co_await answer.ignoringCancellation();
    std::erase_if(engine->calls, [](const auto& call) { return call.isSet(); });
    co_return text;
}

Task<std::optional<ForwardPart>> EngineForwardPartReader::readPart(std::shared_ptr<Engine> engine,
                                                                  std::vector<std::string> chunks, Limits limits,
                                                                  Clock& clock) {
    const MainQueue queue(clock);
    // Past a bound the engine ends, and with it the reading it was at; the forward's next part
    // starts an engine of its own.
    auto ending = [weak = std::weak_ptr<Engine>(engine)](const char* why) {
        return [weak, why] {
            auto engine = weak.lock();
            if (!engine || engine->ended()) return;
            logger().error(why);
            engine->end();
        };
    };
    {
        PendingBlock start;
        start.schedule(queue, limits.startWithin, ending("The forward's part reader did not start in time"));
        if (!co_await engine->loaded.ignoringCancellation() || engine->ended()) co_return std::nullopt;
    }
    PendingBlock bound;
    bound.schedule(queue, limits.partWithin, ending("The forward's part reader gave no answer in time for a part"));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "chunk", g_variant_new_take_string(g_strndup(chunks[i].data(), chunks[i].size())));
        // Numbers, strings and dictionaries are all a call takes.
        g_variant_dict_insert_value(&arguments, "first", g_variant_new_double(i == 0 ? 1 : 0));
        std::string{}.swap(chunks[i]);
        if (!co_await call(engine, kHandIn, g_variant_dict_end(&arguments))) co_return std::nullopt;
    }
    std::optional<std::string> kind = co_await call(engine, script(), nullptr);
    if (kind != "html" && kind != "words") co_return std::nullopt;
    std::vector<std::string> answer;
    for (;;) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "limit", g_variant_new_double(kChunkCodeUnits));
        std::optional<std::string> chunk = co_await call(engine, kHandOut, g_variant_dict_end(&arguments));
        if (!chunk) co_return std::nullopt;
        if (chunk->empty()) break;
        answer.push_back(std::move(*chunk));
    }
    // Joined on the worker: the answer may be tens of megabytes.
    co_return co_await onWorker([html = *kind == "html", answer = std::move(answer)] {
        std::string text;
        std::size_t size = 0;
        for (const std::string& chunk : answer) size += chunk.size();
        text.reserve(size);
        for (const std::string& chunk : answer) text += chunk;
        return html ? ForwardPart::html(std::move(text)) : ForwardPart::words(std::move(text));
    });
}

}  // namespace quill
