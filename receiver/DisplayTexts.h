// Display texts of the enumerated receiver values.
#pragma once

#include <string>

#include "receiver/ReceiverParameter.h"

namespace display {

// Text of `code` in the table of `enumeration`. `highVoltage` selects the
// "12-20V" text of POLARITY_SWITCHING_VOLTAGE code 0. Enumerations without a
// table, and values outside 0..169, give the empty text.
std::string text(int enumeration, int code, bool highVoltage);

// The code whose text equals `text` exactly under the reverse rule of
// `enumeration`, or -1 when there is none or the enumeration has no rule.
// `highVoltage` is passed on to `text` where a rule compares with it.
int code(int enumeration, const std::string& text, bool highVoltage);

}  // namespace display
