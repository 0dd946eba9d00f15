// The walk: folders opened and listed on many threads, put together on the calling one in
// exactly the order one thread walking alone gives.
//
// - Who lists: every folder met is a job. Workers take jobs from one queue, open the folder
//   (relative to its parent, which is kept open for that), list it and work out what each
//   entry comes to: a path to add (made whole, into the folder's run of lines), a subfolder
//   (a new job) or nothing. Listers decide nothing else.
// - Who assembles: the calling thread alone walks the listings depth first, each in listing
//   order, splicing in each folder's run of paths between its subfolders. It runs the callback
//   and decides what the walk skips (visit-once, loops) and what it could not read.
// - How pre-order is kept: the assembler takes the listings in pre-order, reaching each job
//   through its parent's listing, its subfolders in listing order. One no worker took yet it
//   lists itself; while one is being listed it lists another, or waits, woken by that
//   listing's end alone. The workers take the jobs depth first, from a stack, so that what
//   the assembler needs next is mostly listed already.
// - Visit-once: whoever lists a folder registers its identity; a later job for the same folder
//   only points at the first one's listing. The assembler skips a folder it walked before
//   (a link back to an ancestor, or to anywhere walked), and walks a listing where it meets
//   the folder first, making the paths from its own place when that is not the lister's.
// - Cancelling: the stop token is read before every entry (every run of files without a
//   callback); the workers are then told to end, and joined.
// - One mutex guards the queue, the identities registered and how far the workers are ahead.
//   A job is written by its lister alone until it is Done, and read by others only after.

#include "mystr.h"
#include "mysys.h"
#include "platform.h"
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::uint32_t FoldLatin(std::uint32_t c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Matches one name character against the mask item at m ('?', a set, or a literal) and
// moves m past the item.
bool MatchItem(std::string_view mask, std::size_t& m, std::uint32_t ch) {
    if (mask[m] == '?') {
        ++m;
        return true;
    }
    ch = FoldLatin(ch);
    if (mask[m] == '[') {
        const std::size_t close = mask.find(']', m + 1);
        if (close != std::string_view::npos) {
            std::size_t i = m + 1;
            const bool negated = i < close && mask[i] == '!';
            if (negated) {
                ++i;
            }
            bool inSet = false;
            while (i < close) {
                const std::uint32_t low = FoldLatin(NextChar(mask, i));
                std::uint32_t high = low;
                if (i + 1 < close && mask[i] == '-') {
                    ++i;
                    high = FoldLatin(NextChar(mask, i));
                }
                inSet = inSet || (ch >= low && ch <= high);
            }
            m = close + 1;
            return inSet != negated;
        }
        // An unclosed '[' is an ordinary character.
    }
    return FoldLatin(NextChar(mask, m)) == ch;
}

// "*.mp3", the one mask the program asks for, as MatchesMask gives it: the last four bytes.
// They are ASCII, so they are whole characters in any text.
bool EndsWithMp3(std::string_view name) {
    const auto folded = [&](std::size_t back) {
        return static_cast<unsigned char>(name[name.size() - back]) | 0x20U;
    };
    return name.size() >= 4 && name[name.size() - 4] == '.' && folded(3) == 'm' && folded(2) == 'p' &&
           name.back() == '3';
}

std::uint64_t Mixed(const platform::FolderId& id) {
    std::uint64_t x = id.node * 0x9E3779B97F4A7C15ULL ^ (id.device + 0x632BE59BD9B4E019ULL);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    return x ^ (x >> 32);
}

// A folder whose identity the system does not give cannot be checked for loops.
bool HasIdentity(const platform::FolderId& id) {
    return id != platform::FolderId{};
}

struct Job;

// Folders by identity, each with the job that lists it, in a flat table: asked once per
// folder, it allocates only as it grows.
class FolderMap {
public:
    [[nodiscard]] Job* Find(const platform::FolderId& id) const {
        if (slots_.empty()) {
            return nullptr;
        }
        for (std::size_t i = Mixed(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].id == id || slots_[i].id == platform::FolderId{}) {
                return slots_[i].job;
            }
        }
    }
    // Stores job (not null) for id unless one is stored; gives the one stored before, or null.
    Job* Add(const platform::FolderId& id, Job* job) {
        if ((count_ + 1) * 2 > slots_.size()) {
            std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
            old.swap(slots_);
            count_ = 0;
            for (const Slot& kept : old) {
                if (kept.job != nullptr) {
                    Add(kept.id, kept.job);
                }
            }
        }
        for (std::size_t i = Mixed(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].id == id) {
                return slots_[i].job;
            }
            if (slots_[i].job == nullptr) {
                slots_[i] = Slot{id, job};
                ++count_;
                return nullptr;
            }
        }
    }

