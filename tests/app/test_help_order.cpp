// Help listings placed by anchor: each row names the row it follows, so a
// row placed two ways, an anchor that names nothing or a loop is refused,
// and talon's switches and the shell's commands each have one listing that
// holds every row.
#include <gtest/gtest.h>

#include "batch/Cmdline.h"
#include "link/Anchored.h"
#include "shell/ShellParts.h"

namespace {

// Checks a listing order computed from anchors: names and the name each one follows go in, row
// indexes and a list of problems in plain text come out. The first test compares both results on
// small hand-made tables. The second takes the real switch and shell listings, which must come out
// without problems and complete.
TEST(HelpOrder, AnchorsPlaceEachRowOnce) {
    const struct {
        const char* what;
        std::vector<std::string> names, after;
        std::vector<size_t> rows;
        std::vector<std::string> problems;
    } cases[] = {
        {"a chain", {"-c", "-a", "-b"}, {"-b", "", "-a"}, {1, 2, 0}, {}},
        {"two rows after one", {"-a", "-b", "-c"}, {"", "-a", "-a"}, {0, 1},
         {"-b and -c both follow -a", "-c is not reached from the first row"}},
        {"an anchor naming nothing", {"-a", "-b"}, {"", "-x"}, {0},
         {"-b follows -x, which is no row", "-b is not reached from the first row"}},
        {"two first rows", {"-a", "-b"}, {"", ""}, {0},
         {"two rows come first: -a and -b", "-b is not reached from the first row"}},
        {"a loop", {"-a", "-b", "-c"}, {"", "-c", "-b"}, {0},
         {"-b is not reached from the first row", "-c is not reached from the first row"}},
        {"no first row", {"-a", "-b"}, {"-b", "-a"}, {},
         {"no row comes first", "-a is not reached from the first row", "-b is not reached from the first row"}},
        {"two rows of one name", {"-a", "-a"}, {"", "-a"}, {0, 1}, {"two rows are named -a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are indexes into names. In the chain, -a (1) has the empty anchor and comes
        // first, -b (2) follows it and -c (0) follows -b: 1, 2, 0.
        const anchored::Order o = anchored::order(c.names, c.after);
        EXPECT_EQ(o.rows, c.rows);
        EXPECT_EQ(o.problems, c.problems);
    }
}

TEST(HelpOrder, TalonsSwitchesAndTheShellsCommandsHaveOneListingEach) {
    const anchored::Order switches = helpOrder();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(switches.problems.empty()) << switches.problems.front();
    EXPECT_GT(switches.rows.size(), 50u);
    // Sized by the listing itself: n indexes below n without a repeat are 0 to n-1, each once.
    std::vector<bool> seen(switches.rows.size(), false);
    for (size_t i : switches.rows) {
        ASSERT_LT(i, seen.size());
        EXPECT_FALSE(seen[i]);
        seen[i] = true;
    }
    const anchored::Order shell = shell::listingOrder();
    EXPECT_TRUE(shell.problems.empty()) << shell.problems.front();
    size_t listed = 0;
    // A null anchor keeps a command out of the listing.
    for (const shell::Command& c : shell::commands()) listed += c.after != nullptr ? 1 : 0;
    EXPECT_EQ(shell.rows.size(), listed);
    EXPECT_GT(listed, 30u);
}

}  // namespace
