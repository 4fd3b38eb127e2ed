#include "families/StatusFields.h"

#include "link/Bytes.h"

uint64_t decodeTotal(const bytes::Reader& r, size_t offset, const int order[4]) {
    uint64_t value = 0;
    // The cast to 64 bits comes before the shift, which reaches 48 and is too wide for an int.
    // Words 0, 0, 1, 2 with order {3, 2, 1, 0} give 1 << 16 | 2 = 65538.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint64_t>(r.u16(offset + 2 * static_cast<size_t>(i))) << (16 * order[i]);
    return value;
}

StatusValue decodeField(const StatusField* table, size_t count, ReceiverParameter p, const bytes::Reader& r) {
    static const int kLowFirst[4] = {0, 1, 2, 3};
    for (size_t i = 0; i < count; ++i) {
        const StatusField& f = table[i];
        if (f.p != p) continue;
        size_t at = static_cast<size_t>(f.offset);
        switch (f.conv) {
        case Conv::U8: return StatusValue::whole(r.u8(at));
        case Conv::HIGH_NIBBLE: return StatusValue::whole(r.u8(at) >> 4);
        case Conv::LOW_NIBBLE: return StatusValue::whole(r.u8(at) & 15);
        case Conv::BITS: {
            // The bits of the mask, shifted down to its lowest.
            const int mask = f.arg & 0xFF;
            int shift = 0;
            while (mask != 0 && !((mask >> shift) & 1)) ++shift;
            return StatusValue::whole((r.u8(at) & mask) >> shift);
        }
        case Conv::U16: return StatusValue::whole(r.u16(at));
        case Conv::S16: return StatusValue::whole(r.s16(at));
        case Conv::NONZERO16: return StatusValue::flag(r.u16(at) != 0);
        case Conv::NEGATIVE16: return StatusValue::flag(r.s16(at) < 0);
        case Conv::TENTHS16: {
            // The frequency in units of 100 kHz, as MHz with its tenth kept.
            const unsigned v = r.u16(at);
            return std::to_string(v / 10) + (v % 10 != 0 ? "." + std::to_string(v % 10) : std::string());
        }
        case Conv::MAC: return r.mac(at);
        case Conv::ADDRESS: return r.address(at);
        case Conv::TOTAL: return StatusValue::count(decodeTotal(r, at, kLowFirst));
        }
    }
    return StatusValue(std::string());
}
