/*
 * Turns a parameter number into its name through a table built from the parameter list macro;
 * out-of-range numbers give null.
 */
#include "receiver/ReceiverParameter.h"

namespace {
const char* const kNames[] = {
#define TALON_PARAM_NAME(name) #name,
    TALON_RECEIVER_PARAMETERS(TALON_PARAM_NAME)
#undef TALON_PARAM_NAME
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == MAX_RECEIVER_PARAM + 1,
              "one name per parameter");
}  // namespace

const char* parameterName(int n) {
    if (n < 0 || n > MAX_RECEIVER_PARAM) return nullptr;
    return kNames[n];
}
