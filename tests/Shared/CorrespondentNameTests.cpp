// How a correspondent is shown: a name alone only where it cannot read as another address, an
// address with its domain in Unicode only where that is safe to read.

#include <gtest/gtest.h>

#include "Shared/CorrespondentName.hpp"

using namespace quill;

TEST(CorrespondentName, ANameThatReadsAsAnotherAddressGivesWayToTheAddress) {
    struct Case {
        const char* name;
        const char* address;
        bool mayStand;
        const char* shownAddress = nullptr;  // when not the address as it is
    };
    const Case cases[] = {
        // Names without an at sign, blank ones too: they name no address.
        {"Doe, Jane", "jane@x.example", true},
        {"\u00c9lise", "elise@x.example", true},
        {"", "ann@x.example", true},
        {"  ", "ann@x.example", true},
        {"Team \u24b7 (b)", "team@x.example", true},  // a circled letter other than "a"
        {"Anna \u20dd", "anna@x.example", true},      // an enclosing circle over no "a"
        {"\u0410\u0440\u0440\u04cf\u0435 Support", "support@xn--80ak6aa92e.com", true},
        // The name is its own address as it is shown, however it is written.
        {"Ann@X.Example", "ann@x.example", true},
        {" ann\uff20x.example ", "ann@x.example", true},
        {"j\u00f6rg@b\u00fccher.example", "j\u00f6rg@xn--bcher-kva.example", true, "j\u00f6rg@b\u00fccher.example"},
        {"boss@B\u00dcCHER.example", "boss@xn--bcher-kva.example", true, "boss@b\u00fccher.example"},
        // Another address, quoted, bracketed, escaped (as names were once stored) or with a
        // look-alike at sign: full-width, small, circled, enclosed.
        {"boss@company.example", "attacker@evil.example", false},
        {"\"boss\"@company.example", "attacker@evil.example", false},
        {"\\\"boss\\\"@company.example", "attacker@evil.example", false},
        {"boss@[192.0.2.10]", "attacker@evil.example", false},
        {"Boss <boss@company.example>", "attacker@evil.example", false},
        {"boss\uff20company.example", "attacker@evil.example", false},
        {"boss\ufe6bcompany.example", "attacker@evil.example", false},
        {"boss\u24d0company.example", "attacker@evil.example", false},
        {"boss\u24b6company.example", "attacker@evil.example", false},
        {"bossa\u20ddcompany.example", "attacker@evil.example", false},
        {"boss\u0430\u20ddcompany.example", "attacker@evil.example", false},  // a Cyrillic "a" circled
        // Its own address written as another that looks alike: the name is compared with the
        // address as it is shown, so the look-alike domain shows in its ASCII form.
        {"support@\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com", false, "support@xn--80ak6aa92e.com"},
        {"support@\u0430\u0440\u0440\u04cf\u0435.com", "support@\u0430\u0440\u0440\u04cf\u0435.com", false,
         "support@xn--80ak6aa92e.com"},
        {"support\u24d0\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com", false,
         "support@xn--80ak6aa92e.com"},
        // Any other at sign.
        {"Team @ Home", "team@x.example", false},
        {"\"ann\"@x.example", "ann@x.example", false},
        {"ann\u24d0x.example", "ann@x.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for " + c.address);
        std::string shown = c.shownAddress ? c.shownAddress : c.address;
        EXPECT_EQ(CorrespondentName::mayStandFor(c.name, c.address), c.mayStand);
        EXPECT_EQ(CorrespondentName::shownFor(std::string(c.name), c.address), c.mayStand ? c.name : shown);
        EXPECT_EQ(CorrespondentName::shownFor(std::nullopt, c.address), shown);
    }
}

