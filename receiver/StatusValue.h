// One value decoded from a status packet: a number kept with the text form
// its decoder writes it in, or a text. The reports take its text; the fleet
// monitor reads it as a number, which gives exactly what the same text held
// in a ParameterValue gives, without writing and parsing the text (it falls
// back to the text only where a rounding of the written form is too close
// to call).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class ParameterValue;

class StatusValue {
public:
    // No value: what a parameter the model lacks reads as (unset).
    StatusValue() = default;
    // A decoder's text ("" for a field the layout does not have); implicit,
    // so that a decoder returns its texts as they are.
    StatusValue(std::string text) : form_(Form::Text), text_(std::move(text)) {}
    StatusValue(const char* text) : StatusValue(std::string(text)) {}

    static StatusValue whole(int64_t v) { return StatusValue(Form::Signed, v); }     // a decimal integer
    static StatusValue count(uint64_t v) { return StatusValue(Form::Unsigned, v); }  // a 64-bit count, the same
    static StatusValue fixed(double v) { return StatusValue(Form::Fixed, v); }       // written "%f"
    static StatusValue scientific(double v) { return StatusValue(Form::Scientific, v); }  // written "%.2e"
    static StatusValue flag(bool on) { return whole(on ? 1 : 0); }
    // A held value: its text, unset where the holder is.
    static StatusValue of(const ParameterValue& held);

    bool isSet() const { return form_ != Form::Unset; }
    // No value, or the empty text of a field the layout does not have.
    bool empty() const { return form_ == Form::Unset || (form_ == Form::Text && text_.empty()); }
    std::string text() const;

    // As ParameterValue's conversions of text() read it; an unset value gives 0.
    int16_t asShort() const;
    int32_t asLong() const;
    float asFloat() const;
    bool asFlag() const;
    uint64_t asUI64() const;

private:
    enum class Form : uint8_t { Unset, Text, Signed, Unsigned, Fixed, Scientific };
    StatusValue(Form form, int64_t v) : form_(form), signed_(v) {}
    StatusValue(Form form, uint64_t v) : form_(form), unsigned_(v) {}
    StatusValue(Form form, double v) : form_(form), real_(v) {}

    // The value the written text stands for, as a double rounded once from
    // that decimal; false where the rounding is too close to call here.
    bool written(double& decimal) const;
    // The text's float (its nearest), for the forms written with a point.
    float realAsFloat() const;
    ParameterValue held() const;

    Form form_ = Form::Unset;
    union {
        int64_t signed_ = 0;
        uint64_t unsigned_;
        double real_;
    };
    std::string text_;
};
