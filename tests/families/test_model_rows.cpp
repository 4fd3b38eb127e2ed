// The validators of the exchange and override rows: the catalogue's rows
// pass, and each kind of bad row is caught.
#include <gtest/gtest.h>

#include "families/ModelOverrides.h"

namespace {

// Hands exchange tables to the row validators, which answer with a text naming the problems they
// found, empty when there are none. The catalogue's own rows must give the empty text. Hand-built
// exchanges, each with a 12-byte write, must give either the empty text or one that contains the
// expected wording.
TEST(ModelRows, TheCatalogueIsSound) { EXPECT_EQ(validateModelRows(), ""); }

TEST(ModelRows, BadExchangeRowsAreCaught) {
    using C = FieldCodec;
    // A written exchange of 12 bytes: an operation word, fields at 2 to 9,
    // the signature's random bits at 10 and 11.
    auto exchangeOf = [](std::vector<FieldRow> fields, int replySize = 32) {
        // Only the rows and the reply size vary. With bytes 2 to 9 free, a four-byte address fits
        // at 6 but not at 8, and a column of five words from 2 puts row 4 at 2 + 4 * 2 = 10, in
        // the tail.
        return Exchange{PID_PORT, 1, 12, replySize, 12, std::move(fields)};
    };
    const struct {
        const char* what;
        Exchange e;
        const char* problem;  // "" when sound
    } cases[] = {
        {"fields inside", exchangeOf({{PID, 2}, {PMT_PID, 4}, {ORIGINAL_IP, 6, 0, 0, C::Address}}), ""},
        {"a word's bits shared by masks", exchangeOf({{PID, 2, 0, 0, C::Word, 0x1FFF}, {RAW_FORWARD_FLAG, 2, 0, 0, C::Word, 0x2000}}), ""},
        {"a field in the signing tail", exchangeOf({{PID, 2}, {PMT_PID, 10}}),
         "PMT_PID at 10: outside the write's fields (2 to 10; the last two bytes carry the signature's random bits)"},
        {"an address running into the tail", exchangeOf({{ORIGINAL_IP, 8, 0, 0, C::Address}}),
         "ORIGINAL_IP at 8: outside the write's fields"},
        {"a field over the operation word", exchangeOf({{PID, 0}}), "PID at 0: outside the write's fields"},
        {"overlapping rows", exchangeOf({{PID, 2}, {PMT_PID, 3}}), "PMT_PID at 3: shares bits of byte 3 with PID"},
        {"overlapping masks", exchangeOf({{PID, 2, 0, 0, C::Word, 0x1FFF}, {RAW_FORWARD_FLAG, 2, 0, 0, C::Word, 0x1000}}),
         "RAW_FORWARD_FLAG at 2: shares bits of byte 2 with PID"},
        {"a column whose last row leaves the write", exchangeOf({{PID, 2, 2, 5}}), "PID row 4 at 10: outside"},
        {"a read-only field past the reply", exchangeOf({{CA_PROGRAM_STATUS, 30, 0, 0, C::Word, 0xFFFF, false, true}}, 31),
         "CA_PROGRAM_STATUS at 30: past the reply's 31 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string problems = exchange::validate(c.e, 16);
        if (*c.problem == '\0') {
            EXPECT_EQ(problems, "");
        } else {
            // A fragment is enough, since several expected texts hold just the start of the
            // message.
            EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
        }
    }
}

}  // namespace
