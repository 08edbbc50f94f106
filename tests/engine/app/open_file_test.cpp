/*
 * Tests how image files are opened into workbench slots. open_files puts each path into the lowest
 * free slot through a loader, shows the slots it opened on the host and records recent files, and
 * it behaves differently for the open command and for a quiet open. Most tests use a fake loader,
 * and one test saves a real FITS file with save_file and then opens it again. The file also covers
 * opening from the recent list, which drops entries whose file is gone, and the whole-extension
 * check built by loadable_extensions. The program-end helpers are tested too: they request an
 * abort, wait for the workbench to go idle and release every slot.
 */
#include "app/open_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/program_end.h"
#include "image_assert.h"
#include "workbench/save_file.h"

namespace kv {
namespace {

// Fills the slot like a reader would; paths containing "bad" fail after touching the
// slot, as a reader that gives up half-way does.
bool fake_loader(Workbench& wb, int slot, const std::string& path) {
    // The slot is filled before success is decided, so a failing path still leaves an image behind
    // in the slot it tried.
    Slot& s = wb.slot(slot);
    // The image is 4x3 and each pixel holds its x coordinate; no test reads these values.
    s.image = test::make_image(4, 3, 1, [](int x, int, int) { return float(x); });
    // Success depends only on the path: any path containing "bad" leaves used false and returns
    // false.
    s.used = path.find("bad") == std::string::npos;
    return s.used;
}

// Each test gets a fresh ScriptedHost, which records shown slots and messages, and a Workbench
// bound to it.
class OpenFiles : public ::testing::Test {
protected:
    ScriptedHost host;
    // This member is declared after host, so host is already constructed when the workbench is
    // built from it.
    Workbench wb{host};
};

TEST_F(OpenFiles, EachFileTakesTheLowestFreeSlotAndIsShown) {
    wb.slot(1).used = true;
    auto opened = open_files(wb, {"/d/a.fit", "/d/bad.fit", "/d/c.fit"}, OpenOrigin::open_command,
                             "/d", fake_loader);
    // Slot 1 is taken, so a.fit lands in 2. bad.fit is tried in 3 and fails, so c.fit is loaded
    // into 3 again and only 2 and 3 count as opened.
    EXPECT_EQ(opened, (std::vector<int>{2, 3}));
    EXPECT_EQ(host.shown_slots, (std::vector<int>{2, 3}));
    EXPECT_EQ(wb.slot(2).file_name, "/d/a.fit");
    EXPECT_EQ(wb.slot(3).file_name, "/d/c.fit");
    // The failed attempt must not push later files into slot 4 or leave a file name behind.
    EXPECT_FALSE(wb.slot(4).used);
    EXPECT_TRUE(wb.slot(4).file_name.empty());
    // Only the first file of a selection enters the recent files.
    EXPECT_EQ(wb.settings.recent_files[0], "/d/a.fit");
    // The second entry stays empty, so c.fit was not recorded either.
    EXPECT_EQ(wb.settings.recent_files[1], "");
}

TEST_F(OpenFiles, FullTableIsReportedOnlyForTheOpenCommand) {
    // Every slot from 1 to kSlotCount is used, so there is no place for any file.
    for (int n = 1; n <= kSlotCount; ++n) wb.slot(n).used = true;
    EXPECT_TRUE(open_files(wb, {"/d/a.fit"}, OpenOrigin::quiet, "", fake_loader).empty());
    // A quiet open with a full table fails without any message.
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(open_files(wb, {"/d/a.fit", "/d/b.fit"}, OpenOrigin::open_command, "", fake_loader)
                    .empty());
    // The open command reports once, even though two files failed.
    EXPECT_EQ(host.messages, std::vector<std::string>{"Es sind zu viele Bilder geöffnet"});
    // Replacing the text under this id in the language table changes the report, so the message is
    // looked up there.
    wb.language.set(8969, "Too many images are open");
    host.messages.clear();
    (void)open_files(wb, {"/d/a.fit"}, OpenOrigin::open_command, "", fake_loader);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Too many images are open"});
}

TEST_F(OpenFiles, OpenCommandSkipsVideosAndQuietOpensRecordEveryFile) {
    // The uppercase .AVI is skipped even though the fake loader would accept the path.
    auto opened = open_files(wb, {"/d/movie.AVI"}, OpenOrigin::open_command, "", fake_loader);
    EXPECT_TRUE(opened.empty());
    opened = open_files(wb, {"/d/a.fit", "/d/b.fit"}, OpenOrigin::quiet, "", fake_loader);
    EXPECT_EQ(opened.size(), 2u);
    // Quiet opens record every file, each new one at the top, so b.fit, opened last, comes first.
    EXPECT_EQ(wb.settings.recent_files[0], "/d/b.fit");
    EXPECT_EQ(wb.settings.recent_files[1], "/d/a.fit");
}

TEST_F(OpenFiles, RecentEntryOfAMissingFileIsRemovedSilently) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "kv_recent";
    std::filesystem::create_directories(dir);
    const std::string present = (dir / "present.fit").string();
    // A real file is written so that only the first recent entry points to a missing file.
    std::ofstream(present) << "x";
    wb.settings.recent_files = {"/nowhere/gone.fit", present, "", "", "", "", "", ""};

    // The missing entry gives -1, is removed, and the list closes up, all without a message.
    EXPECT_EQ(open_recent_file(wb, 0, "", fake_loader), -1);
    EXPECT_EQ(wb.settings.recent_files[0], present);
    EXPECT_EQ(wb.settings.recent_files[1], "");
    EXPECT_TRUE(host.messages.empty());

