// Start-up with settings files that are damaged, huge, unreadable or not files at all: it
// raises at most the one error the failing file calls for and keeps what came before. The
// rows only POSIX can set up (links, FIFOs, devices, permission bits) say so.
#include "errors.h"
#include "exclusion.h"
#include "faultutil.h"
#include "mystr.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds throwaway program folders whose settings files are damaged, huge, locked or replaced by
// folders, runs LoadStartupState on them and compares the StartupState it fills with what should
// survive. Some tests carry the loaded values further: the scan folder goes to FindFilesRec, the
// exclusions to ExclusionRows and FilterPaths. The save functions get their paths from
// LibraryPath() and its kin, which take no folder, so the tests that save load the state first.
// Table rows that the running system cannot set up are skipped through Holds.
std::string Bytes(int from, int to) {
    std::string out;
    // The counter is an int because an unsigned char can never pass 255, and a loop up to 255
    // would not end.
    for (int c = from; c <= to; ++c) {
        out += static_cast<char>(c);
    }
    return out;
}

// "<folder>" stands for the program folder in an expected scan folder.
std::string Resolve(const std::string& expected, const std::string& program) {
    // Callers pass the program folder with its closing slash, the form start-up falls back to when
    // path.ini gives nothing.
    return expected == "<folder>" ? program : expected;
}

// The rows pin down how bytes become lines. CR, LF and CR LF each end a line, and a zero byte ends
// the contents, so "/m\0/x" loads as "/m". A file with no line at all gives the default, such as
// the count 100, but a file holding one empty line gives an empty value. Bytes 1 to 255 split only
// at 10 and 13, leaving 1-9, 11-12 and 14-255. The six bytes of nothing but breaks make four empty
// library entries, yet an exclusion text of three breaks.
TEST(HostileSettings, DamagedContentsLoadAsBytesWithoutAnError) {
    struct Case {
        const char* name;
        On on;
        std::map<std::string, std::string> files; // "->target" makes a link
        StartupState expected;
    } const cases[] = {
        {"zero bytes",
         On::Both,
         {{"alllist.ini", std::string("\0/m/a.mp3\r\n", 11)},
          {"iskl.ini", std::string("a\r\n\0b", 5)},
          {"path.ini", std::string("/m\0/x", 5)},
          {"colvo.ini", std::string("\0"
                                    "5",
                                    2)}},
         {"/m", "100", {}, "a\r\n"}},
        {"lone CRs",
         On::Both,
         {{"alllist.ini", "/m/a.mp3\r/m/b.mp3\r"},
          {"iskl.ini", "a\rb\r"},
          {"path.ini", "\r/m"},
          {"colvo.ini", "7\r8"}},
         {"", "7", {"/m/a.mp3", "/m/b.mp3"}, "a\r\nb\r\n"}},
        {"nothing but breaks",
         On::Both,
         {{"alllist.ini", "\r\n\r\n\n\r"},
          {"iskl.ini", "\r\n\r\n\n\r"},
          {"path.ini", "\n"},
          {"colvo.ini", "\r\n"}},
         {"", "", {"", "", "", ""}, "\r\n\r\n\r\n"}},
        {"every byte value",
         On::Both,
         {{"alllist.ini", Bytes(1, 255)},
          {"iskl.ini", Bytes(1, 255)},
          {"path.ini", Bytes(1, 255)},
          {"colvo.ini", Bytes(1, 255)}},
         {Bytes(1, 9),
          Bytes(1, 9),
          {Bytes(1, 9), Bytes(11, 12), Bytes(14, 255)},
          Bytes(1, 9) + "\r\n" + Bytes(11, 12) + "\r\n" + Bytes(14, 255)}},
        {"a megabyte without a break",
         On::Both,
         {{"path.ini", std::string(1 << 20, 'p')}},
         {std::string(1 << 20, 'p'), "100", {}, ""}},
        // Read as files these would never end, block, or fail: they count as missing.
        {"links to what is no file",
         On::Posix,
         {{"alllist.ini", "->/dev/zero"},
          {"iskl.ini", "->fifo"},
          {"path.ini", "->nowhere"},
          {"colvo.ini", "->colvo.ini"}},
         {"<folder>", "100", {}, ""}},
    };
    for (const Case& c : cases) {
        if (!Holds(c.on)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(fs::create_directory(dir.path() / "ini"));
        // The FIFO has to stand in the ini folder before start-up runs, since the link of iskl.ini
        // leads to it.
        if (c.on == On::Posix) {
            ASSERT_TRUE(MakeFifo(dir.path() / "ini/fifo"));
        }
        for (const auto& [name, bytes] : c.files) {
            if (bytes.starts_with("->")) {
                // A relative target is resolved from the folder the link is in, so "fifo" means
                // ini/fifo and colvo.ini leads back to itself. The substr drops the "->" mark.
                fs::create_symlink(bytes.substr(2), dir.path() / "ini" / name);
            } else {
                WriteBytes(dir.path() / "ini" / name, bytes);
            }
        }
        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, TextOf(dir.path())));
        EXPECT_EQ(state.folder, Resolve(c.expected.folder, dir.slashed()));
        EXPECT_EQ(state.count, c.expected.count);
        EXPECT_EQ(state.library, c.expected.library);
        EXPECT_EQ(state.exclusions, c.expected.exclusions);
    }
}