private:
    struct Slot {
        platform::FolderId id;
        Job* job = nullptr; // null in an empty slot
    };
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Folders by identity, as a FolderMap; while every folder given is one that only its own entry
// leads to, they are only noted down, in order. None of them can be met again by the walk but
// through a link, so none needs looking up until one reached otherwise is: then the table is
// made. A table asked once per folder cost the 1M walk a cache miss per folder, on its
// assembling thread and under the workers' lock.
class Visits {
public:
    // As FolderMap::Add; byEntry: the folder can be reached by its entry alone.
    Job* Add(const platform::FolderId& id, Job* job, bool byEntry) {
        if (!mapped_ && byEntry) {
            noted_.push_back(Slot{id, job});
            return nullptr;
        }
        Map();
        return map_.Add(id, job);
    }
    // Whether the folder was given before.
    [[nodiscard]] bool Has(const platform::FolderId& id, bool byEntry) {
        if (!mapped_ && byEntry) {
            return false;
        }
        Map();
        return map_.Find(id) != nullptr;
    }

private:
    struct Slot {
        platform::FolderId id;
        Job* job;
    };
    void Map() {
        if (std::exchange(mapped_, true)) {
            return;
        }
        for (const Slot& slot : noted_) {
            (void)map_.Add(slot.id, slot.job);
        }
        noted_ = {};
    }
    FolderMap map_;
    std::vector<Slot> noted_;
    bool mapped_ = false;
};

// Names of the folders met, back to back in blocks that stay where they are, each followed by
// a zero byte (for opening): a job's name outlives the listing it came from.
class NameStore {
public:
    std::string_view Add(std::string_view name) {
        if (blocks_.empty() || used_ + name.size() + 1 > room_) {
            room_ = std::max(BlockBytes, name.size() + 1);
            blocks_.push_back(std::make_unique<char[]>(room_));
            used_ = 0;
        }
        char* const at = blocks_.back().get() + used_;
        std::copy(name.begin(), name.end(), at);
        at[name.size()] = '\0';
        used_ += name.size() + 1;
        return {at, name.size()};
    }

private:
    static constexpr std::size_t BlockBytes = std::size_t{64} << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t room_ = 0;
};

// What each listed entry comes to.
enum class Step : std::uint8_t { Pass, Add, Enter };

// Pending: no one has it. Claimed: being listed. Done: listed, failed, or dropped.
enum class State : std::uint8_t { Pending, Claimed, Done };

// One folder's listing and what its lister made of it; whoever walks or drops it owns it.
struct Listed {
    struct Sub {
        Job* job;
        std::uint32_t entry;      // its place in the listing
        std::uint32_t addsBefore; // paths to add before it
    };
    // Open while its subfolders may still be opened from it, or, when the callback may change
    // the tree, while the assembler may check it; identified even when closed.
    std::shared_ptr<platform::Folder> folder;
    platform::Listing listing;
    std::vector<Step> steps; // one per entry
    std::vector<Sub> subs;   // one per Step::Enter, in order
    // The paths to add, each followed by CR LF, made from the path of the job listed (when
    // pathsMade), and where each begins.
    std::string lines;
    std::vector<std::uint32_t> starts;
    std::uint32_t adds = 0; // entries to add
    bool pathsMade = false;
    bool fresh = false; // listed by the assembler once it got there: nothing to check
    int error = 0;      // the listing failed part way
    // Counted against how far the workers may run ahead, with its bytes, until walked.
    bool charged = false;
    std::size_t charge = 0;

    [[nodiscard]] std::size_t Bytes() const {
        return listing.Bytes() + steps.capacity() + subs.capacity() * sizeof(Sub) + lines.capacity() +
               starts.capacity() * sizeof(std::uint32_t);
    }
    // Its subfolders will not be queued: they let go of the folder.
    void Unqueued() const;
    // Emptied for another folder, its room kept.
    void Clear() {
        folder.reset();
        listing.Clear();
        steps.clear();
        subs.clear();
        lines.clear();
        starts.clear();
        adds = 0;
        pathsMade = fresh = charged = false;
        error = 0;
        charge = 0;
    }
    // Lines first to last, for a table, in one piece.
    void SpliceInto(PathTable& list, std::size_t first, std::size_t last) const {
        if (first < last) {
            const std::size_t end = last < starts.size() ? starts[last] : lines.size();
            list.AppendLines(std::string_view(lines).substr(starts[first], end - starts[first]),
                             std::span(starts).subspan(first, last - first));
        }
    }
};

// A folder to list, met as an entry of its parent's listing (or the top). Jobs live as long as
// the walk, in the arena of the thread that met them, so that any job may point at another.
struct Job {
    Job(Job* parent, std::string_view name, std::uint64_t listedNode)
        : parent(parent), name(name), listedNode(listedNode),
          depth(parent != nullptr ? parent->depth + 1 : 0) {}

    Job* const parent;
    const std::string_view name;    // in a NameStore
    const std::uint64_t listedNode; // the folder's node number in the parent's listing, or 0
    const std::size_t depth;

    // The parent, to open relative to while it is open; let go once this is opened.
    std::shared_ptr<const platform::Folder> opener;
    // The lister's results, read by others once Done.
    int error = 0; // opening failed, or Folder::Skipped
    platform::FolderId id;
    // Nothing leads to the folder but this job's entry (or, for the top, a link from within).
    bool byEntry = false;
    Job* same = nullptr; // the job whose listing lists this same folder
    std::unique_ptr<Listed> listed;

    // Under the lock; read without it by the assembler only to see Done (acquire).
    std::atomic<State> state{State::Pending};
    bool dropped = false; // its listing is not wanted: no subfolders of it are queued
};

void Listed::Unqueued() const {
    for (const Sub& sub : subs) {
        sub.job->opener.reset();
    }
}

