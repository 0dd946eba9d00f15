#include "mystr.h"
#include "mysys.h"
#include "platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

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
bool Known(const platform::FolderId& id) {
    return id != platform::FolderId{};
}

struct Node;

// Folders by identity, each with a node, in a flat table: asked once per folder, it
// allocates only as it grows.
class FolderMap {
public:
    // The node stored for id; null when none is.
    [[nodiscard]] Node* Find(const platform::FolderId& id) const {
        if (slots_.empty()) {
            return nullptr;
        }
        for (std::size_t i = Mixed(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].id == id) {
                return slots_[i].node;
            }
            if (slots_[i].id == platform::FolderId{}) {
                return nullptr;
            }
        }
    }
    [[nodiscard]] bool Contains(const platform::FolderId& id) const { return Find(id) != nullptr; }
    // Stores node (not null) for id, over the one stored before when replace; gives the one
    // stored before, or null.
    Node* Store(const platform::FolderId& id, Node* node, bool replace) {
        if ((count_ + 1) * 2 > slots_.size()) {
            std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
            old.swap(slots_);
            count_ = 0;
            for (const Slot& kept : old) {
                if (kept.id != platform::FolderId{}) {
                    Store(kept.id, kept.node, false);
                }
            }
        }
        for (std::size_t i = Mixed(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].id == id) {
                Node* const before = slots_[i].node;
                if (replace) {
                    slots_[i].node = node;
                }
                return before;
            }
            if (slots_[i].id == platform::FolderId{}) {
                slots_[i] = Slot{id, node};
                ++count_;
                return nullptr;
            }
        }
    }

private:
    struct Slot {
        platform::FolderId id; // the unknown identity in an empty slot
        Node* node = nullptr;
    };
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Names of the folders met, back to back in blocks that stay where they are, each followed
// by a zero byte: a node's name outlives the listing it came from.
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

// The walk lists folders on several threads and stitches their listings together on the
// calling one, in exactly the order one thread walking alone gives. Each folder met in a
// listing is a node: a listing thread (or the stitcher, when it gets there first) opens and
// lists it, and the stitcher walks the listings in pre-order, deciding there and only there
// what the lone walk decides: which folder was walked before, which cannot be entered.
enum class State : std::uint8_t { Pending, Claimed, Done, Dropped };

// What each listed entry comes to, worked out by whoever lists the folder.
enum class Step : std::uint8_t { Pass, Add, Enter };

// Payloads kept for other folders, each pool at most so many, none that holds more room than
// this: a folder of a hundred thousand songs is let go of.
constexpr std::size_t KeptPayloads = 64;
constexpr std::size_t KeptPayloadBytes = std::size_t{256} << 10;

// What a listed folder holds while it waits for the stitcher, let go of in one piece.
struct Payload {
    platform::Folder folder;
    platform::Listing listing;
    std::vector<Step> steps;           // one per entry
    std::string paths;                 // the path of each entry to add, back to back, in order
    std::vector<std::size_t> pathEnds; // where each of them ends in paths
    std::vector<Node*> children;       // one per entry to enter, in order
    bool pathsMade = false;            // else the stitcher makes them from its own path

    void AddPath(std::string_view folderPath, std::string_view name, std::string& scratch) {
        if (folderPath.size() + name.size() > platform::PlainPathLimit) {
            // Past the system's plain limit only the long form opens, in a player too.
            scratch.assign(folderPath).append(name);
            paths.append(platform::LongPathForm(scratch));
        } else {
            paths.append(folderPath).append(name);
        }
        pathEnds.push_back(paths.size());
    }
    [[nodiscard]] std::string_view Path(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : pathEnds[i - 1];
        return std::string_view(paths).substr(start, pathEnds[i] - start);
    }
    [[nodiscard]] std::size_t Bytes() const {
        return listing.Bytes() + steps.capacity() + paths.capacity() +
               (pathEnds.capacity() + children.capacity()) * sizeof(std::size_t);
    }
    // Closes the folder and empties the rest, keeping its room; false when that is too much
    // to keep.
    bool Recycle() {
        folder.Close();
        listing.Clear();
        steps.clear();
        paths.clear();
        pathEnds.clear();
        children.clear();
        pathsMade = false;
        return Bytes() <= KeptPayloadBytes;
    }
};

