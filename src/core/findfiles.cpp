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
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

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

struct FolderIdHash {
    std::size_t operator()(const platform::FolderId& id) const noexcept { return Mixed(id); }
};

// A folder whose identity the system does not give cannot be checked for loops.
bool Known(const platform::FolderId& id) {
    return id != platform::FolderId{};
}

// The folders walked so far, as a flat table: the stitcher asks it once per folder.
class FolderSet {
public:
    [[nodiscard]] bool Contains(const platform::FolderId& id) const {
        if (slots_.empty()) {
            return false;
        }
        for (std::size_t i = Mixed(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == id) {
                return true;
            }
            if (slots_[i] == platform::FolderId{}) {
                return false;
            }
        }
    }
    void Insert(const platform::FolderId& id) {
        if ((count_ + 1) * 2 > slots_.size()) {
            std::vector<platform::FolderId> old(std::max<std::size_t>(64, slots_.size() * 2));
            old.swap(slots_);
            count_ = 0;
            for (const platform::FolderId& kept : old) {
                if (kept != platform::FolderId{}) {
                    Insert(kept);
                }
            }
        }
        for (std::size_t i = Mixed(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == id) {
                return;
            }
            if (slots_[i] == platform::FolderId{}) {
                slots_[i] = id;
                ++count_;
                return;
            }
        }
    }

private:
    std::vector<platform::FolderId> slots_; // empty slots hold the unknown identity
    std::size_t count_ = 0;
};

// The walk lists folders on several threads and stitches their listings together on the
// calling one, in exactly the order one thread walking alone gives. Each folder met in a
// listing is a node: a listing thread (or the stitcher, when it gets there first) opens and
// lists it, and the stitcher walks the listings in pre-order, deciding there and only there
// what the lone walk decides: which folder was walked before, which cannot be entered.
enum class State : std::uint8_t { Pending, Claimed, Done, Dropped };

// What each listed entry comes to, worked out by whoever lists the folder.
enum class Step : std::uint8_t { Pass, Add, Enter };

struct Node;

// What a listed folder holds while it waits for the stitcher, let go of in one piece.
struct Payload {
    platform::Folder folder;
    platform::Listing listing;
    std::vector<Step> steps;        // one per entry
    std::vector<std::string> found; // the path of each entry to add, in order
    std::vector<Node*> children;    // one per entry to enter, in order
};

struct Node {
    Node(Node* parent, std::string_view name) : parent(parent), name(name) {}

    Node* const parent; // whose listing holds this folder's entry; null for the top
    // Its own copy: the parent's listing may be let go while workers still read the names
    // of a folder's parents to make its paths.
    const std::string name;
    std::atomic<State> state{State::Pending};

    // Written by whoever claimed the node, read by others once it is Done.
    bool opened = false;
    bool listed = false;
    bool byWorker = false;
    Node* same = nullptr; // the node that lists this same folder, when another claimed it first
    platform::FolderId id;
    std::size_t charge = 0;        // bytes counted against how far the workers may run ahead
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
        const auto [at, fresh] = shard.map.try_emplace(id, node);
        return fresh ? nullptr : at->second;
    }
    void Give(const platform::FolderId& id, Node* node) {
        Shard& shard = shards_[Mixed(id) % shards_.size()];
        const std::lock_guard lock(shard.mutex);
        shard.map.insert_or_assign(id, node);
    }

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<platform::FolderId, Node*, FolderIdHash> map;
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
// Folders the stitcher is done with go to the workers to be closed and freed, so many at a
// time: closing costs as much as the stitching of a whole folder.
constexpr std::size_t ReleaseBatch = 32;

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

    [[nodiscard]] bool Matches(std::string_view name) const {
        return everyFile_ || (mp3_ ? EndsWithMp3(name) : MatchesMask(name, mask_));
    }
    // Scratch of whoever plans a listing.
    struct Scratch {
        std::string path;
        std::vector<const Node*> chain;
        std::string file;
    };
    void Plan(Node* node, const std::string* path, Scratch& scratch, std::deque<Node>& arena,
              std::vector<Node*>& fresh) const;

    // The stitcher.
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
    void Work(std::deque<Node>& arena);
    Node* Next(Node* done, const std::vector<Node*>& fresh);
    void Process(Node* node, std::deque<Node>& arena, std::vector<Node*>& fresh, Scratch& scratch);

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

    std::deque<Node> arena_; // the stitcher's nodes
    FolderSet walked_;
    std::string top_; // the top folder's path, separator included
    Scratch scratch_;
    std::vector<Node*> fresh_;
    std::vector<std::unique_ptr<Payload>> released_; // the stitcher's, for the workers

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
    bool closing_ = false;
    int hungry_ = 0;
    std::atomic<int> held_{0};
    std::atomic<bool> starved_{false};
    std::atomic<std::size_t> aheadFolders_{0};
    std::atomic<std::size_t> aheadBytes_{0};
    std::atomic<int> slowListings_{0};
    std::vector<std::deque<Node>> arenas_; // one per worker that may run, made at the start
    std::vector<std::jthread> workers_;
};

