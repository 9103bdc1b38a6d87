/*
 * Builds the JavaScript and CSS text for the page that shows a message body. The tools script has
 * to run first: it gathers captured DOM functions in one frozen object on the window, and the
 * wrapped scripts after it reach the document through that object and return at once where it is
 * missing. The parts script then turns the stored carriers into page content and calls
 * `partsShown`, which releases jobs queued with `whenPartsShown`, the link maker's among them.
 * Page heights come from the shared `measure` tool, either posted on page events or returned
 * straight from a one-shot script. The `once` guard keeps a second run of an installing script in
 * the same page from adding its listeners again.
 */
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"

namespace quill::MessagePageScripts {
namespace {

// Each injected script is a function of the page's tools, called with them (none on a page
// the tools script did not run in).
std::string withTools(const char* body) { return std::string("(function (t) {") + body + "})(" + kTools + ");"; }

}  // namespace

// Every DOM method and getter the scripts use, taken from the interface prototypes (reached
// through the window's interface objects, which are its own properties) while the page holds
// nothing of a message: a document's named elements shadow its methods and getters, and an
// element's id answers any property the window lacks, in every world. The tools are kept
// under a symbol, which no id or name reaches; so is the state of the scripts.
const std::string& pageTools() {
    // `uncurry` turns a method into a plain function whose first argument is the receiver, so
    // `t.firstChild(node)` runs the captured getter and looks up nothing on the node itself.
    // `described` walks the prototype chain and throws when a name is not found. That ends the
    // script before its last line defines the symbol, so the later scripts find no tools and do
    // nothing, rather than work with half a set. Features an engine may lack are therefore tested
    // before they are captured. Additions to `t` must stand above `Object.freeze`, because an
    // assignment after it throws in strict mode.
    static const auto& script = *new std::string(R"JS((function () {
    "use strict";
    const win = window;
    const doc = document;
    const uncurry = Function.prototype.bind.bind(Function.prototype.call);
    function described(object, name) {
        for (let o = object; o !== null; o = Object.getPrototypeOf(o)) {
            const found = Object.getOwnPropertyDescriptor(o, name);
            if (found) { return found; }
        }
        throw new TypeError("no " + name);
    }
    const method = (object, name) => uncurry(described(object, name).value);
    const getter = (object, name) => uncurry(described(object, name).get);
    const setter = (object, name) => uncurry(described(object, name).set);
    // A live list as an array, through its own length and item.
    function lister(prototype) {
        const length = getter(prototype, "length");
        const item = method(prototype, "item");
        return function (list, limit) {
            const count = Math.min(length(list), limit === undefined ? Infinity : limit);
            const out = [];
            for (let i = 0; i < count; i++) { out.push(item(list, i)); }
            return out;
        };
    }
    const D = Document.prototype, N = Node.prototype, E = Element.prototype;
    const computedStyle = method(win, "getComputedStyle");
    const animationFrame = method(win, "requestAnimationFrame");
    const selection = method(win, "getSelection");
    const scrollY = getter(win, "scrollY");
    const viewport = win.visualViewport || null;
    const viewportScale = viewport ? getter(viewport, "scale") : null;
    const Parser = DOMParser;
    const parseFromString = method(Parser.prototype, "parseFromString");
    const Observer = ResizeObserver;
    const Mutations = MutationObserver;
    const ImageElement = HTMLImageElement;
    const AnchorElement = HTMLAnchorElement;
    const installed = new Set();
    // Find's highlights live in the document's registry of highlights, outside its elements:
    // nothing in the page changes while find shows them, so no rule of a message's can
    // react to them (a rule on a mark, on its parent or on the whole page that holds one).
    const Highlight = win.Highlight || null;
    const highlights = Highlight && win.CSS ? win.CSS.highlights : null;
    const highlightAdd = Highlight ? method(Highlight.prototype, "add") : null;
    const setPriority = Highlight ? setter(Highlight.prototype, "priority") : null;
    const registrySet = highlights ? method(highlights, "set") : null;
    const registryDelete = highlights ? method(highlights, "delete") : null;
    const elementScrollHeight = getter(E, "scrollHeight");
    const elementClientHeight = getter(E, "clientHeight");
    const boundingRect = method(E, "getBoundingClientRect");
    const documentElement = getter(D, "documentElement");
    const documentBody = getter(D, "body");
    const elementsByTagName = method(E, "getElementsByTagName");
    const elementList = lister(HTMLCollection.prototype);
    const propertyValue = method(CSSStyleDeclaration.prototype, "getPropertyValue");
    const length = (element, name) => parseFloat(propertyValue(computedStyle(win, element), name)) || 0;
    const margin = (element, side) => length(element, "margin-" + side);
    const elementClientTop = getter(E, "clientTop");
    const offsetHeight = getter(HTMLElement.prototype, "offsetHeight");
    const createRange = method(D, "createRange");
    const selectNodeContents = method(Range.prototype, "selectNodeContents");
    const rangeRect = method(Range.prototype, "getBoundingClientRect");
    const lastElementChild = getter(E, "lastElementChild");
    const previousElementSibling = getter(E, "previousElementSibling");
    const blockLevel = new Set(["block", "list-item", "flow-root", "table", "flex", "grid"]);
    const blockContainer = (display) => display === "block" || display === "list-item";
    // The margin that collapses through the body's end, the body's own with it: those of the
    // last box of the flow whose end is the body's (a last paragraph's), of the last one inside
    // that, and so on, and of the empty boxes after each (an empty element at the end, whose
    // margins collapse through it). It is not drawn. Where a box does not say, less: what the
    // html box holds past the body is then counted as drawn (a little space at worst, never a
    // float cut short).
    function trailingMargin(body, end, top) {
        let positive = 0, negative = 0;
        const add = (value) => {
            positive = Math.max(positive, value);
            negative = Math.min(negative, value);
        };
        add(margin(body, "bottom"));
        for (let box = body, depth = 0; box && depth < 64; depth++) {
            const style = computedStyle(win, box);
            const size = (name) => parseFloat(propertyValue(style, name)) || 0;
            if (!blockContainer(propertyValue(style, "display")) || size("padding-bottom") ||
                size("border-bottom-width")) { break; }
            let last = lastElementChild(box);
            box = null;
            for (let seen = 0; last && seen < 16; seen++, last = previousElementSibling(last)) {
                const style = computedStyle(win, last);
                const value = (name) => propertyValue(style, name);
                const size = (name) => parseFloat(value(name)) || 0;
                const display = value("display"), position = value("position");
                if (display === "none" || value("float") !== "none" || position === "absolute" ||
                    position === "fixed") { continue; }
                const rect = boundingRect(last);
                const inline = display.startsWith("inline");
                if (rect.height === 0 && (inline || (blockContainer(display) && !lastElementChild(last)))) {
                    if (!inline) {
                        add(size("margin-top"));
                        add(size("margin-bottom"));
                    }
                    continue;
                }
                if (blockLevel.has(display) && Math.abs(rect.bottom + top - end) <= 0.5) {
                    add(size("margin-bottom"));
                    box = last;
                    end = rect.bottom + top;
                }
                break;
            }
        }
        return positive + negative;
    }
    // Whether an element's box is as tall as what it holds: no height of its own (a message's
    // "height: 100%" on the html element makes it the view's, whatever it holds).
    const Computed = typeof StylePropertyMapReadOnly === "function" ? StylePropertyMapReadOnly : null;
    const computedMap = Computed && E.computedStyleMap ? method(E, "computedStyleMap") : null;
    const computedValue = Computed ? method(Computed.prototype, "get") : null;
    const valueText = Computed ? method(CSSStyleValue.prototype, "toString") : null;
    // A least height of its own holds nothing where the box is taller than it.
    function heldByContent(element) {
        if (!computedMap) { return true; }
        const map = computedMap(element);
        const value = (name) => valueText(computedValue(map, name));
        if (value("height") !== "auto" || value("max-height") !== "none") { return false; }
        const least = value("min-height");
        if (least === "auto" || parseFloat(least) === 0) { return true; }
        if (!least.endsWith("px")) { return false; }
        const size = (name) => length(element, name);
        const content = boundingRect(element).height - size("padding-top") - size("padding-bottom") -
                        size("border-top-width") - size("border-bottom-width");
        return content > parseFloat(least) + 0.5;
    }
    // The heights of the html and body boxes that follow the view's (a percentage of the
    // view, vh and its kin, or a value the page may compute from them): taken away while the
    // page is measured, so that the view's height never feeds its own measure. Each message
    // rule and inline style of either element is read; the answer is kept until the page's
    // style changes.
    const followsView = /%|v(?:h|b|min|max)\b|var\(|env\(|attr\(/i;
    const heightNames = { "height": "height", "block-size": "height", "min-height": "min-height",
                          "min-block-size": "min-height", "max-height": "max-height",
                          "max-block-size": "max-height" };
    const freed = { "height": ["height", "block-size", "auto"], "min-height": ["min-height", "min-block-size", "auto"],
                    "max-height": ["max-height", "max-block-size", "none"] };
    const styleSheets = getter(D, "styleSheets");
    const sheetList = lister(StyleSheetList.prototype);
    const matches = method(E, "matches");
    const inlineStyle = getter(HTMLElement.prototype, "style");
    const getAttribute = method(E, "getAttribute");
    const getStyleAttribute = (element) => getAttribute(element, "style");
    const setStyle = method(CSSStyleDeclaration.prototype, "setProperty");
    const setAttribute = method(E, "setAttribute");
    const removeAttribute = method(E, "removeAttribute");
    const animationsOf = E.getAnimations ? method(E, "getAnimations") : null;
    const Transition = win.CSSTransition || null;
    const takeRecords = method(Mutations.prototype, "takeRecords");
    const scrollX = getter(win, "scrollX");
    const scrollTo = method(win, "scrollTo");
    // The scripts' own mutation observers: the heights taken away and given back are no change.
    const ownObservers = [];
    let viewLengths = { key: null, names: null };
    function declaredFollowingView(style, found) {
        for (const name in heightNames) {
            const value = propertyValue(style, name);
            if (value && followsView.test(value)) { found.add(heightNames[name]); }
        }
    }
    function lengthsFollowingView(elements) {
        const sheets = sheetList(styleSheets(doc));
        let key = "";
        for (const element of elements) { key += getStyleAttribute(element) + "\n"; }
        const rulesOf = (holder) => { try { return holder.cssRules || null; } catch (e) { return null; } };
        for (const sheet of sheets) {
            const rules = rulesOf(sheet);
            key += (rules ? rules.length : -1) + ",";
        }
        if (key === viewLengths.key) { return viewLengths.names; }
        const names = elements.map(() => new Set());
        elements.forEach((element, i) => declaredFollowingView(inlineStyle(element), names[i]));
        let budget = 20000;
        const visit = (rules, depth) => {
            for (let i = 0; rules && i < rules.length && budget > 0 && depth < 16; i++, budget--) {
                const rule = rules[i];
                if (rule.style && typeof rule.selectorText === "string") {
                    const found = new Set();
                    declaredFollowingView(rule.style, found);
                    if (found.size) {
                        elements.forEach((element, j) => {
                            let applies = false;
                            try { applies = matches(element, rule.selectorText); } catch (e) { }
                            if (applies) { found.forEach((name) => names[j].add(name)); }
                        });
                    }
                }
                visit(rulesOf(rule), depth + 1);
            }
        };
        for (const sheet of sheets) { visit(rulesOf(sheet), 0); }
        // A percentage the engine computed (whatever set it) follows its container's height.
        elements.forEach((element, i) => {
            if (!computedMap) { return; }
            const map = computedMap(element);
            for (const name of ["height", "min-height", "max-height"]) {
                if (valueText(computedValue(map, name)).indexOf("%") >= 0) { names[i].add(name); }
            }
        });
        viewLengths = { key: key, names: names };
        return names;
    }
    // Takes the heights that follow the view away from the html and body boxes (as keywords,
    // which no transition eases); returns what gives them back, none where nothing is taken.
    // A box whose height is in a transition keeps it: taking it away would end the transition.
    function freeOfTheView(root, body) {
        const elements = body ? [root, body] : [root];
        const names = lengthsFollowingView(elements);
        const restores = [];
        elements.forEach((element, i) => {
            if (!names[i].size) { return; }
            if (animationsOf && Transition && animationsOf(element).some((a) => a instanceof Transition)) { return; }
            if (propertyValue(computedStyle(win, element), "transition-behavior").indexOf("allow-discrete") >= 0) {
                return;
            }
            const saved = getStyleAttribute(element);
            const style = inlineStyle(element);
            names[i].forEach((name) => {
                const [physical, logical, value] = freed[name];
                setStyle(style, physical, value, "important");
                setStyle(style, logical, value, "important");
            });
            restores.push(() => saved === null ? removeAttribute(element, "style")
                                               : setAttribute(element, "style", saved));
        });
        if (!restores.length) { return null; }
        const x = scrollX(win), y = scrollY(win);
        return () => {
            restores.forEach((restore) => restore());
            for (const observer of ownObservers) { takeRecords(observer); }
            if (scrollY(win) !== y || scrollX(win) !== x) { scrollTo(win, x, y); }
        };
    }
    // A transformed body draws itself and all it holds as transformed: its boxes as drawn, and
    // its scrolling area as its box is scaled; the html box (laid out untransformed) says
    // nothing.
    function transformedHeight(body, top) {
        const rect = boundingRect(body);
        const laidOut = offsetHeight(body);
        const ratio = laidOut > 0 ? rect.height / laidOut : 1;
        const contents = createRange(doc);
        selectNodeContents(contents, body);
        const inside = rangeRect(contents);
        const bottom = Math.max(rect.bottom, inside.height > 0 ? inside.bottom : rect.bottom,
                                rect.top + (elementClientTop(body) + elementScrollHeight(body)) * ratio);
        return Math.ceil(bottom + top + Math.max(0, margin(body, "bottom")));
    }
    // Where the lowest thing drawn in the page ends, from the page's top: measured with the
    // html and body boxes free of the view's height, which then feeds nothing of the measure.
    // Their own heights are given back before the page is drawn again.
    function fullHeight() {
        const root = documentElement(doc);
        if (!root) { return 0; }
        const body = documentBody(doc);
        const restore = freeOfTheView(root, body);
        try {
            return measuredHeight(root, body);
        } finally {
            if (restore) { restore(); }
        }
    }
    // The flow ends with the body's scrolling area: as far as the body's box and what overflows
    // it draw, without a last paragraph's margin that collapses through the body's end (not
    // drawn). Floats the body holds (an aligned table or picture beside a short last paragraph)
    // hang below its box, not below the html box: the root is the page's formatting context, so
    // its box holds them, as it holds that margin; where it reaches past the margin, it ends
    // where they do. Nothing is added to the page to measure it. Past the view's bottom, the
    // page's scrolling area says the rest at once, without a walk: it reaches as far as anything
    // is drawn (the html box with that margin, content positioned on the page), but never less
    // than the view. Short of the view (a page the view was made taller than) it says nothing:
    // there the lowest element box below the flow counts.
    function measuredHeight(root, body) {
        const top = scrollY(win);
        const transformed = (element) => {
            const style = computedStyle(win, element);
            return ["transform", "scale", "rotate", "translate"].some((name) => {
                const value = propertyValue(style, name);
                return value !== "" && value !== "none";
            });
        };
        if (body && (transformed(body) || transformed(root))) { return transformedHeight(body, top); }
        const extent = elementScrollHeight(root);
        const view = elementClientHeight(root);
        const rootRect = boundingRect(root);
        const rootBottom = rootRect.bottom + top + margin(root, "bottom");
        let flow = rootBottom;
        if (body) {
            const rect = boundingRect(body);
            const above = margin(body, "top"), below = margin(body, "bottom");
            const end = rect.bottom + top;
            const drawn = rect.top + top + elementClientTop(body) + elementScrollHeight(body);
            const held = rootRect.bottom + top - length(root, "padding-bottom") - length(root, "border-bottom-width");
            const floats = heldByContent(root) && held > end + below + 0.5 &&
                                   held > end + trailingMargin(body, end, top) + 0.5
                               ? held
                               : end;
            // A negative margin below the body draws nothing higher: what the body draws is
            // still drawn.
            flow = Math.max(end, rect.height + above, drawn, floats) + Math.max(0, below);
        }
        if (extent > view + 0.5) { return Math.ceil(extent > rootBottom + 1 ? extent : flow); }
        if (flow >= view - 0.5 || !body) { return Math.ceil(flow); }
        let bottom = flow;
        const elements = elementList(elementsByTagName(body, "*"));
        for (let i = 0; i < elements.length; i++) {
            const rect = boundingRect(elements[i]);
            if (rect.width === 0 && rect.height === 0) { continue; }
            if (rect.bottom + top > bottom) { bottom = rect.bottom + top; }
        }
        return Math.ceil(Math.min(bottom, view));
    }
    const t = {
        document: doc,
        window: win,
        // Each name once per page: the install guards.
        once: function (name) {
            if (installed.has(name)) { return false; }
            installed.add(name);
            return true;
        },
        body: getter(D, "body"),
        head: getter(D, "head"),
        documentElement: getter(D, "documentElement"),
        createElement: method(D, "createElement"),
        createTextNode: method(D, "createTextNode"),
        createDocumentFragment: method(D, "createDocumentFragment"),
        createTreeWalker: method(D, "createTreeWalker"),
        createRange: method(D, "createRange"),
        querySelectorAll: method(D, "querySelectorAll"),
        firstChild: getter(N, "firstChild"),
        parentNode: getter(N, "parentNode"),
        parentElement: getter(N, "parentElement"),
        nodeType: getter(N, "nodeType"),
        nodeValue: getter(N, "nodeValue"),
        textContent: getter(N, "textContent"),
        setTextContent: setter(N, "textContent"),
        appendChild: method(N, "appendChild"),
        insertBefore: method(N, "insertBefore"),
        replaceChild: method(N, "replaceChild"),
        normalize: method(N, "normalize"),
        cloneNode: method(N, "cloneNode"),
        firstElementChild: getter(E, "firstElementChild"),
        nextElementSibling: getter(E, "nextElementSibling"),
        localName: getter(E, "localName"),
        tagName: getter(E, "tagName"),
        attributes: getter(E, "attributes"),
        getAttribute: method(E, "getAttribute"),
        hasAttribute: method(E, "hasAttribute"),
        setAttribute: method(E, "setAttribute"),
        setAttributeNode: method(E, "setAttributeNode"),
        remove: method(E, "remove"),
        getBoundingClientRect: method(E, "getBoundingClientRect"),
        getElementsByTagName: method(E, "getElementsByTagName"),
        style: getter(HTMLElement.prototype, "style"),
        getPropertyValue: method(CSSStyleDeclaration.prototype, "getPropertyValue"),
        setProperty: method(CSSStyleDeclaration.prototype, "setProperty"),
        value: getter(HTMLTextAreaElement.prototype, "value"),
        currentSrc: getter(HTMLImageElement.prototype, "currentSrc"),
        protocol: getter(HTMLAnchorElement.prototype, "protocol"),
        href: getter(HTMLAnchorElement.prototype, "href"),
        nextNode: method(TreeWalker.prototype, "nextNode"),
        selectNodeContents: method(Range.prototype, "selectNodeContents"),
        removeAllRanges: method(Selection.prototype, "removeAllRanges"),
        addRange: method(Selection.prototype, "addRange"),
        target: getter(Event.prototype, "target"),
        preventDefault: method(Event.prototype, "preventDefault"),
        stopPropagation: method(Event.prototype, "stopPropagation"),
        clientX: getter(MouseEvent.prototype, "clientX"),
        clientY: getter(MouseEvent.prototype, "clientY"),
        addEventListener: method(EventTarget.prototype, "addEventListener"),
        observe: method(Observer.prototype, "observe"),
        observeMutations: method(Mutations.prototype, "observe"),
        isImage: (node) => node instanceof ImageElement,
        isLink: (node) => node instanceof AnchorElement,
        nodes: lister(NodeList.prototype),
        elements: lister(HTMLCollection.prototype),
        attributeNodes: lister(NamedNodeMap.prototype),
        getComputedStyle: (element) => computedStyle(win, element),
        requestAnimationFrame: (callback) => animationFrame(win, callback),
        getSelection: () => selection(win),
        scrollY: () => scrollY(win),
        viewport: viewport,
        scale: () => (viewportScale && viewportScale(viewport)) || 1,
        parse: (text) => parseFromString(new Parser(), text, "text/html"),
        resizeObserver: (callback) => new Observer(callback),
        mutationObserver: (callback) => new Mutations(callback),
        // A mutation observer of the scripts' own: measuring's passing changes are not its.
        ownObserver: (observer) => { ownObservers.push(observer); return observer; },
        setStart: method(Range.prototype, "setStart"),
        setEnd: method(Range.prototype, "setEnd"),
        rangeRect: method(Range.prototype, "getBoundingClientRect"),
        // Draws `ranges` as the highlight `name` (over those of a lower priority); none: takes
        // it away.
        highlight: function (name, ranges, priority) {
            if (!highlights) { return; }
            if (!ranges) {
                registryDelete(highlights, name);
                return;
            }
            const shown = new Highlight();
            for (let i = 0; i < ranges.length; i++) { highlightAdd(shown, ranges[i]); }
            setPriority(shown, priority);
            registrySet(highlights, name, shown);
        },
    };
    // The page's script message handler `name`, if one is registered now: the window's own
    // "webkit" property is there only while a handler is.
    t.post = function (name, message) {
        const own = Object.getOwnPropertyDescriptor(win, "webkit");
        const namespace = own ? ("value" in own ? own.value : own.get.call(win)) : undefined;
        const handlers = namespace ? namespace.messageHandlers : undefined;
        const handler = handlers ? handlers[name] : undefined;
        if (!handler) { return false; }
        handler.postMessage(message);
        return true;
    };
    // The mark of the document: the comment the view put before everything else.
    t.documentMark = function () {
        const mark = t.firstChild(doc);
        if (!mark || t.nodeType(mark) !== 8) { return ""; }
        const text = t.nodeValue(mark);
        return text.startsWith("quillpost-document-") ? text : "";
    };
    // {scale, rawHeight}: the height everything drawn in the page takes.
    t.measure = function () {
        return { scale: t.scale(), rawHeight: fullHeight() };
    };
    // Reading a part: `markup` read as a document of its own, as the engine reads a page, but
    // written to a new document in slices, a task each, so that the process answers between
    // them (a ping, an input event). The tokenizer keeps its state from one write to the next,
    // so the tree is the one the whole text gives at once: a slice may end anywhere, but never
    // between the halves of a surrogate pair. `done(document)` once read, `failed(error)` when
    // the engine would not. `sliceChars` is for tests.
    const implementation = getter(D, "implementation");
    const createHTMLDocument = method(DOMImplementation.prototype, "createHTMLDocument");
    const documentOpen = method(D, "open");
    const documentWrite = method(D, "write");
    const documentClose = method(D, "close");
    const postMessage = method(win, "postMessage");
    const messageData = getter(MessageEvent.prototype, "data");
    const stopImmediatePropagation = method(Event.prototype, "stopImmediatePropagation");
    const performance = win.performance;
    const clockNow = method(Performance.prototype, "now");
    const sliceOf = method(String.prototype, "slice");
    const charCodeAt = method(String.prototype, "charCodeAt");
    // The next slice waits for a message the window posts itself: a task of its own, which no
    // hidden page's timer throttling delays. A message no script of the page can post.
    const nextToken = "quillpost-next-" + Math.random();
    const next = [];
    method(EventTarget.prototype, "addEventListener")(win, "message", function (event) {
        if (messageData(event) !== nextToken) { return; }
        stopImmediatePropagation(event);
        const job = next.shift();
        if (job) { job(); }
    }, true);
    const later = (job) => {
        next.push(job);
        postMessage(win, nextToken, "*");
    };
    const kSliceChars = 16384;
    const kSliceMilliseconds = 25;
    t.readDocument = function (markup, done, failed, sliceChars) {
        const size = sliceChars || kSliceChars;
        let part = null, at = 0;
        const slice = function () {
            try {
                if (!part) {
                    part = createHTMLDocument(implementation(doc), "");
                    documentOpen(part);
                }
                const start = clockNow(performance);
                while (at < markup.length) {
                    let end = Math.min(markup.length, at + size);
                    const last = charCodeAt(markup, end - 1);
                    if (end < markup.length && last >= 0xD800 && last <= 0xDBFF) { end++; }
                    documentWrite(part, sliceOf(markup, at, end));
                    at = end;
                    if (clockNow(performance) - start >= kSliceMilliseconds) { break; }
                }
                if (at < markup.length) {
                    later(slice);
                    return;
                }
                documentClose(part);
            } catch (error) {
                failed(error);
                return;
            }
            done(part);
        };
        slice();
    };
    // The parts are read after the page's own load: what needs them waits. `whenPartsShown(job)`
    // runs `job` once every part is in its place (at once when they are); `partsShown()` says
    // they are.
    let shown = false;
    const waiting = [];
    t.whenPartsShown = function (job) {
        if (shown) { job(); } else { waiting.push(job); }
    };
    t.partsShown = function () {
        if (shown) { return; }
        shown = true;
        while (waiting.length) {
            try { waiting.shift()(); } catch (e) { }
        }
    };
    Object.freeze(t);
    Object.defineProperty(win, Symbol.for("quillpost.page"), { value: t, configurable: true });
})();)JS");
    // Two cases of `measuredHeight`, scrolled to the top, with an html box of automatic height and
    // no padding. The body's box ends at 300 with a margin of 8, and its last paragraph has a
    // margin of 16. The html box ends at 316, which is no more than 300 + 16 + 0.5, so nothing
    // hangs below and the flow is 300 + 8 = 308. If a float reaches down to 400, the html box ends
    // at 400, past 316.5, so the flow becomes 400 + 8 = 408. Without `trailingMargin` the first
    // case would count 16 undrawn pixels as a float.
    return script;
}

// Carriers are the body's direct `textarea` children that have the part attribute; a textarea
// holds its markup as plain text, so nothing in it is parsed until `readDocument` reads its value.
// They are gathered before anything is inserted, so a textarea that comes out of a message is not
// taken for a carrier. The count decides the layout: a lone part takes over the page's own html
// and body elements, while several parts each get a container of their own. A page with no body
// still calls `partsShown`, since jobs waiting for the parts would otherwise not run.
const std::string& shownParts() {
    // With several parts, each container holds one div for the part's html element and, inside it,
    // one for its body, and these take the attributes of the elements they stand for. `removeAll`
    // runs while the part is still a separate document, so the elements it takes out do not reach
    // the page. Attribute nodes are cloned because one that belongs to an element cannot be set on
    // another. `moveChildren` asks for the first child again on each turn, as inserting a node
    // elsewhere takes it out of its old parent; the loop ends when the source is empty.
    static const auto& script = *new std::string(withTools(R"JS(
    if (!t || !t.once("parts")) { return; }
    const doc = t.document;
    const body = t.body(doc);
    if (!body) { return t.partsShown(); }
    const carriers = [];
    for (let node = t.firstElementChild(body); node; node = t.nextElementSibling(node)) {
        if (t.localName(node) === "textarea" && t.hasAttribute(node, "data-quillpost-part")) { carriers.push(node); }
    }
    const lone = carriers.length === 1;
    function removeAll(part, selector) {
        const found = t.nodes(t.querySelectorAll(part, selector));
        for (let i = 0; i < found.length; i++) { t.remove(found[i]); }
    }
    // Copies of the attribute nodes: no name the parser took is refused on the way. At most
    // the first thousand: each one added looks through those before it.
    function copyAttributes(from, to) {
        if (!from) { return; }
        const attributes = t.attributeNodes(t.attributes(from), 1000);
        for (let i = 0; i < attributes.length; i++) {
            try { t.setAttributeNode(to, t.cloneNode(attributes[i])); } catch (e) { }
        }
    }
    function moveChildren(from, to, before) {
        if (!from) { return; }
        for (let child = t.firstChild(from); child; child = t.firstChild(from)) { t.insertBefore(to, child, before); }
    }
    // What a body's colour attributes meant, for the container that stands for it.
    function keepBodyColors(element) {
        const style = t.style(element);
        const background = t.getAttribute(element, "bgcolor");
        if (background && !t.getPropertyValue(style, "background-color")) {
            t.setProperty(style, "background-color", background);
        }
        const text = t.getAttribute(element, "text");
        if (text && !t.getPropertyValue(style, "color")) { t.setProperty(style, "color", text); }
    }
    function block() {
        const container = t.createElement(doc, "div");
        t.setAttribute(container, "data-quillpost-part", "");
        return container;
    }
    function show(carrier, part) {
        removeAll(part, lone ? "script, meta[http-equiv]" : "script, meta, base, link, title");
        if (lone) {
            copyAttributes(t.documentElement(part), t.documentElement(doc));
            copyAttributes(t.body(part), body);
            moveChildren(t.head(part), t.head(doc), null);
            moveChildren(t.body(part), body, carrier);
            return;
        }
        const container = block();
        const html = t.appendChild(container, t.createElement(doc, "div"));
        copyAttributes(t.documentElement(part), html);
        const content = t.appendChild(html, t.createElement(doc, "div"));
        copyAttributes(t.body(part), content);
        keepBodyColors(content);
        moveChildren(t.head(part), content, null);
        moveChildren(t.body(part), content, null);
        t.insertBefore(body, container, carrier);
    }
    // A part that cannot be shown is shown as its words; the parts after it still are.
    function showAsWords(carrier) {
        const words = block();
        t.setTextContent(words, t.value(carrier));
        t.insertBefore(body, words, carrier);
    }
    // One part after another, each read in slices (see readDocument): a large part holds the
    // page's process no longer than a slice at a time.
    function showFrom(i) {
        if (i >= carriers.length) {
            t.partsShown();
            return;
        }
        const carrier = carriers[i];
        const shownAs = function (showIt) {
            try {
                showIt();
            } catch (e) {
                try { showAsWords(carrier); } catch (ignored) { }
            }
            try { t.remove(carrier); } catch (ignored) { }
            showFrom(i + 1);
        };
        let markup = null;
        try { markup = "<!DOCTYPE html>" + t.value(carrier); } catch (e) { }
        if (markup === null) { return shownAs(() => showAsWords(carrier)); }
        t.readDocument(markup, (part) => shownAs(() => show(carrier, part)), () => shownAs(() => showAsWords(carrier)));
    }
    showFrom(0);
)JS"));
    // A part of 40000 characters is written as 0 to 16384, on to 32768, then to 40000. After each
    // write, if 25 milliseconds have gone by in this task, the rest waits for a posted message. If
    // the character at index 16383 is the first half of a surrogate pair, the first slice ends at
    // 16385 instead. The carrier marks the place where its part goes, so it is removed only after
    // the part is inserted. `shownAs` then moves on to the next carrier whether showing worked or
    // threw, so the chain still reaches `partsShown`.
    return script;
}

// Works in two passes once the parts are in place. The first walks the body and collects the text
// nodes that hold a web address; the second replaces each of them with a fragment of text and
// anchors. Replacing during the walk would take the walker's current node out of the tree, and the
// walker would lose its place. Text whose parent element is one of the skipped tags is left as it
// is. The tag names are compared in capitals because `tagName` gives HTML elements that way in an
// HTML document.
const std::string& autoLink() {
    // A match runs up to white space or `<`, so it often takes in the punctuation of the sentence,
    // which is trimmed from the end. For an address ending in `a_(b)).` the full stop goes first.
    // Then there is one opening bracket against two closing ones, so a bracket goes too. Now the
    // counts are equal, the loop stops and the address ends in `a_(b)`. The trimmed tail is put
    // back as text after the anchor, and `cursor` moves past the whole match, so no character of
    // the message is lost or shown twice.
    static const auto& script = *new std::string(withTools(R"JS(
    if (!t || !t.once("autoLink")) { return; }
    const doc = t.document;
    const skipped = new Set(["A", "SCRIPT", "STYLE", "NOSCRIPT", "TEXTAREA"]);
    function shouldLinkify(node) {
        const parent = t.parentElement(node);
        return !!parent && !skipped.has(t.tagName(parent));
    }
    function trimTrailingPunctuation(address) {
        while (address.length > 0 && "),.;!?".indexOf(address.charAt(address.length - 1)) >= 0) {
            const last = address.charAt(address.length - 1);
            if (last === ")") {
                const open = (address.match(/\(/g) || []).length;
                const close = (address.match(/\)/g) || []).length;
                if (open >= close) { break; }
            }
            address = address.slice(0, -1);
        }
        return address;
    }
    function linkifyTextNode(node) {
        const text = t.nodeValue(node) || "";
        const pattern = /https?:\/\/[^\s<]+/g;
        if (!text || text.search(pattern) < 0) { return; }
        pattern.lastIndex = 0;
        const fragment = t.createDocumentFragment(doc);
        let cursor = 0;
        let match;
        while ((match = pattern.exec(text)) !== null) {
            const raw = match[0];
            const clean = trimTrailingPunctuation(raw);
            if (!clean) { continue; }
            if (match.index > cursor) {
                t.appendChild(fragment, t.createTextNode(doc, text.slice(cursor, match.index)));
            }
            const anchor = t.createElement(doc, "a");
            t.setAttribute(anchor, "href", clean);
            t.setAttribute(anchor, "rel", "noreferrer noopener");
            t.setTextContent(anchor, clean);
            t.appendChild(fragment, anchor);
            if (clean.length < raw.length) {
                t.appendChild(fragment, t.createTextNode(doc, raw.slice(clean.length)));
            }
            cursor = match.index + raw.length;
        }
        if (cursor < text.length) { t.appendChild(fragment, t.createTextNode(doc, text.slice(cursor))); }
        const parent = t.parentNode(node);
        if (parent) { t.replaceChild(parent, fragment, node); }
    }
    // The parts are in the page once they are read.
    t.whenPartsShown(function () {
        const body = t.body(doc);
        if (!body) { return; }
        const walker = t.createTreeWalker(doc, body, 4 /* SHOW_TEXT */, null);
        const nodes = [];
        let node;
        while ((node = t.nextNode(walker))) {
            const text = t.nodeValue(node) || "";
            if (shouldLinkify(node) && /https?:\/\/[^\s<]+/.test(text)) { nodes.push(node); }
        }
        nodes.forEach(linkifyTextNode);
    });
)JS"));
    // The pattern used in the walk has no `g` flag on purpose: a global expression keeps
    // `lastIndex` between calls of `test`, and a match in one node would make the search in the
    // next start part of the way in. The pattern inside `linkifyTextNode` is global because `exec`
    // has to step from match to match. It is made anew on each call, so no position carries over
    // between nodes. Addresses go in through `setAttribute` and `setTextContent`, so characters
    // such as `&` or quotes in them are not read as markup.
    return script;
}

// Each trigger only asks for a measure; `scheduled` lets one animation frame callback stand for
// the requests made before it runs. A resize, a mutation and ten ended transitions ahead of the
// next frame therefore give one message, not twelve. The flag is cleared before measuring, so a
// change that comes afterwards can ask for the next frame. The first request is made at
// installation, without waiting for the parts, so an early message may hold the height of a page
// not yet filled. The mutation and resize observers bring further measures as the parts go in.
const std::string& viewportMetrics() {
    // The listeners are set for the capture phase because some of these events, such as a
    // picture's `error` or the `toggle` of a disclosure, do not bubble: a plain listener on the
    // document would not hear them. The mutation observer watches attributes, and measuring itself
    // may write to the style of the html and body elements. It is registered through `ownObserver`
    // so that the records of those writes are dropped when the heights are given back. Left in
    // place, they would schedule another measure, which would write again, and the page would be
    // measured on frame after frame.
    static const auto& script = *new std::string(withTools(R"JS(
    if (!t || !t.once("metrics")) { return; }
    const doc = t.document;
    let scheduled = false;
    function scheduleMeasure() {
        if (scheduled) { return; }
        scheduled = true;
        t.requestAnimationFrame(function () {
            scheduled = false;
            t.post("emailViewportMetrics", t.measure());
        });
    }
    scheduleMeasure();
    t.addEventListener(t.window, "load", scheduleMeasure, true);
    t.addEventListener(doc, "readystatechange", scheduleMeasure, true);
    t.addEventListener(t.window, "resize", scheduleMeasure, true);
    if (t.viewport) {
        t.addEventListener(t.viewport, "resize", scheduleMeasure, true);
        t.addEventListener(t.viewport, "scroll", scheduleMeasure, true);
    }
    // Whatever changes the page's size after it loaded (an animation, a late style, a
    // picture) is measured again: what changes the flow resizes the html or body box; what
    // is drawn out of the flow (positioned, or overflowing a box of fixed height) moves the
    // page's extent with neither, by a picture, an animation or a transition, a disclosure
    // opened, the pointer or the keyboard, or a change to the page's elements.
    const observer = t.resizeObserver(scheduleMeasure);
    for (const element of [t.documentElement(doc), t.body(doc)]) {
        if (element) { t.observe(observer, element); }
    }
    for (const type of ["error", "animationstart", "animationiteration", "animationend", "animationcancel",
                        "transitionrun", "transitionend", "transitioncancel", "toggle", "mouseover", "mouseout",
                        "focusin", "focusout", "change"]) {
        t.addEventListener(doc, type, scheduleMeasure, true);
    }
    const root = t.documentElement(doc);
    if (root) {
        t.observeMutations(t.ownObserver(t.mutationObserver(scheduleMeasure)), root,
                           { subtree: true, childList: true, attributes: true, characterData: true });
    }
)JS"));
    // Take a body with `height: 100%` and 300 pixels of content in a view 600 high. Measured as it
    // stands, its box fills the view and the answer follows the view, so a view sized from that
    // answer could not shrink. `freeOfTheView` sets such heights to `auto` for the time of the
    // measure, which brings out the content's own height, and then restores the style attribute
    // exactly as it was, or removes it if there was none. Where no message handler is registered,
    // `post` returns false and the measure is dropped; the next event takes a fresh one.
    return script;
}

// A candidate is the nearest image at or above the event's target whose source is a `data:image/`
// URL; other images give none. Pointer moves report it ahead of a drag, and `lastCandidateKey`
// holds the name and source last delivered, so moving within one picture posts once and leaving it
// posts one `clear`. The key changes only when `post` says a handler took the message; otherwise
// the next move tries again. A mouse press posts even when the key is unchanged, so the receiver
// has the current candidate, or a clear, when a drag may begin.
const std::string& inlineImageDrag() {
    // File names come from the data URL itself. `data:image/png;name=a%20b.png;base64,` gives `a
    // b.png`, while the same URL without the name parameter gives `image.png`, made from its type.
    // The type is put in lower case before the switch, so `IMAGE/PNG` ends the same way, and a
    // type that is not listed gives `image.image`. A name with a malformed percent escape makes
    // `decodeURIComponent` throw, and the raw text is then used instead. `currentSrc` is asked
    // before `src` because with a `srcset` it names the picture the engine actually chose.
    static const auto& script = *new std::string(withTools(R"JS(
    if (!t || !t.once("inlineImageDrag")) { return; }
    const doc = t.document;
    function filenameFromDataURL(source) {
        const match = /^data:[^,;]+(?:;[^,]*)?;name=([^;,]+)(?:;[^,]*)?,/i.exec(source);
        if (!match || !match[1]) { return null; }
        try { return decodeURIComponent(match[1]); } catch (e) { return match[1]; }
    }
    function mimeTypeFromDataURL(source) {
        const match = /^data:([^;,]+)[;,]/i.exec(source);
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
    // The nearest element at or above `target` that `is` takes.
    function closest(target, is) {
        for (let node = target; node && t.nodeType(node) === 1; node = t.parentElement(node)) {
            if (is(node)) { return node; }
        }
        return null;
    }
    function candidateFromEvent(event) {
        const image = closest(t.target(event), t.isImage);
        if (!image) { return null; }
        const source = t.currentSrc(image) || t.getAttribute(image, "src") || "";
        if (source.slice(0, 11).toLowerCase() !== "data:image/") { return null; }
        const filename = filenameFromDataURL(source) || ("image." + extensionForMimeType(mimeTypeFromDataURL(source)));
        return { filename: filename, source: source, clientX: t.clientX(event), clientY: t.clientY(event) };
    }
    function post(message) { return t.post("inlineImageDrag", message); }
    let lastCandidateKey = null;
    function postCandidate(event, force) {
        const candidate = candidateFromEvent(event);
        if (!candidate) {
            if ((lastCandidateKey !== null || force) && post({ action: "clear" })) { lastCandidateKey = null; }
            return;
        }
        const key = candidate.filename + "\n" + candidate.source;
        if (!force && key === lastCandidateKey) { return; }
        if (post({ action: "prepare", filename: candidate.filename, source: candidate.source })) {
            lastCandidateKey = key;
        }
    }
    function postContextMenu(event) {
        const candidate = candidateFromEvent(event);
        const anchor = closest(t.target(event), t.isLink);
        const link = anchor && t.hasAttribute(anchor, "href") ? anchor : null;
        if (link && /^https?:$/i.test(t.protocol(link))) {
            if (post({ action: "linkContextMenu", url: t.href(link),
                       filename: candidate ? candidate.filename : null,
                       source: candidate ? candidate.source : null })) {
                t.preventDefault(event);
                t.stopPropagation(event);
            }
            return;
        }
        if (!candidate) {
            postCandidate(event, true);
            return;
        }
        if (post({ action: "contextMenu", filename: candidate.filename, source: candidate.source,
                   clientX: candidate.clientX, clientY: candidate.clientY })) {
            t.preventDefault(event);
            t.stopPropagation(event);
            lastCandidateKey = candidate.filename + "\n" + candidate.source;
        }
    }
    t.addEventListener(doc, "mousemove", function (event) { postCandidate(event, false); }, true);
    t.addEventListener(doc, "mousedown", function (event) { postCandidate(event, true); }, true);
    // The application drags these images out as files itself.
    t.addEventListener(doc, "dragstart", function (event) {
        if (candidateFromEvent(event)) { t.preventDefault(event); }
    }, true);
    t.addEventListener(doc, "contextmenu", postContextMenu, true);
)JS"));
    // A web link is looked at before a picture, so a right click on an inline image inside an http
    // or https link asks for the link menu and passes the image's name and source along with it.
    // With another scheme, or an anchor that has no `href`, the click counts as one on the image,
    // if there is one. If there is neither, a forced `clear` is posted and the event goes on to
    // the engine. The default menu is suppressed only after `post` succeeded: with no handler to
    // show a menu, the engine's own still opens.
    return script;
}

// Returns a style sheet and not a script, so it must not be evaluated like the other texts here.
// The names in the two `::highlight` rules have to match the names given to the `highlight` tool,
// because a highlight in the registry whose name no rule mentions is drawn without these colours.
// The `!important` marks put the declarations ahead of a message's normal ones however specific
// their selectors are. Where the engine has no highlight registry, the tool returns early and
// these two rules have nothing to draw.
const std::string& applicationStyle() {
    // Scroll bars are turned off in two ways, through the standard property and through the WebKit
    // pseudo-element, so an engine that knows only one of them is covered. A bar that takes up
    // room would also disturb the measure: in a page 600 pixels wide, a bar of 15 leaves 585 for
    // the text, lines wrap earlier and the height changes. Hiding the bars does not stop
    // scrolling, since `overflow` is left alone. The adjacent literals are joined into one string,
    // so the space before the closing quote in the last rule only separates two declarations.
    static const auto& sheet = *new std::string(
        // Hidden scroll bars: the view is as tall as its page.
        "* { scrollbar-width: none !important; }\n"
        "*::-webkit-scrollbar { width: 0 !important; height: 0 !important; display: none !important; }\n"
        // Find's highlights, as the application draws them whatever the message's own rules say.
        "::highlight(quillpost-find) { background-color: rgba(255, 214, 10, 0.45) !important; }\n"
        "::highlight(quillpost-find-current) { background-color: rgba(255, 149, 0, 0.9) !important; "
        "color: #000 !important; }\n");
    // The caller gets a reference to the one string built on the first call, which is never
    // deleted, so it stays valid even while other static objects are destroyed at exit. When
    // ranges of the two highlights overlap, the `priority` given to the `highlight` tool decides
    // which is drawn on top, not the order of the rules here. The current match therefore needs
    // the higher number to show its stronger colour. Highlight rules can set colours but not sizes
    // or margins, so showing matches leaves the measured height as it was.
    return sheet;
}

// For a caller that wants the numbers now: the function expression is called on the spot, and its
// value is the result of the evaluation, with no message handler involved. It has no `once` guard,
// so it can be run as often as needed, before or after the posting script is installed. Reading
// boxes makes the engine bring the layout up to date first, so changes made just before are
// counted. It does not wait for the parts; run too early, it gives the height of what is in the
// page by then.
std::string oneShotMetrics() {
    // Starting from a `std::string` makes each `+` append text. The fallback has the same two
    // fields as a real measure, so the reader of the result needs no second form. A height of 0
    // does not prove that the tools are missing, because `fullHeight` also returns 0 for a
    // document without a root element. The scale is 1 as well when the engine has no visual
    // viewport. The two values are kept apart: the height is not multiplied by the scale, and
    // whoever needs the zoomed size has to combine them.
    return std::string("(function () {\n    const t = ") + kTools +
           ";\n    return t ? t.measure() : { scale: 1, rawHeight: 0 };\n})();";
}

// Gives the height alone as a bare number, which arrives as JSON text such as `308` and not as an
// object with fields. It goes through the same `measure` call as the posted metrics, so the two
// agree for an unchanged page. The result is a whole number, since the measuring paths end in
// `Math.ceil`: a page whose drawing ends at 307.2 reports 308. Rounding down instead would leave
// the last fraction of a pixel outside a view sized to the answer.
std::string oneShotRawHeight() {
    // The answer is not simply the page's scroll height, which is never less than the view. With a
    // view of 600 and a flow of 308, the scroll height is 600 and says nothing, so the element
    // boxes are walked and the lowest bottom edge counts, held to at most 600. With a scroll
    // height of 1200 and an html box ending at 900, something is drawn below the flow and the
    // answer is 1200. Scroll height and html box both at 900 give the flow, without the undrawn
    // last margin.
    return std::string("(function () {\n    const t = ") + kTools + ";\n    return t ? t.measure().rawHeight : 0;\n})();";
}

}  // namespace quill::MessagePageScripts