// Payloads emptied for other folders: a folder listed costs no allocations once the walk is
// under way.
class PayloadPool {
public:
    // most: how many it keeps; up to KeptPayloads, giving never allocates.
    explicit PayloadPool(std::size_t most = KeptPayloads) : most_(most) {
        spare_.reserve(std::min(most, KeptPayloads));
    }
    std::unique_ptr<Payload> Take() {
        if (spare_.empty()) {
            return std::make_unique<Payload>();
        }
        std::unique_ptr<Payload> payload = std::move(spare_.back());
        spare_.pop_back();
        return payload;
    }
    // Closes its folder; what is not kept is freed.
    void Give(std::unique_ptr<Payload> payload) {
        if (payload->Recycle() && spare_.size() < most_) {
            spare_.push_back(std::move(payload));
        }
    }
    // Up to count of other's, as many as this keeps.
    void TakeFrom(PayloadPool& other, std::size_t count) {
        for (; count > 0 && !other.spare_.empty() && spare_.size() < most_; --count) {
            spare_.push_back(std::move(other.spare_.back()));
            other.spare_.pop_back();
        }
    }
    [[nodiscard]] std::size_t size() const { return spare_.size(); }
    [[nodiscard]] bool empty() const { return spare_.empty(); }

private:
    std::size_t most_;
    std::vector<std::unique_ptr<Payload>> spare_;
};

struct Node {
    Node(Node* parent, std::string_view name, std::uint64_t listedNode)
        : parent(parent), name(name), listedNode(listedNode),
          depth(parent != nullptr ? parent->depth + 1 : 0) {}

    Node* const parent; // whose listing holds this folder's entry; null for the top
    // In a NameStore: the parent's listing may be let go while workers still read the names
    // of a folder's parents to make its paths.
    const std::string_view name;
    const std::uint64_t listedNode; // the folder's node number in that listing, or 0
    const std::size_t depth;
    std::atomic<State> state{State::Pending};

    // Written by whoever claimed the node, read by others once it is Done.
    bool opened = false;
    bool listed = false;
    bool byWorker = false;
    Node* same = nullptr; // the node that lists this same folder, when another claimed it first
    platform::FolderId id;
    std::size_t charge = 0;        // bytes counted against how far the workers may run ahead
    bool counted = false;          // its descriptor too
    std::unique_ptr<Payload> held; // from opening until the stitcher lets it go

    // The stitcher's own.
    bool released = false;
    bool uncharged = false;
    // Its listing is being walked. Links can lead the walk from a folder into one of its own
    // parents' listings, so a node on the stack may come up again among their children.
    bool walking = false;

    // Its place among the folders waiting to be listed, under the walker's lock.
    Node* prev = nullptr;
    Node* next = nullptr;
    bool linked = false;
};

// The nodes one thread makes, kept until the walk is over.
struct Arena {
    std::deque<Node> nodes;
    NameStore names;
};

constexpr auto AwakeWait = std::chrono::microseconds(50);

// The stitcher waiting for a node another thread claimed: it alone ever waits, so a lister
// wakes it only when it waits for that very node. Not std::atomic::wait: GCC 12's library can
// miss the wake-up where the system has no futex (MinGW), and the walk then hangs for good.
class DoneSignal {
public:
    void MarkDone(Node* node) {
        node->state.store(State::Done, std::memory_order_seq_cst);
        // Either the stitcher sees Done before it sleeps, or this sees the node it waits for.
        if (awaited_.load(std::memory_order_seq_cst) == node) {
            { const std::lock_guard lock(mutex_); }
            done_.notify_one();
        }
    }
    void Await(const Node* node) {
        // A listing takes some microseconds: worth waiting for awake rather than asleep, as
        // waking costs as much again on both threads.
        if (node->state.load(std::memory_order_acquire) != State::Claimed) {
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        while (node->state.load(std::memory_order_acquire) == State::Claimed) {
            if (std::chrono::steady_clock::now() - start > AwakeWait) {
                Sleep(node);
                return;
            }
        }
    }

private:
    void Sleep(const Node* node) {
        awaited_.store(node, std::memory_order_seq_cst);
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock,
                       [node] { return node->state.load(std::memory_order_seq_cst) != State::Claimed; });
        }
        awaited_.store(nullptr, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::atomic<const Node*> awaited_{nullptr};
};

// Which node lists which folder, so that a folder many links lead to is listed once however
// many threads meet it.
class Claims {
public:
    // The node that had claimed the folder before, or null when node now holds it.
    Node* Claim(const platform::FolderId& id, Node* node) {
        Shard& shard = shards_[Mixed(id) % shards_.size()];
        const std::lock_guard lock(shard.mutex);
        return shard.map.Store(id, node, false);
    }
    void Give(const platform::FolderId& id, Node* node) {
        Shard& shard = shards_[Mixed(id) % shards_.size()];
        const std::lock_guard lock(shard.mutex);
        shard.map.Store(id, node, true);
    }

private:
    struct Shard {
        std::mutex mutex;
        FolderMap map;
    };
    std::array<Shard, 64> shards_;
};

// The folder's path where the node was met: its parents' names under the top.
void PathOf(const Node* node, std::string_view top, std::string& path, std::vector<const Node*>& chain) {
    chain.clear();
    for (const Node* at = node; at->parent != nullptr; at = at->parent) {
        chain.push_back(at);
    }
    path.assign(top);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        path.append((*at)->name);
        path += PathDelim;
    }
}

