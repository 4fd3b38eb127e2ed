/*
 * Decides whether a text or number is acceptable as a receiver value. The two parsers check the
 * whole spelling by hand and only then convert, so blanks, trailing characters and hexadecimal
 * never reach the C library. They write to value only on success, so a caller's earlier value
 * survives a refusal.
 */
#include "receiver/ValueRules.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace rules {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool parseInteger(const std::string& text, long& value) {
    // For an empty string text[0] is the terminator, so at is 0 and the size test refuses it; a
    // lone sign fails the same test.
    size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (text.size() <= at) return false;
    for (size_t i = at; i < text.size(); ++i)
        if (!digit(text[i])) return false;
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // number.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    value = v;
    return true;
}

bool parseReal(const std::string& text, double& value) {
    // sign? digits [. digits] [e sign? digits], at least one digit before the exponent
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    size_t digits = 0;
    while (at < text.size() && digit(text[at])) ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && digit(text[at])) ++at, ++digits;
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
        size_t exponent = 0;
        while (at < text.size() && digit(text[at])) ++at, ++exponent;
        if (exponent == 0) return false;
    }
    if (at != text.size()) return false;
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // ERANGE can also mean a value too small to represent, such as 1e-400.
    if (errno == ERANGE || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool dottedQuad(const std::string& text) {
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        size_t start = at;
        // At most three digits are read, so v stays below 1000; a fourth digit fails the dot or
        // end test.
        long v = 0;
        while (at < text.size() && digit(text[at]) && at - start < 3) v = v * 10 + (text[at++] - '0');
        if (at == start || v > 255) return false;
    }
    return at == text.size();
}

// The comparisons are written so that NaN fails them.
bool frequencyMHz(double megaHertz) { return megaHertz >= kMinFrequencyMHz && megaHertz <= kMaxFrequencyMHz; }

bool symbolRateMsps(double megaSymbols, bool automaticAllowed) {
    return (megaSymbols >= kMinSymbolRateMsps && megaSymbols <= kMaxSymbolRateMsps) ||
           (automaticAllowed && megaSymbols == 0.0);
}

bool loFrequencyMHz(double megaHertz) { return megaHertz >= 0.0 && megaHertz <= 65535.0; }

}  // namespace rules