// The jobs one thread makes, and their names.
struct Arena {
    std::deque<Job> jobs;
    NameStore names;
};

// The jobs no one has taken yet, under the walker's lock: a stack on which a listed job's
// subfolders go in reverse, so that the first subfolder of the last listing is taken first:
// the order of a lone walk, and nearly so for many workers. Taking one is a pop, where keeping
// the exact order among many workers cost a walk past every job being listed, in the lock.
class Queue {
public:
    // The top pending job, now claimed, and whether another one is under it; null when none
    // is. Jobs dropped meanwhile are passed over.
    Job* Claim(bool& more) {
        while (!jobs_.empty()) {
            Job* const job = jobs_.back();
            jobs_.pop_back();
            if (job->state.load(std::memory_order_relaxed) == State::Pending) {
                job->state.store(State::Claimed, std::memory_order_relaxed);
                more = !jobs_.empty();
                return job;
            }
        }
        return nullptr;
    }
    void Push(const std::vector<Listed::Sub>& subs) {
        for (auto sub = subs.rbegin(); sub != subs.rend(); ++sub) {
            jobs_.push_back(sub->job);
        }
    }

private:
    std::vector<Job*> jobs_;
};

// Threads that list, the calling one included, when the caller leaves it to the walk: one per
// core up to this many. Past 16 on the 1M tree the workers mostly wait on each other in the
// kernel's directory locks.
constexpr unsigned CoreThreads = 16;
// Listings that wait for the disk or a share: past so many, and a quarter of the recent ones,
// more workers are started, up to so many times the first ones, to keep more reads in flight:
// on a share with 1 ms each way, a walk grown so took 0.9 x fd's time. A warm walk on a busy
// machine meets a few slow listings too, those whose thread was put off the core: grown for
// them, to 29 threads on 15 cores, the warm 1M walk took 4 % longer.
constexpr auto SlowListing = std::chrono::milliseconds(2);
constexpr int SlowListingsToGrow = 8;
constexpr int SlowShare = 4;        // one listing in so many slow at least
constexpr int RecentListings = 256; // past so many, the counts are halved
constexpr unsigned GrowthFactor = 3;
// How far the workers may run ahead of the assembler: listings not yet walked, and the bytes
// they hold. Held back, they go on once the assembler has caught up half way. On the 1M tree
// with 15 cores: 64 listings held the workers back (1.35 s), 256 took 0.34 s, 1024 0.27 s
// and 4096 0.29 s with 11 MiB more at the peak. 16 MiB caps a run of huge folders.
constexpr std::size_t AheadFolders = 1024;
constexpr std::size_t AheadBytes = std::size_t{16} << 20;
// The assembler tells the workers what it has walked so many listings at a time: each telling
// takes the lock they share.
constexpr std::size_t WalkedBatch = 16;
constexpr std::size_t WalkedBatchMost = 8 * WalkedBatch;
// Taking the lock tries so many times before it sleeps: it is held for a moment at a time,
// and a sleeper costs its waker a system call and a wake-up.
constexpr int LockTries = 64;

// Listings walked are emptied and handed back for other folders, so that the workers allocate
// nothing per folder once under way and the assembler frees nothing that another thread
// allocated: at most so many, each no bigger than this (a folder of 100,000 songs is freed).
constexpr std::size_t KeptListings = 2 * AheadFolders;
constexpr std::size_t KeptListingBytes = std::size_t{256} << 10;
// The deepest folder whose paths a worker makes: each is made from the names up the chain of
// jobs. Deeper down, the assembler makes them from the path it holds.
constexpr std::size_t WorkerPathDepth = 64;
// Room in the table of descriptors made before the workers start: each later doubling of it
// stalls every thread of the process (on Linux, for an RCU grace period).
constexpr std::size_t ReservedFolders = 1024;

void Acquire(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < LockTries; ++i) {
        if (lock.try_lock()) {
            return;
        }
    }
    lock.lock();
}

class Walker {
public:
    Walker(std::string_view mask, bool recursive, PathTable& list, const WalkCallback& onEntry,
           std::stop_token stop, unsigned threads, CallbackTouchesTree touches, std::size_t callbackDepth)
        : mask_(mask), everyFile_(mask == "*.*"), mp3_(mask == "*.mp3"), recursive_(recursive), list_(list),
          onEntry_(onEntry), callbackDepth_(callbackDepth),
          watch_(onEntry && touches == CallbackTouchesTree::Maybe), stop_(std::move(stop)),
          threads_(threads != 0 ? threads : std::clamp(std::thread::hardware_concurrency(), 1U, CoreThreads)),
          mostThreads_(threads != 0 ? threads : threads_ * GrowthFactor), mayGrow_(mostThreads_ > 1),
          budget_(platform::Folder::OpenBudget()) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker() { Shutdown(); }

    // top: absolute, ending in a separator.
    WalkReport Run(std::string top);

private:
    struct Frame {
        std::unique_ptr<Listed> listed;
        std::size_t pathLength; // of path_ for this folder, separator included
        // Jobs under this folder were met by way of this very path: their listers' paths are
        // the walk's. Else this folder's listing was met first elsewhere (through a link).
        bool ownPlace;
        bool linesHere; // its lines were made for this path
        std::size_t entry = 0;
        std::size_t sub = 0;
        std::size_t added = 0;
    };

