// Rows placed by anchor: each row names the row it follows in a listing (""
// for the first), so that placing one row beside its kin touches no other
// row. Used for talon's help listing and the shell's.
#pragma once

#include <string>
#include <vector>

namespace anchored {

struct Order {
    std::vector<size_t> rows;           // the rows' indices in listing order
    std::vector<std::string> problems;  // empty when every row has one place
};

// The listing order of rows named `names`, each following the row named by
// the same index of `after` ("" for the first). A row two others follow,
// an anchor that names no row, two first rows, or rows no chain reaches (a
// loop) are problems; the order then lists what it could reach.
Order order(const std::vector<std::string>& names, const std::vector<std::string>& after);

}  // namespace anchored
