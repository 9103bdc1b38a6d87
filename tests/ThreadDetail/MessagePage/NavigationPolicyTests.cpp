/*
 * Checks the answers to navigation requests from a displayed message and from the in-app browser,
 * and which URLs may open that browser at all. The message policy is stateful: beginLoad hands out
 * a URL, and the decide call that allows that URL makes its document the one shown, so these tests
 * must call the two in that order. Small builders make link clicks and page-made navigations, and
 * placeholders in their URLs are filled in once the policy has handed out the real ones. The
 * browser side needs no such setup: a request is built from a string, and a free function maps a
 * URL and a target to an action.
 */
#include <gtest/gtest.h>

#include "ThreadDetail/InAppBrowser/BrowserNavigationPolicy.hpp"
#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"
#include "ThreadDetail/MessagePage/MessageNavigationPolicy.hpp"

namespace quill {

// Decisions by name in failure messages.
static void PrintTo(MessageNavigationDecision decision, std::ostream* out) {
    // Indexed by the enumerator's numeric value, so the names must stay in the order of the
    // enumerators, with one entry for each.
    constexpr const char* names[] = {"allow", "cancel", "openInAppBrowser", "openWithSystem", "openInComposer"};
    *out << names[static_cast<int>(decision)];
}

namespace {

using D = MessageNavigationDecision;

// "{shown}" stands for the URL of the document the view shows, "{next}" for the load it began
// after it.
std::string withURLs(std::string url, const std::string& shown, const std::string& next) {
    // Replaces the first occurrence of each placeholder and leaves other text alone:
    // "{shown}#part" becomes the shown URL followed by "#part", while "about:blank" passes through
    // unchanged.
    for (auto [name, value] : {std::pair<std::string, std::string>{"{shown}", shown}, {"{next}", next}})
        if (auto at = url.find(name); at != std::string::npos) url.replace(at, name.size(), value);
    return url;
}

// A click with a browser handler present, so that `control` alone separates opening in the app
// from opening with the system. Tests that need other modifiers or no handler change the returned
// value.
MessageNavigation link(std::string url, bool control = false) {
    MessageNavigation n;
    n.isLinkActivation = true;
    n.url = std::move(url);
    n.control = control;
    n.hasInAppBrowserHandler = true;
    return n;
}

// A navigation the page makes by itself: a meta refresh, a form, a frame, a location change.
MessageNavigation other(std::string url, bool mainFrame = true) {
    MessageNavigation n;
    n.url = std::move(url);
    n.isMainFrame = mainFrame;
    return n;
}

// Wraps either kind of navigation, so a row can differ from its ordinary twin by this flag alone:
// a link to "{shown}#part" is allowed in a shown view but cancelled here.
MessageNavigation prerendered(MessageNavigation n) {
    n.followsNoLinks = true;
    return n;
}

// Each case is decided by a view that loaded one document and, where `nextBegun`, began
// loading the next. The URLs are those the engine reports: its own load at the load's URL, a
// meta refresh without a URL at the document's URL, a form by its action.
TEST(MessageNavigationPolicy, DecisionTable) {
    // Control alone opens the in-app browser. These two add a second modifier, which must send the
    // same URL to the system instead.
    MessageNavigation controlShift = link("https://example.com/", true);
    controlShift.shift = true;
    MessageNavigation controlAlt = link("https://example.com/", true);
    controlAlt.alt = true;
    MessageNavigation noHandler = link("https://example.com/", true);
    noHandler.hasInAppBrowserHandler = false;
    // The URL stays unset, which differs from an empty string: the loop below skips the
    // placeholders for it, and the policy must cancel.
    MessageNavigation noURL;
    noURL.isLinkActivation = true;
    struct Case {
        const char* name;
        MessageNavigation navigation;
        D expected;
        bool nextBegun = false;
    };
    // A row that uses "{next}" must also set nextBegun, otherwise the placeholder is replaced by
    // an empty string and the row tests another URL.
    const Case cases[] = {
        {"the load the view began", other("{next}"), D::allow, true},
        {"refresh of the document shown", other("{shown}"), D::cancel},
        {"refresh of the document shown while the next loads", other("{shown}"), D::cancel, true},
        {"refresh to a blank page", other("about:blank"), D::cancel},
        {"refresh to a blank page while the next loads", other("about:blank"), D::cancel, true},
        {"refresh to a place in a blank page", other("about:blank#top"), D::cancel},
        {"refresh to a place in the document", other("{shown}#part"), D::cancel},
        {"form sent to a blank page", other("about:blank?"), D::cancel},
        {"form sent to the document", other("{shown}?q=1"), D::cancel},
        {"form sent to the next load", other("{next}?q=1"), D::cancel, true},
        {"meta refresh away", other("https://evil.example/refresh"), D::cancel},
        {"form submission away", other("http://evil.example/submit"), D::cancel},
        {"frame at the next load", other("{next}", false), D::cancel, true},
        {"frame", other("https://evil.example/frame", false), D::cancel},
        {"blank frame", other("about:blank", false), D::cancel},
        {"data frame", other("data:text/html,x", false), D::cancel},
        {"link to a place in the document", link("{shown}#part"), D::allow},
        {"link to the top of the document", link("{shown}#"), D::allow},
        {"link to a place in the document while the next loads", link("{shown}#part"), D::allow, true},
        {"link to the document itself", link("{shown}"), D::cancel},
        {"link to a place in a blank page", link("about:blank#part"), D::cancel},
        {"link to a blank page", link("about:blank"), D::cancel},
        {"link to the next load", link("{next}"), D::cancel, true},
        {"link to a place in the next load", link("{next}#part"), D::cancel, true},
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
        {"pre-render: the load it began", prerendered(other("{next}")), D::allow, true},
        {"pre-render: refresh of its document", prerendered(other("{shown}")), D::cancel},
        {"pre-render: link to a place in its document", prerendered(link("{shown}#part")), D::cancel},
        {"pre-render: link away", prerendered(link("https://example.com/")), D::cancel},
        {"pre-render: mailto", prerendered(link("mailto:someone@example.com")), D::cancel},
    };
    for (const auto& c : cases) {
        // A new policy for each row, since an earlier decision may have used up a load or changed
        // the document shown.
        MessageNavigationPolicy policy;
        std::string shown = policy.beginLoad();
        // Taking the load is what makes `shown` the current document. Without this step its URL
        // would still be waiting to be allowed, and the refresh rows would test the wrong state.
        ASSERT_EQ(policy.decide(other(shown)), D::allow) << c.name;
        // The second load is begun but not yet taken, so the first document is still shown while
        // the next one is pending.
        std::string next = c.nextBegun ? policy.beginLoad() : "";
        MessageNavigation navigation = c.navigation;
        if (navigation.url) navigation.url = withURLs(*navigation.url, shown, next);
        EXPECT_EQ(policy.decide(navigation), c.expected) << c.name << " (" << navigation.url.value_or("no URL") << ")";
    }
}

// Loads one after another: each is taken once, and only while it is the newest.
TEST(MessageNavigationPolicy, EachLoadIsTakenOnceWhileItIsTheNewest) {
    MessageNavigationPolicy policy;
    EXPECT_EQ(policy.decide(other("about:blank")), D::cancel) << "nothing loaded yet";
    std::string replaced = policy.beginLoad();
    // Begun before the first was taken, so it supersedes it: the older URL is refused from here
    // on.
    std::string first = policy.beginLoad();
    EXPECT_NE(replaced, first);
    EXPECT_EQ(policy.decide(other(replaced)), D::cancel) << "a load replaced before it began";
    EXPECT_EQ(policy.decide(other(first)), D::allow);
    // Permission is used up by the first allow. A repeat of the same URL is how a page's refresh
    // of itself looks, and it must not pass.
    EXPECT_EQ(policy.decide(other(first)), D::cancel) << "the same load asked again";
    std::string second = policy.beginLoad();
    // Beginning a load does not change which document is shown, so links within the first keep
    // working until the second is taken two steps below.
    EXPECT_EQ(policy.decide(link(first + "#part")), D::allow) << "the first document is still shown";
    EXPECT_EQ(policy.decide(other(first)), D::cancel);
    EXPECT_EQ(policy.decide(other(second)), D::allow);
    EXPECT_EQ(policy.decide(link(first + "#part")), D::cancel) << "the first document is gone";
    EXPECT_EQ(policy.decide(link(second + "#part")), D::allow);
    // Another view's loads are not this one's, and no view's load is a blank page.
    MessageNavigationPolicy another;
    std::string elsewhere = another.beginLoad();
    EXPECT_NE(elsewhere, second);
    EXPECT_NE(elsewhere, "about:blank");
    // `policy` has no load pending here, and a URL from `another` must not count as one of its
    // own.
    EXPECT_EQ(policy.decide(other(elsewhere)), D::cancel);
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
    auto a = InAppBrowserRequest::make("https://example.com/");
    auto b = InAppBrowserRequest::make("https://example.com/");
    // Two requests for the same URL must still be told apart by their ids.
    EXPECT_NE(a->id(), b->id());
}

TEST(BrowserNavigationPolicy, DecisionTable) {
    using A = BrowserNavigationDecision::Action;
    using T = BrowserNavigationTarget;
    // `remembered` is the URL the decision reports as last requested. It is empty for each
    // cancelled row and also for the allowed sub-frame, since a frame's address is not that of the
    // page. A new window is loaded in the page itself, so its URL is remembered.
    struct Case {
        std::optional<std::string> url;
        T target;
        A action;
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
        // Compared as optionals, so a row with nullopt fails if the decision reports any URL, even
        // an empty one.
        EXPECT_EQ(decision.lastRequestedURL, c.remembered) << c.url.value_or("(none)");
    }
}

}  // namespace
}  // namespace quill