// Works out what each entry of the node's listing comes to: paths to add, folders to enter.
// The paths start with path, the folder's where the walk is, or else with the folder's where
// the node was met. A line break cannot be stored in a line-list file, so such a name is
// passed over.
void Walker::Plan(Node* node, const std::string* path, Scratch& scratch, std::deque<Node>& arena,
                  std::vector<Node*>& fresh) const {
    Payload& held = *node->held;
    const platform::Listing& listing = held.listing;
    held.steps.assign(listing.size(), Step::Pass);
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing.Name(i);
        const platform::EntryKind kind = listing.Kind(i);
        if ((kind != platform::EntryKind::File && (kind != platform::EntryKind::Folder || !recursive_)) ||
            HasLineBreak(name)) {
            continue;
        }
        if (kind == platform::EntryKind::Folder) {
            held.steps[i] = Step::Enter;
            held.children.push_back(&arena.emplace_back(node, name));
        } else if (Matches(name)) {
            held.steps[i] = Step::Add;
            if (path == nullptr) {
                PathOf(node, top_, scratch.path, scratch.chain);
                path = &scratch.path;
            }
            scratch.file.assign(*path).append(name);
            // Past the system's plain limit only the long form opens, in a player too.
            held.found.push_back(scratch.file.size() > platform::PlainPathLimit
                                     ? platform::LongPathForm(scratch.file)
                                     : scratch.file);
        }
    }
    fresh.insert(fresh.end(), held.children.begin(), held.children.end());
}