    [[nodiscard]] bool Matches(std::string_view name) const {
        return everyFile_ || (mp3_ ? EndsWithMp3(name) : MatchesMask(name, mask_));
    }

    // Any lister.
    void ListJob(Job& job, Arena& arena, const std::string* here, std::unique_ptr<Listed> listed);
    void ListClaimed(Job& job, Arena& arena, std::unique_lock<std::mutex>& lock, const std::string* here);
    [[nodiscard]] bool Room() const { return ahead_ < AheadFolders && aheadBytes_ < AheadBytes; }
    void Plan(Job& job, Listed& listed, Arena& arena, const std::string* here) const;
    [[nodiscard]] std::string PathOf(const Job& job) const;
    std::shared_ptr<platform::Folder> Keep(platform::Folder folder, bool wanted);
    std::unique_ptr<Listed> Finish(Job& job, bool claim);
    void Work(Arena& arena);

    // The assembler.
    void Start();
    void AddWorkers(unsigned count);
    void Shutdown();
    void Await(Job& job);
    void Publish();
    void Spend(std::unique_ptr<Listed> listed);
    void Walked(Listed& listed);
    std::unique_ptr<Listed> Reach(Job& job, const Frame& parent);
    std::unique_ptr<Listed> ListAgain(const Job& job, const Frame& parent);
    void Drop(std::unique_ptr<Listed> listed, std::size_t fromSub = 0);
    void AddUpTo(Frame& frame, std::size_t entry, std::size_t adds);
    void Enter(std::vector<Frame>& stack);
    [[nodiscard]] const platform::Folder* OpenFolderOf(const Frame& frame, platform::Folder& scratch) const;
    [[nodiscard]] bool Gone(const Frame& frame) const;
    void Note(int err);
    void CountUnnamed(const platform::Listing& listing);

    const std::string_view mask_;
    const bool everyFile_;
    const bool mp3_;
    const bool recursive_;
    PathTable& list_;
    const WalkCallback& onEntry_;
    const std::size_t callbackDepth_;
    // Only the callback can change the tree at a chosen point of the walk. With one, every
    // folder listed ahead is checked when the walk gets to it, as alone it would be opened only
    // then; without one, what was listed ahead is what the walk would have read then.
    const bool watch_;
    const std::stop_token stop_;
    const unsigned threads_;
    const unsigned mostThreads_;       // the caller's number, or more where listings are slow
    bool refused_ = false;             // the system refused a thread
    std::atomic<bool> mayGrow_;        // more threads may start
    const std::size_t budget_;         // folders kept open at most
    std::atomic<std::size_t> kept_{0}; // folders kept open now, counted by Keep's owners
    std::string top_;                  // the top folder's path, separator included

    // The assembler's own.
    Arena arena_;
    Visits walked_;
    std::string path_;                           // of the folder walked, and the entry at hand
    std::vector<std::unique_ptr<Listed>> spent_; // emptied, for spare_
    std::size_t walkedFolders_ = 0;
    std::size_t walkedBytes_ = 0;
    WalkReport report_;

    std::mutex mutex_;
    std::condition_variable work_; // workers with nothing to take
    std::condition_variable room_; // workers held back until the assembler catches up
    std::condition_variable done_; // the assembler, for the job it awaits
    Queue queue_;
    Visits claims_; // who lists each folder
    std::vector<std::unique_ptr<Listed>> spare_;
    const Job* awaited_ = nullptr;
    std::size_t ahead_ = 0; // listings done and not yet walked or dropped
    std::size_t aheadBytes_ = 0;
    int idle_ = 0; // workers waiting for something to take
    int held_ = 0; // workers waiting for the assembler to catch up
    int slowListings_ = 0;
    int recentListings_ = 0; // slowListings_ among these
    bool closing_ = false;
    bool shared_ = false;      // other threads list too: listers register what they list
    std::deque<Arena> arenas_; // one per worker
    std::vector<std::jthread> workers_;
};

std::string Walker::PathOf(const Job& job) const {
    std::vector<const Job*> chain;
    for (const Job* at = &job; at->parent != nullptr; at = at->parent) {
        chain.push_back(at);
    }
    std::string path = top_;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        path.append((*at)->name);
        path += PathDelim;
    }
    return path;
}

// The folder, kept open for its subfolders and the checks while within the budget of
// descriptors; past it, it is closed and they open from their paths.
std::shared_ptr<platform::Folder> Walker::Keep(platform::Folder folder, bool wanted) {
    if (wanted && folder.IsOpen()) {
        if (kept_.fetch_add(1) < budget_) {
            return {new platform::Folder(std::move(folder)), [this](platform::Folder* kept) {
                        delete kept;
                        kept_.fetch_sub(1);
                    }};
        }
        kept_.fetch_sub(1);
    }
    folder.Close();
    return std::make_shared<platform::Folder>(std::move(folder));
}

