// The stored text of a body given up, in a real window: large texts shown a screenful at a
// time in a box that scrolls, and find in them.

#include <gtest/gtest.h>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/StoredText/StoredTextView.hpp"

namespace quill {
namespace {

std::string paragraphs(int count) {
    std::string html;
    for (int i = 0; i < count; ++i)
        html += "<p>Paragraph " + std::to_string(i) + ": a short line of the <b>newsletter</b> with a needle.</p>";
    return html;
}

// Long paragraphs, each longer than a row, up to a megabyte.
std::string megabyte() {
    std::string paragraph = "<p>";
    for (int i = 0; i < 60; ++i) paragraph += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, needle. ";
    paragraph += "</p>\n";
    std::string html;
    while (html.size() < (1u << 20)) html += paragraph;
    return html;
}

bool marked(const Gtk::Label* label) {
    if (!label) return false;
    PangoAttrList* attributes = gtk_label_get_attributes(const_cast<GtkLabel*>(label->gobj()));
    if (!attributes) return false;
    GSList* list = pango_attr_list_get_attributes(attributes);
    bool any = list != nullptr;
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return any;
}

// A large text (4,000 short paragraphs; a megabyte of long ones) is shown in a box no taller
// than the conversation, laying out only the rows in sight; it scrolls to its end; find counts
// its words as the body's find counts them, and brings the current match's row into sight,
// marked.
TEST(StoredTextView, ALargeTextShowsAScreenfulScrollsAndFindsItsWords) {
    struct Case {
        const char* name;
        std::string html;
        std::string query;
    };
    const std::vector<Case> cases{{"4,000 paragraphs", paragraphs(4000), "needle"}, {"1 MB", megabyte(), "NEEDLE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConversationWindow conversation{800, 600};
        Gtk::Label above("This message could not be displayed.");
        StoredTextView view;
        conversation.column.append(above);
        conversation.column.append(view);
        view.show([html = c.html] { return StoredBodyText::readableText(html); });
        test::runMainLoopUntil([&] { return view.rows() && view.laidOutRow(0); }, nullptr, test::kPageWait);
        test::waitForFrames(view);
        ASSERT_TRUE(view.get_mapped());
        EXPECT_EQ(view.text(), StoredBodyText::readableText(c.html));
        std::size_t rows = view.rows()->size();
        EXPECT_GE(rows, 1000u);
        EXPECT_GT(view.get_height(), 100);
        EXPECT_LE(view.get_height(), conversation.scroll.get_height());
        EXPECT_LT(view.rowsLaidOut(), 300u) << "of " << rows;

        // It scrolls, to its last row.
        auto adjustment = view.scroller().get_vadjustment();
        ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size());
        test::runMainLoopUntil(
            [&] {
                adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
                return view.laidOutRow(rows - 1) != nullptr;
            },
            nullptr, test::kPageWait);
        EXPECT_LT(view.rowsLaidOut(), 300u);

        // Find counts as before, and steps to a match in the middle of the text.
        int count = StoredBodyText(c.html).find(c.query, std::nullopt).count;
        EXPECT_GT(count, 1000);
        EXPECT_EQ(view.rows()->count(c.query), count);
        int active = count / 2;
        view.showMatch(MessageBodyFindRequest{c.query, 1, active});
        auto match = view.rows()->match(c.query, active);
        ASSERT_TRUE(match);
        EXPECT_EQ(view.markedRow(), match->start.row);
        test::runMainLoopUntil([&] { return marked(view.laidOutRow(match->start.row)); }, nullptr, test::kPageWait);
        EXPECT_FALSE(view.laidOutRow(rows - 1)) << "the view stayed at the end";
        // No current match: no mark.
        view.showMatch(MessageBodyFindRequest{c.query, 2, std::nullopt});
        EXPECT_FALSE(view.markedRow());
        EXPECT_FALSE(marked(view.laidOutRow(match->start.row)));
    }
}

// The box grows with a short text, and shows nothing for an empty one.
TEST(StoredTextView, AShortTextIsShownWhole) {
    test::ConversationWindow conversation{800, 600};
    StoredTextView view;
    conversation.column.append(view);
    view.show([] { return std::string("first line\nsecond line"); });
    test::runMainLoopUntil([&] { return view.laidOutRow(1) != nullptr; }, nullptr, test::kPageWait);
    test::waitForFrames(view);
    auto adjustment = view.scroller().get_vadjustment();
    EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size()) << "a short text scrolls";
    EXPECT_LT(view.get_height(), 200);
    view.show([] { return std::string(); });
    test::runMainLoopUntil([&] { return view.rows() != nullptr; }, nullptr, test::kPageWait);
    EXPECT_FALSE(view.get_visible());
}

}  // namespace
}  // namespace quill