TEST(HostileSettings, AHundredMegabyteLibraryLoadsEveryEntry) {
    // 4096 different lines of 256 bytes with their breaks make one MiB; a hundred of them.
    constexpr std::size_t linesPerBlock = 4096;
    constexpr std::size_t blocks = 100;
    // Cutting or padding to 254 bytes leaves room for CR LF in 256. The text before the padding
    // takes at most 35 bytes, so the number is never cut off and the 4096 lines stay different.
    const auto line = [](std::size_t k) {
        std::string text = "/music/Исполнитель " + std::to_string(k) + "/";
        text.resize(254, 'x');
        return text;
    };
    std::string block;
    for (std::size_t k = 0; k < linesPerBlock; ++k) {
        block += line(k) + "\r\n";
    }
    ASSERT_EQ(block.size(), std::size_t{1} << 20);
    TempDir dir;
    {
        fs::create_directory(dir.path() / "ini");
        // The stream lives in its own scope so that it is flushed and closed before the file size
        // is checked and start-up reads the file.
        std::ofstream out(dir.path() / "ini/alllist.ini", std::ios::binary);
        ASSERT_TRUE(out);
        for (std::size_t i = 0; i < blocks; ++i) {
            out << block;
        }
    }
    ASSERT_EQ(fs::file_size(dir.path() / "ini/alllist.ini"), blocks << 20);
    block.clear();

    StartupState state;
    ASSERT_NO_THROW(LoadStartupState(state, TextOf(dir.path())));
    ASSERT_EQ(state.library.size(), blocks * linesPerBlock);
    // Mismatches are counted and checked once, so a broken load gives one failure message instead
    // of up to 409600.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < state.library.size(); ++i) {
        wrong += state.library[i] == line(i % linesPerBlock) ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
}

