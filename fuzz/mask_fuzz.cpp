// The file-mask matcher against a recursive matcher that tries every split of every '*'.
// Input: the mask, a zero byte, the name.
#include "mysys.h"
#include "reference.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Folds a-z only, so letters outside ASCII are compared with their case.
std::uint32_t Fold(std::uint32_t c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

struct Item {
    enum Kind : std::uint8_t { Star, Any, Set, Literal } kind = Literal;
    std::uint32_t code = 0;                                      // Literal
    bool negated = false;                                        // Set
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges; // Set
};

Item Simple(Item::Kind kind, std::uint32_t code = 0) {
    Item item;
    item.kind = kind;
    item.code = code;
    return item;
}

// Turns the mask into one item per character, wildcard or bracket set, which lets Match step
// through it by index.
std::vector<Item> ParseMask(std::string_view mask) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < mask.size();) {
        if (mask[i] == '*' || mask[i] == '?') {
            items.push_back(Simple(mask[i] == '*' ? Item::Star : Item::Any));
            ++i;
            continue;
        }
        // The first ']' after the '[' closes the set, so "[]" is an empty set that matches nothing
        // and "[!]" matches any one character. A '[' with no ']' after it is a plain character.
        const std::size_t close = mask[i] == '[' ? mask.find(']', i + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            items.push_back(Simple(Item::Literal, DecodeOne(mask, i)));
            continue;
        }
        Item set = Simple(Item::Set);
        std::size_t k = i + 1;
        if (k < close && mask[k] == '!') {
            set.negated = true;
            ++k;
        }
        while (k < close) {
            // Decoding cannot run past close, because ']' is never a continuation byte of a UTF-8
            // character.
            const std::uint32_t low = DecodeOne(mask, k);
            std::uint32_t high = low;
            // A '-' makes a range only between two characters of the set. "[a-c]" is the one range
            // a to c, while "[a-]" and "[-a]" each hold 'a' and '-' as single characters, stored
            // as ranges with equal ends.
            if (k + 1 < close && mask[k] == '-') {
                ++k;
                high = DecodeOne(mask, k);
            }
            set.ranges.emplace_back(low, high);
        }
        items.push_back(set);
        i = close + 1;
    }
    return items;
}

bool ItemMatches(const Item& item, std::uint32_t c) {
    switch (item.kind) {
    case Item::Any:
        return true;
    case Item::Literal:
        return Fold(item.code) == Fold(c);
    case Item::Set: {
        bool in = false;
        // The ends are folded as well as the character, so "[a-z]" takes 'Q'. It also means
        // "[Z-a]" becomes Z to A, which runs backwards and holds nothing.
        for (const auto& [low, high] : item.ranges) {
            in = in || (Fold(low) <= Fold(c) && Fold(c) <= Fold(high));
        }
        return in != item.negated;
    }
    // Match handles a star itself, since a star may take any number of characters and not just
    // one.
    case Item::Star:
        break;
    }
    return false;
}

struct Matcher {
    std::vector<Item> items;
    std::vector<std::uint32_t> name;
    std::map<std::pair<std::size_t, std::size_t>, bool> memo;

    // Tells whether the name from character n on matches the items from m on. The name must be
    // used up when the items are, so "a" does not match "ab".
    bool Match(std::size_t n, std::size_t m) {
        if (m == items.size()) {
            return n == name.size();
        }
        const auto key = std::pair{n, m};
        // Without the remembered results, a mask with many stars would try the same pairs of
        // positions over and over, in exponential time.
        if (const auto known = memo.find(key); known != memo.end()) {
            return known->second;
        }
        bool result;
        if (items[m].kind == Item::Star) {
            // The star either ends here or takes one character and stays. For "*b" on "ab", ending
            // at once fails on 'a'; taking 'a' and then ending lets 'b' match.
            result = Match(n, m + 1) || (n < name.size() && Match(n + 1, m));
        } else {
            result = n < name.size() && ItemMatches(items[m], name[n]) && Match(n + 1, m + 1);
        }
        memo[key] = result;
        return result;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    // The lengths are capped to keep the recursion and the memo small. A cut may fall inside a
    // character or a set, which does no harm as both matchers get the same cut mask.
    const std::string_view mask = input.substr(0, std::min<std::size_t>(zero, 64));
    const std::string_view name =
        zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1, 128);

    Matcher reference{ParseMask(mask), {}, {}};
    for (std::size_t i = 0; i < name.size();) {
        // The name is held as characters, not bytes, so '?' takes a whole UTF-8 character. A byte
        // that is not valid UTF-8 counts as one character of its own.
        reference.name.push_back(DecodeOne(name, i));
    }
    if (MatchesMask(name, mask) != reference.Match(0, 0)) {
        std::abort();
    }
    // A lone star has to match everything, including an empty name and, with the mask's text used
    // as a name, wildcard characters and brackets.
    if (!MatchesMask(name, "*") || !MatchesMask(mask, "*")) {
        std::abort();
    }
    // Without mask characters a name is a mask matching itself, in any case of a-z.
    if (name.find_first_of("*?[") == std::string_view::npos) {
        std::string upper(name);
        for (char& c : upper) {
            // Going byte by byte is enough here, since the bytes of longer UTF-8 characters all
            // lie outside a-z.
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        if (!MatchesMask(name, name) || !MatchesMask(name, upper)) {
            std::abort();
        }
    }
    return 0;
}
