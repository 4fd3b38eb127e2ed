#include "fleet/Store.h"
#include "link/Users.h"

#include "link/Files.h"
#include "link/Locks.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace fleet {

namespace {

// libgit2 keeps just the latest error, so this has to be called before another library call can
// replace it.
std::string gitError(const char* what) {
    const git_error* e = git_error_last();
    return std::string(what) + ": " + (e != nullptr && e->message != nullptr ? e->message : "unknown error");
}



std::string isoTime(git_time_t t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The blob id of `path` in the tree of `commit`; false when it has none.
bool blobOf(git_commit* commit, const std::string& path, git_oid& id) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) != 0) return false;
    git_tree_entry* entry = nullptr;
    const bool found = git_tree_entry_bypath(&entry, tree, path.c_str()) == 0;
    if (found) {
        // The id belongs to the entry, so it is copied out before the entry is freed.
        git_oid_cpy(&id, git_tree_entry_id(entry));
        git_tree_entry_free(entry);
    }
    git_tree_free(tree);
    return found;
}

// Takes a file put() wrote into the index from what it wrote, with the
// file's own stat data (so that git sees it unchanged): the library's
// add-by-path reads it back and looks for attributes and links at every
// level, some twenty system calls a file.
bool stage(git_index* index, const std::string& folder, const std::string& path, const std::string& content,
           const std::string& object) {
    git_index_entry entry{};
    struct stat st {};
    if (::lstat((folder + "/" + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != content.size())
        return git_index_add_bypath(index, path.c_str()) == 0;
    entry.ctime.seconds = static_cast<int32_t>(st.st_ctim.tv_sec);
    entry.ctime.nanoseconds = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    entry.mtime.seconds = static_cast<int32_t>(st.st_mtim.tv_sec);
    entry.mtime.nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    entry.dev = static_cast<uint32_t>(st.st_dev);
    entry.ino = static_cast<uint32_t>(st.st_ino);
    entry.mode = GIT_FILEMODE_BLOB;
    entry.uid = st.st_uid;
    entry.gid = st.st_gid;
    entry.file_size = static_cast<uint32_t>(st.st_size);
    entry.path = path.c_str();
    // An object written already is only named.
    if (object.size() == GIT_OID_RAWSZ) {
        git_oid_fromraw(&entry.id, reinterpret_cast<const unsigned char*>(object.data()));
        return git_index_add(index, &entry) == 0;
    }
    return git_index_add_from_buffer(index, &entry, content.data(), content.size()) == 0;
}

}  // namespace

namespace {
// Started ahead by startLibrary, not yet taken by a store.
std::atomic<bool> startedAhead{false};
}  // namespace

void Store::startLibrary() {
    git_libgit2_init();
    startedAhead = true;
}

Store::~Store() {
    forgetHeadTree();
    if (runLock_ >= 0) ::close(runLock_);
    if (repo_ != nullptr) git_repository_free(repo_);
    if (initialised_) git_libgit2_shutdown();
}

bool Store::open(const std::string& folder, std::string& error) {
    // The library counts its users: one init per store (the first store
    // takes the one started ahead), undone by its end.
    if (!initialised_ && !startedAhead.exchange(false)) git_libgit2_init();
    initialised_ = true;
    folder_ = folder;
    ::mkdir(folder.c_str(), 0750);
    if (git_repository_open(&repo_, folder.c_str()) != 0) {
        // A repository that is there but cannot be opened is never made anew.
        if (::access((folder + "/.git").c_str(), F_OK) == 0) {
            error = gitError(("the store " + folder + " cannot be opened").c_str()) + " (nothing was done)";
            return false;
        }
        if (git_repository_init(&repo_, folder.c_str(), 0) != 0) {
            error = gitError(("cannot make the store " + folder).c_str());
            return false;
        }
    }
    // The objects a run writes are kept in memory and written as one pack
    // with its commit, not as a file each.
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo_) == 0 && git_mempack_new(&queued_) == 0 &&
        git_odb_add_backend(odb, queued_, 999) != 0) {
        queued_->free(queued_);
        queued_ = nullptr;
    }
    git_odb_free(odb);
    return true;
}

