// Faults injected by talon-sim while the program writes each settings group:
// apply reports success only when the receiver acknowledged the command, and
// after a failure the pending values and marks are still there, so the next
// apply sends them again and nothing is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "families/SimLogin.h"
#include "support/SimProcess.h"

namespace {

using nlohmann::json;

struct Group {
    const char* name;
    const char* ip;                                  // the simulated receiver that has the group
    ReceiverParameter marked;                        // a parameter of the group the change marks
    std::function<void(Receiver&)> change;           // puts a change into the pending values
    std::function<bool(Receiver&)> pending;          // the change is still pending
    std::function<bool(const json&)> taken;          // the receiver's state shows the change
};

const Group kGroups[] = {
    {"PID table", "127.0.0.2", PID, [](Receiver& r) { r.setIndexedParameter(PID, 0, "100"); },
     [](Receiver& r) { return r.getIndexedParameter(PID, 0, PENDING_SET)->getM_value() == "100"; },
     [](const json& s) { return (s["tables"]["pids"][0]["word"].get<int>() & 0x1FFF) == 100; }},
    {"PAT", "127.0.0.2", PROGRAM_NUMBER, [](Receiver& r) { r.setIndexedParameter(PROGRAM_NUMBER, 0, "7"); },
     [](Receiver& r) { return r.getIndexedParameter(PROGRAM_NUMBER, 0, PENDING_SET)->getM_value() == "7"; },
     [](const json& s) { return s["tables"]["pat"][0]["program"] == 7; }},
    {"CA programs", "127.0.0.2", CA_PROGRAM_NUMBER,
     [](Receiver& r) { r.setIndexedParameter(CA_PROGRAM_NUMBER, 0, "12"); },
     [](Receiver& r) { return r.getIndexedParameter(CA_PROGRAM_NUMBER, 0, PENDING_SET)->getM_value() == "12"; },
     [](const json& s) { return s["tables"]["ca"][0]["program"] == 12; }},
    {"CAM watchdog", "127.0.0.2", CAM_WATCHDOG_INTERVAL,
     [](Receiver& r) { r.setParameter(CAM_WATCHDOG_INTERVAL, "30"); },
     [](Receiver& r) { return r.getParameter(CAM_WATCHDOG_INTERVAL, PENDING_SET)->getM_value() == "30"; },
     [](const json& s) { return s["tables"]["cam_watchdog"] == 30; }},
    {"IP remapping", "127.0.0.2", IP_REMAP_ENABLE, [](Receiver& r) { r.setParameter(IP_REMAP_ENABLE, "1"); },
     [](Receiver& r) { return r.getParameter(IP_REMAP_ENABLE, PENDING_SET)->getM_value() == "1"; },
     [](const json& s) { return s["tables"]["ip_remap_enable"] == 1; }},
    {"RF", "127.0.0.2", LBAND_FREQUENCY, [](Receiver& r) { r.setParameter(LBAND_FREQUENCY, "1300"); },
     [](Receiver& r) { return r.getParameter(LBAND_FREQUENCY, PENDING_SET)->getM_value() == "1300"; },
     [](const json& s) { return s["rf"]["lband"] == 13000; }},
    {"network", "127.0.0.2", DEFAULT_GATEWAY_IP, [](Receiver& r) { r.setParameter(DEFAULT_GATEWAY_IP, "127.0.0.9"); },
     [](Receiver& r) { return r.getParameter(DEFAULT_GATEWAY_IP, PENDING_SET)->getM_value() == "127.0.0.9"; },
     [](const json& s) { return s["network"]["gateway"] == "127.0.0.9"; }},
    {"fixed keys", "127.0.0.3", FIXED_KEY_PID, [](Receiver& r) { r.setIndexedParameter(FIXED_KEY_PID, 0, "300"); },
     [](Receiver& r) { return r.getIndexedParameter(FIXED_KEY_PID, 0, PENDING_SET)->getM_value() == "300"; },
     [](const json& s) { return s["tables"]["fixed_keys"][0]["pid"] == 300; }},
    {"cipher", "127.0.0.4", CIPHER_SABER_ITERATIONS, [](Receiver& r) { r.setParameter(CIPHER_SABER_ITERATIONS, "3"); },
     [](Receiver& r) { return r.getParameter(CIPHER_SABER_ITERATIONS, PENDING_SET)->getM_value() == "3"; },
     [](const json& s) { return s["tables"]["cipher"]["iterations"] == 3; }},
};

const json kNoFaults = {{"drop_first", 0}, {"wrong_length_first", 0}, {"ignore_writes", 0}, {"silent", false}};

// Writes each group while `fault` is in force (set after the login, so it
// counts from the write on). `acknowledged`: whether the write can succeed.
void writeEachGroupUnder(const json& fault, bool acknowledged) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw", "--receiver",
                    "model=TovikZX,ip=127.0.0.3,mac=02-7a-10-00-00-03,password=pw", "--receiver",
                    "model=VelmarQXY,ip=127.0.0.4,mac=02-7a-10-00-00-04,password=pw"});
    ASSERT_TRUE(sim.ready());
    for (const Group& g : kGroups) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(sim.set(g.ip, {{"faults", kNoFaults}}));
        auto r = logIn(g.ip, "pw");
        ASSERT_NE(r, nullptr);
        g.change(*r);
        ASSERT_TRUE(r->isModified(g.marked));
        json faults = kNoFaults;
        faults.update(fault);
        ASSERT_TRUE(sim.set(g.ip, {{"faults", faults}}));

        bool applied = r->apply(ALL_PARAMETERS);
        EXPECT_EQ(applied, acknowledged);
        if (applied) {
            EXPECT_TRUE(g.taken(sim.state(g.ip)));
            EXPECT_FALSE(r->isModified(g.marked));
            continue;
        }
        // Not acknowledged: reported as a failure, and the change still waits.
        EXPECT_TRUE(r->isModified(g.marked));
        EXPECT_TRUE(g.pending(*r));
        ASSERT_TRUE(sim.set(g.ip, {{"faults", kNoFaults}}));
        EXPECT_TRUE(r->apply(ALL_PARAMETERS));
        EXPECT_TRUE(g.taken(sim.state(g.ip)));
        EXPECT_FALSE(r->isModified(g.marked));
    }
}

