// A check that a status value read as a number gives what its text gives
// when held in a ParameterValue, float bits and all.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "receiver/ParameterValue.h"
#include "receiver/StatusValue.h"

inline ::testing::AssertionResult sameAsText(const StatusValue& v) {
    ParameterValue held;
    if (v.isSet()) held.setM_value(v.text());
    const float a = v.asFloat(), b = held.asFloat();
    auto fail = [&](const char* what) {
        return ::testing::AssertionFailure() << what << " of \"" << v.text() << "\" differs";
    };
    if (std::memcmp(&a, &b, sizeof a) != 0) return fail("asFloat") << " (" << a << " against " << b << ")";
    if (v.asLong() != held.asLong()) return fail("asLong") << " (" << v.asLong() << " against " << held.asLong() << ")";
    if (v.asShort() != held.asShort()) return fail("asShort");
    if (v.asUI64() != held.asUI64()) return fail("asUI64") << " (" << v.asUI64() << " against " << held.asUI64() << ")";
    if (v.asFlag() != held.asFlag()) return fail("asFlag");
    if (v.isSet() != held.isSet()) return fail("isSet");
    return ::testing::AssertionSuccess();
}
