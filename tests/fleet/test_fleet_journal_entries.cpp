// The journal's entries on disk: the intent is a file of its own, each later
// stage a line after it that never rewrites the lines before, and an entry
// is read at its last whole line, whatever a power loss left after it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fleet/Journal.h"
#include "support/Process.h"

namespace {

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

fleet::JournalEntry entryOf(const std::string& name, const std::string& stage) {
    fleet::JournalEntry e;
    e.run = "20270102T000000Z-1";
    e.verb = "apply";
    e.name = name;
    e.address = "127.0.0.2";
    e.stage = stage;
    e.before = "<before/>";
    e.wanted = "<wanted/>";
    return e;
}

TEST(FleetJournalEntries, EachStageFollowsTheIntentWhichStaysAsItWas) {
    const TempFolder folder("talon-journal");
    const fleet::Journal journal(folder.path + "/journal");
    const std::string file = folder.path + "/journal/rx-1.json";
    std::string error;
    ASSERT_TRUE(journal.record(entryOf("rx-1", "intent"), error)) << error;
    const std::string intent = fileText(file);
    ASSERT_EQ(intent.find('\n'), intent.size() - 1) << intent;
    for (const char* stage : {"written", "read_back", "done"}) {
        fleet::JournalEntry e = entryOf("rx-1", stage);
        e.outcome = std::string("at ") + stage;
        ASSERT_TRUE(journal.record(e, error)) << error;
        const std::string now = fileText(file);
        EXPECT_EQ(now.compare(0, intent.size(), intent), 0) << "the intent was written again:\n" << now;
        fleet::JournalEntry read;
        ASSERT_TRUE(journal.find("rx-1", read));
        EXPECT_EQ(read.stage, stage);
        EXPECT_EQ(read.outcome, e.outcome);
        EXPECT_EQ(read.before, "<before/>");
        EXPECT_EQ(read.wanted, "<wanted/>");
    }
    // A new change's intent is a new entry: one line, its stage.
    ASSERT_TRUE(journal.record(entryOf("rx-1", "intent"), error)) << error;
    EXPECT_EQ(fileText(file).find('\n'), fileText(file).size() - 1);
    std::vector<std::string> damaged;
    const std::vector<fleet::JournalEntry> all = journal.entries(&damaged);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].stage, "intent");
    EXPECT_TRUE(damaged.empty());
}

TEST(FleetJournalEntries, WhatAPowerLossLeftAfterTheLastWholeLineIsNotRead) {
    const struct {
        const char* what;
        std::string after;        // added after the intent and "written"
        const char* stage;        // the stage then read; "" when the entry cannot be read
        bool onlyTheTail = false; // the tail alone, without the stages before
    } cases[] = {
        {"a line cut short", R"({"run":"20270102T000000Z-1","stage":"read_ba)", "written"},
        {"a line cut short, and its newline", "{\"run\":\"20270102T000000Z-1\",\"sta\n", "written"},
        {"blocks of zeros", std::string(4096, '\0'), "written"},
        {"another receiver's line", R"({"run":"20270102T000000Z-1","name":"rx-2","stage":"done","outcome":"ok","time":0})"
                                    "\n",
         "written"},
        {"another run's line", R"({"run":"20270101T000000Z-9","name":"rx-1","stage":"done","outcome":"ok","time":0})"
                               "\n",
         "written"},
        // Read as the stage it names; nothing else of it is taken.
        {"a whole entry with fields missing", R"({"run":"20270102T000000Z-1","verb":"apply","name":"rx-1",)"
                                              R"("address":"127.0.0.9","stage":"done","before":"<other/>",)"
                                              R"("outcome":"ok","time":0})"
                                              "\n",
         "done"},
        {"an empty line", "\n\n", "written"},
        {"nothing whole at all", R"({"run": "20270102T000000Z-1", "stage": "writ)", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder("talon-journal");
        const fleet::Journal journal(folder.path + "/journal");
        const std::string file = folder.path + "/journal/rx-1.json";
        std::string error;
        if (c.onlyTheTail) {
            ASSERT_EQ(::mkdir((folder.path + "/journal").c_str(), 0700), 0);
        } else {
            ASSERT_TRUE(journal.record(entryOf("rx-1", "intent"), error)) << error;
            ASSERT_TRUE(journal.record(entryOf("rx-1", "written"), error)) << error;
        }
        append(file, c.after);
        fleet::JournalEntry read;
        std::vector<std::string> damaged;
        const std::vector<fleet::JournalEntry> all = journal.entries(&damaged);
        if (*c.stage == '\0') {
            EXPECT_FALSE(journal.find("rx-1", read));
            EXPECT_TRUE(all.empty());
            EXPECT_EQ(damaged, std::vector<std::string>{"rx-1"});
            continue;
        }
        ASSERT_TRUE(journal.find("rx-1", read));
        EXPECT_EQ(read.stage, c.stage);
        EXPECT_EQ(read.before, "<before/>");
        EXPECT_EQ(read.address, "127.0.0.2");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].name, "rx-1");
        EXPECT_TRUE(damaged.empty());
        // The next stage is read again, after whatever was left.
        ASSERT_TRUE(journal.record(entryOf("rx-1", "done"), error)) << error;
        ASSERT_TRUE(journal.find("rx-1", read));
        EXPECT_EQ(read.stage, "done");
    }
}

TEST(FleetJournalEntries, ALaterStageGoesOnlyToARegularFileOfItsOwn) {
    // What else may stand at an entry's path: a later stage is not written
    // through it, and nothing waits on it.
    for (const char* what : {"a link to another file", "a FIFO"}) {
        SCOPED_TRACE(what);
        const TempFolder folder("talon-journal");
        const fleet::Journal journal(folder.path + "/journal");
        const std::string file = folder.path + "/journal/rx-1.json", other = folder.path + "/other";
        ASSERT_EQ(::mkdir((folder.path + "/journal").c_str(), 0700), 0);
        append(other, "kept\n");
        if (std::string(what) == "a FIFO")
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
        std::string error;
        EXPECT_FALSE(journal.record(entryOf("rx-1", "done"), error));
        EXPECT_NE(error.find(file), std::string::npos) << error;
        EXPECT_EQ(fileText(other), "kept\n");
    }
}

}  // namespace