bool Store::writeQueued() {
    if (queued_ == nullptr) return true;
    git_buf pack = GIT_BUF_INIT;
    git_odb* odb = nullptr;
    git_odb_writepack* writer = nullptr;
    git_indexer_progress progress{};
    bool ok = git_mempack_dump(&pack, repo_, queued_) == 0 && git_repository_odb(&odb, repo_) == 0 &&
              git_odb_write_pack(&writer, odb, nullptr, nullptr) == 0 &&
              writer->append(writer, pack.ptr, pack.size, &progress) == 0 && writer->commit(writer, &progress) == 0;
    if (writer != nullptr) writer->free(writer);
    git_odb_free(odb);
    git_buf_dispose(&pack);
    // Dropped from memory only once the pack holds them.
    if (ok) git_mempack_reset(queued_);
    return ok;
}

std::string Store::journalFolder() const {
    std::string git = repo_ != nullptr ? git_repository_path(repo_) : folder_ + "/.git/";
    return git + "talon-fleet-journal";
}

bool Store::lockRun(long long waitMs, std::string& error, bool* busy) {
    if (runLock_ >= 0) return true;
    locks::Wait wait;
    wait.milliseconds = waitMs;
    wait.context = this;
    wait.busy = [](const std::string& holder, void* store) {
        std::fprintf(stderr, "talon-fleet: another run holds the store %s (%s); waiting\n",
                     static_cast<Store*>(store)->folder().c_str(), holder.c_str());
    };
    const std::string path = std::string(git_repository_path(repo_)) + "talon-fleet.lock";
    const locks::Result r = locks::take(path, wait);
    if (r.outcome == locks::Outcome::Held) {
        runLock_ = r.fd;
        locks::describeHolder(runLock_);
        return true;
    }
    if (busy != nullptr) *busy = r.outcome == locks::Outcome::Busy;
    error = r.outcome == locks::Outcome::Busy
                ? "another run holds the store " + folder_ + " (" + r.holder + "); nothing was done"
                : "the store's run lock " + path + " " + r.problem;
    return false;
}

