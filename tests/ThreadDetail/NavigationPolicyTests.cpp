/*
 * Pins down which navigations a message page, its prerender and the in-app browser let through,
 * and which they cancel or hand on. Small builders fill a navigation value, a decision function
 * turns it into an outcome, and table rows compare that with the expected one. The tests pass
 * plain values straight to the functions, with no window or page, and share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "ThreadDetail/BrowserNavigationPolicy.hpp"
#include "ThreadDetail/InAppBrowserRequest.hpp"
#include "ThreadDetail/MessageNavigationPolicy.hpp"

namespace quill {
namespace {

using D = MessageNavigationDecision;

// One row of the message table; the name is printed on failure, since several rows share a URL and
// differ only in modifiers or frame.
struct LinkCase {
    const char* name;
    MessageNavigation navigation;
    D expected;
};

// A click on a link, with an in-app browser handler present, so that the control key alone decides
// between the system and the in-app browser. Tests that need shift, alt or no handler change the
// returned value.
MessageNavigation link(const char* url, bool control = false) {
    MessageNavigation n;
    n.isLinkActivation = true;
    n.url = url;
    n.control = control;
    n.hasInAppBrowserHandler = true;
    return n;
}

// A navigation no click started, such as a refresh, a form or a frame load. The frame matters:
// about:blank is allowed in the main frame and cancelled with mainFrame false.
MessageNavigation other(const char* url, bool mainFrame = true) {
    MessageNavigation n;
    n.url = url;
    n.isMainFrame = mainFrame;
    return n;
}

// For web links, only control without shift or alt, and with a handler, opens the in-app browser;
// other clicks on them go to the system. A mailto link goes to the composer with or without
// control. Schemes outside these are cancelled even when clicked, and web URLs are cancelled when
// no click started them.
TEST(MessageNavigationPolicy, DecisionTable) {
    MessageNavigation controlShift = link("https://example.com/", true);
    controlShift.shift = true;
    MessageNavigation controlAlt = link("https://example.com/", true);
    controlAlt.alt = true;
    MessageNavigation noHandler = link("https://example.com/", true);
    noHandler.hasInAppBrowserHandler = false;
    // Built by hand because link() always sets a URL; a click that carries none must be cancelled.
    MessageNavigation noURL;
    noURL.isLinkActivation = true;
    const LinkCase cases[] = {
        {"own document", other("about:blank"), D::allow},
        {"jump within the document", other("about:blank#part"), D::allow},
        {"link to a fragment", link("about:blank#part"), D::allow},
        {"meta refresh", other("https://evil.example/refresh"), D::cancel},
        {"form submission", other("http://evil.example/submit"), D::cancel},
        {"frame", other("https://evil.example/frame", false), D::cancel},
        {"blank frame", other("about:blank", false), D::cancel},
        {"data frame", other("data:text/html,x", false), D::cancel},
        {"plain click", link("https://example.com/"), D::openWithSystem},
        {"plain click on http", link("http://example.com/"), D::openWithSystem},
        {"control click", link("https://example.com/", true), D::openInAppBrowser},
        {"control click on capitals", link("HTTPS://example.com/", true), D::openInAppBrowser},
        {"control shift click", controlShift, D::openWithSystem},
        {"control alt click", controlAlt, D::openWithSystem},
        {"control click without handler", noHandler, D::openWithSystem},
        {"mailto", link("mailto:someone@example.com"), D::openInComposer},
        {"control click on mailto", link("mailto:someone@example.com", true), D::openInComposer},
        {"javascript", link("javascript:alert(1)"), D::cancel},
        {"file", link("file:///etc/passwd"), D::cancel},
        {"custom scheme", link("steam://run/1"), D::cancel},
        {"tel", link("tel:123"), D::cancel},
        {"data", link("data:text/html,x"), D::cancel},
        {"link without a URL", noURL, D::cancel},
    };
    for (const auto& c : cases) EXPECT_EQ(decideMessageNavigation(c.navigation), c.expected) << c.name;
}

// Stricter than the table above: a click on about:blank#x is refused here, while a shown message
// allows such a fragment jump.
TEST(MessageNavigationPolicy, PrerenderLoadsOnlyItsDocument) {
    EXPECT_TRUE(prerenderAllowsNavigation(other("about:blank")));
    EXPECT_FALSE(prerenderAllowsNavigation(link("https://example.com/")));
    EXPECT_FALSE(prerenderAllowsNavigation(link("about:blank#x")));
    EXPECT_FALSE(prerenderAllowsNavigation(other("https://example.com/")));
}

TEST(InAppBrowserRequest, AcceptsHTTPAndHTTPSWithAHostOnly) {
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://example.com/a?b#c", true}, {"http://example.com", true},  {"HTTPS://Example.com/", true},
        {"https:///path", false},            {"http://", false},            {"ftp://example.com/", false},
        {"file:///etc/passwd", false},       {"mailto:a@example.com", false}, {" https://example.com", false},
        {"https://example.com ", false},     {"not a url", false},          {"", false},
        {"javascript:alert(1)", false},      {"https://exa mple.com", false},
    };
    for (const auto& c : cases) {
        auto request = InAppBrowserRequest::make(c.url);
        EXPECT_EQ(request.has_value(), c.accepted) << c.url;
        if (request) EXPECT_EQ(request->url(), c.url);
    }
    // Two requests for the same URL still get different ids, so the URL cannot stand in for the
    // id.
    auto a = InAppBrowserRequest::make("https://example.com/");
    auto b = InAppBrowserRequest::make("https://example.com/");
    EXPECT_NE(a->id(), b->id());
}

// Unlike the message policy, about:blank must match exactly: a fragment or capitals cancel it. A
// new window is not opened; its web URL loads in the page instead.
TEST(BrowserNavigationPolicy, DecisionTable) {
    using A = BrowserNavigationDecision::Action;
    using T = BrowserNavigationTarget;
    struct Case {
        std::optional<std::string> url;
        T target;
        A action;
        // The URL expected to be recorded as last requested: set for main frame loads that are
        // allowed and for new windows loaded in the page, empty for subframes and cancelled
        // navigations.
        std::optional<std::string> remembered;
    } cases[] = {
        {"https://example.com/", T::mainFrame, A::allow, "https://example.com/"},
        {"http://example.com/frame", T::subFrame, A::allow, std::nullopt},
        {"https://example.com/new", T::newWindow, A::loadInPage, "https://example.com/new"},
        {"about:blank", T::mainFrame, A::allow, "about:blank"},
        {"about:blank#x", T::mainFrame, A::cancel, std::nullopt},
        {"ABOUT:BLANK", T::mainFrame, A::cancel, std::nullopt},
        {"about:srcdoc", T::subFrame, A::cancel, std::nullopt},
        {"data:text/html,x", T::subFrame, A::cancel, std::nullopt},
        {"mailto:a@example.com", T::mainFrame, A::cancel, std::nullopt},
        {"file:///etc/passwd", T::mainFrame, A::cancel, std::nullopt},
        {"custom:thing", T::newWindow, A::cancel, std::nullopt},
        {std::nullopt, T::mainFrame, A::cancel, std::nullopt},
    };
    for (const auto& c : cases) {
        auto decision = decideBrowserNavigation({c.url, c.target});
        EXPECT_EQ(decision.action, c.action) << c.url.value_or("(none)");
        EXPECT_EQ(decision.lastRequestedURL, c.remembered) << c.url.value_or("(none)");
    }
}

}  // namespace
}  // namespace quill
