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
