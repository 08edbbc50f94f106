// Partial stacks (".kvp") on arbitrary bytes. The reader works on files, so each input
// goes through one scratch file of this process, in memory where the system has it. A partial that reads must reduce with
// itself (or be refused with a reason) and, when whole, give an image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_folder.h"
#include "stack/stack_partial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder("kvp");
    if (folder.path.empty()) return 0;
    static const std::string path = folder.path + "/partial.kvp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    auto partial = kv::load_stack_partial(path);
    std::remove(path.c_str());
    if (!partial) return 0;
    auto reduced = kv::reduce_partials({*partial, *partial});
    kv::HeaderCards header;
    auto image = kv::partial_image(*partial, header);
    if (image && (image->width != partial->width || image->height != partial->height))
        std::abort();
    (void)reduced;
    return 0;
}