bool Store::sound(std::string& error) const {
    const std::string git = git_repository_path(repo_);
    auto stale = [&](const std::string& lock) {
        if (::access((git + lock).c_str(), F_OK) != 0) return false;
        error = "the store " + folder_ + " holds " + git + lock +
                ", left by a git process; remove it once no git runs there (nothing was done)";
        return true;
    };
    if (stale("index.lock") || stale("HEAD.lock")) return false;
    if (git_repository_head_unborn(repo_) == 1) {
        // No commit yet is a new store; a HEAD naming a branch that is not
        // there while others are is a damaged one.
        git_strarray refs {};
        const bool listed = git_reference_list(&refs, repo_) == 0;
        const size_t count = listed ? refs.count : 0;
        git_strarray_dispose(&refs);
        if (count > 0) {
            error = "the store " + folder_ + ": HEAD names no commit (nothing was done)";
            return false;
        }
    } else {
        git_reference* head = nullptr;
        if (git_repository_head(&head, repo_) != 0) {
            error = gitError(("the store " + folder_ + " has no sound HEAD").c_str());
            return false;
        }
        const std::string branch = git_reference_name(head);
        git_object* commit = nullptr;
        const bool peeled = git_reference_peel(&commit, head, GIT_OBJECT_COMMIT) == 0;
        git_object_free(commit);
        git_reference_free(head);
        if (stale(branch + ".lock")) return false;
        if (!peeled) {
            error = "the store " + folder_ + ": HEAD names no commit (nothing was done)";
            return false;
        }
    }
    git_index* index = nullptr;
    const bool read = git_repository_index(&index, repo_) == 0 && git_index_read(index, 1) == 0;
    git_index_free(index);
    if (!read) {
        error = gitError(("the store " + folder_ + "'s index cannot be read").c_str());
        return false;
    }
    if (::access(folder_.c_str(), W_OK) != 0) {
        error = "the store " + folder_ + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

void Store::forgetHeadTree() {
    if (headTree_ != nullptr) git_tree_free(headTree_);
    headTree_ = nullptr;
    headTreeRead_ = false;
}

void Store::readHead() {
    if (!headTreeRead_) {
        headTreeRead_ = true;
        git_object* tree = nullptr;
        if (git_repository_head_unborn(repo_) != 1 && git_revparse_single(&tree, repo_, "HEAD^{tree}") == 0)
            headTree_ = reinterpret_cast<git_tree*>(tree);
    }
}

bool Store::writeFor(const std::string& name, const std::string& config, const std::string& identity) {
    std::string error;
    return !holdsAtHead(name, config) && writeFiles(name, config, identity, false, error);
}

bool Store::holdsAtHead(const std::string& name, const std::string& config) {
    readHead();
    // By the object's id: the configuration's hash, not the stored object read.
    const git_tree_entry* entry =
        headTree_ != nullptr ? git_tree_entry_byname(headTree_, (name + ".xml").c_str()) : nullptr;
    git_oid id;
    return entry != nullptr && git_odb_hash(&id, config.data(), config.size(), GIT_OBJECT_BLOB) == 0 &&
           git_oid_equal(&id, git_tree_entry_id(entry)) != 0;
}

std::string Store::object(const std::string& text) {
    git_oid id;
    // Into the run's objects in memory: its id is the content's hash, and the
    // store is not searched for it first (a second copy in the pack is harmless).
    const bool made = queued_ != nullptr
                          ? git_odb_hash(&id, text.data(), text.size(), GIT_OBJECT_BLOB) == 0 &&
                                queued_->write(queued_, &id, text.data(), text.size(), GIT_OBJECT_BLOB) == 0
                          : git_blob_create_from_buffer(&id, repo_, text.data(), text.size()) == 0;
    return made ? std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ) : "";
}

void Store::writeAhead(const std::string& name, const std::string& config, const std::string& identity) {
    ahead_.erase(name);
    if (holdsAtHead(name, config)) return;
    Ahead a{{name + ".xml", config, object(config)}, {name + ".json", identity, object(identity)}};
    std::string error;
    if (writeFiles(name, config, identity, false, error)) ahead_[name] = std::move(a);
}

bool Store::writeFiles(const std::string& name, const std::string& config, const std::string& identity,
                       bool identityOnly, std::string& error) {
    return (identityOnly ||
            files::writeAtomically(folder_ + "/" + name + ".xml", config, error, 0666, files::Sync::Later)) &&
           files::writeAtomically(folder_ + "/" + name + ".json", identity, error, 0666, files::Sync::Later);
}

bool Store::put(const std::string& name, const std::string& config, const std::string& identity, std::string& error,
               bool written) {
    const std::string xml = folder_ + "/" + name + ".xml";
    // Against the last commit, not the folder: a worker may have put the file
    // there already (apply keeps the configuration before writing to a receiver).
    if (holdsAtHead(name, config)) return false;
    // Written ahead: staged as it was written.
    const auto ahead = ahead_.find(name);
    if (ahead != ahead_.end() && ahead->second.xml.content == config) {
        staged_.push_back(ahead->second.xml);
        staged_.push_back(ahead->second.json);
        ahead_.erase(ahead);
        return true;
    }
    if (ahead != ahead_.end()) ahead_.erase(ahead);
    if (written) {
        staged_.push_back({name + ".xml", config, ""});
        staged_.push_back({name + ".json", identity, ""});
        return true;
    }
    // Flushed to disk once for the whole run, when it is committed; a file
    // that already holds it (the copy a worker kept before a change) is
    // left as it is.
    std::string there, unread;
    const bool holds = files::readRegular(xml, config.size() + 1, there, unread) && there == config;
    if (!writeFiles(name, config, identity, holds, error)) {
        error = "cannot write " + error;
        return false;
    }
    staged_.push_back({name + ".xml", config, ""});
    staged_.push_back({name + ".json", identity, ""});
    return true;
}

bool Store::commit(const std::vector<std::string>& changed, const std::string& summary, std::string& error) {
    if (staged_.empty()) return true;
    git_index* index = nullptr;
    if (git_repository_index(&index, repo_) != 0) {
        error = gitError("no index");
        return false;
    }
    bool ok = true;
    for (const Staged& s : staged_) ok = ok && stage(index, folder_, s.path, s.content, s.object.empty() ? object(s.content) : s.object);
    git_oid treeId, commitId;
    ok = ok && git_index_write(index) == 0 && git_index_write_tree(&treeId, index) == 0;
    git_index_free(index);
    git_tree* tree = nullptr;
    git_signature* who = nullptr;
    git_commit* parent = nullptr;
    git_oid head;
    if (ok && git_reference_name_to_id(&head, repo_, "HEAD") == 0) git_commit_lookup(&parent, repo_, &head);
    std::string message = summary + "\n\n";
    if (!why_.empty()) message += why_ + "\n\n";
    for (const std::string& name : changed) message += name + "\n";
    // Who changed what: the person as author (through sudo, the one who ran
    // it), talon-fleet as committer.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string person;
    if (const char* sudo = std::getenv("SUDO_USER"); sudo != nullptr && *sudo != '\0') person = sudo;
    if (person.empty()) person = users::name(::getuid());
    git_signature* author = nullptr;
    ok = ok && git_tree_lookup(&tree, repo_, &treeId) == 0 &&
         git_signature_now(&who, "talon-fleet", (std::string("talon-fleet@") + host).c_str()) == 0 &&
         git_signature_now(&author, person.c_str(), (person + "@" + host).c_str()) == 0;
    const git_commit* parents[1] = {parent};
    // The files and every object of the commit reach the disk before the
    // branch names it, in one flush for the run; then the branch moves and
    // is flushed too.
    std::string why;
    ok = ok && git_commit_create(&commitId, repo_, nullptr, author, who, nullptr, message.c_str(), tree,
                                 parent != nullptr ? 1 : 0, parents) == 0 && writeQueued();
    if (ok && !files::syncFilesystem(folder_, why)) ok = false;
    git_reference* headRef = nullptr;
    git_reference* moved = nullptr;
    ok = ok && git_reference_lookup(&headRef, repo_, "HEAD") == 0 &&
         git_reference_type(headRef) == GIT_REFERENCE_SYMBOLIC &&
         git_reference_create(&moved, repo_, git_reference_symbolic_target(headRef), &commitId, 1,
                              summary.c_str()) == 0;
    git_reference_free(moved);
    git_reference_free(headRef);
    if (ok && !files::syncFilesystem(folder_, why)) ok = false;
    if (ok) keepPacksFew();
    if (!ok) error = why.empty() ? gitError("cannot commit the backups") : why;
    committed_ = committed_ || ok;
    git_signature_free(author);
    git_signature_free(who);
    git_tree_free(tree);
    git_commit_free(parent);
    staged_.clear();
    forgetHeadTree();
    return ok;
}

void Store::keepPacksFew() {
    const std::string folder = std::string(git_repository_path(repo_)) + "objects/pack/";
    std::vector<std::string> packs;  // each one's path without ".pack"
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".pack") != 0) continue;
            const std::string base = folder + name.substr(0, name.size() - 5);
            // One that git is told to keep stays as it is.
            if (::access((base + ".keep").c_str(), F_OK) != 0) packs.push_back(base);
        }
        ::closedir(d);
    }
    if (packs.size() <= mostPacks_) return;
    // Every object of the store into one new pack, reachable or not (nothing
    // is lost); it reaches the disk before the packs it replaces go.
    git_odb* odb = nullptr;
    git_packbuilder* builder = nullptr;
    bool ok = git_repository_odb(&odb, repo_) == 0 && git_packbuilder_new(&builder, repo_) == 0;
    if (ok) git_packbuilder_set_threads(builder, 0);
    // Backend by backend: the one in memory (empty by now) cannot list its objects.
    const auto insert = [](const git_oid* id, void* b) {
        return git_packbuilder_insert(static_cast<git_packbuilder*>(b), id, nullptr);
    };
    for (size_t i = 0; ok && i < git_odb_num_backends(odb); ++i) {
        git_odb_backend* backend = nullptr;
        ok = git_odb_get_backend(&backend, odb, i) == 0 &&
             (backend == queued_ || backend->foreach == nullptr || backend->foreach(backend, insert, builder) == 0);
    }
    ok = ok && git_packbuilder_write(builder, folder.c_str(), 0, nullptr, nullptr) == 0;
    std::string why;
    ok = ok && files::syncFilesystem(folder_, why);
    const std::string made = ok ? folder + "pack-" + git_packbuilder_name(builder) : "";
    git_packbuilder_free(builder);
    if (ok) {
        for (const std::string& base : packs) {
            if (base == made) continue;
            // The index first: a pack without one is not looked into.
            for (const char* extension : {".idx", ".rev", ".pack"}) ::unlink((base + extension).c_str());
        }
        git_odb_refresh(odb);
    }
    git_odb_free(odb);
}