constexpr unsigned MaxThreads = 64;
// The machine's own count: one per core, up to this many.
constexpr unsigned CoreThreads = 16;
// Listings that wait for the disk: past so many, more workers are started, up to so many
// times the first ones, to keep more reads in flight.
constexpr auto SlowListing = std::chrono::milliseconds(2);
constexpr int SlowListingsToGrow = 8;
constexpr unsigned GrowthFactor = 3;
// How far the workers may run ahead of the stitching: folders listed and not yet stitched
// (each holds a descriptor) and the bytes they hold. Held back, they go on together once the
// stitching has caught up halfway.
constexpr std::size_t AheadFolders = 256;
constexpr std::size_t AheadBytes = std::size_t{16} << 20;
constexpr std::size_t ResumeFolders = AheadFolders / 2;
constexpr std::size_t ResumeBytes = AheadBytes / 2;
// When the stitcher has to list a folder itself while the workers are held back, what they
// hold lies further on than where it is: they may go on, up to twice as far, until the
// stitching has caught up with what they held.
constexpr std::size_t StarvedFolders = AheadFolders * 2;
constexpr std::size_t StarvedBytes = AheadBytes * 2;
constexpr std::size_t StarvedResumeFolders = StarvedFolders - ResumeFolders;
constexpr std::size_t StarvedResumeBytes = StarvedBytes - ResumeBytes;
// Folders the stitcher is done with go to the workers to be closed and freed, so many at a
// time: closing costs as much as the stitching of a whole folder.
constexpr std::size_t ReleaseBatch = 32;
// The stitcher holds every folder on its path open, so a deep tree needs as many: room for a
// path this deep is made before the workers start, as every later doubling of the table
// stalls the walk.
constexpr std::size_t DeepPath = std::size_t{1} << 14;
// The deepest folder whose found paths a worker makes.
constexpr std::size_t WorkerPathDepth = 64;

class Walker {
public:
    // threads 0: the machine's count, and more while the disk keeps them waiting.
    Walker(std::string_view mask, bool recursive, StrList& list, const WalkCallback& onEntry,
           std::stop_token stop, unsigned threads, CallbackTouchesTree touches)
        : mask_(mask), everyFile_(mask == "*.*"), mp3_(mask == "*.mp3"), recursive_(recursive), list_(list),
          onEntry_(onEntry), watch_(onEntry && touches == CallbackTouchesTree::Maybe), stop_(std::move(stop)),
          threads_(threads != 0 ? threads : std::clamp(std::thread::hardware_concurrency(), 1U, CoreThreads)),
          mostThreads_(threads != 0 ? threads : std::min(threads_ * GrowthFactor, MaxThreads)) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker() { Shutdown(); }

    void Run(std::string path);
    [[nodiscard]] const WalkReport& Report() const { return report_; }

private:
    struct Frame {
        Node* node;    // whose listing is walked: the folder's own node, or the one listing it
        bool metHere;  // the node was met here, so that its path where it was met is this one
        bool ownPaths; // node's found paths start with this frame's folder
        std::size_t next = 0;
        std::size_t added = 0;
        std::size_t child = 0;
        std::size_t pathLength = 0; // of the folder's path, separator included
    };

    // What a folder is opened with: with a callback, every folder may be checked for change.
    [[nodiscard]] std::uint64_t ListedNode(const Node& node) const { return watch_ ? 0 : node.listedNode; }
    [[nodiscard]] bool Matches(std::string_view name) const {
        return everyFile_ || (mp3_ ? EndsWithMp3(name) : MatchesMask(name, mask_));
    }
    // Scratch of whoever plans a listing.
    struct Scratch {
        std::string path;
        std::vector<const Node*> chain;
        std::string file;
    };
    void Plan(Node* node, const std::string* path, Scratch& scratch, Arena& arena,
              std::vector<Node*>& fresh) const;

