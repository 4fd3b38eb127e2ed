// Small text helpers used across layers.
#pragma once

#include <string>

// Reverses a zero-terminated text in place.
void reverse(char* text);

// Writes `value` in `base` (2 to 36; lower-case digits above 9, a leading "-"
// for negative values) into `text` with a terminating zero and returns
// `text`. `text` must hold 34 characters for base 2. A base outside 2..36
// writes the empty text.
char* itoa(int value, char* text, int base);

// The current UTC time as "%d/%02d/%02d %d:%02d:%02d.%03d".
std::string timestamp();
