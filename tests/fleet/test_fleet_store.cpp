// The backup store: a run's new objects reach the repository as one pack
// with its commit, and past the store's limit the packs are made one, every
// version still there and git finding the repository sound.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/Process.h"
#include "fleet/Store.h"

namespace {

// The files of `folder` whose names end in `ending`, and the loose objects' folders.
size_t filesEnding(const std::string& folder, const std::string& ending) {
    size_t n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            n += name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
        }
        ::closedir(d);
    }
    return n;
}

size_t looseObjects(const std::string& git) {
    const ProcessResult r = runProcess("/usr/bin/git", {"-C", git, "count-objects"});
    return static_cast<size_t>(std::stoul(r.out));
}

}  // namespace

TEST(FleetStore, EachCommitIsOnePackAndPastTheLimitThePacksBecomeOne) {
    const TempFolder f("talon-store");
    fleet::Store store;
    std::string error;
    ASSERT_TRUE(store.open(f.path, error)) << error;
    store.setMostPacks(2);
    // Packs after each of five commits: one more each, made one when a third comes.
    const std::vector<size_t> packs = {1, 2, 1, 2, 1};
    for (size_t i = 0; i < packs.size(); ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(store.put("rx-a", "<config a=\"" + n + "\"/>\n", "{\"run\": " + n + "}\n", error)) << error;
        ASSERT_TRUE(store.put("rx-b", "<config b=\"" + n + "\"/>\n", "{\"run\": " + n + "}\n", error)) << error;
        ASSERT_TRUE(store.commit({"rx-a", "rx-b"}, "backup " + n, error)) << error;
        EXPECT_EQ(filesEnding(f.path + "/.git/objects/pack", ".pack"), packs[i]) << "commit " << i;
        EXPECT_EQ(filesEnding(f.path + "/.git/objects/pack", ".idx"), packs[i]) << "commit " << i;
        EXPECT_EQ(looseObjects(f.path), 0u) << "commit " << i;
        const ProcessResult fsck = runProcess("/usr/bin/git", {"-C", f.path, "fsck", "--strict", "--no-dangling"});
        EXPECT_EQ(fsck.status, 0) << "commit " << i << ": " << fsck.out << fsck.err;
    }
    // Every version of every file, newest first, from this store and from git.
    const std::vector<fleet::StoredVersion> versions = store.history("rx-a", error);
    ASSERT_EQ(versions.size(), packs.size()) << error;
    for (size_t i = 0; i < versions.size(); ++i)
        EXPECT_EQ(versions[i].config, "<config a=\"" + std::to_string(packs.size() - 1 - i) + "\"/>\n");
    EXPECT_EQ(runProcess("/usr/bin/git", {"-C", f.path, "show", "HEAD~4:rx-b.xml"}).out, "<config b=\"0\"/>\n");
    EXPECT_EQ(runProcess("/usr/bin/git", {"-C", f.path, "status", "--porcelain"}).out, "");
    // A store opened anew reads the packs too.
    fleet::Store again;
    std::string config;
    ASSERT_TRUE(again.open(f.path, error)) << error;
    ASSERT_TRUE(again.stored("rx-b", "HEAD~2", config, error)) << error;
    EXPECT_EQ(config, "<config b=\"2\"/>\n");
}