    // The stitcher.
    void CountUnnamed(const platform::Listing& listing, const std::string& folder);
    Node* Enter(Node* child, Node* parent, const std::string& path);
    Node* ListHere(Node* node, Node* parent, const std::string& path);
    void Drop(Node* root);
    void Release(Node* node);
    void Leave(const Frame& frame);
    void Uncharge(Node* node);
    [[nodiscard]] bool Room(bool held) const;
    void Offer(Node* node, const std::vector<Node*>& fresh);
    void Queue(Node* node, const std::vector<Node*>& fresh);
    void Unlink(Node* node);

    // The workers.
    void Start();
    void AddWorkers(unsigned count);
    void MaybeGrow();
    void Shutdown();
    void Work(Arena& arena);
    Node* Next(Node* done, const std::vector<Node*>& fresh, PayloadPool& pool);
    void Process(Node* node, Arena& arena, std::vector<Node*>& fresh, Scratch& scratch, PayloadPool& pool);

    const std::string_view mask_;
    const bool everyFile_;
    const bool mp3_;
    const bool recursive_;
    StrList& list_;
    const WalkCallback& onEntry_;
    // Only the callback can change the tree at a chosen point of the walk. With one, every
    // folder is checked when the walk gets to it, as alone it would be opened only then:
    // removed, or changed since a worker listed it. Without one, what was listed ahead is what
    // the walk would have read then, bar another program racing it.
    const bool watch_;
    const std::stop_token stop_;
    const unsigned threads_;
    const unsigned mostThreads_;

    Arena arena_; // the stitcher's nodes
    FolderMap walked_;
    std::string top_; // the top folder's path, separator included
    Scratch scratch_;
    WalkReport report_;
    std::vector<Node*> fresh_;
    std::vector<std::unique_ptr<Payload>> released_; // the stitcher's, for the workers
    PayloadPool ownSpare_;                           // the stitcher's

    std::unique_ptr<Claims> claims_;
    std::mutex mutex_;             // over the list to take from, the sleeping workers and toFree_
    std::condition_variable work_; // for workers with nothing to take
    std::condition_variable room_; // for workers held back until the stitching catches up
    // The folders met and not yet listed, in pre-order: a folder's subfolders take its place
    // once it is listed, so that the first one pending is the walk's next. Claimed ones stay
    // until they are listed; dropped ones go when passed over.
    Node* head_ = nullptr;
    DoneSignal signal_;
    std::vector<std::unique_ptr<Payload>> toFree_; // for the workers to close and free
    // The workers' leftovers, for any thread. As many as come: freed all at once, the payloads
    // of a deep folder left would keep every thread waiting on the one heap they came from.
    PayloadPool spare_{std::numeric_limits<std::size_t>::max()};
    bool closing_ = false;
    bool freeing_ = false; // a worker closes what was in toFree_
    int hungry_ = 0;
    std::atomic<int> held_{0};
    std::atomic<bool> starved_{false};
    std::atomic<std::size_t> aheadFolders_{0};
    std::atomic<std::size_t> aheadBytes_{0};
    std::atomic<int> slowListings_{0};
    std::deque<Arena> arenas_; // one per worker that may run, made at the start
    std::vector<std::jthread> workers_;
};

// Works out what each entry of the node's listing comes to: paths to add, folders to enter.
// The paths start with path, the folder's where the walk is, or else with the folder's where
// the node was met. A line break cannot be stored in a line-list file, so such a name is
// passed over.
void Walker::Plan(Node* node, const std::string* path, Scratch& scratch, Arena& arena,
                  std::vector<Node*>& fresh) const {
    Payload& held = *node->held;
    const platform::Listing& listing = held.listing;
    held.steps.assign(listing.size(), Step::Pass);
    // A worker makes the folder's path from its parents', one by one: deep down, that is left
    // to the stitcher, which has it.
    held.pathsMade = path != nullptr || node->depth <= WorkerPathDepth;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing.Name(i);
        const platform::EntryKind kind = listing.Kind(i);
        if ((kind != platform::EntryKind::File && (kind != platform::EntryKind::Folder || !recursive_)) ||
            HasLineBreak(name)) {
            continue;
        }
        if (kind == platform::EntryKind::Folder) {
            held.steps[i] = Step::Enter;
            held.children.push_back(
                &arena.nodes.emplace_back(node, arena.names.Add(name), listing.NodeOf(i)));
        } else if (Matches(name)) {
            held.steps[i] = Step::Add;
            if (!held.pathsMade) {
                continue;
            }
            if (path == nullptr) {
                PathOf(node, top_, scratch.path, scratch.chain);
                path = &scratch.path;
            }
            held.AddPath(*path, name, scratch.file);
        }
    }
    fresh.insert(fresh.end(), held.children.begin(), held.children.end());
}

