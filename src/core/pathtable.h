#pragma once

// A list of byte strings in one block: the entries back to back, each followed by CR LF as a
// line-list file holds it, with where every sixteenth one begins. A million paths cost their
// bytes and a quarter of a byte each; they load and save in a few large copies. Copies share
// the block, and so does a selection, which keeps four bytes an entry of its own.
//
// Threads: a table is a value. Any number of threads may read a table or its copies at once;
// one that changes a table must be its only user. A block two tables have held is never
// changed again (the first change copies), so copies may go to other threads freely.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pathtable_detail {

// The system's growable blocks (platform::ResizeBlock); throws std::bad_alloc.
[[nodiscard]] void* Reallocate(void* block, std::size_t oldBytes, std::size_t newBytes);
void Free(void* block, std::size_t bytes) noexcept;

// An array of plain values in one of the system's growable blocks: a large one grows by moving
// its pages, never by copying them, so it never needs twice its size.
template <class T> class Block {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Block() noexcept = default;
    Block(const Block& other) { Append(other.data_, other.size_); }
    Block(Block&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Block& operator=(Block other) noexcept {
        swap(other);
        return *this;
    }
    ~Block() { pathtable_detail::Free(data_, capacity_ * sizeof(T)); }

    [[nodiscard]] T* data() noexcept { return data_; }
    [[nodiscard]] const T* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

    void Reserve(std::size_t count) {
        if (count > capacity_) {
            Reallocate(count);
        }
    }
    // Room for extra more values, growing by half again at least.
    T* Extend(std::size_t extra) {
        if (extra > capacity_ - size_) {
            if (extra > std::numeric_limits<std::size_t>::max() / sizeof(T) - size_) {
                throw std::bad_alloc();
            }
            Reallocate(std::max(size_ + extra, capacity_ + capacity_ / 2 + 16));
        }
        T* const at = data_ + size_;
        size_ += extra;
        return at;
    }
    void Append(const T* values, std::size_t count) {
        if (count != 0) {
            std::memcpy(Extend(count), values, count * sizeof(T));
        }
    }
    void PushBack(T value) { *Extend(1) = value; }
    void Truncate(std::size_t count) noexcept { size_ = std::min(size_, count); }
    void ShrinkToFit() {
        if (size_ == 0) {
            Block().swap(*this);
        } else if (size_ < capacity_) {
            Reallocate(size_);
        }
    }
    void swap(Block& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void Reallocate(std::size_t count) {
        data_ =
            static_cast<T*>(pathtable_detail::Reallocate(data_, capacity_ * sizeof(T), count * sizeof(T)));
        capacity_ = count;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Rising offsets kept as their low Word, with the rare places where the high part steps up
// listed aside: four bytes an offset, and still any size of block.
template <class Word> class OffsetIndex {
    static_assert(std::is_unsigned_v<Word>);
    static constexpr unsigned lowBits = std::numeric_limits<Word>::digits;
    static_assert(lowBits < 64);

public:
    [[nodiscard]] std::size_t size() const noexcept { return low_.size(); }

    [[nodiscard]] std::size_t operator[](std::size_t i) const noexcept {
        std::uint64_t high = 0;
        if (!steps_.empty()) {
            high = static_cast<std::uint64_t>(std::upper_bound(steps_.begin(), steps_.end(), i) -
                                              steps_.begin());
        }
        return static_cast<std::size_t>((high << lowBits) | low_[i]);
    }

    // offset is never below the last one pushed.
    void PushBack(std::size_t offset) {
        const std::uint64_t high = static_cast<std::uint64_t>(offset) >> lowBits;
        if (high != steps_.size()) {
            steps_.resize(static_cast<std::size_t>(high), low_.size());
        }
        low_.PushBack(static_cast<Word>(offset));
    }
    void Reserve(std::size_t count) { low_.Reserve(count); }
    // Whether offsets up to last can be written in place, as their low Word alone.
    [[nodiscard]] bool InPlaceUpTo(std::size_t last) const noexcept {
        return steps_.empty() && (static_cast<std::uint64_t>(last) >> lowBits) == 0;
    }
    // Room for count more offsets, each to be written in place, rising (see InPlaceUpTo).
    [[nodiscard]] Word* ExtendInPlace(std::size_t count) { return low_.Extend(count); }
    void Truncate(std::size_t count) noexcept {
        low_.Truncate(count);
        while (!steps_.empty() && steps_.back() >= count) {
            steps_.pop_back();
        }
    }
    void ShrinkToFit() {
        low_.ShrinkToFit();
        steps_.shrink_to_fit();
    }
    void swap(OffsetIndex& other) noexcept {
        low_.swap(other.low_);
        steps_.swap(other.steps_);
    }
    friend bool operator==(const OffsetIndex& a, const OffsetIndex& b) noexcept {
        return a.size() == b.size() && a.steps_ == b.steps_ &&
               (a.size() == 0 || std::memcmp(a.low_.data(), b.low_.data(), a.size() * sizeof(Word)) == 0);
    }

private:
    Block<Word> low_;
    std::vector<std::size_t> steps_; // the first index of each higher part, once per step
};

// Lines back to back, each followed by CR LF, with where every markEvery-th one begins. No line
// holds an LF, so the rest are found by looking for the breaks. Shared by the tables that hold
// it, and then never changed.
template <class Word> struct Lines {
    static constexpr std::size_t markEvery = 16;

    Lines() = default;
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    [[nodiscard]] std::size_t Begin(std::size_t line) const noexcept {
        if (line == count) {
            return text.size();
        }
        std::size_t at = marks[line / markEvery];
        for (std::size_t k = line % markEvery; k != 0; --k) {
            at = LineFeedAfter(at) + 1;
        }
        return at;
    }
    // Where the LF ending the line that begins at at lies.
    [[nodiscard]] std::size_t LineFeedAfter(std::size_t at) const noexcept {
        return static_cast<std::size_t>(
            static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at)) - text.data());
    }
    // The entry beginning at at, without its CR LF.
    [[nodiscard]] std::string_view EntryAt(std::size_t at) const noexcept {
        return {text.data() + at, LineFeedAfter(at) - 1 - at};
    }
    // entry holds no LF; it may be a view into text.
    void Append(std::string_view entry);
    void Truncate(std::size_t lines) noexcept;

    Block<char> text;
    OffsetIndex<Word> marks; // where lines 0, markEvery, 2 * markEvery... begin
    std::size_t count = 0;
    // Set for good once a second table holds the block; it is never changed from then on. Only
    // a table that holds the block sets or reads it, so no order beyond its own is needed.
    std::atomic<bool> shared{false};
};

} // namespace pathtable_detail

// Word: the offsets into the block, four bytes in the program; a narrower one lets a test reach
// what lies past four gibibytes with a few hundred bytes.
template <class Word> class BasicPathTable {
public:
    using value_type = std::string_view;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using const_reference = std::string_view;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        const_iterator() noexcept = default;
        // Reading the entries in order finds each from the one before.
        std::string_view operator*() const noexcept {
            const std::string_view entry =
                nextAt_ != none && next_ == i_ ? table_->lines_->EntryAt(nextAt_) : (*table_)[i_];
            if (!table_->selected_) {
                next_ = i_ + 1;
                nextAt_ =
                    static_cast<std::size_t>(entry.data() - table_->lines_->text.data()) + entry.size() + 2;
            }
            return entry;
        }
        std::string_view operator[](difference_type n) const noexcept {
            return (*table_)[i_ + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() noexcept { return ++i_, *this; }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        const_iterator& operator--() noexcept { return --i_, *this; }
        const_iterator operator--(int) noexcept {
            const_iterator before = *this;
            --i_;
            return before;
        }
        const_iterator& operator+=(difference_type n) noexcept {
            i_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) noexcept {
            i_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) noexcept { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) noexcept { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
            return a.i_ == b.i_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept {
            return a.i_ <=> b.i_;
        }
        // The entry's place in its table.
        [[nodiscard]] std::size_t index() const noexcept { return i_; }

    private:
        friend class BasicPathTable;
        static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        const_iterator(const BasicPathTable* table, std::size_t i) noexcept : table_(table), i_(i) {}
        const BasicPathTable* table_ = nullptr;
        std::size_t i_ = 0;
        mutable std::size_t next_ = 0;      // the entry whose beginning is known
        mutable std::size_t nextAt_ = none; // and where it begins
    };
    using iterator = const_iterator;

    BasicPathTable() noexcept = default;
    BasicPathTable(std::initializer_list<std::string_view> entries);
    BasicPathTable(size_type count, std::string_view entry);
    template <std::input_iterator It, std::sentinel_for<It> End>
    requires std::is_convertible_v<std::iter_reference_t<It>, std::string_view> BasicPathTable(It first,
                                                                                               End last) {
        for (; first != last; ++first) {
            push_back(*first);
        }
    }
    // Copies share the block, which neither table changes from then on.
    BasicPathTable(const BasicPathTable& other)
        : lines_(other.lines_), picked_(other.picked_), selected_(other.selected_), size_(other.size_) {
        MarkShared();
    }
    BasicPathTable& operator=(const BasicPathTable& other) {
        BasicPathTable(other).swap(*this);
        return *this;
    }
    BasicPathTable(BasicPathTable&& other) noexcept { swap(other); }
    BasicPathTable& operator=(BasicPathTable&& other) noexcept {
        BasicPathTable(std::move(other)).swap(*this);
        return *this;
    }
    ~BasicPathTable() = default;

    [[nodiscard]] size_type size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::string_view operator[](size_type i) const noexcept {
        return lines_->EntryAt(EntryBegin(i));
    }
    // Throws std::out_of_range past the end.
    [[nodiscard]] std::string_view at(size_type i) const;
    [[nodiscard]] std::string_view front() const noexcept { return (*this)[0]; }
    [[nodiscard]] std::string_view back() const noexcept { return (*this)[size() - 1]; }
    [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
    [[nodiscard]] const_iterator end() const noexcept { return {this, size()}; }
    [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
    [[nodiscard]] const_iterator cend() const noexcept { return end(); }

    // The entry may be a view into this table. A line list cannot hold an entry with an LF in
    // it: such an entry throws std::invalid_argument, and the table stays as it was.
    void push_back(std::string_view entry);
    template <class... Args> std::string_view emplace_back(Args&&... args) {
        push_back(std::string_view(std::forward<Args>(args)...));
        return back();
    }
    void pop_back() noexcept { Truncate(size() - 1); }
    // Shorter drops the last entries; longer adds empty ones.
    void resize(size_type count);
    // Keeps the room, as a vector does, unless the block is shared; assigning a new table frees it.
    void clear() noexcept;
    void reserve(size_type entries);
    // Room for so many entries holding so many bytes in all, breaks not counted.
    void reserve(size_type entries, size_type bytes);
    void shrink_to_fit();
    void swap(BasicPathTable& other) noexcept {
        lines_.swap(other.lines_);
        picked_.swap(other.picked_);
        std::swap(selected_, other.selected_);
        std::swap(size_, other.size_);
    }
    friend void swap(BasicPathTable& a, BasicPathTable& b) noexcept { a.swap(b); }
    friend bool operator==(const BasicPathTable& a, const BasicPathTable& b) noexcept {
        if (a.size() != b.size()) {
            return false;
        }
        if (!a.selected_ && !b.selected_) {
            // No entry holds an LF: the same text is the same entries.
            return a.Text() == b.Text();
        }
        return std::equal(a.begin(), a.end(), b.begin());
    }

    // Work done in parts: parts(n, part) must call part(i) once for each i below n, on any
    // threads, and return when all are done.
    using Parts = std::function<void(size_type, const std::function<void(size_type)>&)>;

    // The entries of source in each run [first, last), in order, sharing source's block: a
    // table of four bytes an entry, found in parts. Runs rise and do not overlap.
    [[nodiscard]] static BasicPathTable Select(const BasicPathTable& source,
                                               std::span<const std::pair<size_type, size_type>> runs,
                                               const Parts& parts = {});
    // The entries of source at picks, in their order, as a table of its own: copied in parts.
    [[nodiscard]] static BasicPathTable Gather(const BasicPathTable& source,
                                               std::span<const std::uint32_t> picks, const Parts& parts = {});
    // Whether the table is such a selection, its entries not back to back in the block.
    [[nodiscard]] bool Selected() const noexcept { return selected_; }
    // Entries first to last of other, appended.
    void AppendRange(const BasicPathTable& other, size_type first, size_type last);
    // Lines as a line-list file holds them, each followed by CR LF and none holding an LF,
    // appended in one copy. starts: where each line begins, counted from the same point as
    // starts[0], which is where text begins.
    void AppendLines(std::string_view text, std::span<const std::uint32_t> starts);
    // Entry i with its CR LF: what a line-list file holds for it.
    [[nodiscard]] std::string_view Line(size_type i) const noexcept {
        const std::size_t begin = EntryBegin(i);
        return {lines_->text.data() + begin, lines_->LineFeedAfter(begin) + 1 - begin};
    }
    // The line-list file of the table: every entry followed by CR LF, in runs of bytes that
    // lie back to back, in order (one run unless the table is a selection).
    template <class Take> void ForEachRun(Take&& take) const;
    // For a table that is no selection: entries first to last, each followed by CR LF, as one
    // run of bytes, and all of them, the whole file.
    [[nodiscard]] std::string_view Lines(size_type first, size_type last) const noexcept {
        if (first >= last) {
            return {};
        }
        const std::size_t begin = lines_->Begin(first);
        return {lines_->text.data() + begin, lines_->Begin(last) - begin};
    }
    [[nodiscard]] std::string_view Text() const noexcept { return Lines(0, size_); }
    // The bytes the table keeps in use: its block's, shared or not, and its index's.
    [[nodiscard]] std::size_t HeldBytes() const noexcept;
    [[nodiscard]] bool SharesBlockWith(const BasicPathTable& other) const noexcept {
        return lines_ != nullptr && lines_ == other.lines_;
    }

    // Reads line-list text a slice at a time into a table. Breaks are CR LF, lone CR and lone
    // LF; a final break adds no entry; a zero byte ends the text. The slices are copied as they
    // come and the entries found once the text is whole, in parts (all at once without parts):
    // most text has only CR LF breaks, and is then the table's block as it stands.
    class LineReader {
    public:
        explicit LineReader(BasicPathTable& into, Parts parts = {});
        // The text is to be about so many bytes: room for them all, taken at once when the system
        // has it.
        void Expect(std::size_t bytes);
        // False once a zero byte has ended the text.
        bool Feed(std::string_view slice);
        // Reads up to bytes of text straight into the block, in parts on the reader's threads:
        // read(into, count, offset) fills into with the count bytes from offset on, fewer only at
        // the end of the text. Returns how many bytes it took; the text may go on after them.
        using ReadAt = std::function<std::size_t(char* into, std::size_t count, std::uint64_t offset)>;
        std::size_t FeedFrom(std::size_t bytes, const ReadAt& read);
        // Text after the last break is one more entry.
        void Finish();

    private:
        // Room for bytes more, taken at once when the system has it.
        bool Reserve(std::size_t bytes);

        BasicPathTable& table_;
        pathtable_detail::Lines<Word>& lines_;
        Parts parts_;
        std::size_t start_; // where the text begins in the table's block
        bool ended_ = false;
        bool expected_ = false; // room was taken for the text as Expect was told it
    };
    [[nodiscard]] static BasicPathTable FromLines(std::string_view text);

    // A table's lines found each in one step, for reading many of them in any order: where
    // every line begins, four bytes an entry, found in parts and freed with the lookup. Built
    // only when the reads to come pay for it, for a table under four gibibytes that is no
    // selection (a selection finds its lines in one step already); otherwise each line is
    // found as Line finds it. The table must stay as it is while the lookup lives.
    class Lookup {
    public:
        Lookup(const BasicPathTable& table, size_type reads, const Parts& parts = {});
        // Entry i with its CR LF, as Line(i).
        [[nodiscard]] std::string_view Line(size_type i) const noexcept {
            if (begins_.empty()) {
                return table_.Line(i);
            }
            return {table_.lines_->text.data() + begins_[i],
                    static_cast<std::size_t>(begins_[i + 1] - begins_[i])};
        }

    private:
        const BasicPathTable& table_;
        std::vector<Word> begins_; // of every line, and where the last one ends
    };

private:
    [[nodiscard]] std::size_t EntryBegin(size_type i) const noexcept {
        return selected_ ? picked_[i] : lines_->Begin(i);
    }
    static void InParts(const Parts& parts, size_type count, const std::function<void(size_type)>& part);
    void MarkShared() const noexcept {
        if (lines_ != nullptr) {
            lines_->shared.store(true, std::memory_order_relaxed);
        }
    }
    // Whether the table may change its block in place: no other table has ever held it.
    [[nodiscard]] bool OwnsBlock() const noexcept {
        const bool owns = lines_ != nullptr && !selected_ && !lines_->shared.load(std::memory_order_relaxed);
        // Every way of sharing a block marks it.
        assert(!owns || lines_.use_count() == 1);
        return owns;
    }
    // The block, made this table's own and holding just its entries, back to back.
    pathtable_detail::Lines<Word>& Own();
    void Truncate(size_type count) noexcept;

    std::shared_ptr<pathtable_detail::Lines<Word>> lines_;
    pathtable_detail::OffsetIndex<Word> picked_; // a selection: where each entry begins
    bool selected_ = false;
    size_type size_ = 0;
};

using PathTable = BasicPathTable<std::uint32_t>;

template <class Word> template <class Take> void BasicPathTable<Word>::ForEachRun(Take&& take) const {
    if (size_ == 0) {
        return;
    }
    if (!selected_) {
        take(Text());
        return;
    }
    const char* const text = lines_->text.data();
    std::size_t from = picked_[0];
    std::size_t to = from;
    for (size_type i = 0; i < size_; ++i) {
        const std::size_t begin = picked_[i];
        if (begin != to) {
            take(std::string_view(text + from, to - from));
            from = begin;
        }
        to = lines_->LineFeedAfter(begin) + 1;
    }
    take(std::string_view(text + from, to - from));
}
