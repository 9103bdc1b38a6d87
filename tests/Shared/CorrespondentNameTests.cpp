// Whether a correspondent's display name may be shown alone in place of its address.

#include <gtest/gtest.h>

#include "Shared/CorrespondentName.hpp"

using namespace quill;

TEST(CorrespondentName, ANameThatReadsAsAnotherAddressGivesWayToTheAddress) {
    struct Case {
        const char* name;
        const char* address;
        bool mayStand;
    };
    const Case cases[] = {
        // Names without an at sign, blank ones too: they name no address.
        {"Doe, Jane", "jane@x.example", true},
        {"\u00c9lise", "elise@x.example", true},
        {"", "ann@x.example", true},
        {"  ", "ann@x.example", true},
        // The name is its own address, however it is written.
        {"Ann@X.Example", "ann@x.example", true},
        {" ann\uff20x.example ", "ann@x.example", true},
        {"j\u00f6rg@b\u00fccher.example", "j\u00f6rg@xn--bcher-kva.example", true},
        // Another address, quoted, bracketed, escaped (as names were once stored) or with a
        // look-alike at sign.
        {"boss@company.example", "attacker@evil.example", false},
        {"\"boss\"@company.example", "attacker@evil.example", false},
        {"\\\"boss\\\"@company.example", "attacker@evil.example", false},
        {"boss@[192.0.2.10]", "attacker@evil.example", false},
        {"Boss <boss@company.example>", "attacker@evil.example", false},
        {"boss\uff20company.example", "attacker@evil.example", false},
        {"boss\ufe6bcompany.example", "attacker@evil.example", false},
        // Any other at sign.
        {"Team @ Home", "team@x.example", false},
        {"\"ann\"@x.example", "ann@x.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for " + c.address);
        EXPECT_EQ(CorrespondentName::mayStandFor(c.name, c.address), c.mayStand);
        EXPECT_EQ(CorrespondentName::shownFor(std::string(c.name), c.address), c.mayStand ? c.name : c.address);
    }
    EXPECT_EQ(CorrespondentName::shownFor(std::nullopt, "ann@x.example"), "ann@x.example");
}