void Walker::Run(std::string path) {
    Node& top = arena_.nodes.emplace_back(nullptr, std::string_view{}, 0);
    top.state.store(State::Done);
    top.held = ownSpare_.Take();
    if (!top.held->folder.OpenTop(path) || !top.held->folder.List(top.held->listing)) {
        return;
    }
    const platform::FolderId topId = top.id = top.held->folder.Id();
    walked_.Store(topId, &top, false);
    top_ = path;
    CountUnnamed(top.held->listing, path);
    Plan(&top, &path, scratch_, arena_, fresh_);
    if (threads_ > 1 && !fresh_.empty()) {
        Start();
        if (Known(topId)) {
            claims_->Give(topId, &top);
        }
        Offer(&top, fresh_);
    }
    fresh_.clear();

    // Depth lives in this vector, not on the call stack, so any depth is safe.
    std::vector<Frame> stack{Frame{&top, true, true, 0, 0, 0, path.size()}};
    top.walking = true;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        Payload& held = *frame.node->held;
        if (frame.next == held.steps.size()) {
            Leave(frame);
            stack.pop_back();
            // Back in a parent that was removed while its subfolder was walked: the rest of
            // its listing is gone with it, as are any of its parents that went too.
            while (watch_ && !stack.empty() && stack.back().next < stack.back().node->held->steps.size() &&
                   stack.back().node->held->folder.Gone()) {
                Leave(stack.back());
                stack.pop_back();
            }
            continue;
        }
        if (stop_.stop_requested()) {
            return;
        }
        const std::size_t i = frame.next++;
        if (onEntry_) {
            path.resize(frame.pathLength);
            onEntry_(WalkStep{list_.size(), stack.size() - 1, path, held.listing.Name(i)});
        }
        const Step step = held.steps[i];
        if (step == Step::Add) {
            const std::size_t added = frame.added++;
            if (frame.ownPaths && held.pathsMade) {
                list_.push_back(held.Path(added));
            } else {
                // The listing of a folder first reached here through another way in.
                path.resize(frame.pathLength);
                path += held.listing.Name(i);
                list_.push_back(path.size() > platform::PlainPathLimit ? platform::LongPathForm(path) : path);
            }
        } else if (step == Step::Enter) {
            Node* const parent = frame.node;
            Node* const child = held.children[frame.child++];
            path.resize(frame.pathLength);
            path += held.listing.Name(i);
            path += PathDelim;
            const bool metHere = frame.metHere;
            if (Node* const walked = Enter(child, parent, path)) {
                // A worker's paths are those of where it met the folder; the stitcher's, these.
                const bool met = metHere && walked == child;
                CountUnnamed(walked->held->listing, path);
                walked->walking = true;
                stack.push_back(Frame{walked, met, met || !walked->byWorker, 0, 0, 0, path.size()});
                // frame is dangling from here on
            }
        }
    }
}

// Once for each folder walked, when the walk enters it.
void Walker::CountUnnamed(const platform::Listing& listing, const std::string& folder) {
    for (const auto& [name, kind] : listing.Unnamed()) {
        if ((kind == platform::EntryKind::Folder && recursive_) ||
            (kind == platform::EntryKind::File && Matches(name))) {
            if (report_.unnamed++ == 0) {
                report_.firstUnnamed = folder + name;
            }
        }
    }
}

// The listing to walk for the folder of child, or null when it is skipped: it cannot be
// entered, or it was walked before. A listing a worker took is used only while the folder is
// still as it was then; otherwise the folder is opened and listed afresh, as alone.
Node* Walker::Enter(Node* child, Node* parent, const std::string& path) {
    State state = State::Pending;
    if (child->state.compare_exchange_strong(state, State::Claimed, std::memory_order_acq_rel)) {
        return ListHere(child, parent, path);
    }
    if (state == State::Claimed) {
        MaybeGrow();
    }
    signal_.Await(child);
    if (!child->opened) {
        // Whatever kept a worker out may be over by now.
        Drop(child);
        return ListHere(child, parent, path);
    }
    const platform::FolderId id = child->id;
    if (Known(id) && walked_.Contains(id)) {
        Drop(child);
        return nullptr;
    }
    Node* const data = child->same != nullptr ? child->same : child;
    if (data->state.load(std::memory_order_acquire) == State::Claimed) {
        MaybeGrow();
    }
    signal_.Await(data);
    if (!data->listed || data->released ||
        (watch_ && !data->held->folder.Unchanged(parent->held->folder, child->name))) {
        if (data != child) {
            Drop(data);
        }
        Drop(child);
        return ListHere(child, parent, path);
    }
    if (data != child) {
        Drop(child); // it only told which folder it is
    }
    Uncharge(data);
    if (Known(id)) {
        walked_.Store(id, data, false);
    }
    return data;
}