TEST(Faults, FirstDatagramDroppedIsRetried) { writeEachGroupUnder({{"drop_first", 1}}, true); }

TEST(Faults, AnswersOfTheWrongLengthAreNoAcknowledgement) {
    writeEachGroupUnder({{"wrong_length_first", 4}}, false);
}

TEST(Faults, CommandsNeitherAppliedNorAcknowledged) {
    // Status requests are still answered: only the writes go unanswered.
    writeEachGroupUnder({{"ignore_writes", 4}}, false);
}

TEST(Faults, SilentReceiver) { writeEachGroupUnder({{"silent", true}}, false); }

TEST(Faults, NetworkChangeAcknowledgedThenReceiverGone) {
    // The receiver takes the network command and then stops answering: the
    // change was made, even though the link cannot follow the receiver.
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    r->setParameter(DEFAULT_GATEWAY_IP, "127.0.0.9");
    ASSERT_TRUE(sim.set("127.0.0.2", {{"faults", {{"vanish_after", 1}}}}));
    EXPECT_TRUE(r->apply(ALL_PARAMETERS));
    EXPECT_FALSE(r->isModified(DEFAULT_GATEWAY_IP));
    EXPECT_EQ(sim.state("127.0.0.2")["network"]["gateway"], "127.0.0.9");
}

TEST(Faults, RebootInTheMiddleOfAChange) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw,silent_after_reset=6"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    r->setParameter(LBAND_FREQUENCY, "1300");
    ASSERT_TRUE(r->reset());
    EXPECT_FALSE(r->apply(ALL_PARAMETERS));  // the receiver is restarting
    EXPECT_TRUE(r->isModified(LBAND_FREQUENCY));
    EXPECT_EQ(sim.state("127.0.0.2")["rf"]["lband"], 12000);
    for (int i = 0; i < 100 && !r->connected(100); ++i) {
    }
    EXPECT_TRUE(r->apply(ALL_PARAMETERS));
    EXPECT_EQ(sim.state("127.0.0.2")["rf"]["lband"], 13000);
}

}  // namespace
