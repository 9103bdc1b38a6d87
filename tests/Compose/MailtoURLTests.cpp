/*
 * Runs link texts through MailtoURL::parse and compares the addresses it returns, in order and
 * with repeats and letter case kept. A link that yields no address must give no result at all
 * rather than an empty list.
 */
#include <gtest/gtest.h>

#include "Compose/MailtoURL.hpp"

using namespace quill;

TEST(MailtoURL, Table) {
    using List = std::vector<std::string>;
    struct Case {
        const char* url;
        std::optional<List> recipients;
    };
    // The third row shows that escapes are decoded before the split: %2C separates two addresses,
    // and the decoded space and line feed at the ends are trimmed away.
    const Case cases[] = {
        {"mailto:ann@x.com", List{"ann@x.com"}},
        {"mailto: ann@x.com , bob@y.org,,carl@z.net ", List{"ann@x.com", "bob@y.org", "carl@z.net"}},
        {"mailto:%20ann@x.com%2Cbob@y.org%0A", List{"ann@x.com", "bob@y.org"}},
        {"MAILTO:ann@x.com", List{"ann@x.com"}},
        {"MailTo:ann@x.com", List{"ann@x.com"}},
        {"mailto:?to=ann@x.com", std::nullopt},
        {"mailto:ann@x.com?subject=Hi&cc=bob@y.org&body=Text#frag", List{"ann@x.com"}},
        {"https://example.com/ann@x.com", std::nullopt},
        {"mailto:, ,%20,", std::nullopt},
        {"mailto:", std::nullopt},
        {"not a url", std::nullopt},
        {"mailto:ann@x.com,ann@x.com,ANN@x.com", List{"ann@x.com", "ann@x.com", "ANN@x.com"}},
        // Control characters inside a piece drop that piece only.
        {"mailto:ann@x.com%0D%0ABcc:evil@x.com,bob@y.org", List{"bob@y.org"}},
        {"mailto:a%00b@x.com,bob@y.org", List{"bob@y.org"}},
        {"mailto:%FFbad@x.com", std::nullopt},
        {"mailto:%E2%80%83ann@x.com%E2%80%83", List{"ann@x.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<MailtoURL> parsed = MailtoURL::parse(c.url);
        // An assertion rather than an expectation, because the next line dereferences c.recipients
        // whenever parsing gave a result.
        ASSERT_EQ(parsed.has_value(), c.recipients.has_value());
        if (parsed) EXPECT_EQ(parsed->recipients, *c.recipients);
    }
}