// The stitcher opens and lists the folder itself, now: no worker had got to it, or what a
// worker found no longer holds.
Node* Walker::ListHere(Node* node, Node* parent, const std::string& path) {
    if (held_.load() > 0 && !starved_.load()) {
        const std::lock_guard lock(mutex_);
        starved_.store(true);
        room_.notify_all();
    }
    node->released = false;
    node->byWorker = false;
    node->same = nullptr;
    node->held = ownSpare_.Take();
    Payload& held = *node->held;
    node->opened = held.folder.OpenChild(parent->held->folder, node->name, false, ListedNode(*node));
    const platform::FolderId id = node->id = held.folder.Id();
    node->listed = node->opened && !(Known(id) && walked_.Contains(id)) && held.folder.List(held.listing);
    if (node->listed) {
        Plan(node, &path, scratch_, arena_, fresh_);
    }
    if (claims_ != nullptr) {
        if (node->listed && Known(id)) {
            claims_->Give(id, node);
        }
        // A lone subfolder is the stitcher's next folder but one: handed to a worker, it
        // would only be waited for.
        if (fresh_.size() == 1) {
            fresh_.clear();
        }
        Offer(node, fresh_);
    }
    fresh_.clear();
    signal_.MarkDone(node);
    if (!node->listed) {
        Release(node);
        return nullptr;
    }
    if (Known(id)) {
        walked_.Store(id, node, false);
    }
    return node;
}

// Gives up the node and every node listed under it: none of it will be stitched.
void Walker::Drop(Node* root) {
    std::vector<Node*> todo{root};
    while (!todo.empty()) {
        Node* const node = todo.back();
        todo.pop_back();
        State state = State::Pending;
        if (node->state.compare_exchange_strong(state, State::Dropped, std::memory_order_acq_rel) ||
            state == State::Dropped) {
            continue;
        }
        signal_.Await(node);
        if (node->released || node->held == nullptr || node->walking) {
            continue; // a node walked is let go when the walk leaves it
        }
        // Children first: one being opened still needs this node's folder and names.
        for (Node* const child : node->held->children) {
            State childState = State::Pending;
            if (!child->state.compare_exchange_strong(childState, State::Dropped,
                                                      std::memory_order_acq_rel)) {
                todo.push_back(child);
            }
        }
        for (Node* const child : node->held->children) {
            signal_.Await(child);
        }
        Release(node);
    }
}

void Walker::Release(Node* node) {
    Uncharge(node);
    node->released = true;
    if (claims_ == nullptr) {
        ownSpare_.Give(std::move(node->held));
        return;
    }
    released_.push_back(std::move(node->held));
    if (released_.size() < ReleaseBatch) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Only so much waits for the workers: each still holds a descriptor.
        if (toFree_.size() < ReleaseBatch * 4) {
            std::move(released_.begin(), released_.end(), std::back_inserter(toFree_));
            released_.clear();
            if (hungry_ > 0) {
                work_.notify_one();
            }
            return;
        }
    }
    for (std::unique_ptr<Payload>& payload : released_) {
        ownSpare_.Give(std::move(payload));
    }
    released_.clear();
}

// The folder is done with: its children not entered are dropped, and it is let go.
void Walker::Leave(const Frame& frame) {
    frame.node->walking = false;
    const std::vector<Node*>& children = frame.node->held->children;
    for (std::size_t i = frame.child; i < children.size(); ++i) {
        Drop(children[i]);
    }
    Release(frame.node);
}

void Walker::Uncharge(Node* node) {
    if (!node->byWorker || node->uncharged) {
        return;
    }
    node->uncharged = true;
    if (!node->opened) {
        return;
    }
    const std::size_t folders = node->counted ? aheadFolders_.fetch_sub(1) - 1 : aheadFolders_.load();
    const std::size_t bytes = aheadBytes_.fetch_sub(node->charge) - node->charge;
    const bool starved = starved_.load();
    const bool fed = starved && folders <= ResumeFolders && bytes <= ResumeBytes;
    if (fed) {
        starved_.store(false);
    }
    // Held workers go on together once the stitching has caught up some way, not one per
    // folder stitched.
    const std::size_t resumeFolders = starved ? StarvedResumeFolders : ResumeFolders;
    const std::size_t resumeBytes = starved ? StarvedResumeBytes : ResumeBytes;
    const bool caughtUp =
        (node->counted && folders == resumeFolders && bytes <= resumeBytes) ||
        (bytes <= resumeBytes && bytes + node->charge > resumeBytes && folders <= resumeFolders);
    if ((caughtUp || fed) && held_.load() > 0) {
        const std::lock_guard lock(mutex_);
        room_.notify_all();
    }
}

