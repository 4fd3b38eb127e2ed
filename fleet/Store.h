// The backup store: a folder of NAME.xml (the configuration as talon -save
// writes it) and NAME.json (the receiver's identity) kept in a git
// repository (libgit2), one commit per run that changed something.
#pragma once

#include <map>
#include <string>
#include <vector>

struct git_repository;
struct git_tree;
struct git_odb_backend;

namespace fleet {

struct StoredVersion {
    std::string commit;  // short id
    std::string time;    // UTC, ISO 8601
    std::string message; // the commit's first line
    std::string config;  // the receiver's configuration in that version
};

class Store {
public:
    // Starts the library ahead of any store, from any thread: its start reads
    // the system's certificates for TLS streams (milliseconds), which can go
    // on beside other work. It stays started until the program ends.
    static void startLibrary();
    // Opens the repository at `folder`, made on first use. False with the reason.
    bool open(const std::string& folder, std::string& error);
    ~Store();

    // One run per store: takes the store's run lock (waiting up to `waitMs`
    // while another run holds it). False with the reason, naming the holder.
    // `busy` says whether another run held it (rather than the lock being unusable here).
    bool lockRun(long long waitMs, std::string& error, bool* busy = nullptr);
    // Whether a commit can be made: no lock left by a git process (the
    // index's, HEAD's or its branch's), HEAD naming a commit (or no commit
    // yet), the index readable. False with the reason and what to do.
    bool sound(std::string& error) const;
    // The folder of the run journal (inside the repository's own folder).
    std::string journalFolder() const;

    // Writes NAME.xml (and NAME.json beside it) when the configuration
    // differs from the stored one; true when it did. With `written`, a
    // worker wrote them already (writeFor): they are only staged.
    bool put(const std::string& name, const std::string& config, const std::string& identity, std::string& error,
             bool written = false);
    // In a worker, before the parent's put of the same: writes NAME.xml and
    // NAME.json when the configuration is not the stored one (unflushed: the
    // commit flushes them); true when it did. The stored one is the last
    // commit's as the parent read it before its workers were forked (readHead).
    bool writeFor(const std::string& name, const std::string& config, const std::string& identity);
    // Reads the last commit's tree now, for the workers forked after it.
    void readHead();
    // Writes them now (and their objects), for a put() of the same
    // configuration before the next commit: a run's files written while it
    // waits for its receivers rather than after. Nothing when the
    // configuration is the stored one or cannot be written (put then does it).
    void writeAhead(const std::string& name, const std::string& config, const std::string& identity);
    // Whether the last commit holds `config` as NAME.xml.
    bool holdsAtHead(const std::string& name, const std::string& config);
    // Commits what put() changed, the message listing `changed`; nothing
    // when nothing changed. The author is the person (SUDO_USER, else the
    // user), the committer talon-fleet. False with the reason.
    bool commit(const std::vector<std::string>& changed, const std::string& summary, std::string& error);
    // Why, written into every commit of the run after its first line.
    void setMessage(const std::string& why) { why_ = why; }
    // Whether this run made a commit.
    bool committed() const { return committed_; }
    // Pushes the store's branch to `remote` (a remote's name or a URL).
    // False with the reason.
    bool push(const std::string& remote, std::string& error);
    // NAME.xml as stored at `revision` ("HEAD", a commit id, "HEAD~2").
    bool stored(const std::string& name, const std::string& revision, std::string& config, std::string& error);
    // The commits that changed NAME.xml, newest first.
    std::vector<StoredVersion> history(const std::string& name, std::string& error);
    const std::string& folder() const { return folder_; }
    // How many packs the store may hold before a commit makes them one.
    void setMostPacks(size_t most) { mostPacks_ = most; }

private:
    std::string folder_;
    git_repository* repo_ = nullptr;
    // The run's new objects, in memory until its commit writes them as one
    // pack (owned by the repository's object database).
    git_odb_backend* queued_ = nullptr;
    bool writeQueued();
    // `text` as an object of the run; its id (20 bytes), or "" when it cannot be made.
    std::string object(const std::string& text);
    // A commit writes a pack: beyond mostPacks_ of them, they are made one.
    size_t mostPacks_ = 50;
    void keepPacksFew();
    int runLock_ = -1;
    std::string why_;
    bool committed_ = false;
    // What put() wrote, for the next commit: each file's path in the store
    // and its content (taken into the index as written, not read back), and
    // its object when that was written already.
    struct Staged {
        std::string path, content;
        std::string object;  // its id (20 bytes), or empty
    };
    std::vector<Staged> staged_;
    // What writeAhead() wrote, by name: NAME.xml and NAME.json as they are to be staged.
    struct Ahead {
        Staged xml, json;
    };
    std::map<std::string, Ahead> ahead_;
    // Writes NAME.json, and NAME.xml unless `identityOnly`, unflushed (the commit flushes them).
    bool writeFiles(const std::string& name, const std::string& config, const std::string& identity,
                    bool identityOnly, std::string& error);
    // The last commit's tree, read once for the files put before the next
    // commit (not once per file).
    git_tree* headTree_ = nullptr;
    bool headTreeRead_ = false;
    void forgetHeadTree();
    bool initialised_ = false;
};

}  // namespace fleet
