/*
 * Keeps a parameter's value as text and converts it anew on each numeric read. The readers in
 * leading take the number at the front of the text and ignore what follows; text without one reads
 * as 0. For asLong and asUI64 a decimal point decides the path: with one, the value goes through a
 * float and is rounded and clamped, without one it is read as a 64-bit integer. An enumerated
 * parameter holds a code, which its asString turns into a display text.
 */
#include "receiver/ParameterValue.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "receiver/DisplayTexts.h"

namespace leading {
namespace {

// Plain char may be signed, and isspace and isdigit are undefined for most negative arguments,
// hence the casts to unsigned char.
size_t skipSpace(const std::string& t, size_t i) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

size_t skipDigits(const std::string& t, size_t i) {
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

// The integer prefix [sign]digits after leading white space; empty if none.
std::string integerPrefix(const std::string& t) {
    size_t start = skipSpace(t, 0);
    size_t i = start;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t end = skipDigits(t, i);
    // A sign alone is no number: "-x" gives the empty text, "  -12ab" gives "-12".
    if (end == i) return std::string();
    return t.substr(start, end - start);
}

}  // namespace

float real(const std::string& t) {
    // Decimal form only: sign, digits, point, digits, exponent. Hex and the
    // words inf/nan are not numbers here.
    size_t start = skipSpace(t, 0);
    size_t i = start;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t intEnd = skipDigits(t, i);
    size_t end = intEnd;
    bool digits = intEnd > i;
    if (end < t.size() && t[end] == '.') {
        size_t fracEnd = skipDigits(t, end + 1);
        if (fracEnd > end + 1) digits = true;
        // A point needs a digit on at least one side: "5." and ".5" are numbers, "." is not.
        if (digits) end = fracEnd;
    }
    if (!digits) return 0.0f;
    if (end < t.size() && (t[end] == 'e' || t[end] == 'E')) {
        size_t j = end + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        size_t expEnd = skipDigits(t, j);
        // An exponent without digits is left out, so "3e+" is cut to "3".
        if (expEnd > j) end = expEnd;
    }
    std::string number = t.substr(start, end - start);
    return std::strtof(number.c_str(), nullptr);
}

int64_t integer(const std::string& t) {
    std::string number = integerPrefix(t);
    if (number.empty()) return 0;
    return std::strtoll(number.c_str(), nullptr, 10);  // saturates on overflow
}

uint64_t unsignedInteger(const std::string& t) {
    std::string number = integerPrefix(t);
    if (number.empty()) return 0;
    return std::strtoull(number.c_str(), nullptr, 10);
}

namespace {

// Rounds a real the way the conversions do: plus 0.5, truncated toward zero.
// Non-finite values give 0; callers clamp the result into their own range.
double roundedReal(float value) {
    // Widened before adding, because in float 16777215 + 0.5 would already round up to 16777216.
    // Halves go upward: 2.5 gives 3, -2.5 gives -2.
    double v = static_cast<double>(value) + 0.5;
    if (!std::isfinite(v)) return 0.0;
    return std::trunc(v);
}

}  // namespace

int32_t longOfReal(float value) {
    const double v = roundedReal(value);
    // Clamped before the cast, since converting a double outside the target's range is undefined.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

uint64_t unsignedOfReal(float value) {
    const double v = roundedReal(value);
    if (v <= 0.0) return 0;
    // As a double this literal is 2^64, the first value that no longer fits.
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

}  // namespace leading

namespace {

bool hasPoint(const std::string& t) { return t.find('.') != std::string::npos; }

// The integer value as a 32-bit signed integer (low 32 bits).
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

ParameterValue::ParameterValue() { initAttributes(); }

ParameterValue::ParameterValue(DataType type, const std::string& value)
    : m_value(), m_dataType(type), m_isSet(false) {
    // Marks the value as set, even for an empty text.
    setM_value(value);
}

ParameterValue::~ParameterValue() = default;

std::string ParameterValue::asString() const { return m_value; }

void ParameterValue::initAttributes() {
    m_value.clear();
    m_dataType = NO_DATA;
    m_isSet = false;
}

void ParameterValue::setM_value(const std::string& value) {
    m_value = value;
    m_isSet = true;
}

float ParameterValue::asFloat() const {
    if (!m_isSet) return 0.0f;
    return leading::real(m_value);
}

int32_t ParameterValue::asLong() const {
    if (!m_isSet) return 0;
    // The paths differ at the limits: "2147483648.0" clamps to 2147483647, while "2147483648"
    // keeps its low 32 bits and gives -2147483648.
    if (hasPoint(m_value)) return leading::longOfReal(asFloat());
    return low32(leading::integer(m_value));
}

int16_t ParameterValue::asShort() const {
    // Keeps the low 16 bits, so 40000 reads as -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(asLong())));
}

uint64_t ParameterValue::asUI64() const {
    if (!m_isSet) return 0;
    if (hasPoint(m_value)) return leading::unsignedOfReal(asFloat());
    return leading::unsignedInteger(m_value);
}

bool ParameterValue::asFlag() const {
    if (!m_isSet) return false;
    // Reads the integer part without rounding: "0.9" is false here although asLong gives 1.
    return leading::integer(m_value) != 0;
}

EnumeratedReceiverParameter::EnumeratedReceiverParameter() : ParameterValue(), enumType(ALL_PARAMETERS) {}

EnumeratedReceiverParameter::EnumeratedReceiverParameter(ReceiverParameter type)
    : ParameterValue(), enumType(type) {}

EnumeratedReceiverParameter::EnumeratedReceiverParameter(ReceiverParameter type, const std::string& value)
    : ParameterValue(SHORT_DATA, value), enumType(type) {}

std::string EnumeratedReceiverParameter::asString() const {
    // Going back through uint16_t undoes the sign: a stored "40000" is code 40000 again. An unset
    // value reads as code 0.
    unsigned code = static_cast<uint16_t>(asShort());
    if (enumType < 0 || enumType >= MAX_RECEIVER_PARAM) return std::string();
    return display::text(enumType, static_cast<int>(code), false);
}
