// render NAME: the golden configuration filled in for one receiver.
#include <cstdio>

#include "fleet/Render.h"
#include "fleet/Run.h"

namespace fleet {

// Finds the receiver and its golden file, fills the file in for that host and prints the result,
// with nothing on standard output if a step fails.
int renderOne(Run& run) {
    const Options& o = run.o;
    if (o.words.size() != 1) fail("render takes one receiver's name");
    const inventory::Host* host = run.inv.find(o.words[0]);
    if (host == nullptr) fail("no receiver " + o.words[0] + " in " + o.inventory);
    const std::string path = run.goldenOf(*host);
    if (path.empty()) fail("no golden file: give --golden or the inventory's golden variable");
    std::string error;
    const std::string golden = fileText(path, error);
    // The error text decides, not the content, so an empty file is not taken for a failed read.
    if (!error.empty()) fail(error);
    std::string text;
    if (!render(golden, *host, text, error)) {
        std::fprintf(stderr, "talon-fleet: %s: %s\n", host->name.c_str(), error.c_str());
        return kExitFailed;
    }
    // Written as rendered, with no line end added.
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace fleet
