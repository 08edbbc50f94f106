/*
 * Tests writing a file through a temporary file that replaces the target only on commit, so an
 * abandoned or killed write leaves the old content in place. Each test gets a fresh folder named
 * by the process id, and entries() counts what is left in it, which shows whether temporary files
 * linger. The tests also cover refused targets (a folder, a read-only folder, a missing folder)
 * and the size limit of read_small_file.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kv {
namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_atomic_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The refusal test leaves the folder read-only; owner rights are given back first so that
        // remove_all can delete its contents.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    // Counts every entry, hidden temporaries included, so a leftover temporary file raises the
    // count above the expected number.
    int entries() const { return int(std::distance(fs::directory_iterator(dir), {})); }
    fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesContent) {
    std::string target = (dir / "a.txt").string();
    ASSERT_TRUE(write_file_atomically(target, "old").ok());
    ASSERT_TRUE(write_file_atomically(target, "new content").ok());
    EXPECT_EQ(*read_small_file(target), "new content");
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, AbandonedWriteLeavesOldFileAndNoTemporary) {
    std::string target = (dir / "a.txt").string();
    ASSERT_TRUE(write_file_atomically(target, "old").ok());
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(target).ok());
        ASSERT_TRUE(f.write("half").ok());
    }  // destroyed without commit, as when a writer fails part-way
    EXPECT_EQ(*read_small_file(target), "old");
    EXPECT_EQ(entries(), 1);
}

// A killed save leaves its temporary file; the next save of that target removes it, but
// never the temporary file of a save still running, nor files that only look alike.
TEST_F(AtomicFileTest, NextSaveRemovesStaleTemporariesOnly) {
    const std::string target = (dir / "a.txt").string();
    ASSERT_TRUE(write_file_atomically(target, "old").ok());
    for (const char* name : {".a.txt.Xk3Pq9", ".a.txt.notes", ".b.txt.Xk3Pq9", "a.txt.Xk3Pq9"})
        std::ofstream(dir / name) << "left behind";
    AtomicFile running;
    ASSERT_TRUE(running.open(target).ok());
    ASSERT_TRUE(running.write("still being written").ok());
    ASSERT_TRUE(write_file_atomically(target, "new").ok());
    EXPECT_FALSE(fs::exists(dir / ".a.txt.Xk3Pq9"));
    for (const char* kept : {".a.txt.notes", ".b.txt.Xk3Pq9", "a.txt.Xk3Pq9"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    // The running save's temporary file survives the cleanup, so the count is 5.
    EXPECT_EQ(entries(), 5);  // a.txt, the running save's file and the three look-alikes
    ASSERT_TRUE(running.commit().ok());
    EXPECT_EQ(*read_small_file(target), "still being written");
    // Commit moves the running temporary file onto a.txt, so one entry goes away: 5 becomes 4, and
    // the later content wins.
    EXPECT_EQ(entries(), 4);
}

TEST_F(AtomicFileTest, RefusesFolderTargetAndUnwritableFolder) {
    EXPECT_FALSE(write_file_atomically(dir.string(), "x").ok());
    if (::geteuid() != 0) {  // root writes anywhere
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(write_file_atomically((dir / "b.txt").string(), "x").ok());
    }
    EXPECT_FALSE(write_file_atomically((dir / "missing" / "b.txt").string(), "x").ok());
}

TEST_F(AtomicFileTest, LargeWritesBypassTheBuffer) {
    // 3 << 20 is 3 MiB; the single 'y' at byte 12345 shows that the large write keeps every byte
    // in order behind "head".
    std::string big(3u << 20, 'x');
    big[12345] = 'y';
    std::string target = (dir / "big").string();
    AtomicFile f;
    ASSERT_TRUE(f.open(target).ok());
    ASSERT_TRUE(f.write("head").ok());
    ASSERT_TRUE(f.write(big).ok());
    ASSERT_TRUE(f.commit().ok());
    // The read limit is passed as 8 MiB so that the 3 MiB + 4 byte file fits.
    EXPECT_EQ(*read_small_file(target, 8u << 20), "head" + big);
}

TEST_F(AtomicFileTest, ReadSmallFileRefusesFoldersAndLargeFiles) {
    EXPECT_FALSE(read_small_file(dir.string()).ok());
    std::string target = (dir / "c").string();
    ASSERT_TRUE(write_file_atomically(target, "12345").ok());
    // The file holds 5 bytes and the limit is 4, so the read fails with too_large rather than a
    // cut-short result.
    EXPECT_EQ(read_small_file(target, 4).status().code(), Error::too_large);
}

}  // namespace
}  // namespace kv
