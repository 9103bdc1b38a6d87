// Whether a recipient's name may be shown alone for its address.

#include <gtest/gtest.h>

#include "Compose/RecipientLabel.hpp"

using namespace quill;

TEST(RecipientLabel, ANameThatIsOrHoldsAnotherAddressIsNeverShownAlone) {
    struct Case {
        const char* name;
        const char* address;
        bool shown;
    };
    const Case cases[] = {
        // Plain names.
        {"Doe, Jane", "jane@x.example", true},
        {"\u00c9lise", "elise@x.example", true},
        {"Ann at work", "ann@x.example", true},
        {"   ", "ann@x.example", false},
        {"", "ann@x.example", false},
        // The name is its own address, however it is written.
        {"ann@x.example", "ann@x.example", true},
        {"Ann@X.Example", "ann@x.example", true},
        {"ann@x.example", "ANN@X.EXAMPLE", true},
        {" ann@x.example\u3000", "ann@x.example", true},
        {"ann\uff20x.example", "ann@x.example", true},
        {"j\u00f6rg@b\u00fccher.example", "j\u00f6rg@xn--bcher-kva.example", true},
        {"boss@B\u00fcCHER.example", "boss@xn--bcher-kva.example", true},
        // Its own address in another form than the one shown (the domain in Unicode, or one that
        // reads as another in ASCII form): the address is shown.
        {"boss@xn--bcher-kva.example", "boss@B\u00dcCHER.example", false},
        {"support@\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com", false},
        // Another address.
        {"boss@company.example", "attacker@evil.example", false},
        {"BOSS@Company.Example", "attacker@evil.example", false},
        {"Boss (boss@company.example)", "attacker@evil.example", false},
        {"\"boss@company.example\"", "attacker@evil.example", false},
        {"<boss@company.example>", "attacker@evil.example", false},
        {"Boss <boss@company.example>", "attacker@evil.example", false},
        {"boss@company.example.", "attacker@evil.example", false},
        {"mailto:boss@company.example", "attacker@evil.example", false},
        {"boss\uff20company.example", "attacker@evil.example", false},  // a full-width at sign
        {"boss@b\u00fccher.example", "boss@xn--bcher-kva.evil.example", false},
        {"boss@company", "attacker@evil.example", false},
        // Another address however it is quoted or bracketed: a reader takes each as an address.
        {"\"boss\"@company.example", "attacker@evil.example", false},
        {"\"pat.boss\"@company.example", "attacker@evil.example", false},
        {"boss@[192.0.2.10]", "attacker@evil.example", false},
        {"\"boss@\"company.example", "attacker@evil.example", false},
        {"boss@(office)company.example", "attacker@evil.example", false},
        {"boss\\@company.example", "attacker@evil.example", false},
        {"boss\ufe6bcompany.example", "attacker@evil.example", false},  // a small at sign
        {"boss\u24d0company.example", "attacker@evil.example", false},  // a circled a
        {"boss\u24b6company.example", "attacker@evil.example", false},
        {"\"boss\"\uff20company.example", "attacker@evil.example", false},
        // Any at sign is read as part of an address: only the recipient's own address, alone,
        // is shown as its name.
        {"Team @ Home", "team@x.example", false},
        {"@ann", "ann@x.example", false},
        {"Ann (ann@x.example)", "ann@x.example", false},
        {"\"ann\"@x.example", "ann@x.example", false},
        // Its own address and another.
        {"ann@x.example for boss@company.example", "ann@x.example", false},
        // Another address with the same local part.
        {"ann@y.example", "ann@x.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for " + c.address);
        EXPECT_EQ(RecipientLabel::nameMayStandFor(c.name, c.address), c.shown);
        EXPECT_EQ(RecipientLabel::shownName(std::string(c.name), c.address),
                  c.shown ? std::optional<std::string>(c.name) : std::nullopt);
    }
    EXPECT_EQ(RecipientLabel::shownName(std::nullopt, "ann@x.example"), std::nullopt);
}
