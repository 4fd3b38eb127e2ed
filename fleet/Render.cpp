/*
 * Fills ${name} placeholders in a configuration text with one host's variables, escaped for XML.
 * render first has misplacedPlaceholder scan the text and stops at a placeholder outside a quoted
 * attribute value; fillPlaceholders does the replacing alone, for callers that scanned the text
 * already.
 */
#include "fleet/Render.h"

namespace fleet {

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// The scan keeps two things: whether it is inside a tag, and which quote is open. In <a b="${x}">
// a quote is open at ${x}; in <a>${x}</a> none is, so that one is reported.
std::string misplacedPlaceholder(const std::string& golden) {
    char quote = 0;
    bool tag = false;
    int line = 1;
    for (size_t i = 0; i < golden.size(); ++i) {
        const char c = golden[i];
        if (c == '\n') ++line;
        if (c == '$' && i + 1 < golden.size() && golden[i + 1] == '{' && quote == 0) {
            const size_t close = golden.find('}', i);
            return golden.substr(i, close == std::string::npos ? 2 : close - i + 1) + " at line " + std::to_string(line) +
                   " is not inside a quoted attribute value";
        }
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (tag && (c == '"' || c == '\'')) {
            // Quotes count only within a tag, so an apostrophe in element text opens nothing.
            quote = c;
        } else if (c == '<') {
            tag = true;
        } else if (c == '>') {
            tag = false;
        }
    }
    return std::string();
}

bool render(const std::string& golden, const inventory::Host& host, std::string& out, std::string& error) {
    out.clear();
    if (const std::string where = misplacedPlaceholder(golden); !where.empty()) {
        error = where;
        return false;
    }
    return fillPlaceholders(golden, host, out, error);
}

bool fillPlaceholders(const std::string& golden, const inventory::Host& host, std::string& out, std::string& error) {
    out.clear();
    size_t at = 0;
    for (;;) {
        const size_t open = golden.find("${", at);
        if (open == std::string::npos) break;
        const size_t close = golden.find('}', open + 2);
        // A ${ that is never closed is copied as it stands.
        if (close == std::string::npos) break;
        const std::string name = golden.substr(open + 2, close - open - 2);
        auto value = host.vars.find(name);
        if (value == host.vars.end()) {
            error = "no value for ${" + name + "} (a variable of " + host.name + ", its groups or all)";
            return false;
        }
        // The search goes on behind the placeholder in golden, so a ${...} within a value is not
        // expanded.
        out += golden.substr(at, open - at) + escaped(value->second);
        at = close + 1;
    }
    out += golden.substr(at);
    return true;
}

}  // namespace fleet
