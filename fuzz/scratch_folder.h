#pragma once
// A folder for the files a fuzz target hands to readers that only take paths: one per
// process, in memory where the system has it, removed when the run ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

struct ScratchFolder {
    std::string path;  ///< empty when no folder could be made

    explicit ScratchFolder(const char* name) {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/kv_" + name + "_fuzz_XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};
