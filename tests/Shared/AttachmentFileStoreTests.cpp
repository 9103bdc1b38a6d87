/*
 * Tests how a received attachment gets its file: the suggested name is cleaned and shortened, a
 * free name is found by numbering, and the bytes are written without touching what is already in
 * the folder. The name rules are tables of input and result; the saving tests work in a temporary
 * folder and compare both contents and directory entries. The last tests cover threads saving the
 * same name, a folder that refuses writing, and a folder that does not exist.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Shared/AttachmentFileStore.hpp"
#include "support/TempDir.hpp"

using namespace quill;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that the bytes are compared as they are on disk.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Lists every entry, including hidden files and dangling links, so a leftover temporary file would
// be counted.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// A run of separators gives one underscore, and underscores at the ends are dropped: "/a/" becomes
// "a". One uncovered by removing leading dots stays: "./a" becomes "_a". A name with nothing left
// becomes "attachment". The literal with \x01 is split in two because a hex escape would otherwise
// take the following b as a digit.
TEST(AttachmentFileStore, CleansSuggestedNames) {
    const struct {
        std::string suggested;
        std::string name;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"  my file.tar.gz \n", "my file.tar.gz"},
        {"", "attachment"},
        {"   ", "attachment"},
        {"///", "attachment"},
        {"\t\n", "attachment"},
        {"a//b", "a_b"},
        {"a:/b", "a_b"},
        {"/a/", "a"},
        {"?a*b|c\"d<e>f\\g%", "a_b_c_d_e_f_g"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {".bashrc", "bashrc"},
        {"...hidden.txt", "hidden.txt"},
        {". .profile", "profile"},
        {" .config/autostart/x.desktop", "config_autostart_x.desktop"},
        {"./a", "_a"},
        {"a.", "a."},
        {".", "attachment"},
        {"..", "attachment"},
        {"/../", "attachment"},
        {"a\x01" "b\nc\x7f.txt", "abc.txt"},
        {"invoice\u202egpj.exe", "invoicegpj.exe"},
        // Stray bytes become U+FFFD before the control between them goes: joined, they
        // would make a right-to-left override (U+202E is E2 80 AE).
        {"Invoice_\xE2\x80\x01\xAEgnp.html", "Invoice_\uFFFD\uFFFDgnp.html"},
        {"a\xC3\x7F\xA9.txt", "a\uFFFD\uFFFD.txt"},
        {"\u00e9t\u00e9 \u65e5\u672c.txt", "\u00e9t\u00e9 \u65e5\u672c.txt"},
        {std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(AttachmentFileStore::sanitizedFilename(c.suggested), c.name) << c.suggested;

    // Shortened at a character boundary, the extension kept.
    std::string accents;
    // Each é takes two bytes, so the name is 400 bytes long before its extension.
    for (int i = 0; i < 200; ++i) accents += "\u00e9";
    std::string shortened = AttachmentFileStore::sanitizedFilename(accents + ".pdf");
    // The limit is 255 bytes. ".pdf" takes 4 and leaves 251, but byte 251 would be half of an é,
    // so the cut falls at 250, after 125 characters.
    EXPECT_EQ(shortened, accents.substr(0, 250) + ".pdf");

    // Bytes that are no characters each become U+FFFD (three bytes), so a long run of them is
    // cut at a character boundary like any other name.
    const std::string invalid(300, '\x80');
    std::string replacements;
    // 85 characters of three bytes fill the 255 bytes exactly.
    for (int i = 0; i < 85; ++i) replacements += "\uFFFD";
    EXPECT_EQ(AttachmentFileStore::sanitizedFilename(invalid), replacements);
    // Of the 251 bytes left beside ".pdf", 249 are used, which is 83 whole characters.
    EXPECT_EQ(AttachmentFileStore::sanitizedFilename(invalid + ".pdf"), replacements.substr(0, 249) + ".pdf");
    // An extension of 100 letters is not preserved: the name is cut like one without an extension,
    // and the 85 characters at its start fill it.
    EXPECT_EQ(AttachmentFileStore::sanitizedFilename(invalid + "." + std::string(100, 'x')), replacements);
}

// The number goes before the last extension and is the lowest one free, so a gap is used: with
// report.pdf and report-2.pdf present, the next is report-1.pdf. The name is cleaned first, so
// .profile competes with profile. In the last case the stem gives up two letters for "-1", and 249
// + 2 + 4 is again 255.
TEST(AttachmentFileStore, NumbersPastExistingFiles) {
    const struct {
        std::vector<std::string> existing;
        std::string suggested;
        std::string saved;
    } cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf", "report-1.pdf", "report-2.pdf", "report-3.pdf"}, "report.pdf", "report-4.pdf"},
        {{"report.pdf", "report-2.pdf"}, "report.pdf", "report-1.pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
        {{"README"}, "README", "README-1"},
        {{".profile"}, ".profile", "profile"},
        {{"profile"}, ".profile", "profile-1"},
        {{"attachment"}, "  //  ", "attachment-1"},
        {{std::string(251, 'a') + ".pdf"}, std::string(300, 'a') + ".pdf", std::string(249, 'a') + "-1.pdf"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Each existing file holds its own name, so a file that was overwritten or exchanged would
        // show it.
        for (const auto& name : c.existing) writeFile(dir / name, "old " + name);
        fs::path saved = AttachmentFileStore::saveReceivedAttachment("new bytes", c.suggested, dir.path());
        EXPECT_EQ(saved, dir / c.saved) << c.suggested;
        EXPECT_EQ(contents(saved), "new bytes");
        for (const auto& name : c.existing) EXPECT_EQ(contents(dir / name), "old " + name);
        EXPECT_EQ(entries(dir.path()).size(), c.existing.size() + 1) << "no temporary file stays behind";
    }
}

TEST(AttachmentFileStore, WritesBinaryBytesExactly) {
    test::TempDir dir;
    std::string bytes;
    // Multiplying by 7 runs through all 256 byte values before repeating, so zero bytes and line
    // ends are included.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
    fs::path saved = AttachmentFileStore::saveReceivedAttachment(bytes, "blob.bin", dir.path());
    EXPECT_EQ(contents(saved), bytes);
    EXPECT_EQ(contents(AttachmentFileStore::saveReceivedAttachment("", "empty", dir.path())), "");
}

TEST(AttachmentFileStore, NeverReplacesAnEntryTheExistenceCheckMisses) {
    // A dangling link reads as "no file" to an existence check; writing through it would
    // create its target.
    test::TempDir dir;
    // The folder the link points into is gone again before the save, so the link leads nowhere.
    fs::create_symlink(dir / "elsewhere" / "target.pdf", dir / "report.pdf");
    fs::create_directory(dir / "elsewhere");
    fs::remove(dir / "elsewhere");
    fs::path saved = AttachmentFileStore::saveReceivedAttachment("bytes", "report.pdf", dir.path());
    // The dangling link still occupies report.pdf, so the save has to move on to the next number.
    EXPECT_EQ(saved.filename(), "report-1.pdf");
    EXPECT_TRUE(fs::is_symlink(dir / "report.pdf"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(AttachmentFileStore, ConcurrentSavesOfOneNameKeepEveryFile) {
    test::TempDir dir;
    // 8 * 12 = 96 saves compete for one name, which should give same.txt and same-1.txt to
    // same-95.txt.
    constexpr int threads = 8, perThread = 12;
    std::vector<std::thread> workers;
    // Each worker takes a copy of t because the loop changes the variable while the threads run.
    // The number it writes, t * perThread + i, is different for every save, from 0 to 95.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                AttachmentFileStore::saveReceivedAttachment("copy " + std::to_string(t * perThread + i), "same.txt", dir.path());
        });
    for (auto& w : workers) w.join();
    std::set<std::string> texts;
    for (const auto& name : entries(dir.path())) texts.insert(contents(dir / name));
    EXPECT_EQ(entries(dir.path()).size(), std::size_t{threads * perThread});
    // As many different texts as files: no save was lost, written twice or mixed with another.
    EXPECT_EQ(texts.size(), std::size_t{threads * perThread});
    EXPECT_TRUE(entries(dir.path()).count("same-95.txt"));
}

TEST(AttachmentFileStore, AFolderWithoutWritePermissionGivesTheFixedMessage) {
    test::TempDir dir;
    // Reading and entering stay allowed, so creating the file is what fails. Group and others get
    // the same rights because the child process below is not the folder's owner.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Returns a number, not a test failure, so that it can serve as a child's exit status: 0 for
    // the expected error and message, 1 if the save succeeded, 2 for another error of the store, 3
    // for anything else.
    auto attempt = [&]() -> int {
        try {
            AttachmentFileStore::saveReceivedAttachment("bytes", "a.txt", dir.path());
            return 1;
        } catch (const AttachmentFileStoreError& e) {
            return e == AttachmentFileStoreError::folderPermissionRequired() &&
                           std::string(e.what()) ==
                               "Folder access is required to save attachments. Choose a location you can write to and "
                               "try again."
                       ? 0
                       : 2;
        } catch (...) {
            return 3;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
        return;
    }
    // The superuser writes anywhere: try as an ordinary user in a child process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after giving up the superuser's rights the process
        // could no longer do it. 77 is none of attempt()'s results and so marks a failed change of
        // user. The child leaves by _exit, which skips the destructors and the test runner's own
        // ending; both belong to the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
        ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot change to an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent checks that the refused save left nothing in the folder, not even a temporary
    // file.
    EXPECT_TRUE(entries(dir.path()).empty());
}

// Only missing permission gets the store's own message. A missing folder arrives as the filesystem
// error itself, with its code intact for the caller.
TEST(AttachmentFileStore, OtherWriteErrorsPassUnchanged) {
    test::TempDir dir;
    try {
        AttachmentFileStore::saveReceivedAttachment("bytes", "a.txt", dir / "gone");
        FAIL() << "saved into a missing folder";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}