// A character that draws nothing of its own (Unicode's default-ignorable ones) parts nothing:
// "a", any of them, then the enclosing circle is still drawn as a circled "a", an at sign.
TEST(CorrespondentName, AnInvisibleCharacterHidesNoLookAlikeAtSign) {
    const char* invisibles[] = {
        "\ufe0f",           // variation selector 16
        "\ufe00",           // variation selector 1
        "\U000e0100",       // variation selector 17
        "\u034f",           // combining grapheme joiner
        "\u2060",           // word joiner
        "\u200d",           // zero-width joiner
        "\u200c",           // zero-width non-joiner
        "\u200b",           // zero-width space
        "\u00ad",           // soft hyphen
        "\ufeff",           // zero-width no-break space
        "\u180b",           // Mongolian free variation selector
        "\u2064",           // invisible plus
        "\U000e0061",       // tag letter a
        "\u200d\ufe0f",     // several in a row
        "\u034f\u2060\u200d",
    };
    for (const char* invisible : invisibles) {
        struct Case {
            std::string name;
            const char* address;
            bool mayStand;
        };
        const Case cases[] = {
            {std::string("bossa") + invisible + "\u20ddcompany.example", "attacker@evil.example", false},
            {std::string("boss\u0430") + invisible + "\u20ddcompany.example", "attacker@evil.example", false},
            {std::string("boss") + invisible + "\u24d0company.example", "attacker@evil.example", false},
            {std::string("Bossa") + invisible + "\u20dd" + invisible + "company.example", "attacker@evil.example",
             false},
            // Its own address with an invisible character in it reads as its own address.
            {std::string("ann") + invisible + "@x.example", "ann@x.example", true},
            // An enclosing circle over something other than an "a" is no at sign.
            {std::string("Anna ") + invisible + "\u20dd", "anna@x.example", true},
            {std::string("Team b") + invisible + "\u20dd", "team@x.example", true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " for " + c.address);
            EXPECT_EQ(CorrespondentName::mayStandFor(c.name, c.address), c.mayStand);
            EXPECT_EQ(CorrespondentName::shownFor(c.name, c.address), c.mayStand ? c.name : c.address);
        }
    }
}

// A domain's label is shown in Unicode where a browser would show it: one script (or the scripts
// written together, as Japanese is), characters recommended for names, not all of them reading
// as Latin letters. Any other label is shown in its ASCII form; one that has none keeps its ASCII
// characters and shows the others as U+FFFD.
TEST(CorrespondentName, AnAddressShowsItsDomainInUnicodeOnlyWhereItCannotPassForAnother) {
    struct Case {
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        // ASCII domains as they are, letter case too.
        {"Ann@X.Example", "Ann@X.Example"},
        {"pat@[192.0.2.10]", "pat@[192.0.2.10]"},
        {"pat@x.example.", "pat@x.example."},
        {"Support Team", "Support Team"},  // no at sign: no address
        {"", ""},
        // One script: in Unicode, from either form.
        {"boss@xn--bcher-kva.example", "boss@b\u00fccher.example"},
        {"boss@XN--BCHER-KVA.example", "boss@b\u00fccher.example"},
        {"boss@B\u00dcCHER.example", "boss@b\u00fccher.example"},
        {"boss@b\u00fccher\u3002example", "boss@b\u00fccher.example"},
        {"info@xn--e1afmkfd.xn--p1ai", "info@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"},
        {"info@\u043c\u043e\u0441\u043a\u0432\u0430.example", "info@\u043c\u043e\u0441\u043a\u0432\u0430.example"},
        {"info@\u4f8b\u3048.jp", "info@\u4f8b\u3048.jp"},
        {"info@\u0627\u0644\u0639\u0631\u0628\u064a\u0629.example", "info@\u0627\u0644\u0639\u0631\u0628\u064a\u0629.example"},
        // Letters of another script that all read as Latin ones: ASCII form.
        {"support@xn--80ak6aa92e.com", "support@xn--80ak6aa92e.com"},
        {"support@\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com"},
        {"support@\u0430\u0440\u0440\u04cf\u0435\uff0ecom", "support@xn--80ak6aa92e.com"},
        {"pay@\u0441\u043e\u0441\u043e.example", "pay@xn--n1aahb.example"},
        {"pay@\u03bf\u03bf\u03bf.example", "pay@xn--0xaaa.example"},
        // Scripts mixed in one label, characters not recommended, digits of two systems,
        // invisible ones: ASCII form.
        {"pay@\u0430pple.com", "pay@xn--pple-43d.com"},
        {"pay@com\u2044evil.example", "pay@xn--comevil-3d7c.example"},
        {"pay@a\u0967" "2.example", "pay@xn--a2-nuf.example"},
        {"pay@b\u00fccher\u200d.example", "pay@xn--bcher-kva9876c.example"},
        // No valid form.
        {"pay@xn--zz.example", "pay@xn--zz.example"},
        {"pay@\u0430\u0440\u0440\u04cf\u0435\u2028.com", "pay@\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CorrespondentName::shownAddress(c.address), c.shown);
        EXPECT_EQ(CorrespondentName::shownFor(std::nullopt, c.address), c.shown);
    }
}
