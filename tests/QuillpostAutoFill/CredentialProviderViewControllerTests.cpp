/*
 * Runs the credential provider controller inside the test process, over real code and registry
 * files in a temporary folder, with a fixed clock and with recorders in place of the window and
 * the requesting side. A test puts codes on offer, runs one of the controller's tasks, and then
 * calls the callbacks of the picker that the task installed, as a user's press would. The outcome
 * is read from the recorded endings and from the files, opened anew. Codes have to be offered
 * before the task runs, because the picker keeps the lists it was given then.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "QuillpostAutoFill/CredentialProviderViewController.hpp"
#include "SharedFolderFiles.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/FileContents.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using Controller = CredentialProviderViewController;

namespace {

// A quarter is exact in binary, so the time survives the trip through the JSON file unchanged and
// can be compared for equality. It also differs from every received time used here, so a mix-up
// would show.
constexpr double kNow = 787000000.25;

VerificationCode code(const std::string& message, const std::string& domain, double receivedAt = 1,
                      const std::string& text = "123456") {
    return VerificationCode("me@example.org:" + message, text, "me@example.org", "Sender " + message, domain,
                            receivedAt);
}

std::vector<std::string> messages(const std::vector<VerificationCode>& codes) {
    std::vector<std::string> result;
    for (const auto& c : codes) result.push_back(c.id().substr(std::string("me@example.org:").size()));
    return result;
}

CredentialServiceIdentifier service(const std::string& text) {
    return {text, text.find("://") != std::string::npos ? CredentialServiceIdentifier::IdentifierType::URL
                                                         : CredentialServiceIdentifier::IdentifierType::domain};
}

// Records how a request ended, one entry per call. A request that was ended twice would leave two
// entries, which the comparisons against a full list would reveal.
struct RecordingContext : ExtensionContext {
    std::vector<std::string> ends;
    void cancelRequest(ExtensionError error) override {
        // The error is written as its number, so an expected "cancelled 101" compares the value
        // that the enumeration stands for.
        ends.push_back("cancelled " + std::to_string(static_cast<int>(error)));
    }
    void completeOneTimeCodeRequest(const std::string& code) override { ends.push_back("completed " + code); }
    void completeExtensionConfigurationRequest() override { ends.push_back("configured"); }
};

// A controller over a shared folder in a temporary directory, with the pickers it installed.
struct Helper {
    // The order of the members matters: folder is derived from dir, and the controller comes last
    // because it is given the context and callbacks that use the members above it. The temporary
    // directory is destroyed after all of them.
    test::TempDir dir;
    std::filesystem::path folder = dir / "shared";
    RecordingContext context;
    std::vector<CodePicker> pickers;
    int storeOpenings = 0;
    // These callbacks capture this object and read folder when they are called, not when they are
    // made. A test can therefore point the controller at another folder after construction, but a
    // Helper must not be copied or moved.
    std::shared_ptr<Controller> controller = Controller::make(
        context, [this](CodePicker picker) { pickers.push_back(std::move(picker)); },
        Controller::Dependencies{
            [this] {
                // Counts the openings made by the controller alone; the store() function below
                // does not pass through here.
                ++storeOpenings;
                return VerificationCodeStore(folder);
            },
            [this] { return CredentialIdentityRegistry(folder); },
            [] { return kNow; },
        });

    // Each call opens the file again, so a check sees what was written and not a state kept in
    // memory.
    VerificationCodeStore store() const { return VerificationCodeStore(folder); }
    CredentialIdentityRegistry registry() const { return CredentialIdentityRegistry(folder); }

    void offer(const std::vector<VerificationCode>& codes) { test::offerCodes(folder, codes); }

    // Gives the picker installed last, so at least one must have been installed before this is
    // called.
    const CodePicker& picker() const { return pickers.back(); }

    // Runs the picker's callbacks on the main actor until the request ended.
    void select(const VerificationCode& chosen) {
        // A selection finishes its work on the main loop, so the ending is not there yet when
        // onSelect returns. The wait is for the first ending only: with one already recorded it
        // would return at once.
        picker().onSelect(chosen);
        test::runMainLoopUntil([&] { return !context.ends.empty(); });
    }
};

std::vector<std::string> identityIds(const CredentialIdentityRegistry& registry) {
    std::vector<std::string> result;
    for (const auto& i : registry.identities()) result.push_back(i.recordIdentifier);
    return result;
}

}  // namespace

// A code matches when the requesting host equals its domain or lies below it, compared without
// regard to case, port, path or a final dot.
TEST(CredentialProviderViewController, SectionsMatchTheRequestingHostAndKeepStoreOrder) {
    struct Case {
        std::string service;
        std::string domain;
        bool matching;
    } cases[] = {
        {"https://Login.Example.com:8443/path?x=1", "example.com", true},
        {"Example.com.", "example.com", true},
        {"EXAMPLE.COM", "example.com", true},
        {"login.example.com", "example.com", true},
        {"notexample.com", "example.com", false},
        {"example.com.example.net", "example.com", false},
        {"https://example.com.example.net/", "example.com", false},
        {"example.com", "mail.example.com", false},
        {"https://example.com/", "mail.example.com", false},
    };
    for (const auto& c : cases) {
        auto split = Controller::sections({code("m", c.domain)}, {service(c.service)});
        EXPECT_EQ(split.matchingCodes.size(), c.matching ? 1u : 0u) << c.service << " / " << c.domain;
        EXPECT_EQ(split.otherCodes.size(), c.matching ? 0u : 1u) << c.service << " / " << c.domain;
    }

    const std::vector<VerificationCode> stored = {code("a", "bank.example"), code("b", "example.com"),
                                                  code("c", "shop.example"), code("d", "example.com"),
                                                  code("e", "login.bank.example")};
    auto split = Controller::sections(stored, {service("https://www.bank.example/"), service("bank.example")});
    EXPECT_EQ(messages(split.matchingCodes), (std::vector<std::string>{"a"})) << "listed once, though two fit";
    EXPECT_EQ(messages(split.otherCodes), (std::vector<std::string>{"b", "c", "d", "e"}));

    // The services name the shop first, yet b still precedes c: the order comes from the stored
    // codes and not from the services.
    split = Controller::sections(stored, {service("shop.example"), service("example.com")});
    EXPECT_EQ(messages(split.matchingCodes), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(messages(split.otherCodes), (std::vector<std::string>{"a", "e"}));

    // With no service to compare against, nothing matches and every code is still on offer in the
    // second section.
    split = Controller::sections(stored, {});
    EXPECT_TRUE(split.matchingCodes.empty());
    EXPECT_EQ(messages(split.otherCodes), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(CredentialProviderViewController, APickThatConsumesRemovesTheCodeAndItsIdentityThenCompletes) {
    Helper helper;
    // The received times fall from 3 to 1, so the order given here is also newest first.
    helper.offer({code("a", "example.com", 3, "111111"), code("b", "bank.example", 2, "222222"),
                  code("c", "example.com", 1, "333333")});
    test::runTask(helper.controller->prepareOneTimeCodeCredentialList({service("https://login.example.com/")}));
    ASSERT_EQ(helper.pickers.size(), 1u);
    EXPECT_EQ(messages(helper.picker().matchingCodes), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(messages(helper.picker().otherCodes), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(helper.picker().errorMessage);
    EXPECT_FALSE(helper.picker().isConfiguration);

    // The second matching code is c, since b was sorted into the other section; hence the ending
    // carries 333333.
    helper.select(helper.picker().matchingCodes[1]);
    EXPECT_EQ(helper.context.ends, (std::vector<std::string>{"completed 333333"}));
    EXPECT_EQ(messages(helper.store().available()), (std::vector<std::string>{"a", "b"}));
    const auto file = nlohmann::json::parse(*test::fileContents(helper.store().fileURL()));
    EXPECT_EQ(file["consumed"]["me@example.org:c"].get<double>(), kNow);
    EXPECT_EQ(identityIds(helper.registry()), (std::vector<std::string>{"me@example.org:a", "me@example.org:b"}));
    EXPECT_TRUE(helper.registry().isEnabled());

    // Further presses of the same picker change nothing.
    helper.picker().onSelect(helper.picker().matchingCodes[0]);
    // Cancelling after completion must add no second ending either, just as the selection above
    // must not consume code a.
    helper.picker().onCancel();
    // Work that the two presses may have queued has to run before the checks, or they would pass
    // merely because it had not happened yet.
    test::drainMainLoop();
    EXPECT_EQ(helper.context.ends.size(), 1u);
    EXPECT_EQ(messages(helper.store().available()), (std::vector<std::string>{"a", "b"}));
}

TEST(CredentialProviderViewController, APickOfACodeGoneMeanwhileCancelsWith101AndLeavesTheIdentity) {
    Helper helper;
    helper.offer({code("a", "example.com"), code("b", "example.com")});
    test::runTask(helper.controller->prepareOneTimeCodeCredentialList({service("example.com")}));
    // The picker on display still lists code a, while the file no longer offers it. Only the
    // attempt to consume it can discover that.
    helper.store().consume("me@example.org:a", 5);  // the application copied it
    // Taken after the code was consumed, so a later difference could only come from the selection.
    // Consuming through the store leaves the registry alone, and a's identity is still in it.
    const auto registryBefore = test::fileContents(helper.registry().fileURL());

    helper.select(helper.picker().matchingCodes[0]);
    EXPECT_EQ(helper.context.ends, (std::vector<std::string>{"cancelled 101"}));
    EXPECT_EQ(test::fileContents(helper.registry().fileURL()), registryBefore);
    EXPECT_EQ(messages(helper.store().available()), (std::vector<std::string>{"b"}));
}

TEST(CredentialProviderViewController, CancelEndsWithUserCanceledAndDoneCompletesTheConfiguration) {
    Helper helper;
    helper.offer({code("a", "example.com")});
    // A one-time-code request without a record cannot name a code to fill, so the interface shows
    // the same sections as a list request.
    test::runTask(helper.controller->prepareInterfaceToProvideCredential(
        CredentialRequest{CredentialRequest::kOneTimeCodeType, service("example.com"), std::nullopt}));
    EXPECT_EQ(messages(helper.picker().matchingCodes), (std::vector<std::string>{"a"}));
    helper.picker().onCancel();
    // No main loop runs between the press and this check: unlike a selection, a cancel ends the
    // request before onCancel returns.
    EXPECT_EQ(helper.context.ends, (std::vector<std::string>{"cancelled 1"}));
    EXPECT_EQ(messages(helper.store().available()), (std::vector<std::string>{"a"}));

    // The configuration never opens the code file, even where no folder can be made.
    Helper configuring;
    // A regular file stands where a parent folder would be needed, so creating a folder below it
    // fails even for a privileged user.
    std::ofstream(configuring.dir / "not-a-folder") << "x";
    configuring.folder = configuring.dir / "not-a-folder" / "shared";
    test::runTask(configuring.controller->prepareInterfaceForExtensionConfiguration());
    ASSERT_EQ(configuring.pickers.size(), 1u);
    EXPECT_TRUE(configuring.picker().isConfiguration);
    EXPECT_TRUE(configuring.picker().matchingCodes.empty() && configuring.picker().otherCodes.empty());
    EXPECT_FALSE(configuring.picker().errorMessage);
    configuring.picker().onCancel();
    EXPECT_EQ(configuring.context.ends, (std::vector<std::string>{"configured"}));
    EXPECT_EQ(configuring.storeOpenings, 0);
}

TEST(CredentialProviderViewController, AnUnreadableStoreShowsItsErrorAndCancelFails) {
    Helper helper;
    helper.offer({code("a", "example.com")});
    // Cuts the JSON off in the middle of the list. The stream is a temporary that closes at the
    // end of the statement, so the damaged text is on disk before the controller reads it.
    std::ofstream(helper.store().fileURL(), std::ios::trunc) << "{\"codes\":[";
    test::runTask(helper.controller->prepareOneTimeCodeCredentialList({service("example.com")}));
    ASSERT_EQ(helper.pickers.size(), 1u);
    ASSERT_TRUE(helper.picker().errorMessage);
    EXPECT_NE(helper.picker().errorMessage->find("The verification code file could not be read"), std::string::npos)
        << *helper.picker().errorMessage;
    EXPECT_TRUE(helper.picker().matchingCodes.empty() && helper.picker().otherCodes.empty());
    EXPECT_FALSE(helper.picker().isConfiguration);
    // A selection from a picker that shows an error must not end the request, even for a code that
    // was once stored. The request stays open until the cancel below.
    helper.picker().onSelect(code("a", "example.com"));
    test::drainMainLoop();
    EXPECT_TRUE(helper.context.ends.empty());
    helper.picker().onCancel();
    // The same press ends with 0 here and with 1 when the codes were readable, so the requesting
    // side can tell a failure from a user's choice.
    EXPECT_EQ(helper.context.ends, (std::vector<std::string>{"cancelled 0"}));
}

TEST(CredentialProviderViewController, ReadingCodesCreatesAMissingFileAndShowsTheEmptyState) {
    Helper helper;
    test::runTask(helper.controller->prepareOneTimeCodeCredentialList({service("example.com")}));
    ASSERT_EQ(helper.pickers.size(), 1u);
    EXPECT_FALSE(helper.picker().errorMessage);
    EXPECT_TRUE(helper.picker().matchingCodes.empty() && helper.picker().otherCodes.empty());
    // Looking for codes is enough to create the file, with both keys present and empty.
    EXPECT_EQ(test::fileContents(helper.store().fileURL()), R"({"codes":[],"consumed":{}})");
    struct stat st {};
    ASSERT_EQ(::stat(helper.store().fileURL().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so the comparison
    // demands reading and writing for the owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Requests that name a code or a type: only one-time-code requests with a stored record are filled.
TEST(CredentialProviderViewController, RequestsByTypeAndRecord) {
    // A request is either filled or cancelled without a picker, or it shows one picker and has no
    // ending yet. In these cases only type 3 gets past the type check.
    struct Case {
        const char* name;
        bool interactive;
        int type;
        std::optional<std::string> record;
        std::vector<std::string> ends;
        size_t pickers;
    } cases[] = {
        {"provide a stored code", false, 3, std::string("me@example.org:a"), {"completed 111111"}, 0},
        {"provide without a record", false, 3, std::nullopt, {"cancelled 101"}, 0},
        {"provide of another type", false, 1, std::string("me@example.org:a"), {"cancelled 101"}, 0},
        {"provide a code never stored", false, 3, std::string("me@example.org:zz"), {"cancelled 101"}, 0},
        {"interface of another type", true, 2, std::nullopt, {"cancelled 101"}, 0},
        {"interface for one-time codes", true, 3, std::nullopt, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from its own folder with both codes on offer, so the one that consumes
        // a code cannot affect the others.
        Helper helper;
        helper.offer({code("a", "example.com", 2, "111111"), code("b", "example.com", 1, "222222")});
        CredentialRequest request{c.type, service("example.com"), c.record};
        test::runTask(c.interactive ? helper.controller->prepareInterfaceToProvideCredential(request)
                                    : helper.controller->provideCredentialWithoutUserInteraction(request));
        EXPECT_EQ(helper.context.ends, c.ends);
        EXPECT_EQ(helper.pickers.size(), c.pickers);
        // Derived from the expected ending, not the actual one, so the file checks below stay
        // independent of what the controller reported.
        const bool filled = !c.ends.empty() && c.ends[0].starts_with("completed");
        EXPECT_EQ(messages(helper.store().available()),
                  (filled ? std::vector<std::string>{"b"} : std::vector<std::string>{"a", "b"}));
        // The registry has to agree with the store in each case: a's identity goes together with
        // its code or not at all.
        EXPECT_EQ(identityIds(helper.registry()),
                  (filled ? std::vector<std::string>{"me@example.org:b"}
                          : std::vector<std::string>{"me@example.org:a", "me@example.org:b"}));
        if (filled) {
            const auto file = nlohmann::json::parse(*test::fileContents(helper.store().fileURL()));
            EXPECT_EQ(file["consumed"]["me@example.org:a"].get<double>(), kNow);
        }
    }
}
