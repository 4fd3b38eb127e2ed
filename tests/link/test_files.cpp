// The one atomic writer and the bounded reader: nothing planted at or beside
// a target redirects a write, only regular files are replaced or read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "link/Files.h"

namespace {

std::string folderFor(const std::string& name) {
    const std::string folder = ::testing::TempDir() + "talon-files-" + name + "-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Files, AtomicWritesGoWhereTheyAreMeantTo) {
    const std::string folder = folderFor("write");
    const std::string victim = folder + "/victim", target = folder + "/report.json";
    std::ofstream(victim) << "someone else's\n";
    // Links at the names a writer might use beside the target are ignored.
    for (const std::string& beside : {target + ".new", target + ".tmp", folder + "/.report.json.new"})
        ASSERT_EQ(symlink(victim.c_str(), beside.c_str()), 0);
    std::string error;
    ASSERT_TRUE(files::writeAtomically(target, "new\n", error, 0640)) << error;
    EXPECT_EQ(contentOf(target), "new\n");
    EXPECT_EQ(contentOf(victim), "someone else's\n");
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0640u & ~mask);
    // A replaced file keeps its mode.
    chmod(target.c_str(), 0600);
    ASSERT_TRUE(files::writeAtomically(target, "newer\n", error)) << error;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(contentOf(target), "newer\n");
    // A link, a FIFO or a folder at the target is refused and left alone.
    const std::string link = folder + "/link", fifo = folder + "/fifo";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& refused : {link, fifo, folder}) {
        EXPECT_FALSE(files::writeAtomically(refused, "x\n", error)) << refused;
        EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    }
    EXPECT_EQ(contentOf(victim), "someone else's\n");
    // A folder that cannot be written: false with the reason, nothing left behind.
    EXPECT_FALSE(files::writeAtomically("/nonexistent-folder/x", "x", error));
    EXPECT_NE(error.find("/nonexistent-folder/x: "), std::string::npos) << error;
    std::system(("rm -rf " + folder).c_str());
}

// A flush given in place of the writer's own: asked before the rename (the
// target still old) and, to make the new name durable, after it; a failure
// is the write's, and one before the rename leaves the old file and nothing beside it.
TEST(Files, AGivenFlushIsAskedAtEachStepAndItsFailureIsTheWrites) {
    const std::string folder = folderFor("flush"), target = folder + "/entry.json";
    struct Case {
        files::Sync sync;
        int failAt;  // the flush that fails (0: none)
        bool ok;
        std::vector<std::string> seen;  // the target's content at each flush ("" while there is none)
        const char* after;
        bool fresh = false;  // no file there before
    } cases[] = {
        {files::Sync::Now, 0, true, {"old\n", "new\n"}, "new\n"},
        {files::Sync::FileOnly, 0, true, {"old\n"}, "new\n"},
        {files::Sync::Later, 0, true, {}, "new\n"},
        {files::Sync::Now, 1, false, {"old\n"}, "old\n"},
        {files::Sync::FileOnly, 1, false, {"old\n"}, "old\n"},
        {files::Sync::Now, 2, false, {"old\n", "new\n"}, "new\n"},
        {files::Sync::Now, 0, true, {"", "new\n"}, "new\n", true},
        {files::Sync::FileOnly, 1, false, {""}, "", true},
        {files::Sync::Now, 2, false, {"", "new\n"}, "new\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sync) * 10 + c.failAt + (c.fresh ? 100 : 0));
        if (c.fresh)
            unlink(target.c_str());
        else
            std::ofstream(target) << "old\n";
        std::vector<std::string> seen;
        std::string error;
        const bool ok = files::writeAtomically(target, "new\n", error, 0600, c.sync, [&]() {
            seen.push_back(contentOf(target));
            return static_cast<int>(seen.size()) != c.failAt;
        });
        EXPECT_EQ(ok, c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind(target + ": ", 0), 0u) << error;
            EXPECT_NE(error.find("flushed to disk"), std::string::npos) << error;
        }
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(contentOf(target), c.after);
        const std::string files = c.fresh && !c.ok && c.failAt == 1 ? "0" : "1";
        EXPECT_EQ(std::system(("test $(ls -A " + folder + " | wc -l) = " + files).c_str()), 0) << "a file left beside";
    }
    std::system(("rm -rf " + folder).c_str());
}

TEST(Files, TheReaderTakesBoundedRegularFilesOnly) {
    const std::string folder = folderFor("read");
    const std::string file = folder + "/state", link = folder + "/link", fifo = folder + "/fifo";
    std::ofstream(file) << std::string(100, 'x');
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text, error;
    EXPECT_TRUE(files::readRegular(file, 100, text, error));
    EXPECT_EQ(text.size(), 100u);
    EXPECT_FALSE(files::readRegular(file, 99, text, error));
    EXPECT_NE(error.find("larger than 99 bytes"), std::string::npos) << error;
    EXPECT_TRUE(files::readRegular(link, 100, text, error));
    EXPECT_FALSE(files::readRegular(link, 100, text, error, true));
    EXPECT_NE(error.find("is a link"), std::string::npos) << error;
    EXPECT_FALSE(files::readRegular(fifo, 100, text, error));  // at once, never blocking
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    std::system(("rm -rf " + folder).c_str());
}

}  // namespace