// Matching ignores letter case and looks for the whole row anywhere in a path. The upper-case copy
// is therefore dropped, as is the path made of a slash and the row, while a path lacking only the
// row's last byte must stay.
TEST(HostileSettings, AnExclusionOfOneMegabyteLineFiltersAsTyped) {
    // Letters of both cases and scripts, digits and spaces: too many kinds of byte for the
    // filter's table, so the long row takes the other road.
    std::mt19937 random(11);
    const std::vector<std::string> pieces{"a", "Q", "z", "7", " ", "/", ".", "ж", "Ж", "я", "ё", "-", "_"};
    std::string row = "start";
    while (row.size() < (std::size_t{1} << 20)) {
        row += pieces[random() % pieces.size()];
    }
    // The plain Latin ending means that cutting the last byte below removes a whole letter and
    // never half of a Cyrillic one.
    row += "end";
    TempDir dir;
    // The spaces and the tab must survive in the loaded text, but the paths below do not contain
    // them, so the row matches only if they are trimmed before filtering.
    WriteBytes(dir.path() / "ini/iskl.ini", "  " + row + "\t");
    StartupState state;
    ASSERT_NO_THROW(LoadStartupState(state, TextOf(dir.path())));
    ASSERT_EQ(state.exclusions, "  " + row + "\t");
    const PathTable rows = ExclusionRows(state.exclusions);
    ASSERT_EQ(rows.size(), 1u);

    const std::string matching = "/m/" + UpStr(row) + "/a.mp3";
    const std::string lastByteShort = "/m/" + row.substr(0, row.size() - 1) + "/b.mp3";
    const std::string plain = "/m/other.mp3";
    EXPECT_EQ(FilterPaths({matching, lastByteShort, plain, "/" + row}, rows),
              (PathTable{lastByteShort, plain}));
}

// Start-up does not check that path.ini names a folder: the text is kept as it stands, and it is
// the walk that has to find nothing without throwing.
TEST(HostileSettings, AScanFolderThatIsNoFolderFindsNothing) {
    struct Case {
        const char* name;
        On on;
        std::string folder; // "<root>/" is the test's own folder
    } const cases[] = {
        {"a file", On::Both, "<root>/song.mp3"},
        {"a missing folder", On::Both, "<root>/missing"},
        {"a link to a file", On::Posix, "<root>/link to song"},
        {"a FIFO", On::Posix, "<root>/fifo"},
        {"a dangling link", On::Posix, "<root>/dangling"},
        {"a link loop", On::Posix, "<root>/loop"},
        {"a device", On::Posix, "/dev/null"},
    };
    for (const Case& c : cases) {
        if (!Holds(c.on)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The name fits the *.mp3 mask, so a walk that took the file itself for a result would
        // show up in the list.
        WriteBytes(dir.path() / "song.mp3", "");
        if (c.on == On::Posix) {
            fs::create_symlink(dir.path() / "song.mp3", dir.path() / "link to song");
            ASSERT_TRUE(MakeFifo(dir.path() / "fifo"));
            // Nothing creates "nowhere", so this link dangles, and the next one points to itself.
            fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
            fs::create_symlink(dir.path() / "loop", dir.path() / "loop");
        }
        std::string folder = c.folder;
        if (folder.starts_with("<root>/")) {
            // Seven is the length of "<root>/". The device path has no such prefix and is used
            // unchanged.
            folder = dir.slashed() + folder.substr(7);
        }
        WriteBytes(dir.path() / "ini/path.ini", folder + "\r\n");

        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, TextOf(dir.path())));
        EXPECT_EQ(state.folder, folder);
        PathTable found;
        ASSERT_NO_THROW(FindFilesRec("*.mp3", state.folder, true, found));
        EXPECT_TRUE(found.empty());
    }
}

TEST(HostileSettings, SettingsThatAreFoldersCountAsMissingAndCannotBeOverwritten) {
    TempDir dir;
    for (const char* name :
         {"ini/alllist.ini", "ini/iskl.ini", "ini/path.ini", "ini/colvo.ini", "vibor.m3u"}) {
        // The ini folder comes into being on the way to the first of these.
        ASSERT_TRUE(fs::create_directories(dir.path() / name));
    }
    StartupState state;
    ASSERT_NO_THROW(LoadStartupState(state, TextOf(dir.path())));
    EXPECT_EQ(state.folder, dir.slashed());
    EXPECT_EQ(state.count, "100");
    EXPECT_TRUE(state.library.empty());
    EXPECT_TRUE(state.exclusions.empty());

    // Taken after start-up, so the comparison at the end covers the failed saves alone: no folder
    // replaced and no temporary left beside it.
    const auto before = TreePicture(dir.path());
    // Windows refuses to put a file in a folder's place without saying more.
    const std::string reason = SystemReason(EISDIR, 5 /* ERROR_ACCESS_DENIED */);
    EXPECT_EQ(EveryWriteFails([&](const std::string&) { return reason; }), "");
    EXPECT_TRUE(TreePicture(dir.path()) == before) << NamesIn(dir.path() / "ini");
}

