/*
 * Runs a `VerificationCodeStore` on temporary folders and checks what its calls answer against the
 * JSON file they leave behind. Small helpers build codes whose ids are the account, a colon and a
 * short message name, and cut that prefix off again so expectations can be written as short names.
 * A table test crosses operations with file contents, and narrower tests then cover ordering,
 * consumed ids, number round trips, encoding failures, locking, file modes and links. The last
 * tests start threads or forked processes on one folder and count the surviving codes, so a lost
 * update shows up as a wrong total.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "AutoFillShared/VerificationCodeStore.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "support/FileContents.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using Store = VerificationCodeStore;
using StoreError = VerificationCodeStore::StoreError;

namespace {

constexpr const char* kAccount = "me@example.org";

VerificationCode code(const std::string& message, double receivedAt, const std::string& text = "123456") {
    return VerificationCode(std::string(kAccount) + ":" + message, text, kAccount, "Example", "example.com", receivedAt);
}

std::string idOf(const std::string& message) { return std::string(kAccount) + ":" + message; }

std::vector<std::string> ids(const std::vector<VerificationCode>& codes) {
    std::vector<std::string> result;
    for (const auto& c : codes) result.push_back(c.id().substr(std::string(kAccount).size() + 1));
    return result;
}

void writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode = 0600) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes. The explicit `chmod` makes the mode independent of the umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// A failed `stat` yields 0, which matches none of the modes expected here, so a missing file fails
// the check. The mask drops the file type bits, and because `stat` follows links the answer
// describes the target.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// False covers two outcomes, no exception at all and an exception of another type, so a failed
// expectation does not tell which one happened.
template <class Error>
bool throwsError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// Like `throwsError`, but the case must match too: a `StoreError` with a different case counts as
// a failure.
bool throwsStoreError(StoreError::Case expected, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const StoreError& e) {
        return e.errorCase() == expected;
    } catch (...) {
        return false;
    }
    return false;
}

// The written file holds exactly the listed members and reads back to the given snapshot.
void expectFileHolds(const std::filesystem::path& file, const std::vector<std::string>& codeMessages,
                     const std::vector<std::string>& consumedMessages, const std::string& context) {
    auto text = test::fileContents(file);
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on with
    // its next step.
    ASSERT_TRUE(text) << context;
    EXPECT_EQ(text->find('\n'), std::string::npos) << context;
    // The parser keeps object members sorted by key, so the consumed ids come out in id order
    // whatever order they were written in. Expected lists must therefore be sorted, while `codes`
    // is an array and keeps the stored order.
    auto root = nlohmann::json::parse(*text);
    ASSERT_EQ(root.size(), 2u) << context << ": " << *text;
    std::vector<std::string> written;
    for (const auto& c : root.at("codes")) {
        // The six members are id, code, accountEmail, sender, domain and receivedAt. An unknown
        // member such as the "note" in one of the inputs must be gone after a rewrite.
        EXPECT_EQ(c.size(), 6u) << context << ": " << *text;
        written.push_back(c.at("id").get<std::string>().substr(std::string(kAccount).size() + 1));
    }
    EXPECT_EQ(written, codeMessages) << context;
    std::vector<std::string> consumed;
    for (const auto& [id, when] : root.at("consumed").items()) {
        EXPECT_TRUE(when.is_number()) << context;
        consumed.push_back(id.substr(std::string(kAccount).size() + 1));
    }
    EXPECT_EQ(consumed, consumedMessages) << context;
}

// The time is printed by the JSON library as a double, so 0 becomes `0.0`, a text that a later
// test searches for. `extra` is placed right after that number and has to bring its own leading
// comma.
std::string codeJSON(const std::string& message, double at, const std::string& extra = "") {
    return R"({"id":")" + idOf(message) + R"(","code":"123456","accountEmail":")" + kAccount +
           R"(","sender":"Example","domain":"example.com","receivedAt":)" + nlohmann::json(at).dump() + extra + "}";
}

}  // namespace

TEST(VerificationCodeStore, EveryOperationOnEveryKindOfFile) {
    // When `decodes` is false, the two lists are not looked at, because every operation is then
    // expected to fail before it changes anything.
    struct FileCase {
        const char* name;
        std::string content;  // "<none>" for no file
        bool decodes;
        std::vector<std::string> codes;     // stored codes, by message id
        std::vector<std::string> consumed;  // consumed ids, by message id
    };
    const std::string valid = R"({"codes":[)" + codeJSON("m2", 20) + "," + codeJSON("m1", 10) +
                              R"(],"consumed":{")" + idOf("old") + R"(":5.25}})";
    // An empty file counts as an empty store, just like a missing one, but a file holding nothing
    // but whitespace is a decoding error. Unknown members are tolerated, while a missing or
    // wrongly typed one rejects the whole file.
    const FileCase files[] = {
        {"no file", "<none>", true, {}, {}},
        {"valid", valid, true, {"m2", "m1"}, {"old"}},
        {"valid, members in another order",
         R"({"consumed":{},"codes":[{"receivedAt":10,"domain":"example.com","sender":"Example","accountEmail":")" +
             std::string(kAccount) + R"(","code":"1234","id":")" + idOf("m1") + R"("}]})",
         true, {"m1"}, {}},
        {"extra members", R"({"version":3,"codes":[)" + codeJSON("m1", 10, R"(,"note":"x")") + R"(],"consumed":{}})",
         true, {"m1"}, {}},
        {"zero-length file", "", true, {}, {}},
        {"missing consumed", R"({"codes":[)" + codeJSON("m1", 10) + "]}", false, {}, {}},
        {"missing codes", R"({"consumed":{}})", false, {}, {}},
        {"code member missing",
         R"({"codes":[{"id":")" + idOf("m1") + R"(","code":"1","accountEmail":"a","sender":"s","receivedAt":1}],"consumed":{}})",
         false, {}, {}},
        {"receivedAt as text", R"({"codes":[)" + codeJSON("m1", 10, "").replace(
                                    codeJSON("m1", 10, "").find("\"receivedAt\":10"), 15, R"("receivedAt":"10")") +
                                    R"(],"consumed":{}})",
         false, {}, {}},
        {"id as number",
         R"({"codes":[{"id":7,"code":"1","accountEmail":"a","sender":"s","domain":"d","receivedAt":1}],"consumed":{}})",
         false, {}, {}},
        {"code as null",
         R"({"codes":[{"id":"x","code":null,"accountEmail":"a","sender":"s","domain":"d","receivedAt":1}],"consumed":{}})",
         false, {}, {}},
        {"consumed time as text", R"({"codes":[],"consumed":{"x":"yesterday"}})", false, {}, {}},
        {"consumed as array", R"({"codes":[],"consumed":[]})", false, {}, {}},
        {"codes as object", R"({"codes":{},"consumed":{}})", false, {}, {}},
        {"code as string", R"({"codes":["123456"],"consumed":{}})", false, {}, {}},
        {"top level array", R"([])", false, {}, {}},
        {"not JSON", "{\"codes\":[", false, {}, {}},
        {"blank", " \n", false, {}, {}},
    };

    // Each operation runs on the store and returns the ids it answers; `expected` gives the codes
    // and consumed ids the file holds afterwards, from those it held before.
    using Ids = std::vector<std::string>;
    // `expected` edits copies of the lists the file started with. It is null for "consume
    // unknown", which must fail on every file and so leaves the loop before `expected` would be
    // called.
    struct Operation {
        const char* name;
        std::function<Ids(const Store&)> run;
        std::function<void(Ids& codes, Ids& consumed)> expected;
    };
    // Repeats the times used in the inputs and operations, because the expected lists hold just
    // names. The merge expectation needs them to sort.
    const auto receivedAt = [](const std::string& m) { return m == "m2" ? 20 : m == "n" ? 15 : m == "old" ? 30 : 10; };
    const Operation operations[] = {
        {"available", [](const Store& s) { return ids(s.available()); }, [](Ids&, Ids&) {}},
        {"replace", [](const Store& s) { return ids(s.replace({code("n", 15), code("old", 30)})); },
         [](Ids& codes, Ids& consumed) {
             // Replace discards the previous codes, so the result depends only on the consumed
             // ids. With "old" consumed, only "n" remains; otherwise "old" at 30 comes before "n"
             // at 15.
             codes = std::find(consumed.begin(), consumed.end(), "old") == consumed.end() ? Ids{"old", "n"} : Ids{"n"};
         }},
        {"merge", [](const Store& s) { return ids(s.merge({code("n", 15)}, {idOf("m1")})); },
         [&](Ids& codes, Ids&) {
             // For the valid file, {m2, m1} loses "m1", gains "n" and sorts to {m2, n}, since 20
             // is later than 15. On an empty store the removal does nothing and {n} remains.
             std::erase(codes, "m1");
             codes.push_back("n");
             std::stable_sort(codes.begin(), codes.end(),
                              [&](const auto& a, const auto& b) { return receivedAt(a) > receivedAt(b); });
         }},
        {"consume stored", [](const Store& s) { return Ids{ids({s.consume(idOf("m1"), 99)})}; },
         [](Ids& codes, Ids& consumed) {
             // The consumed list is sorted to match the key order of the parsed file: {old} plus
             // "m1" becomes {m1, old}.
             std::erase(codes, "m1");
             consumed.push_back("m1");
             std::sort(consumed.begin(), consumed.end());
         }},
        {"consume unknown", [](const Store& s) { return ids({s.consume(idOf("none"), 99)}); }, nullptr},
        {"clear", [](const Store& s) { s.clear(); return Ids{}; }, [](Ids& codes, Ids&) { codes.clear(); }},
    };

    for (const auto& file : files) {
        for (const auto& op : operations) {
            const std::string name = op.name;
            const std::string context = std::string(file.name) + " / " + name;
            test::TempDir dir;
            // The folder starts at 0755 and the file at 0644, looser than the 0700 and 0600
            // expected at the end, so the mode checks prove that access was tightened and not
            // merely left alone.
            const auto folder = dir / "codes";
            std::filesystem::create_directory(folder);
            ::chmod(folder.c_str(), 0755);
            Store store(folder);
            const bool hadFile = file.content != "<none>";
            if (hadFile) writeFile(store.fileURL(), file.content, 0644);
            const auto before = test::fileContents(store.fileURL());

            // Decoding comes first: on an unreadable file even a consume of an unknown id reports
            // the decoding error, not the used-or-unavailable one. The bytes must stay as they
            // were, so no operation replaces a damaged file with an empty store.
            if (!file.decodes) {
                EXPECT_TRUE(throwsError<Store::DecodingError>([&] { op.run(store); })) << context;
                EXPECT_EQ(test::fileContents(store.fileURL()), before) << context;
                continue;
            }
            // Consuming "m1" also misses when the file does not list it, as with no file or an
            // empty one.
            const bool missesCode = name == "consume unknown" ||
                                    (name == "consume stored" &&
                                     std::find(file.codes.begin(), file.codes.end(), "m1") == file.codes.end());
            if (missesCode) {
                EXPECT_TRUE(throwsStoreError(StoreError::Case::usedOrUnavailable, [&] { op.run(store); })) << context;
                EXPECT_EQ(test::fileContents(store.fileURL()), before) << context;
                EXPECT_EQ(std::filesystem::exists(store.fileURL()), hadFile) << context;
                continue;
            }
            Ids codes = file.codes, consumed = file.consumed;
            op.expected(codes, consumed);
            Ids answered;
            ASSERT_NO_THROW(answered = op.run(store)) << context;
            // Consume answers the single code it took and available the list as it was. The others
            // answer the list as stored afterwards; for clear both sides are empty.
            if (name == "consume stored")
                EXPECT_EQ(answered, Ids{"m1"}) << context;
            else if (name == "available")
                EXPECT_EQ(answered, file.codes) << context;
            else
                EXPECT_EQ(answered, codes) << context;
            EXPECT_EQ(modeOf(store.fileURL()), 0600u) << context;
            EXPECT_EQ(modeOf(folder), 0700u) << context;
            // This runs for "available" as well, so reading alone must create a missing file, fill
            // an empty one and drop unknown members.
            expectFileHolds(store.fileURL(), codes, consumed, context);
        }
    }
}

TEST(VerificationCodeStore, AvailableWithoutFileWritesTheEmptyStore) {
    test::TempDir dir;
    Store store(dir.path());
    EXPECT_TRUE(store.available().empty());
    // The exact bytes matter here: both members are present even when empty, with no whitespace
    // between them.
    EXPECT_EQ(test::fileContents(store.fileURL()), R"({"codes":[],"consumed":{}})");
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
}

TEST(VerificationCodeStore, ConsumeWithoutFileFailsAndCreatesNothing) {
    test::TempDir dir;
    Store store(dir.path());
    EXPECT_TRUE(throwsStoreError(StoreError::Case::usedOrUnavailable, [&] { store.consume(idOf("m1"), 1); }));
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
}

TEST(VerificationCodeStore, ReplaceSortsNewestFirstKeepingTheGivenOrderOfTies) {
    test::TempDir dir;
    Store store(dir.path());
    // A and C share time 1, so they keep their given order behind B at time 2.
    EXPECT_EQ(ids(store.replace({code("A", 1), code("B", 2), code("C", 1)})), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(ids(store.available()), (std::vector<std::string>{"B", "A", "C"}));
    // Replace drops what it no longer lists.
    EXPECT_EQ(ids(store.replace({code("D", 0)})), std::vector<std::string>{"D"});
}

TEST(VerificationCodeStore, MergeReplacesByIdAndReturnsTheWholeList) {
    test::TempDir dir;
    Store store(dir.path());
    store.replace({code("A", 1)});
    // On equal times the stored code stays ahead of the one merged in.
    EXPECT_EQ(ids(store.merge({code("C", 1)}, {})), (std::vector<std::string>{"A", "C"}));

    store.replace({code("A", 1), code("B", 1)});
    // One call does two things: the incoming B takes the place of the stored B with the same id,
    // and A is removed because it is listed as replaced. One code is left, with the new text and
    // time.
    auto merged = store.merge({code("B", 2, "999999")}, {idOf("A")});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], code("B", 2, "999999"));
    EXPECT_EQ(store.available(), merged);

    // A replacing id without a new code only removes.
    store.replace({code("A", 3), code("B", 2), code("C", 1)});
    EXPECT_EQ(ids(store.merge({}, {idOf("B")})), (std::vector<std::string>{"A", "C"}));
}

TEST(VerificationCodeStore, DuplicateIdsAmongGivenCodesShareOneFate) {
    test::TempDir dir;
    Store store(dir.path());
    // Both entries named A are stored, in the order B, A at 2, A at 1. Consuming A answers the
    // newest of the two, "111111", and takes the other away with it, so a second copy cannot be
    // offered later.
    store.replace({code("A", 2, "111111"), code("A", 1, "222222"), code("B", 3)});
    EXPECT_EQ(store.consume(idOf("A"), 5).code(), "111111");
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{"B"});
}

TEST(VerificationCodeStore, ConsumedIdsNeverReturn) {
    test::TempDir dir;
    Store store(dir.path());
    store.replace({code("A", 1), code("B", 2)});
    EXPECT_EQ(store.consume(idOf("A"), 100.5), code("A", 1));
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{"B"});

    EXPECT_TRUE(throwsStoreError(StoreError::Case::usedOrUnavailable, [&] { store.consume(idOf("A"), 200); }));
    // A now carries time 9 and would sort ahead of B, but a consumed id is filtered out whatever
    // its new time is. The same has to hold for merge, and after clear, which empties the codes
    // and keeps the consumed ids.
    EXPECT_EQ(ids(store.replace({code("A", 9), code("B", 2)})), std::vector<std::string>{"B"});
    EXPECT_EQ(ids(store.merge({code("A", 9)}, {})), std::vector<std::string>{"B"});
    store.clear();
    EXPECT_TRUE(store.available().empty());
    EXPECT_TRUE(store.replace({code("A", 9)}).empty());
    EXPECT_TRUE(store.merge({code("A", 9)}, {}).empty());

    auto root = nlohmann::json::parse(*test::fileContents(store.fileURL()));
    EXPECT_EQ(root["consumed"][idOf("A")].get<double>(), 100.5) << "the first time of use stays";
}

TEST(VerificationCodeStore, DatesReadBackToTheIdenticalDouble) {
    test::TempDir dir;
    Store store(dir.path());
    // The values stress number formatting: 0.1 + 0.2 needs 17 significant digits, and two others
    // are the smallest and largest positive doubles. Negative, exponent-sized and whole numbers
    // are covered too.
    const double dates[] = {0.1 + 0.2, 787000000.0123456789, -978307200.5, 4.9406564584124654e-324,
                            1.7976931348623157e308, 1e21, 0.0, 3.0};
    std::vector<VerificationCode> codes;
    for (size_t i = 0; i < std::size(dates); ++i) codes.push_back(code("m" + std::to_string(i), dates[i]));
    store.replace(codes);
    auto text = *test::fileContents(store.fileURL());
    // The JSON library writes a non-finite number as `null`, so that word would betray a value
    // that got lost.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    // A second store on the same folder has to take its answer from the file, not from anything
    // the first one holds.
    auto stored = Store(dir.path()).available();
    ASSERT_EQ(stored.size(), codes.size());
    for (const auto& original : codes) {
        // The store orders by time, so positions differ from the input and each code is looked up
        // by id.
        auto it = std::find_if(stored.begin(), stored.end(), [&](auto& c) { return c.id() == original.id(); });
        ASSERT_NE(it, stored.end());
        EXPECT_EQ(*it, original) << original.receivedAt();
    }
    // An integer JSON number is a date too.
    writeFile(store.fileURL(), R"({"codes":[)" + codeJSON("m1", 0).replace(codeJSON("m1", 0).find("0.0"), 3, "42") +
                                   R"(],"consumed":{"x":7}})");
    EXPECT_EQ(store.available().at(0).receivedAt(), 42.0);
}

TEST(VerificationCodeStore, NonFiniteDatesAreNeverWritten) {
    test::TempDir dir;
    Store store(dir.path());
    store.replace({code("A", 1)});
    const auto before = test::fileContents(store.fileURL());
    // JSON has no notation for these values, so encoding has to fail before the file is touched.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        EXPECT_TRUE(throwsError<Store::EncodingError>([&] { store.replace({code("B", value)}); }));
        EXPECT_TRUE(throwsError<Store::EncodingError>([&] { store.merge({code("B", value)}, {}); }));
        // The time of use is checked as well. A failed consume must leave A on offer, which the
        // last expectation confirms.
        EXPECT_TRUE(throwsError<Store::EncodingError>([&] { store.consume(idOf("A"), value); }));
        EXPECT_EQ(test::fileContents(store.fileURL()), before);
    }
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{"A"});
}

TEST(VerificationCodeStore, TextThatIsNotUTF8FailsToEncodeAndLeavesTheFile) {
    test::TempDir dir;
    Store store(dir.path());
    store.replace({code("A", 1)});
    const auto before = test::fileContents(store.fileURL());
    // The bytes 0xFF and 0xFE cannot occur in valid UTF-8, so the JSON library refuses to write
    // this text.
    VerificationCode broken(idOf("B"), "12\xff\xfe", kAccount, "Example", "example.com", 2);
    EXPECT_TRUE(throwsError<Store::EncodingError>([&] { store.replace({broken}); }));
    EXPECT_EQ(test::fileContents(store.fileURL()), before);
}

TEST(VerificationCodeStore, ErrorDescriptions) {
    EXPECT_STREQ(StoreError(StoreError::Case::unavailable).what(),
                 "The shared AutoFill cache is unavailable. Check the app's signing and shared folder configuration.");
    EXPECT_STREQ(StoreError(StoreError::Case::usedOrUnavailable).what(),
                 "This code was already used or is no longer available.");
}

TEST(VerificationCodeStore, ALockHeldTooLongMakesTheStoreUnavailable) {
    test::TempDir dir;
    // The second argument limits how long an operation waits for the lock; 100 ms keeps the test
    // short.
    Store store(dir.path(), std::chrono::milliseconds(100));
    store.replace({code("A", 1)});
    const auto before = test::fileContents(store.fileURL());

    // Opens without `O_CREAT`, so it depends on the earlier replace having created the lock file.
    int holder = ::open((dir / Store::kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An `flock` belongs to the open file description, so this separate descriptor blocks the
    // store even though both are in the same process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_TRUE(throwsStoreError(StoreError::Case::unavailable, [&] { store.merge({code("B", 2)}, {}); }));
    EXPECT_EQ(test::fileContents(store.fileURL()), before);
    ::close(holder);
    // Closing the descriptor released the lock, so the same store object works again. B at time 2
    // leads, and the merge that timed out left nothing behind.
    EXPECT_EQ(ids(store.merge({code("B", 2)}, {})), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(modeOf(dir / Store::kLockFileName), 0600u);
}

TEST(VerificationCodeStore, LeftoverTemporaryFilesAreRemovedUnderTheLock) {
    test::TempDir dir;
    Store store(dir.path());
    // Placed after construction, so it is the following `available` call that has to remove it.
    writeFile(dir / ".verification-codes.json.tmp-0123456789abcdef", R"({"codes":[)");
    store.available();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"verification-codes.json", "verification-codes.json.lock"}));
}

TEST(VerificationCodeStore, ALinkInPlaceOfTheFileIsNotFollowed) {
    test::TempDir dir;
    const auto elsewhere = dir / "elsewhere.json";
    writeFile(elsewhere, R"({"codes":[],"consumed":{}})", 0644);
    std::filesystem::create_directory(dir / "codes");
    Store store(dir / "codes");
    std::filesystem::create_symlink(elsewhere, store.fileURL());
    // The write has to fail instead of going through the link, and the target must keep both its
    // contents and its 0644 mode.
    EXPECT_THROW(store.replace({code("A", 1)}), std::system_error);
    EXPECT_EQ(test::fileContents(elsewhere), R"({"codes":[],"consumed":{}})");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
}

TEST(VerificationCodeStore, ConstructionMakesTheFolderOwnerOnly) {
    test::TempDir dir;
    Store store(dir / "a" / "b" / "codes");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "codes"));
    EXPECT_EQ(modeOf(dir / "a" / "b" / "codes"), 0700u);
    EXPECT_EQ(store.fileURL(), dir / "a" / "b" / "codes" / "verification-codes.json");
    // Construction creates the folder and its parents but no file; that waits for an operation. A
    // plain file standing where the folder should be makes construction throw.
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));

    writeFile(dir / "plain", "x");
    EXPECT_THROW(Store(dir / "plain"), std::system_error);
}

TEST(VerificationCodeStore, TheApplicationChoosesTheSharedFolderOnlyInNativeAutoFillMode) {
    // Boolean true and the exact string "YES" select the shared folder. Lower-case "yes", "1",
    // false and an absent value all select the private one.
    struct Case {
        std::optional<AppInfo::Value> nativeAutoFill;
        bool shared;
    } cases[] = {
        {AppInfo::Value(true), true},
        {AppInfo::Value(std::string("YES")), true},
        {AppInfo::Value(false), false},
        {AppInfo::Value(std::string("yes")), false},
        {AppInfo::Value(std::string("1")), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        test::TempDir dataHome;
        std::map<std::string, AppInfo::Value> values;
        if (c.nativeAutoFill) values["QuillpostNativeAutoFill"] = *c.nativeAutoFill;
        auto store = Store::forApplication(AppInfo(values), dataHome.path());
        const auto folder = c.shared ? dataHome / "QZT7XR2JN6.com.vantrell.QuillpostForGmail.AutoFill"
                                     : dataHome / "com.vantrell.QuillpostForGmail" / "QuillpostVerificationCodes";
        EXPECT_EQ(store.fileURL(), folder / "verification-codes.json");
        EXPECT_EQ(modeOf(folder), 0700u);
    }
}

// One writer's share of the concurrency tests: merges a code of its own each round and consumes
// every second one. Returns false when an operation failed.
bool mergeAndConsume(const std::filesystem::path& folder, const std::string& prefix, int rounds) {
    try {
        // The 20 second limit leaves room for waiting behind other writers, so a long queue is not
        // mistaken for a failure.
        Store store(folder, std::chrono::seconds(20));
        for (int i = 0; i < rounds; ++i) {
            store.merge({code(prefix + std::to_string(i), i)}, {});
            // With 4 rounds, codes 0 and 2 stay on offer and 1 and 3 are consumed. Consuming needs
            // the merge just before it to have survived the other writers, so an update lost in
            // between also surfaces here as an exception.
            if (i % 2 == 1) store.consume(idOf(prefix + std::to_string(i)), 1000 + i);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Every writer's even codes are on offer and its odd ones consumed: no update was lost.
void expectEveryUpdateKept(const std::filesystem::path& folder, const std::vector<std::string>& prefixes, int rounds) {
    Store store(folder);
    auto left = store.available();
    std::set<std::string> leftIds;
    for (const auto& c : left) leftIds.insert(c.id());
    auto root = nlohmann::json::parse(*test::fileContents(store.fileURL()));
    for (const auto& prefix : prefixes) {
        for (int i = 0; i < rounds; ++i) {
            const auto id = idOf(prefix + std::to_string(i));
            EXPECT_EQ(leftIds.contains(id), i % 2 == 0) << id;
            EXPECT_EQ(root["consumed"].contains(id), i % 2 == 1) << id;
        }
    }
    // The set above hides duplicates, so the plain count is checked too. The formula holds for an
    // even number of rounds: 2 writers with 60 rounds leave 60 codes.
    EXPECT_EQ(left.size(), prefixes.size() * static_cast<size_t>(rounds) / 2);
}

// Two processes change the file at once while this process reads it without the lock.
TEST(VerificationCodeStore, TwoProcessesLoseNoUpdateAndNeverLeaveAPartialFile) {
    test::TempDir dir;
    const int rounds = 60;
    const std::vector<std::string> prefixes = {"p", "q"};
    // Writes the empty store before forking, so the reading loop finds a file from the start.
    Store(dir.path()).available();

    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        // `_exit` ends the child without running destructors or the rest of the test program,
        // which belong to the parent.
        if (children[k] == 0) ::_exit(mergeAndConsume(dir.path(), prefixes[static_cast<size_t>(k)], rounds) ? 0 : 1);
    }
    int reads = 0, partial = 0, running = 2;
    int status[2] = {0, 0};
    bool done[2] = {false, false};
    while (running > 0) {
        if (auto text = test::fileContents(dir / "verification-codes.json")) {
            ++reads;
            // `accept` reports bad JSON as false instead of throwing, so a half-written file is
            // counted and the loop goes on to collect both children.
            if (!nlohmann::json::accept(*text)) ++partial;
        }
        for (int k = 0; k < 2; ++k) {
            // With `WNOHANG` the call returns 0 while the child still runs. `done` prevents
            // waiting again for a child already collected, which would give an error.
            if (!done[k] && ::waitpid(children[k], &status[k], WNOHANG) == children[k]) {
                done[k] = true;
                --running;
            }
        }
    }
    for (int k = 0; k < 2; ++k) {
        // A child ended by a signal has no exit status to read, so this check comes first.
        ASSERT_TRUE(WIFEXITED(status[k]));
        EXPECT_EQ(WEXITSTATUS(status[k]), 0);
    }
    // Without at least one successful read, the zero count of partial files would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(partial, 0);
    expectEveryUpdateKept(dir.path(), prefixes, rounds);
}

TEST(VerificationCodeStore, ThreadsOfOneProcessLoseNoUpdate) {
    test::TempDir dir;
    const int rounds = 40;
    const std::vector<std::string> prefixes = {"a", "b", "c"};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (const auto& prefix : prefixes)
        threads.emplace_back([&, prefix] {
            if (!mergeAndConsume(dir.path(), prefix, rounds)) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    expectEveryUpdateKept(dir.path(), prefixes, rounds);
}

namespace {

// `slowSync` receives nothing but a descriptor, so the delay reaches it through this variable.
// Each child sets its own copy after the fork; the parent keeps 0.
std::chrono::milliseconds slowSyncDelay{0};

int slowSync(int fd) {
    std::this_thread::sleep_for(slowSyncDelay);
    return ::fsync(fd);
}

}  // namespace

// Writers whose durable writes are slow queue for the lock instead of giving up: every merge of
// every process lands, whoever happens to take the lock again first.
TEST(VerificationCodeStore, WritersQueueForTheLockWhileDurableWritesAreSlow) {
    struct Case {
        int processes;
        int merges;
        std::chrono::milliseconds syncDelay;
    } cases[] = {{2, 20, std::chrono::milliseconds(50)}, {8, 25, std::chrono::milliseconds(5)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processes << " processes x " << c.merges << " merges");
        test::TempDir dir;
        std::vector<pid_t> children;
        for (int k = 0; k < c.processes; ++k) {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Both settings are made after the fork, so the parent and later tests keep the
                // normal sync.
                slowSyncDelay = c.syncDelay;
                SharedFile::setSyncForTesting(slowSync);
                int failed = 0;
                try {
                    // Uses the default waiting limit, unlike `mergeAndConsume`, because that
                    // default is what must outlast the queue.
                    Store store(dir.path());
                    for (int i = 0; i < c.merges; ++i) {
                        try {
                            // Ids such as "w3-7" differ between processes and rounds, so no merge
                            // replaces another's code and the final count must be exact: 40 in the
                            // first case, 200 in the second.
                            store.merge({code("w" + std::to_string(k) + "-" + std::to_string(i), i)}, {});
                        } catch (...) {
                            ++failed;
                        }
                    }
                } catch (...) {
                    // A store that could not be opened counts as all its merges failed. The exit
                    // status keeps just 8 bits, so the number is capped at 100 below; otherwise
                    // 256 failures would read as 0.
                    failed = c.merges;
                }
                ::_exit(std::min(failed, 100));
            }
            children.push_back(child);
        }
        int failedMerges = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            failedMerges += WEXITSTATUS(status);
        }
        EXPECT_EQ(failedMerges, 0);
        EXPECT_EQ(Store(dir.path()).available().size(), static_cast<size_t>(c.processes * c.merges));
    }
}
