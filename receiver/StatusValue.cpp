#include "receiver/StatusValue.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "receiver/ParameterValue.h"

namespace {

// The powers of ten a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactPowers = sizeof kPow10 / sizeof kPow10[0];

// `a` times 10^n, rounded once; false where 10^n is not exact.
bool timesPowerOfTen(double a, int n, double& out) {
    if (n >= kExactPowers || -n >= kExactPowers) return false;
    out = n >= 0 ? a * kPow10[n] : a / kPow10[-n];
    return true;
}

// Whether a rounding of `s` to a whole number is too close to call: the
// product that made `s` was rounded (by less than a tenth of this margin for
// the magnitudes it is asked about).
bool nearTie(double s) { return std::fabs(std::fabs(s - std::nearbyint(s)) - 0.5) < 1e-3; }

int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

StatusValue StatusValue::of(const ParameterValue& held) {
    return held.isSet() ? StatusValue(held.getM_value()) : StatusValue();
}

std::string StatusValue::text() const {
    char buffer[384];  // "%f" of the largest double
    switch (form_) {
    case Form::Unset: return std::string();
    case Form::Text: return text_;
    case Form::Signed: return std::to_string(signed_);
    case Form::Unsigned: return std::to_string(unsigned_);
    case Form::Fixed: std::snprintf(buffer, sizeof buffer, "%f", real_); break;
    case Form::Scientific: std::snprintf(buffer, sizeof buffer, "%.2e", real_); break;
    }
    return buffer;
}

ParameterValue StatusValue::held() const {
    ParameterValue v;
    if (isSet()) v.setM_value(text());
    return v;
}

bool StatusValue::written(double& decimal) const {
    const double v = real_;
    if (!std::isfinite(v)) return false;
    if (form_ == Form::Fixed) {
        // Six decimals: the whole number nearest v * 10^6, over 10^6 (below
        // 10^6 the product is off by less than 10^-4).
        if (!(std::fabs(v) < 1e6)) return false;
        const double s = v * 1e6;
        if (nearTie(s)) return false;
        decimal = std::nearbyint(s) / 1e6;  // keeps the sign of "-0.000000"
        return true;
    }
    if (v == 0) {
        decimal = v;  // "0.00e+00", signed as written
        return true;
    }
    // Three significant digits d.dd times 10^e: scale v to [100, 1000).
    const double a = std::fabs(v);
    int e = static_cast<int>(std::floor(std::log10(a)));
    double s = 0;
    for (int tries = 0;; ++tries) {
        if (tries == 3 || !timesPowerOfTen(a, 2 - e, s)) return false;
        if (std::fabs(s - 100) < 1e-9 || std::fabs(s - 1000) < 1e-9) return false;
        if (s < 100)
            --e;
        else if (s >= 1000)
            ++e;
        else
            break;
    }
    if (nearTie(s)) return false;
    // 999.5 and up round to 1000 * 10^(e-2), which is 1.00 of the next power.
    double magnitude = 0;
    if (!timesPowerOfTen(std::nearbyint(s), e - 2, magnitude)) return false;
    decimal = std::copysign(magnitude, v);
    return true;
}

float StatusValue::realAsFloat() const {
    // The text's float is the float nearest its decimal; here the decimal is
    // rounded to a double first. That gives the same float unless the double
    // lies exactly halfway between two floats, and no decimal of six places
    // or of three digits does so in the floats' normal range (six places
    // would need 2^29 <= 10^6; for three digits every one is tried by the
    // tests). Outside that range the text decides.
    double decimal = 0;
    if (written(decimal) && (decimal == 0 || (std::fabs(decimal) > 1e-37 && std::fabs(decimal) < 1e38)))
        return static_cast<float>(decimal);
    return held().asFloat();
}

float StatusValue::asFloat() const {
    switch (form_) {
    case Form::Unset: return 0.0f;
    case Form::Signed: return static_cast<float>(signed_);
    case Form::Unsigned: return static_cast<float>(unsigned_);
    case Form::Fixed:
    case Form::Scientific:
        if (std::isfinite(real_)) return realAsFloat();
        break;
    case Form::Text: break;
    }
    return held().asFloat();
}

int32_t StatusValue::asLong() const {
    switch (form_) {
    case Form::Unset: return 0;
    case Form::Signed: return low32(signed_);
    case Form::Unsigned:  // read as a signed 64-bit number first, which saturates
        return low32(unsigned_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                         ? std::numeric_limits<int64_t>::max()
                         : static_cast<int64_t>(unsigned_));
    case Form::Fixed:
    case Form::Scientific:
        if (std::isfinite(real_)) return leading::longOfReal(realAsFloat());
        break;
    case Form::Text: break;
    }
    return held().asLong();
}

int16_t StatusValue::asShort() const {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(asLong())));
}

uint64_t StatusValue::asUI64() const {
    switch (form_) {
    case Form::Unset: return 0;
    case Form::Signed: return static_cast<uint64_t>(signed_);
    case Form::Unsigned: return unsigned_;
    case Form::Fixed:
    case Form::Scientific:
        if (std::isfinite(real_)) return leading::unsignedOfReal(realAsFloat());
        break;
    case Form::Text: break;
    }
    return held().asUI64();
}

bool StatusValue::asFlag() const {
    switch (form_) {
    case Form::Unset: return false;
    case Form::Signed: return signed_ != 0;
    case Form::Unsigned: return unsigned_ != 0;
    case Form::Scientific:  // the leading digit, 0 only in "0.00e+00"
        if (std::isfinite(real_)) return real_ != 0;
        break;
    case Form::Fixed: {  // the whole part as written
        double decimal = 0;
        if (written(decimal)) return std::trunc(decimal) != 0;
        break;
    }
    case Form::Text: break;
    }
    return held().asFlag();
}
