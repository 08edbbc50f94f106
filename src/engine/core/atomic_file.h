#pragma once
// Files are replaced, never overwritten in place: the new content goes to a temporary
// file in the target's folder, is flushed to disk and then renamed over the target.
// A failed save therefore leaves the old file untouched and no partial file behind. A
// save killed on the way leaves its temporary file; the next save of the same target
// removes it (a save locks its temporary file, and only unlocked ones are removed).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/status.h"

namespace kv {

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    /// Removes the temporary file when commit() was not reached.
    ~AtomicFile();

    /// Creates the temporary file beside `target`.
    Status open(const std::string& target);
    /// Appends bytes (buffered in large blocks).
    Status write(const void* data, size_t size);
    Status write(std::string_view text) { return write(text.data(), text.size()); }
    /// Flushes, syncs and renames over the target. After a failure nothing is left.
    Status commit();
    /// Drops the temporary file.
    void discard();

private:
    Status flush_buffer();

    std::string m_target, m_temp;
    int m_fd = -1;
    std::string m_buffer;
    bool m_failed = false;
};

/// Writes a whole file atomically.
Status write_file_atomically(const std::string& target, std::string_view content);

/// Reads a whole file, refusing files larger than `max_bytes`.
Result<std::string> read_small_file(const std::string& path, size_t max_bytes = 16u << 20);

}  // namespace kv
