// TALON-RECEIVER-MIB, the LibreNMS definition and its recorded walk name
// exactly the identifiers and columns the subagent serves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "monitor/Agent.h"
#include "receiver/Figures.h"

namespace {

std::string fileText(const std::string& relative) {
    std::ifstream in(std::string(TALON_TEST_DATA) + "/../docs/monitoring/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// name -> number of every "NAME OBJECT-TYPE ... ::= { PARENT N }".
std::map<std::string, int> definitions(const std::string& mib, const std::string& macro, const std::string& parent) {
    std::map<std::string, int> out;
    // Up to its own "::=", never into the next definition.
    const std::regex def("(\\w+) " + macro + "(?:(?!" + macro + ")[\\s\\S])*?::= \\{ " + parent + " (\\d+) \\}");
    for (std::sregex_iterator it(mib.begin(), mib.end(), def), end; it != end; ++it)
        out[(*it)[1]] = std::stoi((*it)[2]);
    return out;
}

std::string camel(const std::string& key) {
    std::string out;
    bool up = false;
    for (char c : key) {
        if (c == '_') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

const std::string kEntry = ".1.3.6.1.4.1." + std::to_string(monitor::kEnterprise) + ".1.1.1.1.";

TEST(SnmpFiles, TheMibNamesTheColumnsStatesAndNotificationsServed) {
    const std::string mib = fileText("TALON-RECEIVER-MIB.txt");
    ASSERT_FALSE(mib.empty());
    EXPECT_NE(mib.find("::= { enterprises " + std::to_string(monitor::kEnterprise) + " 1 }"), std::string::npos);
    std::map<std::string, int> served;
    for (const monitor::MibColumn& c : monitor::mibColumns()) served[c.name] = c.number;
    EXPECT_EQ(definitions(mib, "OBJECT-TYPE", "talonReceiverEntry"), served);
    // Each column's syntax, as the SEQUENCE gives it.
    for (const monitor::MibColumn& c : monitor::mibColumns())
        EXPECT_TRUE(std::regex_search(mib, std::regex(std::string("\\n    ") + c.name + " +" + c.syntax + ",?\\n")))
            << c.name;
    // Every figure row with a MIB column has one.
    for (const figures::Figure& f : figures::rows()) {
        if (f.mibColumn == 0) continue;
        bool found = false;
        for (const monitor::MibColumn& c : monitor::mibColumns()) found = found || c.number == f.mibColumn;
        EXPECT_TRUE(found) << f.key;
    }
    // The states, by number.
    std::smatch states;
    ASSERT_TRUE(std::regex_search(mib, states, std::regex("talonReceiverState OBJECT-TYPE\\s+SYNTAX\\s+INTEGER \\{([^}]*)\\}")));
    const std::string list = states[1];
    std::vector<std::string> wanted = monitor::mibStates();
    int number = 0;
    const std::regex item("(\\w+)\\((\\d+)\\)");
    for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it, ++number) {
        ASSERT_LT(static_cast<size_t>(number), wanted.size());
        EXPECT_EQ((*it)[1], camel(wanted[static_cast<size_t>(number)]));
        EXPECT_EQ(std::stoi((*it)[2]), number + 1);
    }
    EXPECT_EQ(static_cast<size_t>(number), wanted.size());
    EXPECT_EQ(definitions(mib, "NOTIFICATION-TYPE", "talonNotifications"),
              (std::map<std::string, int>{{"talonReceiverLockLost", 1},
                                          {"talonReceiverLockRegained", 2},
                                          {"talonReceiverDown", 3},
                                          {"talonReceiverUpAgain", 4}}));
}

TEST(SnmpFiles, LibreNmsNamesTheMibsIdentifiers) {
    std::map<int, std::string> names;
    for (const monitor::MibColumn& c : monitor::mibColumns()) names[c.number] = c.name;
    const std::string discovery = fileText("librenms/talon-monitor-discovery.yaml");
    ASSERT_FALSE(discovery.empty());
    // Each sensor's numeric identifier is the column its value names.
    const std::regex sensor("value: (\\w+)\\s+num_oid: '([.0-9]+)\\.\\{\\{ \\$index \\}\\}'");
    int sensors = 0;
    for (std::sregex_iterator it(discovery.begin(), discovery.end(), sensor), end; it != end; ++it, ++sensors) {
        const std::string oid = (*it)[2];
        ASSERT_EQ(oid.rfind(kEntry, 0), 0u) << oid;
        EXPECT_EQ(names[std::stoi(oid.substr(kEntry.size()))], (*it)[1]) << oid;
    }
    EXPECT_EQ(sensors, 2);
    // The state sensor's states are the MIB's.
    const std::regex state("\\{ value: (\\d+), generic: \\d, graph: 0, descr: ([^}]+) \\}");
    size_t states = 0;
    for (std::sregex_iterator it(discovery.begin(), discovery.end(), state), end; it != end; ++it) ++states;
    EXPECT_EQ(states, monitor::mibStates().size());
    // The recorded walk: every talon identifier is a column's, with a row index.
    const std::string walk = fileText("librenms/talon-monitor.snmprec");
    ASSERT_FALSE(walk.empty());
    std::istringstream lines(walk);
    size_t cells = 0;
    const std::string entry = kEntry.substr(1);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(entry, 0) != 0) continue;
        const std::string rest = line.substr(entry.size(), line.find('|') - entry.size());
        const size_t dot = rest.find('.');
        ASSERT_NE(dot, std::string::npos) << line;
        EXPECT_TRUE(names.count(std::stoi(rest.substr(0, dot)))) << line;
        EXPECT_GT(std::stoi(rest.substr(dot + 1)), 0) << line;
        ++cells;
    }
    EXPECT_GT(cells, 10u);
}

}  // namespace