bool Store::push(const std::string& remoteName, std::string& error) {
    git_remote* remote = nullptr;
    if (git_remote_lookup(&remote, repo_, remoteName.c_str()) != 0 &&
        git_remote_create_anonymous(&remote, repo_, remoteName.c_str()) != 0) {
        error = gitError(("no remote " + remoteName).c_str());
        return false;
    }
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo_) != 0) {
        git_remote_free(remote);
        error = gitError("no branch to push");
        return false;
    }
    const std::string branch = git_reference_name(head);
    git_reference_free(head);
    std::string refspec = branch + ":" + branch;
    char* specs[1] = {&refspec[0]};
    const git_strarray refspecs = {specs, 1};
    git_push_options options;
    git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
    // SSH remotes through the user's agent; others as the URL allows.
    options.callbacks.credentials = [](git_credential** out, const char*, const char* user, unsigned int allowed,
                                       void*) -> int {
        if ((allowed & GIT_CREDENTIAL_SSH_KEY) != 0) return git_credential_ssh_key_from_agent(out, user ? user : "git");
        if ((allowed & GIT_CREDENTIAL_DEFAULT) != 0) return git_credential_default_new(out);
        return GIT_PASSTHROUGH;
    };
    const bool ok = git_remote_push(remote, &refspecs, &options) == 0;
    if (!ok) error = gitError(("cannot push the store to " + remoteName).c_str());
    git_remote_free(remote);
    return ok;
}

