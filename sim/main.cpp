// talon-sim: plays Tarsin receivers on loopback addresses.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "link/Settings.h"
#include "link/Version.h"
#include "link/Options.h"
#include "sim/SimOptions.h"
#include "sim/SimModels.h"
#include "sim/Simulator.h"

namespace {

// The type a signal handler may write; volatile makes the loop that polls it through a pointer
// read it afresh.
volatile std::sig_atomic_t stopSignal = 0;
void onSignal(int) { stopSignal = 1; }

// std::exit does not unwind main, so the destructors of its locals, the simulator's included, do
// not run.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "talon-sim: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    settings::loadOrExit("talon-sim");
    sim::Simulator simulator;
    sim::SimOptions o;
    // Set before the table is built from o, so that options can act on the simulator.
    o.simulator = &simulator;
    const std::vector<options::Option> table = sim::optionTable(o);
    // The problem is kept until help, version and the model list have had their turn, so these
    // work even beside a bad option.
    const std::string problem = options::parse(table, argc, argv);
    if (o.help) {
        std::printf("%s%s", sim::kHelpIntro, options::help(table).c_str());
        std::printf(sim::kHelpItems, sim::modelNames().c_str());
        return 0;
    }
    if (o.version) {
        std::printf("talon-sim %s\n", TALON_VERSION);
        return 0;
    }
    if (o.listModels) {
        for (const sim::SimModel& m : sim::models())
            std::printf("%s\t%s\n", m.name, m.line == sim::SimLine::Legacy ? "status-only" : "configurable");
        return 0;
    }
    if (!problem.empty()) fail(problem);
    std::string error;
    if (o.receivers == 0) fail("no receiver given (see --help)");
    if (!o.journalPath.empty() && !simulator.openJournal(o.journalPath, error)) fail(error);
    simulator.setThreads(static_cast<int>(o.threads));
    if (!simulator.start(static_cast<uint16_t>(o.controlPort), error)) fail(error);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Written only once start has succeeded and the handlers are in place, so whoever waits for
    // the file can send requests or a signal at once. The block closes the file, and so flushes
    // it, before run begins.
    if (!o.readyFile.empty()) {
        std::ofstream ready(o.readyFile);
        ready << "ready\n";
    }
    // Turns seconds into the milliseconds run expects: 5 becomes 5000.
    simulator.run(o.duration * 1000, &stopSignal);
    if (o.fleet) std::fprintf(stderr, "talon-sim: %llu status broadcasts sent\n", simulator.broadcastsSent());
    return 0;
}
