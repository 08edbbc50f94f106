/*
 * Tests the recent-files list and the last-commands ring. add_recent_file puts a path at the top
 * of eight entries; a path already listed is moved up instead of added twice, and when the list is
 * full the oldest entry drops out. LastCommands keeps the ten newest command captions with their
 * accelerator ampersands stripped and can restore its three newest from settings.
 */
#include <gtest/gtest.h>

#include "app/last_commands.h"
#include "app/recent_files.h"

namespace kv {
namespace {

TEST(RecentFiles, KnownPathMovesUpWithoutDuplicateAndNinthDropsOldest) {
    RecentFiles files;
    // f8 is added last, so it is on top and f1 is at the bottom.
    for (int i = 1; i <= 8; ++i) add_recent_file(files, "/d/f" + std::to_string(i) + ".fit", "");
    EXPECT_EQ(files[0], "/d/f8.fit");
    EXPECT_EQ(files[7], "/d/f1.fit");

    // Case differs: still the same file, it keeps its spelling and moves to the top.
    add_recent_file(files, "/D/F3.FIT", "");
    // f3 moves from index 5 to 0; f8 to f4 each shift down one, and f2 and f1 keep their places.
    EXPECT_EQ(files[0], "/d/f3.fit");
    EXPECT_EQ(files[1], "/d/f8.fit");
    EXPECT_EQ(files[5], "/d/f4.fit");
    EXPECT_EQ(files[6], "/d/f2.fit");
    EXPECT_EQ(files[7], "/d/f1.fit");

    // The list is full, so the new path pushes f1, the oldest, out.
    add_recent_file(files, "/d/new.fit", "");
    EXPECT_EQ(files[0], "/d/new.fit");
    EXPECT_EQ(files[1], "/d/f3.fit");
    EXPECT_EQ(files[7], "/d/f2.fit");  // f1 dropped
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j) EXPECT_NE(files[i], files[j]);
}

TEST(RecentFiles, BareNameGetsOpenDirectoryAndRemovalClosesTheGap) {
    RecentFiles files;
    // A bare name gets the open directory put in front of it; a full path is kept as given.
    add_recent_file(files, "a.fit", "/data/sky");
    add_recent_file(files, "/x/b.fit", "/data/sky");
    add_recent_file(files, "", "/data/sky");  // ignored
    EXPECT_EQ(files[0], "/x/b.fit");
    EXPECT_EQ(files[1], "/data/sky/a.fit");
    // Removing entry 0 moves the rest up and leaves an empty string at the end.
    remove_recent_file(files, 0);
    EXPECT_EQ(files[0], "/data/sky/a.fit");
    EXPECT_EQ(files[1], "");
    remove_recent_file(files, 8);  // out of range: nothing
    remove_recent_file(files, -1);
    EXPECT_EQ(files[0], "/data/sky/a.fit");
    EXPECT_EQ(directory_of("/data/sky/a.fit"), "/data/sky");
    // A path without a directory part gives an empty directory.
    EXPECT_EQ(directory_of("a.fit"), "");
}

TEST(LastCommands, RingKeepsTenNewestFirstComparedWithoutAccelerators) {
    EXPECT_EQ(strip_accelerators("&Gauss glätten"), "Gauss glätten");
    // A doubled ampersand becomes one literal ampersand, and single ones are dropped, even at the
    // end.
    EXPECT_EQ(strip_accelerators("Pi&xel && Wert&"), "Pixel & Wert");

    LastCommands last;
    // Twelve records leave ten, so "Befehl 0" and "Befehl 1" fall out.
    for (int i = 0; i < 12; ++i) last.record("Befehl &" + std::to_string(i));
    ASSERT_EQ(last.newest_first().size(), 10u);
    EXPECT_EQ(last.newest_first().front(), "Befehl 11");
    EXPECT_EQ(last.newest_first().back(), "Befehl 2");

    last.record("Bef&ehl 5");  // already there: becomes newest, no duplicate
    EXPECT_EQ(last.newest_first().size(), 10u);
    EXPECT_EQ(last.newest_first().front(), "Befehl 5");
    EXPECT_EQ(std::count(last.newest_first().begin(), last.newest_first().end(), "Befehl 5"), 1);
    last.record("&");  // empty after stripping: ignored
    EXPECT_EQ(last.newest_first().front(), "Befehl 5");

    auto three = last.newest_three();
    EXPECT_EQ(three[0], "Befehl 5");
    EXPECT_EQ(three[1], "Befehl 11");
    // "Befehl 5" moved to the front, so 11 and 10 follow it.
    EXPECT_EQ(three[2], "Befehl 10");

    // What the settings kept comes back in the same order.
    LastCommands restored;
    restored.restore(three);
    EXPECT_EQ(restored.newest_three(), three);
    LastCommands partial;
    // Empty strings are skipped when restoring, so only "Median" remains.
    partial.restore({"Median", "", ""});
    EXPECT_EQ(partial.newest_first(), std::vector<std::string>{"Median"});
}

}  // namespace
}  // namespace kv
