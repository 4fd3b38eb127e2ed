// The run journal: what a worker is doing to a receiver, made durable
// before each step (write-ahead), so that a run that ends any way at all
// (a deadline, kill -9 of anything, power loss) leaves a record the next
// run reads first and settles. One file per receiver in the store's own
// folder: its intent, then a short line per later stage; removed once the
// run has recorded the receiver's end in the store.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// The stage given to an entry that cannot be read: it cannot be settled.
constexpr const char* kUnreadable = "unreadable";

// The stages of a change, in order.
//   intent       the change is about to be written (before: what the receiver held)
//   written      the writes went out
//   read_back    the configuration was read back
//   rolling_back the configuration before is being written back
//   done         the worker settled the receiver (`outcome` says how); the store has still to record it
struct JournalEntry {
    std::string run;      // the run's id
    std::string verb;
    std::string name, address;
    std::string stage;
    std::string before;   // the configuration before the change
    std::string wanted;   // the wanted configuration (whole or partial document)
    bool network = false; // whether NETWORK was part of the change
    bool lockedBefore = false;
    bool touchesTuner = false;
    std::string cnBefore;
    std::string outcome;  // at done: the status the worker reported
    double time = 0;      // when the stage was recorded (Unix seconds)
};

class Journal {
public:
    explicit Journal(std::string folder) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }

    // Records `e`: the intent as a new entry, flushed to disk before it
    // returns; a later stage as a line after it. False with the reason.
    bool record(const JournalEntry& e, std::string& error) const;
    // Forgets the receivers `names` (their end is recorded in the store),
    // the removals made durable together.
    void forget(const std::vector<std::string>& names) const;
    // Every entry left, by name; entries that cannot be read are reported in `damaged`.
    std::vector<JournalEntry> entries(std::vector<std::string>* damaged = nullptr) const;
    // The entry of `name`, if there is one.
    bool find(const std::string& name, JournalEntry& e) const;

private:
    std::string pathOf(const std::string& name) const { return folder_ + "/" + name + ".json"; }
    std::string folder_;
};

// The entry of `name` from the text of its file: its intent and the stages
// after it. False when no whole entry of `name` is there.
bool entryOfText(const std::string& name, const std::string& text, JournalEntry& e);

// A new run's id: time and process.
std::string newRunId();

}  // namespace fleet