// One locked file must not stop the loading of the others. The error comes after the state has
// been filled, and it names each locked file in the order start-up reads them.
TEST(HostileSettings, AnUnreadableFileIsReportedAndTheOthersStillLoad) {
    struct Case {
        const char* name;
        On on;
        std::vector<const char*> locked; // relative to the program folder
        StartupState expected;           // the earlier files, less the locked ones
    } const cases[] = {
        {"library", On::Both, {"ini/alllist.ini"}, {"/m", "12", {}, "noscan\r\nlive"}},
        {"exclusions", On::Both, {"ini/iskl.ini"}, {"/m", "12", {"/m/old a.mp3", "/m/old b.mp3"}, ""}},
        {"scan folder",
         On::Both,
         {"ini/path.ini"},
         {"<folder>", "12", {"/m/old a.mp3", "/m/old b.mp3"}, "noscan\r\nlive"}},
        {"count",
         On::Both,
         {"ini/colvo.ini"},
         {"/m", "100", {"/m/old a.mp3", "/m/old b.mp3"}, "noscan\r\nlive"}},
        {"library and count, in one box",
         On::Both,
         {"ini/alllist.ini", "ini/colvo.ini"},
         {"/m", "100", {}, "noscan\r\nlive"}},
        {"all four",
         On::Both,
         {"ini/alllist.ini", "ini/iskl.ini", "ini/path.ini", "ini/colvo.ini"},
         {"<folder>", "100", {}, ""}},
        // Files that cannot even be looked at count as missing.
        {"the ini folder", On::Posix, {"ini"}, {"<folder>", "100", {}, ""}},
    };
    for (const Case& c : cases) {
        if (!Holds(c.on)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteEarlierFiles(dir.path());
        OpenToOthers(dir.path());
        const std::string top = TextOf(dir.path());
        // With the ini folder closed, its files cannot even be examined, so the row expects
        // defaults and no error, unlike files that are seen but refuse to open.
        const bool looked = std::string_view(c.locked.front()) != "ini";
        // The picture has to come before any lock, because a file that cannot be opened would
        // enter it as "<unreadable>".
        const auto before = TreePicture(dir.path());
        std::vector<std::unique_ptr<Denial>> denials;
        std::vector<std::string> messages;
        for (const char* locked : c.locked) {
            if (!looked) {
                fs::permissions(dir.path() / locked, fs::perms::none);
                continue;
            }
            // Each Denial is kept on the heap and held until the vector is cleared, so the locks
            // last through the whole start-up.
            denials.push_back(std::make_unique<Denial>(dir.Sub(locked), Denial::Of::Reading));
            ASSERT_TRUE(denials.back()->ok());
            messages.push_back("Cannot open file \"" + dir.Sub(locked) + "\". " + denials.back()->Reason());
        }
        // For a single locked file this is just its own message; for several it is the joined
        // text, compared whole, so order and punctuation count too.
        const std::string want = looked ? SeveralErrors(messages).what() : "";
        EXPECT_EQ(Restricted([&]() -> std::string {
                      // Declared outside the try so that the fields can still be examined after
                      // LoadStartupState has thrown.
                      StartupState state;
                      std::string problems;
                      try {
                          LoadStartupState(state, top);
                          if (looked) {
                              problems += "no error; ";
                          }
                      } catch (const Error& e) {
                          if (e.what() != want) {
                              problems += std::string(e.what()) + "; ";
                          }
                      }
                      // These checks run with or without an error, and each adds to one text, so a
                      // failure shows every field that differs.
                      if (state.folder != Resolve(c.expected.folder, DirWithSlash(top))) {
                          problems += "folder " + state.folder + "; ";
                      }
                      if (state.count != c.expected.count) {
                          problems += "count " + state.count + "; ";
                      }
                      if (state.library != c.expected.library) {
                          problems += "library; ";
                      }
                      if (state.exclusions != c.expected.exclusions) {
                          problems += "exclusions; ";
                      }
                      return problems;
                  }),
                  "");
        // The locks must go, and the ini folder must get its permissions back, before TreePicture
        // can read the files again. The picture holds names and bytes but no permissions, so
        // restoring them does not count as a change.
        denials.clear();
        if (!looked) {
            fs::permissions(dir.path() / "ini", fs::perms::owner_all);
        }
        EXPECT_TRUE(TreePicture(dir.path()) == before) << "start-up wrote " << NamesIn(dir.path() / "ini");
    }
}

// Each row makes a full round in a folder with an awkward name: load the earlier files, save new
// ones, load again. A path that was cut at a line break or changed in conversion would make one of
// these steps miss the files.
TEST(HostileSettings, AProgramFolderWithAnyBytesInItsNameStartsLoadsAndSaves) {
    struct Case {
        const char* name;
        On on;
        std::string folder;
    } const cases[] = {
        {"a line feed", On::Posix, "prog\nram"},
        {"a carriage return", On::Posix, "prog\rram"},
        {"CR LF at the end", On::Posix, "program\r\n"},
        {"bytes that are not UTF-8", On::Posix, "prog\xff\xfe\x80ram"},
        {"line and paragraph separators", On::Posix, "prog\xe2\x80\xa8ram\xe2\x80\xa9\xc2\x85"},
        {"spaces and brackets", On::Both, "prog ram [1]"},
    };
    for (const Case& c : cases) {
        if (!Holds(c.on)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path program = dir.path() / fs::path(c.folder);
        WriteEarlierFiles(program);
        // A half-written temporary as an interrupted save might leave it; start-up has to remove
        // it and still load the real alllist.ini.
        const std::string leftover = ".alllist.ini.0123456789abcdef.tmp";
        WriteBytes(program / "ini" / leftover, "half");
        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, TextOf(program)));
        EXPECT_EQ(DiffersFromEarlierFiles(state), "");
        EXPECT_FALSE(fs::exists(program / "ini" / leftover));

        // No folder is passed here: the paths must lead to the program folder just loaded, and the
        // second load proves that they did.
        ASSERT_NO_THROW(SaveLines(LibraryPath(), {"/m/new.mp3"}));
        ASSERT_NO_THROW(SaveText(ExclusionsPath(), "new"));
        ASSERT_NO_THROW(SaveLines(FolderPath(), OneEntryList("/new")));
        // The same state object is filled again, so old entries must be replaced; a load that
        // appended would leave three library entries instead of one.
        ASSERT_NO_THROW(LoadStartupState(state, TextOf(program)));
        EXPECT_EQ(state.library, PathTable{"/m/new.mp3"});
        EXPECT_EQ(state.exclusions, "new");
        EXPECT_EQ(state.folder, "/new");
    }
}

// A lone message passes through untouched. With several, each is closed by a full stop unless it
// already ends in one, so "Permission denied" gains a stop and "b." does not get a second, and no
// break follows the last line.
TEST(HostileSettings, SeveralFailuresShowInOneBoxALineEach) {
    EXPECT_EQ(std::string(SeveralErrors({"one"}).what()), "one");
    EXPECT_EQ(std::string(SeveralErrors({"Cannot open file \"a\". Permission denied", "b."}).what()),
              "Cannot open file \"a\". Permission denied.\nb.");
}

} // namespace
