// talon-docgen: fills the manual page and completion templates from the
// switch table and the shell's command tree, so that neither can drift from
// the program. Build-time tool; not installed.
// Usage: talon-docgen TEMPLATE OUTPUT
// Placeholders: @SWITCHES@ (manual entries of the switches), @SHELL@ (manual
// entries of the shell commands), @SWITCH_NAMES@ (the names, blank-separated),
// @VERSION@, @FIGURE_FIELDS@ and @FIGURE_METRICS@ (the figure rows' JSON
// fields and metrics); for the programs with option tables, @OPTIONS:program@ (manual
// entries) and @COMPLETION:program@ (the bash completion).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/Cmdline.h"
#include "link/Options.h"
#include "fleet/FleetOptions.h"
#include "fleet/Run.h"
#include "monitor/MonitorOptions.h"
#include "receiver/Figures.h"
#include "sim/SimModels.h"
#include "sim/SimOptions.h"
#include "link/Version.h"
#include "shell/Shell.h"

namespace {

using Kind = SwitchKind;

struct Entry {
    Kind kind;
    const char* name;
    int min, max;
    bool ranged;
    int low, high;
    const char* help;
    const char* extra;
};

#define TALON_DOC_ROW(kind, field, name, min, max, ranged, low, high, pause, help, extra, after, action) \
    {Kind::kind, name, min, max, ranged, low, high, help, extra},
const Entry kTableEntries[] = {TALON_SWITCHES(TALON_DOC_ROW)};

// The switches in the order of the help listing.
std::vector<Entry> listed() {
    std::vector<Entry> rows;
    for (size_t i : helpOrder().rows) rows.push_back(kTableEntries[i]);
    return rows;
}
const std::vector<Entry> kEntries = listed();
#undef TALON_DOC_ROW

using options::roff;

const char* noun(Kind kind) {
    switch (kind) {
    case Kind::STR:
    case Kind::STRLIST:
        return "text";
    case Kind::INT:
    case Kind::INTLIST:
        return "integer";
    case Kind::FLOAT:
        return "number";
    case Kind::FLAG:
        break;
    }
    return "";
}

std::string switches() {
    std::ostringstream out;
    for (const Entry& e : kEntries) {
        out << ".TP\n.B " << roff(e.name);
        for (int i = 0; i < e.min; ++i) out << " \\fIvalue\\fR";
        // The mandatory values are written one by one, the optional rest as one bracketed group:
        // -addvid, with 8 to 9 values, gets eight of them and then [value ...].
        if (e.max > e.min) out << " [\\fIvalue\\fR ...]";
        out << "\n" << roff(e.help);
        // For -setisi this part gives "1 integer value from 0 to 255.", for -addvid "8 to 9 text
        // values."; a flag has no such sentence.
        if (e.kind != Kind::FLAG) {
            out << "\n.br\n";
            if (e.min == e.max)
                out << e.min;
            else
                out << e.min << " to " << e.max;
            out << " " << noun(e.kind) << (e.min == 1 && e.max == 1 ? " value" : " values");
            if (e.ranged) out << " from " << e.low << " to " << e.high;
            if (e.extra != nullptr) out << "; " << roff(e.extra);
            out << ".";
        }
        out << "\n";
    }
    return out.str();
}

// Callback for forEachShellCommand. The cast is unchecked, so context must be the
// std::ostringstream that shell() passes. A null help gives an empty text line, a null usage no
// usage line.
void shellEntry(const char* name, const char* help, const char* usage, void* context) {
    std::ostringstream& out = *static_cast<std::ostringstream*>(context);
    out << ".TP\n.B " << roff(name) << "\n" << roff(help != nullptr ? help : "") << "\n";
    if (usage != nullptr) {
        // The first line of a usage text is its synopsis.
        std::string text = usage;
        size_t start = text.find_first_not_of('\n');
        // When no newline follows the synopsis, end is npos and substr cuts the huge length down
        // to the rest of the text. A text of newlines alone leaves start at npos, and nothing is
        // written.
        size_t end = start == std::string::npos ? start : text.find('\n', start);
        if (start != std::string::npos) out << ".br\nUsage: \\fB" << roff(text.substr(start, end - start)) << "\\fR\n";
    }
}

std::string shell() {
    std::ostringstream out;
    forEachShellCommand(shellEntry, &out);
    return out.str();
}

std::string names() {
    std::string out;
    for (const Entry& e : kEntries) out += std::string(out.empty() ? "" : " ") + e.name;
    return out;
}

// The figure rows: the JSON fields (one entry each, with its unit and when
// it is present) and the metrics they are exported as.
std::string figureFields() {
    std::ostringstream out;
    for (const figures::Figure& f : figures::rows()) {
        out << ".TP\n.B " << roff(f.key) << "\n" << roff(f.help);
        if (f.kind == figures::Kind::Flag) out << " In JSON true or false.";
        if (f.whileUp) out << " Only while the receiver is up.";
        if (f.nullWhenAbsent) out << " Null where the receiver has none.";
        out << "\n";
    }
    return out.str();
}

std::string figureMetrics() {
    std::ostringstream out;
    for (const figures::Figure& f : figures::rows()) {
        if (f.metric.name == nullptr) continue;
        out << ".TP\n.BR " << roff(f.metric.name) << " \" (" << f.metric.type << ")\"\n" << roff(f.help);
        if (f.whileUp) out << " Only while the receiver is up.";
        out << "\n";
    }
    return out.str();
}

// The option tables of the programs that have one.
struct ProgramTable {
    const char* name;
    std::function<std::vector<options::Option>()> table;
    std::vector<std::string> verbs;  // the words its completion offers first
};

std::vector<std::string> fleetVerbs() {
    std::vector<std::string> out;
    for (const fleet::Verb& v : fleet::verbs()) out.push_back(v.name);
    return out;
}

// talon-fleet's verbs: a synopsis line each, and the options each takes.
std::string fleetSynopsis() {
    std::ostringstream out;
    for (const fleet::Verb& v : fleet::verbs()) {
        out << ".B talon\\-fleet " << roff(v.name) << "\n";
        if (*v.words) out << ".I " << roff(v.words) << "\n";
        out << "[\\fIoptions\\fR]\n.br\n";
    }
    return out.str();
}

std::string fleetVerbOptions() {
    std::ostringstream out;
    for (const fleet::Verb& v : fleet::verbs()) {
        out << ".TP\n.B " << roff(v.name) << "\n";
        std::string list;
        for (const std::string& name : fleet::optionsOf(v))
            if (name != "--help" && name != "--version") list += (list.empty() ? "" : ", ") + name;
        out << roff(list) << (v.changes ? " (it changes receivers: the rollout's phases apply)" : "") << "\n";
    }
    return out.str();
}

std::vector<ProgramTable> programs() {
    static monitor::Options monitorOptions;
    static sim::SimOptions simOptions;
    static fleet::Options fleetOptions;
    return {{"talon-monitor", [] { return monitor::optionTable(monitorOptions); }, {}},
            {"talon-sim", [] { return sim::optionTable(simOptions); }, {}},
            {"talon-fleet", [] { return fleet::optionTable(fleetOptions); }, fleetVerbs()}};
}

// Replaces every occurrence. The search resumes behind the inserted text, so a value that contains
// its own placeholder cannot loop forever; a later call for another placeholder does search text
// inserted earlier.
void replace(std::string& text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: talon-docgen TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "talon-docgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    replace(text, "@SWITCHES@\n", switches());
    replace(text, "@SHELL@\n", shell());
    replace(text, "@SWITCH_NAMES@", names());
    replace(text, "@VERSION@", TALON_VERSION);
    replace(text, "@FIGURE_FIELDS@\n", figureFields());
    replace(text, "@FIGURE_METRICS@\n", figureMetrics());
    replace(text, "@VERB_SYNOPSIS:talon-fleet@\n", fleetSynopsis());
    std::string simModels;
    for (const sim::SimModel& m : sim::models()) simModels += std::string(simModels.empty() ? "" : ", ") + m.name;
    replace(text, "@SIM_MODELS@", simModels);
    replace(text, "@VERB_OPTIONS:talon-fleet@\n", fleetVerbOptions());
    for (const ProgramTable& p : programs()) {
        replace(text, std::string("@OPTIONS:") + p.name + "@\n", options::manual(p.table()));
        replace(text, std::string("@COMPLETION:") + p.name + "@\n", options::completion(p.name, p.table(), p.verbs));
    }
    std::ofstream out(argv[2]);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "talon-docgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
