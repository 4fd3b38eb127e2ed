// TALON-RECEIVER-MIB, the LibreNMS definition and its recorded walk name
// exactly the identifiers and columns the subagent serves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "monitor/Agent.h"
#include "receiver/Figures.h"

namespace {

// A file that cannot be opened gives an empty string and no error, which is why the tests assert
// that the text is not empty.
std::string fileText(const std::string& relative) {
    std::ifstream in(std::string(TALON_TEST_DATA) + "/../docs/monitoring/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// name -> number of every "NAME MACRO ... ::= { PARENT N }".
std::map<std::string, int> definitions(const std::string& mib, const std::string& macro, const std::string& parent) {
    std::map<std::string, int> out;
    // Matches only where the macro's name ends its line, so a mention followed by a comma or other
    // text is passed over.
    const std::string head = " " + macro + "\n";
    for (size_t at = mib.find(head); at != std::string::npos; at = mib.find(head, at + 1)) {
        // On the first line rfind finds no newline and returns npos; adding 1 wraps to 0, the
        // start of the text.
        const size_t line = mib.rfind('\n', at) + 1;
        const std::string name = mib.substr(line, at - line);
        const size_t assign = mib.find("::= { ", at), next = mib.find(head, at + 1);
        // An assignment beyond the next use of the macro belongs to that later definition, so this
        // one is skipped.
        if (assign == std::string::npos || (next != std::string::npos && assign > next)) continue;
        // 6 is the length of "::= { ". From "::= { talonReceiverEntry 3 }" this takes
        // "talonReceiverEntry 3", and the next line stores 3. The space added to `parent` there
        // keeps a longer name with the same beginning from matching.
        const std::string value = mib.substr(assign + 6, mib.find(" }", assign) - assign - 6);
        if (value.rfind(parent + " ", 0) == 0) out[name] = std::stoi(value.substr(parent.size() + 1));
    }
    return out;
}

// The text between `open` after `from` and the next `close`.
std::string between(const std::string& text, const std::string& from, const std::string& open, const std::string& close) {
    // Each search runs only if the one before succeeded, so npos carries through to the end and
    // gives an empty string.
    const size_t a = text.find(from);
    const size_t b = a == std::string::npos ? a : text.find(open, a);
    const size_t c = b == std::string::npos ? b : text.find(close, b + open.size());
    return c == std::string::npos ? "" : text.substr(b + open.size(), c - b - open.size());
}

std::string camel(const std::string& key) {
    // Drops each underscore and raises the letter after it, so "lock_lost" becomes "lockLost". The
    // cast to unsigned char is needed because toupper is undefined for negative values.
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

// Ends in a dot so that what follows it in an identifier starts with the column number.
const std::string kEntry = ".1.3.6.1.4.1." + std::to_string(monitor::kEnterprise) + ".1.1.1.1.";

TEST(SnmpFiles, TheMibNamesTheColumnsStatesAndNotificationsServed) {
    const std::string mib = fileText("TALON-RECEIVER-MIB.txt");
    ASSERT_FALSE(mib.empty());
    EXPECT_NE(mib.find("::= { enterprises " + std::to_string(monitor::kEnterprise) + " 1 }"), std::string::npos);
    std::map<std::string, int> served;
    for (const monitor::MibColumn& c : monitor::mibColumns()) served[c.name] = c.number;
    // Comparing whole maps catches a column missing on either side as well as a differing number.
    EXPECT_EQ(definitions(mib, "OBJECT-TYPE", "talonReceiverEntry"), served);
    // Each column's syntax, as the SEQUENCE gives it.
    const std::string sequence = between(mib, "TalonReceiverEntry ::= SEQUENCE", "{", "}");
    for (const monitor::MibColumn& c : monitor::mibColumns()) {
        // The spaces around the name keep it from matching inside a longer one.
        const size_t at = sequence.find(std::string("    ") + c.name + " ");
        ASSERT_NE(at, std::string::npos) << c.name;
        std::istringstream words(sequence.substr(at));
        std::string name, syntax;
        words >> name >> syntax;
        // The last member of a SEQUENCE has no comma after it, so the comma is removed only where
        // present.
        if (!syntax.empty() && syntax.back() == ',') syntax.pop_back();
        EXPECT_EQ(syntax, c.syntax) << c.name;
    }
    // Every figure row with a MIB column has one.
    for (const figures::Figure& f : figures::rows()) {
        // 0 marks a figure without a MIB column.
        if (f.mibColumn == 0) continue;
        bool found = false;
        for (const monitor::MibColumn& c : monitor::mibColumns()) found = found || c.number == f.mibColumn;
        EXPECT_TRUE(found) << f.key;
    }
    // The states, by number.
    std::string list = between(mib, "talonReceiverState OBJECT-TYPE", "INTEGER {", "}");
    const std::vector<std::string> wanted = monitor::mibStates();
    std::istringstream items(list);
    size_t number = 0;
    for (std::string item; std::getline(items, item, ',');) {
        item.erase(0, item.find_first_not_of(" \n"));
        item.erase(item.find_last_not_of(" \n") + 1);
        // Stops the test before wanted[number] could read past the end when the MIB lists more
        // states than are served; the count after the loop catches fewer.
        ASSERT_LT(number, wanted.size()) << item;
        // The MIB counts states from 1 and the vector from 0, so wanted[0] must appear with "(1)".
        EXPECT_EQ(item, camel(wanted[number]) + "(" + std::to_string(number + 1) + ")");
        ++number;
    }
    EXPECT_EQ(number, wanted.size());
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
    std::istringstream lines(discovery);
    std::string value;
    int sensors = 0;
    size_t states = 0;
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        // Kept until the next num_oid line, so in the YAML a sensor's value has to stand before
        // its num_oid.
        if (line.rfind("value: ", 0) == 0) value = line.substr(7);
        if (line.rfind("- { value: ", 0) == 0) ++states;
        if (line.rfind("num_oid: '", 0) != 0) continue;
        // 10 is the length of "num_oid: '"; the identifier ends where the template for the index,
        // ".{{", begins.
        const std::string oid = line.substr(10, line.find(".{{") - 10);
        ASSERT_EQ(oid.rfind(kEntry, 0), 0u) << oid;
        // operator[] gives an empty name for an unknown column, which then differs from `value`
        // and fails.
        EXPECT_EQ(names[std::stoi(oid.substr(kEntry.size()))], value) << oid;
        ++sensors;
    }
    // Also guards against a changed layout in which no line matches and the loop checks nothing.
    EXPECT_EQ(sensors, 2);
    // The state sensor's states are the MIB's.
    EXPECT_EQ(states, monitor::mibStates().size());
    // The recorded walk: every talon identifier is a column's, with a row index.
    const std::string walk = fileText("librenms/talon-monitor.snmprec");
    ASSERT_FALSE(walk.empty());
    std::istringstream recorded(walk);
    size_t cells = 0;
    // The recorded walk writes identifiers without the leading dot.
    const std::string entry = kEntry.substr(1);
    for (std::string line; std::getline(recorded, line);) {
        if (line.rfind(entry, 0) != 0) continue;
        // What lies between the entry's prefix and the first '|' is column and row: "3.1" is
        // column 3 of row 1.
        const std::string rest = line.substr(entry.size(), line.find('|') - entry.size());
        const size_t dot = rest.find('.');
        ASSERT_NE(dot, std::string::npos) << line;
        EXPECT_TRUE(names.count(std::stoi(rest.substr(0, dot)))) << line;
        EXPECT_GT(std::stoi(rest.substr(dot + 1)), 0) << line;
        ++cells;
    }
    // A walk whose lines all failed to match the prefix would otherwise pass unchecked.
    EXPECT_GT(cells, 10u);
}

}  // namespace
