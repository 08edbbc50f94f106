// The user raw format files ("rawdefN.ini") on arbitrary bytes. What reads must be
// written back as a text that reads as the same format; a format that can read files
// then reads the input itself as a file of that format, through the load dispatcher or
// the open dialog's preview (the first byte chooses), whatever its sizes claim.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/host.h"
#include "io/user_raw.h"
#include "scratch_folder.h"
#include "workbench/load_file.h"
#include "workbench/preview.h"
#include "workbench/workbench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder("rawdef");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kv::UserRawFormat format;
    kv::parse_user_raw_format(text, format);
    const std::string written = kv::user_raw_format_text(format);
    kv::UserRawFormat again;
    kv::parse_user_raw_format(written, again);
    if (!(again == format)) {
        std::fprintf(stderr, "format does not read back as written:\n%s\n", written.c_str());
        std::abort();
    }
    if (!format.used || kv::user_raw_format_problem(format) != kv::UserRawProblem::none ||
        folder.path.empty())
        return 0;
    const std::string path = folder.path + "/input" + format.extension;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    kv::ScriptedHost host;
    kv::Workbench wb(host);
    wb.user_raw_formats[0] = format;
    if (size > 0 && (data[0] & 1))
        (void)kv::file_preview(wb, path);
    else
        (void)kv::load_file_checked(wb, 1, path);
    std::remove(path.c_str());
    return 0;
}