// Opens the job's folder, lists it and plans it. here: the folder's path where the assembler
// is, when it lists the folder itself.
void Walker::ListJob(Job& job, Arena& arena, const std::string* here, std::unique_ptr<Listed> listed) {
    platform::Folder folder;
    {
        const std::shared_ptr<const platform::Folder> parent = std::move(job.opener);
        if (job.parent == nullptr) {
            job.error = folder.OpenTop(top_);
        } else if (parent != nullptr && parent->IsOpen()) {
            // Workers listing for a callback that may change the tree stamp the folder first.
            job.error =
                folder.OpenChild(*parent, job.name, watch_ && here == nullptr, watch_ ? 0 : job.listedNode);
        } else {
            job.error = folder.OpenTop(here != nullptr ? *here : PathOf(job));
        }
    }
    if (job.error != 0) {
        return;
    }
    job.id = folder.Id();
    job.byEntry = job.parent == nullptr || folder.OnlyByEntry();
    if (listed == nullptr) {
        listed = std::make_unique<Listed>();
    }
    listed->error = folder.List(listed->listing);
    listed->fresh = here != nullptr;
    Plan(job, *listed, arena, here);
    std::shared_ptr<platform::Folder> kept = Keep(std::move(folder), watch_ || !listed->subs.empty());
    for (const Listed::Sub& sub : listed->subs) {
        sub.job->opener = kept;
    }
    // Without a callback that may change the tree, the walk never looks at the folder again:
    // it closes once its subfolders are open.
    if (watch_) {
        listed->folder = std::move(kept);
    }
    job.listed = std::move(listed);
}

// Works out what each entry of the listing comes to. The paths start with here, or else with
// the job's own path. A line break cannot be stored in a line-list file, so such a name is
// passed over.
void Walker::Plan(Job& job, Listed& listed, Arena& arena, const std::string* here) const {
    const platform::Listing& listing = listed.listing;
    listed.steps.assign(listing.size(), Step::Pass);
    listed.pathsMade = here != nullptr || job.depth <= WorkerPathDepth;
    std::string made;
    std::string scratch;
    std::uint32_t adds = 0;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing.Name(i);
        const platform::EntryKind kind = listing.Kind(i);
        if ((kind != platform::EntryKind::File && (kind != platform::EntryKind::Folder || !recursive_)) ||
            HasLineBreak(name)) {
            continue;
        }
        if (kind == platform::EntryKind::Folder) {
            listed.steps[i] = Step::Enter;
            Job* const sub = &arena.jobs.emplace_back(&job, arena.names.Add(name), listing.NodeOf(i));
            listed.subs.push_back(Listed::Sub{sub, static_cast<std::uint32_t>(i), adds});
        } else if (Matches(name)) {
            listed.steps[i] = Step::Add;
            ++adds;
            if (!listed.pathsMade) {
                continue;
            }
            if (here == nullptr) {
                made = PathOf(job);
                here = &made;
            }
            listed.starts.push_back(static_cast<std::uint32_t>(listed.lines.size()));
            if (here->size() + name.size() > platform::PlainPathLimit) {
                // Past the system's plain limit only the long form opens, in a player too.
                scratch.assign(*here).append(name);
                listed.lines += platform::LongPathForm(scratch);
            } else {
                listed.lines.append(*here).append(name);
            }
            listed.lines += "\r\n";
        }
    }
    listed.adds = adds;
}

// Under the lock: the job is listed. Its subfolders are queued, unless another job lists the
// same folder (claim) or the listing is not wanted; what is not kept is given back, to be freed
// without the lock.
std::unique_ptr<Listed> Walker::Finish(Job& job, bool claim) {
    std::unique_ptr<Listed> unwanted;
    if (job.listed != nullptr && claim && shared_ && HasIdentity(job.id)) {
        job.same = claims_.Add(job.id, &job, job.byEntry);
        if (job.same != nullptr) {
            unwanted = std::move(job.listed);
        }
    }
    if (job.dropped && job.listed != nullptr) {
        unwanted = std::move(job.listed);
    }
    if (unwanted != nullptr) {
        unwanted->Unqueued();
    }
    static const std::vector<Listed::Sub> none;
    queue_.Push(job.listed != nullptr ? job.listed->subs : none);
    if (job.listed != nullptr) {
        job.listed->charged = true;
        job.listed->charge = job.listed->Bytes();
        ++ahead_;
        aheadBytes_ += job.listed->charge;
        if (!job.listed->subs.empty() && idle_ > 0) {
            work_.notify_one(); // and the worker that takes the first wakes the next
        }
    }
    job.state.store(State::Done, std::memory_order_release);
    if (awaited_ == &job) {
        done_.notify_one();
    }
    return unwanted;
}

