// The ranges a receiver value must lie in, whoever supplies it: a switch, a
// shell command or a configuration file. One rule per kind of value, so that
// a file can never set what the command line would refuse.
#pragma once

#include <string>

namespace rules {

// A complete decimal integer: optional sign, digits, nothing else (no blanks,
// no fraction, no overflow of long).
bool parseInteger(const std::string& text, long& value);
// A complete finite decimal real: optional sign, digits with an optional
// fraction and exponent; no NaN, no infinity, no hexadecimal, no trailing
// characters.
bool parseReal(const std::string& text, double& value);
// Exactly four decimal numbers 0-255 separated by dots.
bool dottedQuad(const std::string& text);

// Receive frequency in MHz.
constexpr double kMinFrequencyMHz = 950.0, kMaxFrequencyMHz = 2150.0;
bool frequencyMHz(double megaHertz);
// Symbol rate in Msps; 0 means "automatic" and is a rate only where the
// model detects it.
constexpr double kMinSymbolRateMsps = 0.128, kMaxSymbolRateMsps = 45.0;
bool symbolRateMsps(double megaSymbols, bool automaticAllowed);
// LNB local oscillator frequency in MHz: the 16-bit word of the RF command.
bool loFrequencyMHz(double megaHertz);

constexpr long kMaxGoldCode = 262141;
constexpr long kMaxInputStreamId = 255;
constexpr long kMaxCamWatchdogSeconds = 254;
constexpr long kMinCipherIterations = 1, kMaxCipherIterations = 5;
constexpr long kMaxPort = 65535;
constexpr long kMaxProgramNumber = 65535;
constexpr long kNullPid = 8191;  // the null PID, which marks a free PID row
constexpr long kMaxTtl = 255;

inline bool goldCode(long v) { return v >= 0 && v <= kMaxGoldCode; }
inline bool inputStreamId(long v) { return v >= 0 && v <= kMaxInputStreamId; }
inline bool camWatchdogSeconds(long v) { return v >= 0 && v <= kMaxCamWatchdogSeconds; }
inline bool cipherIterations(long v) { return v >= kMinCipherIterations && v <= kMaxCipherIterations; }
// A port where "none" (0) may be given, and a destination port.
inline bool port(long v) { return v >= 0 && v <= kMaxPort; }
inline bool destinationPort(long v) { return v >= 1 && v <= kMaxPort; }
// Program numbers are 16-bit and 0 marks a free row.
inline bool programNumber(long v) { return v >= 1 && v <= kMaxProgramNumber; }
// A PID row's PID (the null PID frees the row), and a PID that is used.
inline bool pid(long v) { return v >= 0 && v <= kNullPid; }
inline bool usedPid(long v) { return v >= 0 && v < kNullPid; }
inline bool ttl(long v) { return v >= 0 && v <= kMaxTtl; }

}  // namespace rules
