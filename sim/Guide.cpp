/*
 * Turns a JSON guide into binary service description sections. The hex texts under "sections" are
 * tried first, and a single usable one means "services" is not read at all. Otherwise each service
 * object becomes an entry and entries are packed in order into groups. Sections are built only
 * after the grouping is done, because each header carries the number of the last section. Missing
 * or wrongly typed fields become empty text or zero.
 */
#include "sim/Guide.h"

#include <string>

#include "link/Bytes.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const json& service, const char* key) {
    auto it = service.find(key);
    return it != service.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t number(const json& service, const char* key) {
    auto it = service.find(key);
    if (it == service.end()) return 0;
    // A JSON boolean does not count as a number, so without this branch a free_ca of true would
    // read as 0.
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return it->is_number() ? it->get<int64_t>() : 0;
}

// One service entry with its service descriptor (names cut to 255 bytes).
Bytes serviceEntry(const json& service) {
    std::string provider = text(service, "provider").substr(0, 255);
    std::string name = text(service, "name").substr(0, 255);
    Bytes descriptor = {0x48, 0, 0x01, static_cast<uint8_t>(provider.size())};
    descriptor.insert(descriptor.end(), provider.begin(), provider.end());
    descriptor.push_back(static_cast<uint8_t>(name.size()));
    descriptor.insert(descriptor.end(), name.begin(), name.end());
    descriptor[1] = static_cast<uint8_t>(descriptor.size() - 2);
    const size_t loop = descriptor.size();
    // Only the low 16 bits are kept: 65537 becomes 1.
    const uint16_t id = static_cast<uint16_t>(number(service, "number"));
    // The loop length is split, its high bits sharing a byte with the running status (0x80) and
    // the free_ca bit. Provider "AB" and name "News" make an 11-byte descriptor, so these bytes
    // end in 0x80 0x0B and the entry takes 16 bytes.
    Bytes entry = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xFD,
                   static_cast<uint8_t>(0x80 | (number(service, "free_ca") ? 0x10 : 0) | (loop >> 8)),
                   static_cast<uint8_t>(loop)};
    entry.insert(entry.end(), descriptor.begin(), descriptor.end());
    return entry;
}

Bytes section(const std::vector<Bytes>& entries, unsigned number, unsigned last) {
    Bytes s = {0x42, 0, 0, 0x00, 0x01, 0xC1, static_cast<uint8_t>(number), static_cast<uint8_t>(last), 0x00, 0x01, 0xFF};
    for (const Bytes& e : entries) s.insert(s.end(), e.begin(), e.end());
    // One 16-byte entry makes s 27 bytes long here, so the length is 28 and is stored as 0xF0
    // 0x1C.
    const size_t length = s.size() - 3 + 4;  // after the length field, with the CRC
    s[1] = static_cast<uint8_t>(0xF0 | (length >> 8));
    s[2] = static_cast<uint8_t>(length);
    // The CRC covers the length bytes, so they must be filled in first.
    uint32_t crc = crc32Mpeg(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

}  // namespace

// Works from the top bit down with no final inversion, so a run over a section including its
// appended CRC gives 0.
uint32_t crc32Mpeg(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::vector<std::vector<uint8_t>> guideSections(const json& guide) {
    std::vector<Bytes> sections;
    const json raw = guide.value("sections", json::array());
    for (const json& hex : raw) {
        if (!hex.is_string()) continue;
        const std::string& h = hex.get_ref<const std::string&>();
        Bytes s(h.size() / 2);
        if (h.size() % 2 == 0 && !s.empty() && bytes::fromHex(h, s.data(), s.size())) sections.push_back(s);
    }
    if (!sections.empty()) return sections;

    // Group the services so that each section stays within 1024 bytes.
    std::vector<std::vector<Bytes>> groups(1);
    // 11 header bytes plus 4 CRC bytes.
    size_t size = 15;
    for (const json& service : guide.value("services", json::array())) {
        if (!service.is_object()) continue;
        Bytes entry = serviceEntry(service);
        if (size + entry.size() > 1024 && !groups.back().empty()) {
            groups.emplace_back();
            size = 15;
        }
        size += entry.size();
        groups.back().push_back(entry);
    }
    // With no service objects the result is an empty list, not a section without entries.
    if (groups.size() == 1 && groups[0].empty()) return sections;
    for (size_t g = 0; g < groups.size(); ++g)
        sections.push_back(section(groups[g], static_cast<unsigned>(g), static_cast<unsigned>(groups.size() - 1)));
    return sections;
}

}  // namespace sim
