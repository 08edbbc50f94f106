// Size-ratio files (".kvg"): round trip, the file text, and bad files refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "process/geometry/resize_presets.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir() {
    fs::path d = fs::temp_directory_path() / ("kv_kvg_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

TEST(ResizePreset, SavedFileReadsBackAndHasFourLines) {
    const fs::path dir = temp_dir();
    ResizePreset p{"0,75", "1.5", 4, false};
    ASSERT_TRUE(save_resize_preset((dir / "ratio.txt").string(), p).ok());
    // The extension is forced.
    EXPECT_FALSE(fs::exists(dir / "ratio.txt"));
    Result<std::string> text = read_small_file((dir / "ratio.kvg").string());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "0,75\r\n1.5\r\n4\r\nnoAMF\r\n");
    Result<ResizePreset> back = load_resize_preset((dir / "ratio.kvg").string());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->horizontal, "0,75");  // as typed
    EXPECT_EQ(back->vertical, "1.5");
    EXPECT_EQ(back->method, 4);
    EXPECT_EQ(back->anti_moire, false);
    fs::remove_all(dir);
}

TEST(ResizePreset, ShortFilesAndLineEndings) {
    Result<ResizePreset> two = parse_resize_preset("2\n0.5\n");
    ASSERT_TRUE(two.ok());
    EXPECT_FALSE(two->method.has_value());
    EXPECT_FALSE(two->anti_moire.has_value());
    Result<ResizePreset> three = parse_resize_preset(" 2 \r\n0.5\r\n0");
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(three->horizontal, "2");
    EXPECT_EQ(three->method, 0);
    Result<ResizePreset> am = parse_resize_preset("1\n1\n2\nAMF\n\n");
    ASSERT_TRUE(am.ok());
    EXPECT_EQ(am->anti_moire, true);
}

TEST(ResizePreset, BadFilesAreRefused) {
    const char* bad[] = {
        "",        // empty
        "2\n",     // one factor
        "0\n1\n",  // factor not above 0
        "-1\n1\n",
        "1\nabc\n",
        "1\nnan\n",
        "1\n1\n5\n",  // method out of range
        "1\n1\n2.5\n",
        "1\n1\n2\nAMX\n",        // neither AMF nor noAMF
        "1\n1\n2\nAMF\nmore\n",  // more lines than the format has
        "\x01\x02\xff\n\x80\n",  // binary
    };
    for (const char* text : bad) {
        Result<ResizePreset> r = parse_resize_preset(text);
        EXPECT_FALSE(r.ok()) << text;
        if (!r.ok()) {
            EXPECT_EQ(r.status().code(), Error::format) << text;
        }
    }
    // A missing file and a huge file are refused without reading them whole.
    EXPECT_FALSE(load_resize_preset("/nonexistent/ratio.kvg").ok());
    const fs::path dir = temp_dir();
    {
        std::ofstream big(dir / "big.kvg", std::ios::binary);
        big << std::string(100000, '1');
    }
    EXPECT_FALSE(load_resize_preset((dir / "big.kvg").string()).ok());
    // Saving refuses factors that could not be read back, and leaves no file.
    EXPECT_FALSE(save_resize_preset((dir / "x.kvg").string(), {"abc", "1", 2, true}).ok());
    EXPECT_FALSE(fs::exists(dir / "x.kvg"));
    fs::remove_all(dir);
}

TEST(ResizePreset, ExtensionIsForced) {
    EXPECT_EQ(with_resize_preset_extension("/a/b/ratio"), "/a/b/ratio.kvg");
    EXPECT_EQ(with_resize_preset_extension("/a/b/ratio.txt"), "/a/b/ratio.kvg");
    EXPECT_EQ(with_resize_preset_extension("/a/b.dir/ratio"), "/a/b.dir/ratio.kvg");
    EXPECT_EQ(with_resize_preset_extension("ratio.KVG"), "ratio.kvg");
}

}  // namespace
}  // namespace kv
