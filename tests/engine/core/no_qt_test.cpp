// The engine must build without the GUI library: no file under src/engine includes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

TEST(EngineBoundary, NoQtIncludes) {
    namespace fs = std::filesystem;
    const std::regex qt_include(R"(^\s*#\s*include\s*[<"]Q)");
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KV_SOURCE_DIR) / "src/engine")) {
        if (!e.is_regular_file()) continue;
        ++files;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line))
            EXPECT_FALSE(std::regex_search(line, qt_include)) << e.path() << ": " << line;
    }
    EXPECT_GT(files, 10);
}