bool Store::stored(const std::string& name, const std::string& revision, std::string& config, std::string& error) {
    git_object* object = nullptr;
    // Tested first so that an empty store gives a plain reason instead of git's message about
    // HEAD.
    if (git_repository_head_unborn(repo_) == 1) {
        error = "the store has no backups yet";
        return false;
    }
    if (git_revparse_single(&object, repo_, revision.c_str()) != 0) {
        error = gitError(("no revision " + revision).c_str());
        return false;
    }
    git_commit* commit = nullptr;
    // A revision may name a tag, which is followed to its commit; something that leads to no
    // commit counts as no backup.
    const bool isCommit = git_object_peel(reinterpret_cast<git_object**>(&commit), object, GIT_OBJECT_COMMIT) == 0;
    git_object_free(object);
    git_oid id;
    if (!isCommit || !blobOf(commit, name + ".xml", id)) {
        error = "no backup of " + name + " at " + revision;
        git_commit_free(commit);
        return false;
    }
    git_commit_free(commit);
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo_, &id) != 0) {
        error = gitError("cannot read the backup");
        return false;
    }
    // The size is passed along because a blob's content is not ended by a zero byte.
    config.assign(static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<size_t>(git_blob_rawsize(blob)));
    git_blob_free(blob);
    return true;
}

std::vector<StoredVersion> Store::history(const std::string& name, std::string& error) {
    std::vector<StoredVersion> versions;
    git_revwalk* walk = nullptr;
    if (git_revwalk_new(&walk, repo_) != 0 || git_revwalk_push_head(walk) != 0) {
        error = "the store has no backups yet";
        git_revwalk_free(walk);
        return versions;
    }
    // Newest first, and a commit before its parent even in the same second.
    git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    git_oid id;
    while (git_revwalk_next(&id, walk) == 0) {
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repo_, &id) != 0) continue;
        git_oid mine, theirs;
        const bool here = blobOf(commit, name + ".xml", mine);
        git_commit* parent = nullptr;
        const bool before = git_commit_parentcount(commit) > 0 && git_commit_parent(&parent, commit, 0) == 0 &&
                            blobOf(parent, name + ".xml", theirs);
        git_blob* blob = nullptr;
        if (here && (!before || !git_oid_equal(&mine, &theirs)) && git_blob_lookup(&blob, repo_, &mine) == 0) {
            char shortId[12];
            git_oid_tostr(shortId, sizeof shortId, &id);
            versions.push_back({shortId, isoTime(git_commit_time(commit)), git_commit_summary(commit),
                                std::string(static_cast<const char*>(git_blob_rawcontent(blob)),
                                            static_cast<size_t>(git_blob_rawsize(blob)))});
            git_blob_free(blob);
        }
        git_commit_free(parent);
        git_commit_free(commit);
    }
    git_revwalk_free(walk);
    return versions;
}

}  // namespace fleet