void Walker::Run(std::string path) {
    Node& top = arena_.emplace_back(nullptr, std::string_view{});
    top.state.store(State::Done);
    top.held = std::make_unique<Payload>();
    if (!top.held->folder.OpenTop(path) || !top.held->folder.List(top.held->listing)) {
        return;
    }
    const platform::FolderId topId = top.id = top.held->folder.Id();
    walked_.Insert(topId);
    top_ = path;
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
            std::string& found = held.found[frame.added++];
            if (frame.ownPaths) {
                list_.push_back(std::move(found));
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
                walked->walking = true;
                stack.push_back(Frame{walked, met, met || !walked->byWorker, 0, 0, 0, path.size()});
                // frame is dangling from here on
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
        walked_.Insert(id);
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
    node->held = std::make_unique<Payload>();
    Payload& held = *node->held;
    node->opened = held.folder.OpenChild(parent->held->folder, node->name);
    const platform::FolderId id = node->id = held.folder.Id();
    node->listed = node->opened && !(Known(id) && walked_.Contains(id)) && held.folder.List(held.listing);
    if (node->listed) {
        Plan(node, &path, scratch_, arena_, fresh_);
    }
    if (claims_ != nullptr) {
        if (node->listed && Known(id)) {
            claims_->Give(id, node);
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
        walked_.Insert(id);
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
        node->held.reset();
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
    const std::size_t folders = aheadFolders_.fetch_sub(1) - 1;
    const std::size_t bytes = aheadBytes_.fetch_sub(node->charge) - node->charge;
    const bool starved = starved_.load();
    if (starved && folders <= ResumeFolders && bytes <= ResumeBytes) {
        starved_.store(false);
    }
    // Held workers go on together once the stitching has caught up halfway, not one per
    // folder stitched; past the starved bounds, one per folder stitched.
    const bool caughtUp =
        (folders == ResumeFolders && bytes <= ResumeBytes) ||
        (bytes <= ResumeBytes && bytes + node->charge > ResumeBytes && folders <= ResumeFolders);
    if ((caughtUp || starved) && held_.load() > 0) {
        const std::lock_guard lock(mutex_);
        if (caughtUp) {
            room_.notify_all();
        } else {
            room_.notify_one();
        }
    }
}

// Under the lock: whether a worker may list one more folder, or, held, go on.
bool Walker::Room(bool held) const {
    const std::size_t folders = aheadFolders_.load();
    const std::size_t bytes = aheadBytes_.load();
    if (starved_.load()) {
        return folders < StarvedFolders && bytes < StarvedBytes;
    }
    return held ? folders <= ResumeFolders && bytes <= ResumeBytes
                : folders < AheadFolders && bytes < AheadBytes;
}

void Walker::Offer(Node* node, const std::vector<Node*>& fresh) {
    const std::lock_guard lock(mutex_);
    Queue(node, fresh);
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
    // it when it gets there. Woken for it, a worker mostly finds it taken.
    for (std::size_t i = 1; i < fresh.size() && static_cast<int>(i) <= hungry_; ++i) {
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
    platform::Folder::Reserve(StarvedFolders + mostThreads_ + ReleaseBatch * 4);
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

void Walker::Work(std::deque<Node>& arena) {
    std::vector<Node*> fresh;
    Scratch scratch;
    Node* node = nullptr;
    try {
        while ((node = Next(node, fresh)) != nullptr) {
            fresh.clear();
            Process(node, arena, fresh, scratch);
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
Node* Walker::Next(Node* done, const std::vector<Node*>& fresh) {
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
        if (!toFree_.empty()) {
            // Freed before a folder is claimed, which the stitcher may be waiting for.
            std::vector<std::unique_ptr<Payload>> done;
            done.swap(toFree_);
            lock.unlock();
            done.clear();
            lock.lock();
            continue;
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

void Walker::Process(Node* node, std::deque<Node>& arena, std::vector<Node*>& fresh, Scratch& scratch) {
    const auto start = std::chrono::steady_clock::now();
    node->held = std::make_unique<Payload>();
    Payload& held = *node->held;
    node->byWorker = true;
    node->opened = held.folder.OpenChild(node->parent->held->folder, node->name, watch_);
    if (node->opened) {
        aheadFolders_.fetch_add(1);
        const platform::FolderId id = node->id = held.folder.Id();
        node->same = Known(id) ? claims_->Claim(id, node) : nullptr;
        if (node->same == nullptr) {
            node->listed = held.folder.List(held.listing);
            Plan(node, nullptr, scratch, arena, fresh);
            node->charge =
                held.listing.Bytes() + held.steps.capacity() + held.found.capacity() * sizeof(std::string);
            for (const std::string& found : held.found) {
                node->charge += found.capacity();
            }
            aheadBytes_.fetch_add(node->charge);
        }
    }
    if (std::chrono::steady_clock::now() - start > SlowListing) {
        slowListings_.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

void platform::Listing::Add(std::string_view name, EntryKind kind) {
    entries_.push_back(
        Entry{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint16_t>(name.size()), kind});
    names_.append(name);
    names_.push_back('\0');
}

void platform::Listing::Clear() {
    names_.clear();
    entries_.clear();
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

void FindFilesRec(std::string_view mask, std::string_view folder, bool recursive, StrList& list,
                  const WalkCallback& onEntry, std::stop_token stop, unsigned threads,
                  CallbackTouchesTree touches) {
    if (folder.empty()) {
        return;
    }
    const std::string path = platform::AbsolutePath(std::string(folder));
    if (path.empty()) {
        return;
    }
    Walker walker(mask, recursive, list, onEntry, std::move(stop), threads, touches);
    walker.Run(DirWithSlash(path));
}