// Lists a job this thread claimed, in a listing handed back when there is one. The lock is held
// on entry and on return, not meanwhile.
void Walker::ListClaimed(Job& job, Arena& arena, std::unique_lock<std::mutex>& lock,
                         const std::string* here) {
    std::unique_ptr<Listed> listed;
    if (!spare_.empty()) {
        listed = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    if (listed != nullptr) {
        listed->Clear();
    }
    // Timed only where more threads could start.
    const bool timed = mayGrow_.load(std::memory_order_relaxed);
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    ListJob(job, arena, here, std::move(listed));
    const bool slow = timed && std::chrono::steady_clock::now() - start > SlowListing;
    Acquire(lock);
    slowListings_ += slow ? 1 : 0;
    if (++recentListings_ > RecentListings) {
        recentListings_ /= 2;
        slowListings_ /= 2;
    }
    if (std::unique_ptr<Listed> unwanted = Finish(job, true)) {
        lock.unlock();
        unwanted.reset();
        lock.lock();
    }
}

void Walker::Work(Arena& arena) {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        if (!Room()) {
            ++held_;
            room_.wait(lock);
            --held_;
            // Let go one at a time, each lets the next go while there is room: the assembler
            // does not pay for waking them all.
            if (held_ > 0 && Room()) {
                room_.notify_one();
            }
            continue;
        }
        bool more = false;
        Job* const job = queue_.Claim(more);
        if (job == nullptr) {
            ++idle_;
            work_.wait(lock);
            --idle_;
            continue;
        }
        if (more && idle_ > 0) {
            work_.notify_one();
        }
        try {
            ListClaimed(*job, arena, lock, nullptr);
        } catch (...) {
            // Out of memory, most likely: the job is left for the assembler, which lists it
            // itself, from its path, when it gets there.
            if (!lock.owns_lock()) {
                lock.lock();
            }
            job->error = 0;
            job->listed.reset();
            job->state.store(State::Pending, std::memory_order_relaxed);
            if (awaited_ == job) {
                done_.notify_one();
            }
            return;
        }
    }
}

void Walker::Start() {
    platform::Folder::Reserve(std::min(budget_, ReservedFolders) + threads_ * GrowthFactor);
    AddWorkers(threads_ - 1);
}

// Not under the lock.
void Walker::AddWorkers(unsigned count) {
    if (workers_.empty()) {
        shared_ = true; // before any other thread lists
    }
    for (unsigned i = 0; i < count && workers_.size() + 1 < mostThreads_ && !refused_; ++i) {
        Arena& arena = arenas_.emplace_back();
        try {
            workers_.push_back(StartThread([this, &arena] { Work(arena); }));
        } catch (const std::system_error&) {
            refused_ = true; // fewer threads, then: the calling one alone walks it all
        }
    }
    mayGrow_.store(workers_.size() + 1 < mostThreads_ && !refused_, std::memory_order_relaxed);
}

void Walker::Shutdown() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        work_.notify_all();
        room_.notify_all();
    }
    workers_.clear(); // joins
}

// Returns once the job is done: listed here when no worker has taken it. While a worker lists
// it, the assembler lists the next folder pending, if any, rather than sleep.
void Walker::Await(Job& job) {
    if (job.state.load(std::memory_order_acquire) == State::Done) {
        return;
    }
    std::unique_lock lock(mutex_, std::defer_lock);
    Acquire(lock);
    Publish();
    while (job.state.load(std::memory_order_relaxed) == State::Claimed) {
        bool more = false;
        Job* const other = Room() ? queue_.Claim(more) : nullptr;
        if (other != nullptr) {
            ListClaimed(*other, arena_, lock, nullptr);
            continue;
        }
        if (slowListings_ >= SlowListingsToGrow && slowListings_ * SlowShare >= recentListings_ &&
            workers_.size() + 1 < mostThreads_ && !refused_) {
            // The listings wait for the disk or the network: more of them keep more reads in
            // flight.
            slowListings_ = recentListings_ = 0;
            lock.unlock();
            AddWorkers(threads_);
            lock.lock();
            continue;
        }
        awaited_ = &job;
        done_.wait(lock);
        awaited_ = nullptr;
    }
    if (job.state.load(std::memory_order_relaxed) == State::Done) {
        return;
    }
    job.state.store(State::Claimed, std::memory_order_relaxed);
    ListClaimed(job, arena_, lock, &path_);
}

// Under the lock: what the assembler walked since it last told, so that workers held back go on.
void Walker::Publish() {
    assert(ahead_ >= walkedFolders_ && aheadBytes_ >= walkedBytes_);
    ahead_ -= std::exchange(walkedFolders_, 0);
    aheadBytes_ -= std::exchange(walkedBytes_, 0);
    if (held_ > 0 && ahead_ <= AheadFolders / 2 && aheadBytes_ <= AheadBytes / 2) {
        room_.notify_one();
    }
    for (std::unique_ptr<Listed>& listed : spent_) {
        if (spare_.size() < KeptListings) {
            spare_.push_back(std::move(listed));
        }
    }
    spent_.clear();
}

// A listing walked or dropped, for another folder: the worker that takes it empties it, and
// closes its folder, off the assembler's way.
void Walker::Spend(std::unique_ptr<Listed> listed) {
    if (listed != nullptr && listed->Bytes() <= KeptListingBytes) {
        spent_.push_back(std::move(listed));
    }
}

// The listing is walked or dropped: it no longer counts against the workers' lead.
void Walker::Walked(Listed& listed) {
    if (!std::exchange(listed.charged, false)) {
        return;
    }
    walkedFolders_ += 1;
    walkedBytes_ += listed.charge;
    if (walkedFolders_ < WalkedBatch) {
        return;
    }
    // Told later when the workers hold the lock, unless they may be held back by it.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() && walkedFolders_ >= WalkedBatchMost) {
        Acquire(lock);
    }
    if (lock.owns_lock()) {
        Publish();
    }
}

