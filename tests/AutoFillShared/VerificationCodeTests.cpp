/*
 * Runs tables of cases against a verification code record and checks how it derives other values
 * from its stored fields: the message id cut out of its own identifier, the identity it offers to
 * autofill, and whether a site's name or URL belongs to its domain. Most tests build the record
 * with codeFor and vary one or two fields. The matching tests split by kind of trouble: ordinary
 * hosts and subdomains, lower-casing and NUL bytes, then text that does not parse as one host
 * name.
 */
#include <gtest/gtest.h>

#include "AutoFillShared/VerificationCode.hpp"

using namespace quill;

namespace {
// The default account address is the prefix of the ids the tests pass in, which messageID() needs
// to find anything. A case that wants no message id changes the id, not the account.
VerificationCode codeFor(std::string id, std::string accountEmail = "me@example.org", std::string domain = "example.com") {
    return VerificationCode(std::move(id), "123456", std::move(accountEmail), "Example Bank", std::move(domain), 10.5);
}
}  // namespace

TEST(VerificationCode, MessageIDIsTheRestAfterItsOwnAddressAndColon) {
    struct Case {
        const char* id;
        std::optional<std::string> messageID;
    } cases[] = {
        {"me@example.org:18c0ffee", std::string("18c0ffee")},
        {"me@example.org:a:b", std::string("a:b")},
        {"me@example.org:", std::nullopt},
        {"me@example.org", std::nullopt},
        {"you@example.org:18c0ffee", std::nullopt},
        {"me@example.org.evil:18c0ffee", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(codeFor(c.id).messageID(), c.messageID) << c.id;
}

TEST(VerificationCode, IdentityIsDomainLabelAndRecordIdentifier) {
    VerificationCode code("me@example.org:m1", "AB12CD", "me@example.org", "Example Bank", "bank.example.com", 1.0);
    auto identity = code.identity();
    EXPECT_EQ(identity.serviceIdentifier.identifier, "bank.example.com");
    EXPECT_EQ(identity.serviceIdentifier.type, CredentialServiceIdentifier::IdentifierType::domain);
    // C2 B7 is the UTF-8 form of the middle dot, which stands with a space on each side between
    // service name and account.
    EXPECT_EQ(identity.label, "Example Bank \xC2\xB7 me@example.org");
    EXPECT_EQ(identity.recordIdentifier, "me@example.org:m1");
}

// The record's domain must be the whole host or follow a dot in it. "evilexample.com" ends in the
// right letters but has "l" before them, and "com" is shorter than the domain, so both fail. For a
// URL only the host counts: user, port, path and query are left out, as is a dot at the end.
TEST(VerificationCode, MatchesTheDomainAndItsSubdomainsOnly) {
    struct Case {
        const char* serviceIdentifier;
        bool matches;
    } cases[] = {
        {"example.com", true},
        {"login.example.com", true},
        {"a.b.example.com", true},
        {"EXAMPLE.com", true},
        {"LOGIN.EXAMPLE.COM", true},
        {"example.com.", true},
        {".example.com", true},
        {"https://example.com/signin?next=1", true},
        {"https://Login.EXAMPLE.com:8443/path", true},
        {"https://login.example.com./", true},
        {"http://user@example.com/", true},
        {"evilexample.com", false},
        {"https://evilexample.com/", false},
        {"example.com.evil.net", false},
        {"https://example.com.evil.net/", false},
        {"example.co", false},
        {"com", false},
        {"", false},
        {"https://evil.net/?example.com", false},
    };
    auto code = codeFor("me@example.org:m1");
    for (const auto& c : cases) EXPECT_EQ(code.matches(c.serviceIdentifier), c.matches) << c.serviceIdentifier;
}

// A name that only looks like the domain once lower-cased too loosely, and a URL cut short at a
// NUL, name other hosts.
TEST(VerificationCode, MatchesNoOtherHostThroughLowerCasingOrANul) {
    struct Case {
        // Both fields are std::string, and the cases with a NUL give their length, because a plain
        // C string would end at that NUL and test a different name.
        std::string domain;
        std::string serviceIdentifier;
        bool matches;
    } cases[] = {
        // U+0130 lower-cases to "i" and a combining dot above, not to a plain "i".
        {"id.example.com", "\u0130D.EXAMPLE.COM", false},
        {"login.example.com", "LOG\u0130N.example.com", false},
        {"i\u0307d.example.com", "\u0130D.EXAMPLE.COM", true},
        // The Kelvin sign's lower-case form is a plain "k".
        {"kb.example.com", "\u212AB.example.com", true},
        {"example.com", std::string("https://example.com\0.evil.net/", 30), false},
        {"example.com", std::string("https://evil.net\0.example.com", 29), false},
        {"example.com", std::string("example.com\0", 12), false},
    };
    // The domain changes from case to case here, so a new code is built for each one.
    for (const auto& c : cases)
        EXPECT_EQ(codeFor("me@example.org:m1", "me@example.org", c.domain).matches(c.serviceIdentifier), c.matches)
            << c.serviceIdentifier;
}

// Text that is not one host name once read as a URL names no site, whatever it ends with.
TEST(VerificationCode, AnIdentifierThatIsNotAHostNameMatchesNothing) {
    struct Case {
        std::string serviceIdentifier;
        bool matches;
    } cases[] = {
        {"evil.com/.bank.com", false},
        {"evil.com%2F.bank.com", false},
        {"evil.com%2f.bank.com", false},
        {"https://evil.com%2F.bank.com/", false},
        {"https://evil.com%2Fx.bank.com/", false},
        {"evil.com?.bank.com", false},
        {"evil.com#.bank.com", false},
        {"evil.com\\.bank.com", false},
        {"evil.com .bank.com", false},
        {"evil.com@.bank.com", false},
        {"evil.com:.bank.com", false},
        {"evil..bank.com", false},
        {"evil.com\t.bank.com", false},
        {std::string(64, 'a') + ".bank.com", false},
        {"bank.com", true},
        {"login.bank.com", true},
        {"log-in.bank.com", true},
        {"https://login.bank.com/a%2Fb?c=.evil.com#d", true},
        {"https://login.bank.com:8443", true},
        {"xn--bcher-kva.bank.com", true},
        {"B\u00FCcher.bank.com", true},
        {std::string(63, 'a') + ".bank.com", true},
    };
    // The domain is "bank.com", so a plain suffix test would accept every refused case above. A
    // percent-encoded slash is refused in the host but harmless in a path. The two long labels
    // mark the DNS limit: 63 characters pass, 64 do not.
    auto code = codeFor("me@example.org:m1", "me@example.org", "bank.com");
    for (const auto& c : cases) EXPECT_EQ(code.matches(c.serviceIdentifier), c.matches) << c.serviceIdentifier;
}

TEST(VerificationCode, EqualityComparesAllSixFieldsExactly) {
    // As doubles, 0.1 + 0.2 is slightly more than 0.3, so the second check fails if equality ever
    // allows a tolerance. The last two checks show that letter case counts in the code and in the
    // service name.
    VerificationCode base("i", "c", "a", "s", "d", 0.1 + 0.2);
    EXPECT_EQ(base, VerificationCode("i", "c", "a", "s", "d", 0.1 + 0.2));
    EXPECT_NE(base, VerificationCode("i", "c", "a", "s", "d", 0.3));
    EXPECT_NE(base, VerificationCode("i", "C", "a", "s", "d", 0.1 + 0.2));
    EXPECT_NE(base, VerificationCode("i", "c", "a", "S", "d", 0.1 + 0.2));
}
