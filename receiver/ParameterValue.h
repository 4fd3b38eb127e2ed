// One receiver value held as text, with conversions to numbers on demand.
#pragma once

#include <cstdint>
#include <string>

#include "receiver/ReceiverParameter.h"

class ParameterValue {
public:
    ParameterValue();
    ParameterValue(DataType type, const std::string& value);
    virtual ~ParameterValue();

    // Display text; the base class returns the stored text unchanged.
    virtual std::string asString() const;

    void initAttributes();
    void setM_value(const std::string& value);
    const std::string& getM_value() const { return m_value; }
    void setM_isSet(bool isSet) { m_isSet = isSet; }
    bool isSet() const { return m_isSet; }
    void setM_dataType(DataType type) { m_dataType = type; }
    DataType getM_dataType() const { return m_dataType; }

    // Conversions of the leading number of the text; an unset holder gives 0.
    int16_t asShort() const;
    int32_t asLong() const;
    float asFloat() const;
    bool asFlag() const;
    uint64_t asUI64() const;

private:
    std::string m_value;
    DataType m_dataType;
    bool m_isSet;
};

// A holder whose value is a code printed through a display table.
class EnumeratedReceiverParameter : public ParameterValue {
public:
    EnumeratedReceiverParameter();
    explicit EnumeratedReceiverParameter(ReceiverParameter type);
    EnumeratedReceiverParameter(ReceiverParameter type, const std::string& value);

    void setEnumType(ReceiverParameter type) { enumType = type; }
    ReceiverParameter getEnumType() const { return enumType; }

    std::string asString() const override;

private:
    ReceiverParameter enumType;
};

// The leading-number readers behind the conversions, shared with other
// parsers that follow the same rules. Each skips leading white space and
// reads the longest number prefix; text without one yields 0.
namespace leading {
float real(const std::string& text);
int64_t integer(const std::string& text);    // saturates beyond 64 bits
uint64_t unsignedInteger(const std::string& text);
// The integer conversions of a text written with a point, from its real:
// plus 0.5, truncated toward zero, clamped into the type (non-finite: 0).
int32_t longOfReal(float value);
uint64_t unsignedOfReal(float value);
}  // namespace leading