// Gives up a listing and every listing under it from its subfolder fromSub on: none of it will
// be walked.
void Walker::Drop(std::unique_ptr<Listed> listed, std::size_t fromSub) {
    std::vector<std::unique_ptr<Listed>> todo;
    todo.push_back(std::move(listed));
    while (!todo.empty()) {
        std::unique_ptr<Listed> at = std::move(todo.back());
        todo.pop_back();
        if (at == nullptr) {
            continue;
        }
        Walked(*at);
        const std::unique_ptr<Listed> spent = std::move(at);
        const std::lock_guard lock(mutex_);
        for (std::size_t i = std::exchange(fromSub, 0); i < spent->subs.size(); ++i) {
            Job& job = *spent->subs[i].job;
            const State state = job.state.load(std::memory_order_relaxed);
            job.dropped = true;
            if (state == State::Pending) {
                job.opener.reset();
                job.state.store(State::Done, std::memory_order_relaxed);
            } else if (state == State::Done) {
                todo.push_back(std::move(job.listed));
            }
            // A claimed one is dropped by its lister when done.
        }
    }
}

void Walker::Note(int err) {
    if (!platform::Folder::Reportable(err)) {
        return;
    }
    if (report_.unread++ == 0) {
        report_.firstUnread = path_;
        report_.firstUnreadError = err;
    }
}

// Once for each folder walked, when the walk enters it (path_ is the folder's).
void Walker::CountUnnamed(const platform::Listing& listing) {
    for (const auto& [name, kind] : listing.Unnamed()) {
        if ((kind == platform::EntryKind::Folder && recursive_) ||
            (kind == platform::EntryKind::File && Matches(name))) {
            if (report_.unnamed++ == 0) {
                report_.firstUnnamed = path_ + name;
            }
        }
    }
}

// The parent's folder open, itself or opened again from its path into scratch; null when it
// cannot be opened.
const platform::Folder* Walker::OpenFolderOf(const Frame& frame, platform::Folder& scratch) const {
    if (frame.listed->folder->IsOpen()) {
        return frame.listed->folder.get();
    }
    if (scratch.OpenTop(path_.substr(0, frame.pathLength)) != 0 ||
        scratch.Id() != frame.listed->folder->Id()) {
        return nullptr;
    }
    return &scratch;
}

bool Walker::Gone(const Frame& frame) const {
    platform::Folder scratch;
    const platform::Folder* const folder = OpenFolderOf(frame, scratch);
    return folder == nullptr || folder->Gone();
}

// The listing to walk for the job's folder, or null when it is skipped: it cannot be entered,
// or it was walked before.
std::unique_ptr<Listed> Walker::Reach(Job& job, const Frame& parent) {
    Await(job);
    assert(job.state.load(std::memory_order_relaxed) == State::Done && !job.dropped);
    if (job.error != 0) {
        Note(job.error);
        return nullptr;
    }
    if (HasIdentity(job.id) && walked_.Has(job.id, job.byEntry)) {
        Drop(std::move(job.listed));
        return nullptr;
    }
    // Listed by this job, or by the first to meet the folder, which is done by now.
    Job& lister = job.same != nullptr ? *job.same : job;
    std::unique_ptr<Listed> listed = std::move(lister.listed);
    if (listed != nullptr && watch_ && !listed->fresh) {
        platform::Folder scratch;
        const platform::Folder* const from = OpenFolderOf(parent, scratch);
        if (from == nullptr || !listed->folder->Unchanged(*from, job.name)) {
            Drop(std::move(listed));
        }
    }
    if (listed == nullptr) {
        return ListAgain(job, parent);
    }
    Walked(*listed);
    if (HasIdentity(job.id)) {
        (void)walked_.Add(job.id, &lister, job.byEntry);
    }
    return listed;
}

// The folder opened and listed afresh, here: what a worker listed is not what the walk would
// read now, or is gone.
std::unique_ptr<Listed> Walker::ListAgain(const Job& job, const Frame& parent) {
    Job& again = arena_.jobs.emplace_back(job.parent, job.name, 0);
    if (parent.listed->folder != nullptr && parent.listed->folder->IsOpen()) {
        again.opener = parent.listed->folder;
    }
    again.state.store(State::Claimed, std::memory_order_relaxed);
    ListJob(again, arena_, &path_, nullptr);
    if (again.error != 0) {
        Note(again.error);
        return nullptr;
    }
    if (HasIdentity(again.id) && walked_.Has(again.id, again.byEntry)) {
        again.listed->Unqueued();
        again.listed.reset();
        return nullptr;
    }
    {
        const std::lock_guard lock(mutex_);
        (void)Finish(again, false);
    }
    Walked(*again.listed);
    if (HasIdentity(again.id)) {
        (void)walked_.Add(again.id, &again, again.byEntry);
    }
    return std::move(again.listed);
}

// The paths of the entries from frame.entry up to entry, adds of them in all so far.
void Walker::AddUpTo(Frame& frame, std::size_t entry, std::size_t adds) {
    const Listed& listed = *frame.listed;
    assert(adds >= frame.added && adds <= listed.adds);
    if (frame.linesHere) {
        assert(listed.starts.size() == listed.adds);
        listed.SpliceInto(list_, frame.added, adds);
        frame.added = adds;
        frame.entry = entry;
        return;
    }
    for (; frame.entry < entry; ++frame.entry) {
        if (listed.steps[frame.entry] == Step::Add) {
            path_.resize(frame.pathLength);
            path_ += listed.listing.Name(frame.entry);
            list_.push_back(path_.size() > platform::PlainPathLimit ? platform::LongPathForm(path_) : path_);
            ++frame.added;
        }
    }
}

