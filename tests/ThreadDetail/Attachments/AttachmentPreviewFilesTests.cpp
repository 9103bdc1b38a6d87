/*
 * Covers the life of temporary files, from the name of a preview copy to its removal. A
 * TemporaryFileLedger removes recorded files when its owner closes it, and an InstanceFolder marks
 * its contents as belonging to a running instance. The start-up sweep uses both that mark and the
 * age of loose files to decide what may go. The later tests put these together with a second
 * process that is killed, and with a preview whose bubble disappears during the write.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <glibmm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/Attachments/AttachmentPreviewFiles.hpp"
#include "ThreadDetail/Attachments/AttachmentPreviews.hpp"
#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"
#include "ThreadDetail/TemporaryFiles/InstanceFolder.hpp"
#include "ThreadDetail/TemporaryFiles/TemporaryFileLedger.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

MessageAttachment attachment(const std::string& name, const std::string& mimeType) {
    return MessageAttachment("a1", name, mimeType, 10, std::nullopt, std::nullopt);
}

// Only upper-case hex digits pass, with dashes at offsets 8, 13, 18 and 23.
bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Sets the times of the path itself; for a link, AT_SYMLINK_NOFOLLOW means the link and not its
// target. Without it old-link would keep its fresh time and the sweep would spare it. Writing into
// a folder renews its time, so call this after the contents are in place.
void backdate(const fs::path& path, std::chrono::hours age) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       (std::chrono::system_clock::now() - age).time_since_epoch())
                       .count();
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(AttachmentPreviewFiles, NamesAreTheSafeStemAUUIDAndTheExtensionWithin255Bytes) {
    const std::string cjk = "報";  // three bytes
    struct Case {
        std::string filename;
        std::string mimeType;
        std::string stem;       // expected stem (before "-UUID")
        std::string extension;  // expected extension, without the dot
    };
    // The second Invoice case splits the bytes E2 80 AE, which encode U+202E, with a control
    // character. If the control were dropped before the broken bytes were replaced, the pieces
    // would join into the very character that the case above removes. The expected stem therefore
    // has two replacement characters.
    for (const Case& c : std::vector<Case>{
             {"Q3 report: final.PDF", "application/octet-stream", "Q3 report_ final", "pdf"},
             {"photo", "image/jpeg", "photo", "jpg"},
             {"photo", "image/jpeg; name=x", "photo", ""},
             {repeated("a", 100) + ".png", "image/png", repeated("a", 72), "png"},
             {"   ", "image/gif", "attachment", "gif"},
             {"///", "image/gif", "attachment", "gif"},
             // 75 characters of three bytes: 225 bytes of stem would not leave room for the rest.
             {repeated(cjk, 75) + ".png", "image/png", repeated(cjk, 72), "png"},
             {repeated(cjk, 80) + ".jpeg", "image/jpeg", repeated(cjk, 72), "jpeg"},
             {"Invoice_\u202Egnp.html", "image/png", "Invoice_gnp", "html"},
             {"Invoice_\xE2\x80\x01\xAEgnp.html", "image/png", "Invoice_\uFFFD\uFFFDgnp", "html"},
             {"..hidden\x07.png", "image/png", "hidden", "png"},
             {"x." + repeated("e", 100), "image/png", "x", ""}}) {
        std::string name = AttachmentPreviewFiles::temporaryFilename(attachment(c.filename, c.mimeType));
        SCOPED_TRACE(c.filename + " -> " + name);
        EXPECT_LE(name.size(), 255u);
        std::string tail = c.extension.empty() ? "" : "." + c.extension;
        // Guards the arithmetic below: 37 is the dash plus the UUID, and a shorter name would make
        // the offsets wrap around. At least one byte must be left for the stem.
        ASSERT_GT(name.size(), 37 + tail.size());
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
        std::string withoutTail = name.substr(0, name.size() - tail.size());
        EXPECT_TRUE(isUUID(withoutTail.substr(withoutTail.size() - 36)));
        EXPECT_EQ(withoutTail[withoutTail.size() - 37], '-');
        std::string stem = withoutTail.substr(0, withoutTail.size() - 37);
        // A cut by bytes lands on a character boundary: the stem is a prefix of the expected one.
        EXPECT_TRUE(g_utf8_validate(stem.data(), static_cast<gssize>(stem.size()), nullptr));
        EXPECT_FALSE(stem.empty());
        // A prefix is enough because how much is cut depends on the extension. After 37 bytes of
        // dash and UUID, ".png" leaves 214 bytes for the stem and ".jpeg" 213; both hold 71
        // characters of three bytes, one fewer than the table lists.
        EXPECT_EQ(c.stem.substr(0, stem.size()), stem);
    }
}

// Uncut, this name would take 225 + 37 + 4 = 266 bytes, more than the 255 that common Linux file
// systems allow, and creating the file would fail.
TEST(AttachmentPreviewFiles, ALongNameInCharactersOfSeveralBytesIsWritten) {
    test::TempDir dir;
    auto name = AttachmentPreviewFiles::temporaryFilename(attachment(repeated("報", 75) + ".png", "image/png"));
    auto copy = AttachmentPreviewFiles::writePrivateCopy(dir.path(), name, "bytes");
    EXPECT_TRUE(fs::is_regular_file(copy));
}

TEST(TemporaryFileLedger, AFileRecordedAfterItsOwnerWentIsRemovedAtOnce) {
    test::TempDir dir;
    TemporaryFileLedger ledger;
    std::ofstream(dir / "kept") << "x";
    EXPECT_TRUE(ledger.record(dir / "kept"));
    ledger.close();
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "folder" / "late") << "x";
    // The second argument says that the file has a folder of its own, which then goes with it.
    // Recording after close() returns false, telling the caller that the file is already gone.
    EXPECT_FALSE(ledger.record(dir / "folder" / "late", true));
    EXPECT_FALSE(fs::exists(dir / "folder")) << "the file and its own folder";
    // Files recorded before close() may be removed a little later, so this waits, while the late
    // file above is checked at once.
    test::runMainLoopUntil([&] { return !fs::exists(dir / "kept"); });
}

TEST(TemporaryFileLedger, TheStartUpSweepRemovesWhatAnEarlierRunLeft) {
    test::TempDir dir;
    fs::path folder = dir / "private";
    fs::create_directories(folder / "old-folder");
    std::ofstream(folder / "old-folder" / "picture.png") << "x";
    std::ofstream(folder / "old-copy.pdf") << "x";
    std::ofstream(dir / "outside") << "x";
    fs::create_symlink(dir / "outside", folder / "old-link");
    // Done after all the files are written, since creating picture.png would renew the time of
    // old-folder.
    for (const char* name : {"old-folder", "old-copy.pdf", "old-link"}) backdate(folder / name, std::chrono::hours(1));
    // A minute back leaves room for file times that are coarser than the clock and could otherwise
    // place this-run.png before the start.
    auto start = std::chrono::system_clock::now() - std::chrono::minutes(1);
    std::ofstream(folder / "this-run.png") << "x";

    TemporaryFileLedger::sweep(folder, start);
    EXPECT_FALSE(fs::exists(folder / "old-folder"));
    EXPECT_FALSE(fs::exists(folder / "old-copy.pdf"));
    // Asks about the link itself; exists() would follow it to the file outside, which is still
    // there.
    EXPECT_FALSE(fs::is_symlink(folder / "old-link"));
    EXPECT_TRUE(fs::exists(dir / "outside")) << "a link is removed, never what it points to";
    EXPECT_TRUE(fs::exists(folder / "this-run.png"));

    // A link in place of the folder is not swept through.
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "file") << "x";
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
    // A start an hour ahead makes every file old enough to go, so only the refusal to follow the
    // link can save this one.
    TemporaryFileLedger::sweep(dir / "linked", std::chrono::system_clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "file"));
}

// The application's two private folders, swept at start-up: what an ended instance left (its
// own folder, and a copy kept loose in the folder as earlier versions did) goes; this
// instance's files stay, however old.
TEST(TemporaryFileLedger, TheApplicationsPrivateFoldersAreSwept) {
    auto dragged = InlineImageCandidate::make("mine.png", "data:image/png;base64,aGVsbG8=")->writeTemporaryFile();
    auto copy = AttachmentPreviewFiles::writePrivateCopy(AttachmentPreviewFiles::privateFolder(), "mine.pdf", "x");
    // Both are made older than the start used below, so their age would condemn them. They stay
    // because this instance is still running.
    backdate(dragged.parent_path(), std::chrono::hours(24));
    backdate(copy, std::chrono::hours(24));
    fs::path previews = AttachmentPreviewFiles::privateFolder().parent_path();
    std::vector<fs::path> left;
    for (const fs::path& root : {InlineImageCandidate::temporaryRoot(), previews}) {
        // Destroyed at the end of each turn, which ends the instance but leaves the folder and its
        // file on disk. Its time is left fresh, later than the start below, so its removal shows
        // that the ended instance counts here and not the age.
        InstanceFolder ended(root);
        std::ofstream(ended.path() / "left.pdf") << "x";
        left.push_back(ended.path());
    }
    // Lies directly in the root, outside any instance's folder, so age is all the sweep has to go
    // by: 24 hours old against a start one hour back.
    left.push_back(previews / "loose.pdf");
    std::ofstream(left.back()) << "x";
    backdate(left.back(), std::chrono::hours(24));

    auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
    InlineImageCandidate::removeTemporaryFilesOfEndedInstances(start);
    AttachmentPreviewFiles::removeCopiesOfEndedInstances(start);
    for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(dragged));
    EXPECT_TRUE(fs::exists(copy));
    // These are the application's real folders and not a TempDir, so the test has to clear away
    // its own files.
    fs::remove_all(dragged.parent_path());
    fs::remove(copy);
}

TEST(InstanceFolder, IsPrivateAndSweptOnlyOnceItsInstanceEnded) {
    test::TempDir dir;
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) found.push_back(entry.path().filename().string());
        return found;
    };
    fs::path path;
    {
        InstanceFolder folder(dir.path());
        path = folder.path();
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(names(), std::vector<std::string>{path.filename().string()}) << "made under its final name";
        // Even the process that owns the folder gets the answer "running" and nothing is deleted,
        // so a sweep cannot take its own instance's files.
        EXPECT_EQ(InstanceFolder::removeIfEnded(path), InstanceFolder::Sweep::running);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(InstanceFolder::removeIfEnded(path), InstanceFolder::Sweep::removed);
    EXPECT_FALSE(fs::exists(path));

    // No instance folders: a folder without a lock, a file, a link to an ended instance's folder.
    fs::create_directories(dir / "plain");
    std::ofstream(dir / "file") << "x";
    // The temporary InstanceFolder is gone at the end of this statement, so the path names an
    // ended instance's folder that could be removed. That makes the link below a real trial:
    // following it would delete the folder.
    fs::path ended = InstanceFolder(dir.path()).path();
    fs::create_directory_symlink(ended, dir / "link");
    for (const char* name : {"plain", "file", "link"})
        EXPECT_EQ(InstanceFolder::removeIfEnded(dir / name), InstanceFolder::Sweep::notAnInstanceFolder) << name;
    EXPECT_TRUE(fs::exists(ended));

    // This process's folder: the same one on every call, and a new one once it was removed.
    fs::path mine = InstanceFolder::ofThisProcess(dir.path());
    EXPECT_EQ(InstanceFolder::ofThisProcess(dir.path()), mine);
    EXPECT_EQ(InstanceFolder::removeIfEnded(mine), InstanceFolder::Sweep::running);
    // Stands for a cleaner that empties the temporary directory under a running application. The
    // next call must notice the loss and not hand out a path that no longer exists.
    fs::remove_all(mine);
    fs::path again = InstanceFolder::ofThisProcess(dir.path());
    EXPECT_NE(again, mine);
    EXPECT_TRUE(fs::is_directory(again));
}

// Another instance of the application, in a process of its own, with a dragged picture and a
// preview copy written where it writes them, started an hour before this one. This process's
// start-up sweep leaves them while that instance runs, and takes them once it has ended,
// killed without a chance to clean up.
TEST(TemporaryFileLedger, TheStartUpSweepLeavesARunningInstancesFilesAndTakesAnEndedOnes) {
    // The child sends the paths of its files through ready; hold keeps it alive, since it blocks
    // reading from it until the test is done.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path. A normal return would run the rest of the
    // tests and the exit handlers a second time in the copied process.
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        std::string paths;
        try {
            paths += InlineImageCandidate::make("other.png", "data:image/png;base64,aGVsbG8=")->writeTemporaryFile().string();
            paths += '\n';
            paths += AttachmentPreviewFiles::writePrivateCopy(AttachmentPreviewFiles::privateFolder(), "other.pdf", "x").string();
            paths += '\n';
        } catch (...) {
            ::_exit(1);
        }
        if (::write(ready[1], paths.data(), paths.size()) != static_cast<ssize_t>(paths.size())) ::_exit(2);
        ::close(ready[1]);
        // Also returns at end of file, so the child does not linger if the test process dies and
        // its end of the pipe closes.
        char byte;
        (void)!::read(hold[0], &byte, 1);  // until the test ends this instance
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    std::string paths;
    char buffer[4096];
    // Ends when no write end is open any more. The parent's own copy had to be closed above for
    // that, or this loop would wait for ever after the child had closed its own.
    for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;) paths.append(buffer, static_cast<std::size_t>(n));
    ::close(ready[0]);
    std::vector<fs::path> files;
    for (std::size_t start = 0, end; (end = paths.find('\n', start)) != std::string::npos; start = end + 1)
        files.emplace_back(paths.substr(start, end - start));
    // SIGKILL gives the child no chance to run destructors. Waiting for it matters: kill() only
    // sends the signal, and a sweep straight after it could still find the instance running.
    auto end = [&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(hold[1]);
    };
    // The child is ended first because FAIL returns from the test at once and would leave it
    // blocked on the pipe.
    if (files.size() != 2) {
        end();
        FAIL() << "the other instance wrote no files";
    }
    // Files and folders are made older than the start of either sweep, so by age alone the first
    // sweep would take them. What spares them is that their instance still runs.
    for (const auto& file : files) {
        backdate(file, std::chrono::hours(1));
        backdate(file.parent_path(), std::chrono::hours(1));
    }

    auto sweep = [] {
        auto start = std::chrono::system_clock::now();
        AttachmentPreviewFiles::removeCopiesOfEndedInstances(start);
        InlineImageCandidate::removeTemporaryFilesOfEndedInstances(start);
    };
    sweep();
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file << " of the running instance";

    end();
    sweep();
    for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file << " of the ended instance";
}

// A preview whose copy is written while its bubble goes: the copy goes too.
TEST(AttachmentPreviews, ACopyWrittenAfterItsBubbleWentIsRemoved) {
    test::TempDir dir;
    fs::path folder = dir / "previews";
    // How far the write has got when the bubble goes differs from run to run, so several rounds
    // cover more of the possible timings.
    for (int round = 0; round < 5; ++round) {
        auto previews = std::make_unique<AttachmentPreviews>("m1", folder);
        auto scope = std::make_unique<TaskScope>();
        // Big enough that the write is still under way when the bubble goes.
        std::string bytes(32 * 1024 * 1024, 'x');
        previews->download = [&]() -> std::optional<InlineImageReferences::AttachmentDownload> {
            return [&](std::string, std::string) -> Task<std::string> { co_return bytes; };
        };
        bool shown = false;
        previews->show = [&](const fs::path&, const MessageAttachment&) { shown = true; };
        // The bubble goes on the next turn after the download, while the copy is written:
        // ahead of the written copy's answer, which comes at the default priority, however
        // soon the worker is done.
        previews->downloaded = [&](const MessageAttachment&, const std::string&) {
            Glib::signal_idle().connect_once(
                [&] {
                    // The scope holding the preview task goes first, because that task works on
                    // the AttachmentPreviews object destroyed next.
                    scope.reset();
                    previews.reset();
                },
                Glib::PRIORITY_HIGH);
        };
        // The plain pointer is taken when the task is spawned, since previews itself is reset
        // while the preview is still under way.
        scope->spawn([&, p = previews.get()]() -> Task<void> { co_await p->preview(attachment("report.pdf", "application/pdf")); });
        test::runMainLoopUntil([&] { return !previews; });
        test::runMainLoopUntil([&] {
            // The folder can vanish between the two calls. With an error code is_empty then
            // returns false instead of throwing, and the next turn of the loop finds the folder
            // gone.
            std::error_code error;
            return !fs::exists(folder, error) || fs::is_empty(folder, error);
        });
        // The copy is discarded without being shown, since the bubble it was meant for no longer
        // exists.
        EXPECT_FALSE(shown);
    }
}

}  // namespace
}  // namespace quill
