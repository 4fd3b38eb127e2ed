#include "families/StatusFields.h"

#include "link/Bytes.h"

std::string decodeField(const StatusField* table, size_t count, ReceiverParameter p, const uint8_t* packet,
                        size_t length) {
    for (size_t i = 0; i < count; ++i) {
        const StatusField& f = table[i];
        if (f.p != p) continue;
        bytes::Reader r(packet, length);
        size_t at = static_cast<size_t>(f.offset);
        switch (f.conv) {
        case Conv::U8:
            return std::to_string(r.u8(at));
        case Conv::HIGH_NIBBLE:
            return std::to_string(r.u8(at) >> 4);
        case Conv::LOW_NIBBLE:
            return std::to_string(r.u8(at) & 15);
        case Conv::U16:
            return std::to_string(r.u16(at));
        case Conv::MAC: {
            uint8_t six[6];
            r.copy(at, 6, six);
            return bytes::formatMac(six);
        }
        case Conv::ADDRESS: {
            uint8_t four[4];
            r.copy(at, 4, four);
            return bytes::formatAddress(four);
        }
        }
    }
    return std::string();
}