// Enters the subfolder at the top frame's entry, unless it is skipped.
void Walker::Enter(std::vector<Frame>& stack) {
    Frame& frame = stack.back();
    Job& job = *frame.listed->subs[frame.sub++].job;
    path_.resize(frame.pathLength);
    path_ += job.name;
    path_ += PathDelim;
    std::unique_ptr<Listed> listed = Reach(job, frame);
    if (listed == nullptr) {
        return;
    }
    const bool metHere = frame.ownPlace && job.same == nullptr;
    if (listed->error != 0) {
        Note(listed->error);
    }
    // A lister's paths are those of where it met the folder; the assembler's, these.
    const bool ownPlace = listed->fresh ? frame.ownPlace : metHere;
    const bool linesHere = listed->pathsMade && (listed->fresh || ownPlace);
    CountUnnamed(listed->listing);
    stack.push_back(Frame{std::move(listed), path_.size(), ownPlace, linesHere});
    // frame is dangling from here on
}

WalkReport Walker::Run(std::string top) {
    top_ = std::move(top);
    path_ = top_;
    Job& root = arena_.jobs.emplace_back(nullptr, std::string_view{}, 0);
    root.state.store(State::Claimed, std::memory_order_relaxed);
    ListJob(root, arena_, &path_, nullptr);
    if (root.error != 0 || (root.listed->error != 0 && root.listed->listing.size() == 0)) {
        report_.topError = root.error != 0 ? root.error : root.listed->error;
        if (report_.topError == platform::Folder::Skipped) {
            report_.topError = 0;
        }
        return report_;
    }
    if (threads_ > 1 && !root.listed->subs.empty()) {
        Start();
    }
    {
        const std::lock_guard lock(mutex_);
        (void)Finish(root, true);
    }
    (void)walked_.Add(root.id, &root, root.byEntry);
    std::vector<Frame> stack;
    if (root.listed->error != 0) {
        Note(root.listed->error);
    }
    Walked(*root.listed);
    CountUnnamed(root.listed->listing);
    stack.push_back(Frame{std::move(root.listed), path_.size(), true, true});
    // Depth lives in this vector, not on the call stack, so any depth is safe.
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::size_t entries = frame.listed->steps.size();
        if (frame.entry == entries) {
            Spend(std::move(frame.listed));
            stack.pop_back();
            // Back in a parent that was removed while its subfolder was walked: the rest of its
            // listing is gone with it, as are any of its parents that went too.
            while (watch_ && !stack.empty() && stack.back().entry < stack.back().listed->steps.size() &&
                   Gone(stack.back())) {
                Drop(std::move(stack.back().listed), stack.back().sub);
                stack.pop_back();
            }
            continue;
        }
        if (stop_.stop_requested()) {
            break;
        }
        // Below the callback's depth the folder's runs of paths are spliced in whole.
        if (!onEntry_ || stack.size() - 1 > callbackDepth_) {
            const bool sub = frame.sub < frame.listed->subs.size();
            const std::size_t next = sub ? frame.listed->subs[frame.sub].entry : entries;
            AddUpTo(frame, next, sub ? frame.listed->subs[frame.sub].addsBefore : frame.listed->adds);
            if (next < entries) {
                ++frame.entry;
                Enter(stack);
            }
            continue;
        }
        const std::size_t i = frame.entry;
        onEntry_(WalkStep{list_.size(), stack.size() - 1, std::string_view(path_).substr(0, frame.pathLength),
                          frame.listed->listing.Name(i)});
        const Step step = frame.listed->steps[i];
        if (step == Step::Add) {
            AddUpTo(frame, i + 1, frame.added + 1);
        } else {
            frame.entry = i + 1;
            if (step == Step::Enter) {
                Enter(stack);
            }
        }
    }
    return report_;
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    // Iterative, with backtracking to the last '*' only: linear stack, no blow-up.
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size()) {
            if (mask[m] == '*') {
                starMask = ++m;
                starName = n;
                continue;
            }
            std::size_t nextN = n;
            const std::uint32_t ch = NextChar(name, nextN);
            std::size_t nextM = m;
            if (MatchItem(mask, nextM, ch)) {
                n = nextN;
                m = nextM;
                continue;
            }
        }
        if (starMask == std::string_view::npos) {
            return false;
        }
        (void)NextChar(name, starName);
        n = starName;
        m = starMask;
    }
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

WalkReport FindFilesRec(std::string_view mask, std::string_view folder, bool recursive, PathTable& list,
                        const WalkCallback& onEntry, std::stop_token stop, unsigned threads,
                        CallbackTouchesTree touches, std::size_t callbackDepth) {
    if (folder.empty()) {
        return {};
    }
    platform::RaiseOpenFileLimit();
    const std::string path = platform::AbsolutePath(std::string(folder));
    if (path.empty()) {
        WalkReport report;
        report.topError = platform::Folder::Missing();
        return report;
    }
    if (HasLineBreak(path)) {
        return {}; // no path under it could be stored
    }
    Walker walker(mask, recursive, list, onEntry, std::move(stop), threads, touches, callbackDepth);
    return walker.Run(DirWithSlash(path));
}
