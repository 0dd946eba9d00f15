/*
 * Checks the text functions on bytes and strings: folding to capitals, trimming, turning text into
 * a 32-bit number, and stepping through characters. Most tests run a table of cases through one
 * function and name the failing case. Text is UTF-8 on POSIX and Windows-1251 on Windows, so where
 * the two differ, Holds picks the rows that apply and ByOs the expected value.
 */
#include "errors.h"
#include "mystr.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The backquote and the brace are the neighbours of a and z, so they guard both ends of the Latin
// range. The Cyrillic small letters lie 32 above their capitals: 224 becomes 192 and 255 becomes
// 223.
TEST(UpChar, FoldsLatinAndWindows1251Cyrillic) {
    struct Case {
        unsigned char in, out;
    } const cases[] = {
        {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'{', '{'}, {'`', '`'}, {224, 192}, // а -> А
        {255, 223},                                                                         // я -> Я
        {184, 184},                                                                         // ё stays
        {168, 168},                                                                         // Ё stays
        {223, 223}, {0, 0},
    };
    for (const Case& c : cases) {
        // char may be signed, so it goes through unsigned char: 192 would otherwise compare as
        // -64.
        EXPECT_EQ(static_cast<unsigned char>(UpChar(static_cast<char>(c.in))), c.out) << int(c.in);
    }
}

// Cyrillic literals are in the program's encoding: UTF-8 on POSIX, Windows-1251 on Windows.
TEST(UpStr, FoldsLatinAndCyrillicOnly) {
    // The same five stray bytes have two answers. In UTF-8 a lead byte without its continuation
    // passes and the z after it is still folded; in Windows-1251 0xFF is a small letter and
    // becomes 0xDF. The literals are split after \xD0 because a hex escape takes in every hex
    // digit that follows, the letter a included.
    struct Case {
        const char* name;
        On on;
        std::string in, out;
    } const cases[] = {
        {"latin", On::Both, "noscan/NoScan", "NOSCAN/NOSCAN"},
        {"cyrillic", On::Both, "музыка", "МУЗЫКА"},
        {"whole alphabet", On::Both, "абвгдежзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
        {"yo is not folded", On::Both, "ёлка", "ёЛКА"},
        {"other cyrillic letters stay", On::Both, "ї є ў ґ ђ", "ї є ў ґ ђ"},
        {"other scripts stay", On::Posix, U8(u8"çéß ї ω"), U8(u8"çéß ї ω")},
        {"bytes that are not utf-8 pass", On::Posix, std::string("a\xFF\xD0z\xD1", 5),
         std::string("A\xFF\xD0Z\xD1", 5)},
        {"every byte is a character", On::Windows, std::string("a\xFF\xD0z\xD1", 5),
         std::string("A\xDF\xD0Z\xD1", 5)},
        {"lead byte before non-continuation", On::Both,
         std::string("\xD0"
                     "a",
                     2),
         std::string("\xD0"
                     "A",
                     2)},
        {"empty", On::Both, "", ""},
    };
    for (const Case& c : cases) {
        if (Holds(c.on)) {
            EXPECT_EQ(UpStr(c.in), c.out) << c.name;
        }
    }
}

TEST(TrimStr, DropsControlAndSpaceAtBothEndsOnly) {
    EXPECT_EQ(TrimStr("  a b  "), "a b");
    EXPECT_EQ(TrimStr("\t\r\n\x01x\x1f "), "x");
    // The length is given because a string made from the bare literal would end at its first zero
    // and be empty.
    EXPECT_EQ(TrimStr(std::string("\0a\0", 3)), "a");
    EXPECT_EQ(TrimStr(" \t "), "");
    EXPECT_EQ(TrimStr(""), "");
    EXPECT_EQ(TrimStr("\xA0x\xA0"), "\xA0x\xA0"); // bytes above 32 stay
}

TEST(StrToInt, ConvertsLikeTheCountField) {
    // Spaces are allowed in front but not behind, and a tab nowhere. Hexadecimal starts with $, x
    // or 0x: x1F is 16 + 15 = 31. $80000000 is 2147483648, one above the highest value, and is
    // refused, not wrapped round to a negative number.
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } const cases[] = {
        {"100", 100},
        {"0", 0},
        {"-3", -3},
        {"+7", 7},
        {" 7", 7},
        {"   -0", 0},
        {"007", 7},
        {"$10", 16},
        {"x1F", 31},
        {"X1f", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"$7FFFFFFF", 2147483647},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"7 ", std::nullopt},
        {"\t7", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0X", std::nullopt},
        {"0x", std::nullopt},
        {"1e3", std::nullopt},
        {"1 000", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // Arabic-Indic three
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$80000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+-1", std::nullopt},
        {"1-", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StrToInt, BadTextThrowsTheConversionMessage) {
    try {
        (void)StrToInt("7 ");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'7 ' is not a valid integer value");
    }
    EXPECT_EQ(StrToInt(" 42"), 42);
}

TEST(StrToInt, AMegabyteOfTextIsQuotedByItsStartAlone) {
    // The box would take seconds to lay out the whole text.
    struct Case {
        // The limit is 64 bytes: 64 are quoted whole, a 65th brings the cut and the dots. With 63
        // x and two Cyrillic letters, UTF-8 has 67 bytes and a cut at 64 would split the first
        // letter, so 63 stay; Windows-1251 has 65 and keeps one letter.
        std::string text;
        std::string quoted;
    } const cases[] = {
        {std::string(1 << 20, '1'), std::string(64, '1') + "..."},
        {std::string(64, '7') + "x", std::string(64, '7') + "..."},
        {std::string(64, 'x'), std::string(64, 'x')},
        // Not cut inside a character: two bytes each in UTF-8, one in Windows-1251.
        {std::string(63, 'x') + Native("жж"),
         std::string(63, 'x') + ByOs(std::string(), Native("ж")) + "..."},
        // Bytes that only continue a UTF-8 character: "ё" in Windows-1251, stray bytes here.
        {std::string(100, '\xB8'), std::string(64, '\xB8') + "..."},
    };
    for (const Case& c : cases) {
        try {
            (void)StrToInt(c.text);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), "'" + c.quoted + "' is not a valid integer value");
        }
    }
    // Length alone is no error: over a million leading zeros neither overflow nor change the
    // value.
    EXPECT_EQ(StrToInt(std::string(1 << 20, '0') + "5"), 5);
}

TEST(NextChar, StepsOverOneCharacterOfTheProgramsEncoding) {
    // The last two bytes begin a three-byte sequence that never ends, so each comes back alone.
    // Highest of all Unicode characters is 0x10FFFF, so a byte plus 0x110000 cannot be mistaken
    // for a real one.
    const std::string s = "aё\xFF\xE2\x82";
    // UTF-8 sequences on POSIX, an invalid byte coming back as itself plus 0x110000; one byte
    // per character in Windows-1251.
    const std::vector<std::uint32_t> expected =
        ByOs<std::vector<std::uint32_t>>({'a', 0x451u, 0xFFu + 0x110000, 0xE2u + 0x110000, 0x82u + 0x110000},
                                         {'a', 0xB8u, 0xFFu, 0xE2u, 0x82u});
    std::vector<std::uint32_t> codes;
    // NextChar moves i on by itself, so the loop has no step of its own and ends only if every
    // call takes at least one byte.
    for (std::size_t i = 0; i < s.size();) {
        codes.push_back(NextChar(s, i));
    }
    EXPECT_EQ(codes, expected);
}

} // namespace