// Under the lock: whether a worker may list one more folder, or, held, go on.
bool Walker::Room(bool held) const {
    const std::size_t folders = aheadFolders_.load();
    const std::size_t bytes = aheadBytes_.load();
    if (starved_.load()) {
        return held ? folders <= StarvedResumeFolders && bytes <= StarvedResumeBytes
                    : folders < StarvedFolders && bytes < StarvedBytes;
    }
    return held ? folders <= ResumeFolders && bytes <= ResumeBytes
                : folders < AheadFolders && bytes < AheadBytes;
}

void Walker::Offer(Node* node, const std::vector<Node*>& fresh) {
    const std::lock_guard lock(mutex_);
    Queue(node, fresh);
    if (ownSpare_.empty()) {
        ownSpare_.TakeFrom(spare_, ReleaseBatch);
    }
}

// Under the lock: the listed node's subfolders in its place, and as many hungry workers woken
// as there is new work. A node out of the list (the top, or one listed again) has nothing
// pending before it: the walk is there.
void Walker::Queue(Node* node, const std::vector<Node*>& fresh) {
    Node* before = nullptr;
    Node* after = head_;
    if (node->linked) {
        before = node->prev;
        after = node->next;
        Unlink(node);
    }
    for (Node* const child : fresh) {
        child->prev = before;
        (before != nullptr ? before->next : head_) = child;
        child->linked = true;
        before = child;
    }
    if (before != nullptr) {
        before->next = after;
        if (after != nullptr) {
            after->prev = before;
        }
    }
    // The first is for whoever listed the node: the worker takes it next, the stitcher enters
    // it when it gets there. Woken for it, a worker mostly finds it taken. For the rest, one
    // is woken, and it wakes the next (in Next): the waking is not all on the lister.
    if (fresh.size() > 1 && hungry_ > 0) {
        work_.notify_one();
    }
}

void Walker::Unlink(Node* node) {
    (node->prev != nullptr ? node->prev->next : head_) = node->next;
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    node->prev = node->next = nullptr;
    node->linked = false;
}

void Walker::Start() {
    claims_ = std::make_unique<Claims>();
    platform::Folder::Reserve(StarvedFolders + mostThreads_ + ReleaseBatch * 4 + DeepPath);
    arenas_.resize(mostThreads_ - 1);
    workers_.reserve(mostThreads_ - 1);
    AddWorkers(threads_ - 1);
}

void Walker::AddWorkers(unsigned count) {
    for (unsigned i = 0; i < count && workers_.size() < arenas_.size(); ++i) {
        const std::size_t at = workers_.size();
        workers_.emplace_back([this, at] { Work(arenas_[at]); });
    }
}

// The stitcher is about to wait for a worker: if the workers mostly wait for the disk,
// more of them keep more reads in flight.
void Walker::MaybeGrow() {
    if (workers_.size() < arenas_.size() &&
        slowListings_.load(std::memory_order_relaxed) >= SlowListingsToGrow) {
        slowListings_.store(0, std::memory_order_relaxed);
        AddWorkers(threads_);
    }
}

void Walker::Shutdown() {
    // Closed before the workers are let go: a walk that ran out of descriptors leaves their
    // ends, in the threads' runtime too, something to work with.
    std::vector<std::unique_ptr<Payload>> left;
    {
        const std::lock_guard lock(mutex_);
        left.swap(toFree_);
    }
    left.clear();
    released_.clear();
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        work_.notify_all();
        room_.notify_all();
    }
    workers_.clear(); // joins
}

void Walker::Work(Arena& arena) {
    std::vector<Node*> fresh;
    Scratch scratch;
    // Whatever it is handed to close: it keeps ReleaseBatch of them and gives the rest on.
    PayloadPool pool{std::numeric_limits<std::size_t>::max()};
    Node* node = nullptr;
    try {
        while ((node = Next(node, fresh, pool)) != nullptr) {
            fresh.clear();
            Process(node, arena, fresh, scratch, pool);
        }
    } catch (...) {
        // Out of memory, most likely: the stitcher lists whatever this thread leaves, and
        // nodes it made but could not offer are still found through their parent.
        if (node != nullptr && node->state.load() == State::Claimed) {
            node->opened = false;
            const std::lock_guard lock(mutex_);
            Queue(node, {});
            signal_.MarkDone(node);
        }
    }
}