    // Entry 0 is now the present file; it opens into slot 1, the lowest free one, and that slot
    // number is returned.
    EXPECT_EQ(open_recent_file(wb, 0, "", fake_loader), 1);
    EXPECT_EQ(wb.slot(1).file_name, present);
    EXPECT_EQ(open_recent_file(wb, 5, "", fake_loader), -1);  // empty entry
    // An index beyond the eight entries also gives -1.
    EXPECT_EQ(open_recent_file(wb, 99, "", fake_loader), -1);
}

TEST(LoadableExtensions, WholeExtensionsOnly) {
    // The extra ".raw2" becomes loadable in any letter case, while the extra "bad" does not make
    // "x.bad" loadable.
    const auto list = loadable_extensions({".raw2", "bad"});
    struct Case {
        const char* path;
        bool loadable;
    };
    // Only whole extensions match: ".FI", a prefix of ".FITS", fails, as do ".a" and a trailing
    // dot; a dot in a directory name does not make "noext" loadable.
    for (const Case& c :
         {Case{"/a/m31.fit", true}, Case{"/a/m31.FITS", true}, Case{"/a/m31.fts", true},
          Case{"/a/x.tif", true}, Case{"/a/x.TIFF", true}, Case{"/a/x.nef", true},
          Case{"/a/x.Raw2", true}, Case{"/a/x.pgm", true}, Case{"/a/x.fits.fz", true},
          Case{"/a/notes.txt", false}, Case{"/a/x.a", false},
          Case{"/a/x.", false}, Case{"/a/noext", false}, Case{"/a.fit/noext", false},
          Case{"/a/x.FI", false}, Case{"/a/x.bad", false}})
        EXPECT_EQ(has_loadable_extension(c.path, list), c.loadable) << c.path;
}

TEST(ProgramEnd, AbortIsRequestedAndWaitingEndsWhenIdleOrAtTheLimit) {
    ScriptedHost host;
    Workbench wb{host};
    // When idle, the wait returns true at once, even with a zero limit and no pump, and no abort
    // flag is raised.
    EXPECT_TRUE(request_abort_and_wait(wb, std::chrono::milliseconds(0), {}));
    EXPECT_FALSE(wb.abort_requested);  // nothing ran: nothing to abort

    wb.busy = true;
    int pumps = 0;
    // While busy, the flag is already set when the pump first runs; the wait keeps pumping and
    // ends true on the third call, when busy is cleared.
    EXPECT_TRUE(request_abort_and_wait(wb, std::chrono::milliseconds(5000), [&] {
        EXPECT_TRUE(wb.abort_requested);
        if (++pumps == 3) wb.busy = false;  // the command saw the flag and returned
    }));
    EXPECT_EQ(pumps, 3);

    wb.busy = true;
    const auto start = std::chrono::steady_clock::now();
    // A pump that never clears busy makes the wait run out its 50 ms limit and return false.
    EXPECT_FALSE(request_abort_and_wait(wb, std::chrono::milliseconds(50), [] {}));
    // The wait must last at least the full limit rather than stopping early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    wb.slot(3).used = true;
    wb.slot(3).image = test::make_image(2, 2, 1, [](int, int, int) { return 1.0f; });
    wb.slot(3).header.make_minimal(2, 2, false, 0);
    // Releasing frees the slot and empties its header cards.
    release_all_slots(wb);
    EXPECT_FALSE(wb.slot(3).used);
    EXPECT_EQ(wb.slot(3).header.size(), 0);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(OpenFiles, RealFitsFileOpensSavesAndOpensAgain) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "kv_open_real";
    std::filesystem::create_directories(dir);
    const std::string first = (dir / "m31.fit").string();
    const std::string second = (dir / "m31_copy.fts").string();
    std::filesystem::remove(first);
    std::filesystem::remove(second);

    // A 7x5 image with values x - 3y, from -12 to 6, is saved from slot 5 so the reread copy can
    // be compared exactly.
    Slot& s = wb.slot(5);
    s.image = test::make_image(7, 5, 1, [](int x, int y, int) { return float(x - 3 * y); });
    s.used = true;
    s.header.make_minimal(7, 5, false, 0);
    ASSERT_TRUE(save_file(wb, 5, first, SaveFormat::fits).ok());

    // With no loader given, open_files uses its own readers, and slot 1 is the lowest free slot.
    auto opened = open_files(wb, {first}, OpenOrigin::open_command, "");
    ASSERT_EQ(opened, std::vector<int>{1});
    EXPECT_EQ(wb.slot(1).file_name, first);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, s.image);
    EXPECT_EQ(wb.settings.recent_files[0], first);

    ASSERT_TRUE(save_file(wb, 1, second, SaveFormat::fits).ok());
    // The missing file is not opened, so slot 2 gets the copy, slot 3 stays unused and the .fts
    // path heads the recent list.
    opened = open_files(wb, {second, (dir / "missing.fit").string()}, OpenOrigin::quiet, "");
    EXPECT_EQ(opened, std::vector<int>{2});
    EXPECT_IMAGE_IDENTICAL(wb.slot(2).image, s.image);
    EXPECT_FALSE(wb.slot(3).used);
    EXPECT_EQ(wb.settings.recent_files[0], second);
}

}  // namespace
}  // namespace kv
