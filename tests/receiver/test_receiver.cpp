/*
 * Exercises the parameter store of a receiver through a small test model. Each writeable parameter
 * has a current holder, filled from the device side, and a pending holder, filled by
 * setParameter() and dropped by the cancel calls; reads of the pending set fall back to the
 * current one while nothing is pending. Status packets take two steps: acceptStatus() checks
 * sender and model and keeps the bytes, then updateStatus() decodes the kept bytes into current
 * holders. Parameters the model lacks answer with one shared empty holder.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestModel.h"

namespace {

// Builds a zeroed status packet that carries just the model's type byte at offset 32 and one more
// header byte. The type must match the model, since acceptStatus() refuses a packet with another
// value there.
std::array<unsigned char, STATUS_PACKET_SIZE> packetOfType(unsigned char type) {
    std::array<unsigned char, STATUS_PACKET_SIZE> p{};
    p[32] = type;
    p[33] = 0x37;
    return p;
}

TEST(Receiver, HoldersFollowTheAttributeWords) {
    TestModel r;
    // Read-only parameters have a current holder only; writeable ones both.
    EXPECT_TRUE(r.hasParameter(DSP_VERSION));
    EXPECT_FALSE(r.parameterWriteable(DSP_VERSION));
    EXPECT_TRUE(r.parameterIsDefinition(DSP_VERSION));
    // With no pending holder there is nothing to write, modify or cancel, so these calls report
    // false.
    EXPECT_FALSE(r.setParameter(DSP_VERSION, "5"));
    EXPECT_FALSE(r.isModified(DSP_VERSION));
    EXPECT_FALSE(r.cancelParameter(DSP_VERSION));

    EXPECT_TRUE(r.parameterIsIdentifier(RECEIVER_IP));
    EXPECT_TRUE(r.parameterIsConfig(RECEIVER_IP));
    EXPECT_TRUE(r.parameterIsStatus(SYMBOL_RATE) && r.parameterIsConfig(SYMBOL_RATE));
    EXPECT_TRUE(r.parameterIsIndexed(PID));
    EXPECT_TRUE(r.parameterIsEnumerated(SIGNAL_LOCK));
    EXPECT_FALSE(r.parameterReadable(PASSWORD));
    EXPECT_TRUE(r.parameterWriteable(PASSWORD));

    // Absent parameters: empty holder, nothing stored.
    EXPECT_FALSE(r.hasParameter(GOLD_CODE));
    // Compares addresses, not contents: the getter hands out the shared empty holder instead of
    // null, so the result can be dereferenced for an absent parameter too.
    EXPECT_EQ(r.getParameter(GOLD_CODE, CURRENT_SET), r.empty());
    EXPECT_FALSE(r.setParameter(GOLD_CODE, "1"));
    EXPECT_FALSE(r.setCurrentParameter(GOLD_CODE, "1", 0));
    // Even the empty text doesn't match, which keeps an absent parameter apart from one whose text
    // is empty.
    EXPECT_FALSE(r.matches(GOLD_CODE, "", CURRENT_SET));
    EXPECT_FALSE(r.hasParameter(MAX_RECEIVER_PARAM));
    EXPECT_EQ(r.getParameter(MAX_RECEIVER_PARAM, CURRENT_SET), r.empty());

    // Enumerated parameters get enumerated holders: never set, still a text.
    EXPECT_EQ(r.getParameter(SIGNAL_LOCK, CURRENT_SET)->asString(), "No Lock");
    EXPECT_EQ(r.getParameter(RECEIVER_IP, CURRENT_SET)->asString(), "");
}

TEST(Receiver, PendingFallsBackToCurrent) {
    TestModel r;
    r.setCurrentParameter(RECEIVER_IP, "10.0.0.1", 0);
    EXPECT_EQ(r.getParameter(RECEIVER_IP, PENDING_SET)->asString(), "10.0.0.1");
    EXPECT_TRUE(r.setParameter(RECEIVER_IP, "10.0.0.2"));
    EXPECT_TRUE(r.isModified(RECEIVER_IP));
    EXPECT_EQ(r.getParameter(RECEIVER_IP, PENDING_SET)->asString(), "10.0.0.2");
    EXPECT_EQ(r.getParameter(RECEIVER_IP, CURRENT_SET)->asString(), "10.0.0.1");

    // A read-only parameter always answers with its current holder.
    r.setCurrentParameter(DSP_VERSION, "4", 0);
    // The same holder object is expected here, not an equal copy.
    EXPECT_EQ(r.getParameter(DSP_VERSION, PENDING_SET), r.getParameter(DSP_VERSION, CURRENT_SET));

    EXPECT_TRUE(r.cancelParameter(RECEIVER_IP));
    EXPECT_FALSE(r.isModified(RECEIVER_IP));
    EXPECT_EQ(r.getParameter(RECEIVER_IP, PENDING_SET)->asString(), "10.0.0.1");
}

TEST(Receiver, ClearMarksEverythingAndCancelUndoes) {
    TestModel r;
    r.setCurrentParameter(RECEIVER_IP, "10.0.0.1", 0);
    r.clear();
    for (ReceiverParameter p : {RECEIVER_IP, SYMBOL_RATE, HI_VOLTAGE_SWITCH, TARGET_MODCOD, PASSWORD}) {
        SCOPED_TRACE(parameterName(p));
        // Reads the stored text, because asString() on an enumerated holder would give its display
        // text instead of "0".
        EXPECT_EQ(r.getParameter(p, PENDING_SET)->getM_value(), "0");
        EXPECT_TRUE(r.isModified(p));
    }
    EXPECT_EQ(r.getIndexedParameter(PID, 2, PENDING_SET)->asString(), "0");

    r.cancel();
    for (ReceiverParameter p : {RECEIVER_IP, SYMBOL_RATE, HI_VOLTAGE_SWITCH, TARGET_MODCOD, PASSWORD})
        EXPECT_FALSE(r.isModified(p)) << parameterName(p);
    EXPECT_EQ(r.getParameter(RECEIVER_IP, PENDING_SET)->asString(), "10.0.0.1");
    // The row goes back to 8191, the value of a free PID row, and not to the "0" that clear()
    // wrote.
    EXPECT_EQ(r.getIndexedParameter(PID, 2, PENDING_SET)->asString(), "8191");
    // SYMBOL_RATE's current value was never set: cancel leaves pending unset,
    // so the pending read falls back to the (unset) current holder.
    EXPECT_FALSE(r.getParameter(SYMBOL_RATE, PENDING_SET)->isSet());
    EXPECT_EQ(r.getParameter(SYMBOL_RATE, PENDING_SET), r.getParameter(SYMBOL_RATE, CURRENT_SET));
}

// Differs from cancel(), which leaves pending unset when current was never set. Here the pending
// holder becomes set with an empty text, so a pending read stops falling back and returns the
// pending holder itself.
TEST(Receiver, CancelParameterCopiesEvenAnUnsetCurrentValue) {
    TestModel r;
    r.setParameter(SYMBOL_RATE, "27.5");
    EXPECT_TRUE(r.cancelParameter(SYMBOL_RATE));
    const ParameterValue* pending = r.getParameter(SYMBOL_RATE, PENDING_SET);
    EXPECT_TRUE(pending->isSet());
    EXPECT_EQ(pending->getM_value(), "");
    EXPECT_NE(pending, r.getParameter(SYMBOL_RATE, CURRENT_SET));
}

TEST(Receiver, MatchesComparesTheExactText) {
    TestModel r;
    r.setCurrentParameter(RECEIVER_IP, "192.168.1.20", 0);
    EXPECT_TRUE(r.matches(RECEIVER_IP, "192.168.1.20", CURRENT_SET));
    EXPECT_FALSE(r.matches(RECEIVER_IP, "192.168.01.20", CURRENT_SET));
    // Unlike getParameter(), matches() doesn't fall back to the current value, although that value
    // would match here.
    EXPECT_FALSE(r.matches(RECEIVER_IP, "192.168.1.20", PENDING_SET));  // pending never set
    r.setParameter(RECEIVER_IP, "192.168.1.21");
    EXPECT_TRUE(r.matches(RECEIVER_IP, "192.168.1.21", PENDING_SET));
    // Enumerated holders compare their display text.
    r.setCurrentParameter(SIGNAL_LOCK, "1", 0);
    EXPECT_TRUE(r.matches(SIGNAL_LOCK, "Locked", CURRENT_SET));
}

TEST(Receiver, PidCountIsRecountedOnEveryRead) {
    auto packet = packetOfType(TestModel::kTypeByte);
    TestModel r(StatusPacket(packet.data(), packet.size()));
    // No row is in use yet, so the count is 0 without any PID having been stored.
    EXPECT_EQ(r.getParameter(PID_COUNT, CURRENT_SET)->asString(), "0");
    // Three used rows, one free (8191).
    r.setIndexedParameter(PID, 0, "100");
    // PID 0 is a valid entry and counts as used; 8191 is the value that marks a free row.
    r.setIndexedParameter(PID, 1, "0");
    r.setIndexedParameter(PID, 3, "8190");
    r.cancelIndexedParameters();  // pending rows are not counted
    EXPECT_EQ(r.getParameter(PID_COUNT, CURRENT_SET)->asString(), "0");
    // Make the pending rows current, as a writer would after its acknowledgement.
    const char* values[] = {"100", "0", "8191", "8190"};
    // Needs at least kRows entries in values. Of 100, 0, 8191 and 8190 one is free, which gives
    // the count of 3 below.
    for (int i = 0; i < TestModel::kRows; ++i) r.setCurrentRow(PID, i, values[i]);
    EXPECT_EQ(r.getParameter(PID_COUNT, CURRENT_SET)->asString(), "3");
}

TEST(Receiver, AcceptStatusChecksThenStores) {
    auto packet = packetOfType(TestModel::kTypeByte);
    TestModel r(StatusPacket(packet.data(), packet.size()));
    EXPECT_EQ(r.getParameter(DEVICE_TYPE, CURRENT_SET)->asString(), "Kalvo");
    EXPECT_EQ(r.getParameter(DSP_VERSION, CURRENT_SET)->asString(), "3");

    packet[0] = 1;
    packet[1] = 1;
    packet[2] = 123;
    packet[20] = 2;
    packet[21] = 3;
    // A mark far into the packet lets the memcmp below notice a copy that was cut short.
    packet[1499] = 0xAB;
    // Both refusals come before the accepted packet, so that the stored bytes can still be seen
    // unchanged: byte 0 is 1 in the refused packets but stays 0 in the kept one.
    EXPECT_FALSE(r.acceptStatus("127.0.0.8", StatusPacket(packet.data(), packet.size())));  // another sender
    auto other = packet;
    other[32] = 0x43;
    EXPECT_FALSE(r.acceptStatus("127.0.0.9", StatusPacket(other.data(), other.size())));  // another model
    EXPECT_EQ(r.lastStatusPacket()[0], 0);

    ASSERT_TRUE(r.acceptStatus("127.0.0.9", StatusPacket(packet.data(), packet.size())));
    EXPECT_EQ(0, std::memcmp(r.lastStatusPacket(), packet.data(), STATUS_PACKET_SIZE));
    EXPECT_TRUE(r.updateStatus());
    EXPECT_EQ(r.getParameter(SIGNAL_LOCK, CURRENT_SET)->asString(), "Locked");
    // Byte 2 holds tenths, so 123 reads as 12.3; byte 1 says whether the value is present.
    EXPECT_FLOAT_EQ(r.getParameter(CARRIER_TO_NOISE, CURRENT_SET)->asFloat(), 12.3f);
    // Indexed rows answer with the plain number, not with the display text an enumerated holder
    // would give.
    EXPECT_EQ(r.getIndexedParameter(CA_PROGRAM_STATUS, 0, CURRENT_SET)->asString(), "2");
    EXPECT_EQ(r.getIndexedParameter(CA_PROGRAM_STATUS, 1, CURRENT_SET)->asString(), "3");
    // Values that arrive from the device go to the current holders and don't count as a user's
    // change.
    EXPECT_FALSE(r.isModified(CA_PROGRAM_STATUS));

    // A packet that does not carry C/N leaves the last value in place.
    packet[1] = 0;
    packet[0] = 0;
    ASSERT_TRUE(r.acceptStatus("127.0.0.9", StatusPacket(packet.data(), packet.size())));
    r.updateStatus();
    EXPECT_EQ(r.getParameter(SIGNAL_LOCK, CURRENT_SET)->asString(), "No Lock");
    EXPECT_FLOAT_EQ(r.getParameter(CARRIER_TO_NOISE, CURRENT_SET)->asFloat(), 12.3f);
}

TEST(Receiver, BaseBehaviourOfOptionalOperations) {
    TestModel r;
    unsigned char buffer[STATUS_PACKET_SIZE];
    EXPECT_TRUE(r.login("anything"));
    EXPECT_FALSE(r.factoryReset());
    EXPECT_FALSE(r.readStreamInfo());
    EXPECT_FALSE(r.pollStatus(buffer, 10));
    // A two-index read of a parameter without such a table gives the shared empty holder, as an
    // absent parameter does.
    EXPECT_EQ(r.getDblIndexedParameter(PID, 0, 0, CURRENT_SET), r.empty());
    EXPECT_FALSE(r.isRemote());
    r.setRemote();
    EXPECT_TRUE(r.isRemote());
}

}  // namespace