// Offers what the last listing found, done's subfolders, and takes the earliest folder no one
// has claimed, once the workers are not too far ahead of the stitching; null when the walk is
// over.
Node* Walker::Next(Node* done, const std::vector<Node*>& fresh, PayloadPool& pool) {
    std::unique_lock lock(mutex_);
    if (done != nullptr) {
        // In the list before the stitcher can see them, as it may enter them at once.
        Queue(done, fresh);
        signal_.MarkDone(done);
    }
    for (;;) {
        if (closing_) {
            return nullptr;
        }
        if (!toFree_.empty() && !freeing_) {
            // Freed before a folder is claimed, which the stitcher may be waiting for; by one
            // worker at a time, as closing takes the process's table of descriptors in turn.
            std::vector<std::unique_ptr<Payload>> done;
            done.swap(toFree_);
            freeing_ = true;
            lock.unlock();
            for (std::unique_ptr<Payload>& payload : done) {
                pool.Give(std::move(payload));
            }
            done.clear();
            lock.lock();
            freeing_ = false;
            // What this thread does not need goes to the others.
            if (pool.size() > ReleaseBatch) {
                spare_.TakeFrom(pool, pool.size() - ReleaseBatch);
            }
            continue;
        }
        if (pool.empty()) {
            pool.TakeFrom(spare_, ReleaseBatch);
        }
        if (!Room(false)) {
            // Counted as held before the figures are read again, so that the stitcher's
            // release that lets this thread go cannot slip in between unseen.
            held_.fetch_add(1);
            while (!closing_ && !Room(true)) {
                room_.wait(lock);
            }
            held_.fetch_sub(1);
            continue;
        }
        for (Node* at = head_; at != nullptr;) {
            Node* const next = at->next;
            State state = at->state.load(std::memory_order_acquire);
            if (state == State::Pending &&
                at->state.compare_exchange_strong(state, State::Claimed, std::memory_order_acq_rel)) {
                if (next != nullptr && hungry_ > 0) {
                    work_.notify_one();
                }
                return at;
            }
            if (state == State::Dropped) {
                Unlink(at);
            }
            at = next;
        }
        ++hungry_;
        work_.wait(lock);
        --hungry_;
    }
}

void Walker::Process(Node* node, Arena& arena, std::vector<Node*>& fresh, Scratch& scratch,
                     PayloadPool& pool) {
    const auto start = std::chrono::steady_clock::now();
    node->held = pool.Take();
    Payload& held = *node->held;
    node->byWorker = true;
    node->opened = held.folder.OpenChild(node->parent->held->folder, node->name, watch_, ListedNode(*node));
    if (node->opened) {
        aheadFolders_.fetch_add(1);
        node->counted = true;
        const platform::FolderId id = node->id = held.folder.Id();
        node->same = Known(id) ? claims_->Claim(id, node) : nullptr;
        if (node->same == nullptr) {
            node->listed = held.folder.List(held.listing);
            Plan(node, nullptr, scratch, arena, fresh);
            node->charge = held.Bytes();
            aheadBytes_.fetch_add(node->charge);
        }
        if (!watch_ && held.children.empty()) {
            // Nothing is opened in it and, without a callback, nothing checks it again: its
            // descriptor goes now, so that what is listed far ahead of the stitching is not
            // mostly folders of songs holding the workers back.
            held.folder.Close();
            node->counted = false;
            const std::size_t folders = aheadFolders_.fetch_sub(1) - 1;
            if (held_.load() > 0 && folders == (starved_.load() ? StarvedResumeFolders : ResumeFolders)) {
                const std::lock_guard lock(mutex_);
                room_.notify_all();
            }
        }
    }
    if (std::chrono::steady_clock::now() - start > SlowListing) {
        slowListings_.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

void platform::Listing::Add(std::string_view name, EntryKind kind, std::uint64_t node) {
    entries_.push_back(Entry{static_cast<std::uint32_t>(names_.size()),
                             static_cast<std::uint16_t>(name.size()), kind, node});
    names_.append(name);
    names_.push_back('\0');
}

void platform::Listing::Clear() {
    names_.clear();
    entries_.clear();
    unnamed_.clear();
}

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

WalkReport FindFilesRec(std::string_view mask, std::string_view folder, bool recursive, StrList& list,
                        const WalkCallback& onEntry, std::stop_token stop, unsigned threads,
                        CallbackTouchesTree touches) {
    WalkReport report;
    if (folder.empty()) {
        return report;
    }
    const std::string path = platform::AbsolutePath(std::string(folder));
    if (path.empty()) {
        return report;
    }
    Walker walker(mask, recursive, list, onEntry, std::move(stop), threads, touches);
    walker.Run(DirWithSlash(path));
    report.unnamed = walker.Report().unnamed;
    report.firstUnnamed = walker.Report().firstUnnamed;
    return report;
}
