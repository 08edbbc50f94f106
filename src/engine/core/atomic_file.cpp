#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kv {
namespace {
constexpr size_t kBufferSize = 1u << 20;

Status errno_status(const std::string& what, const std::string& path) {
    return {Error::io, what + " " + path + ": " + std::strerror(errno)};
}

// Temporary files are "." + the target's name + "." + six characters from mkstemp.
constexpr size_t kTempRandom = 6;

// Removes temporary files of `name` in `dir` that a killed or crashed save left behind.
// A save holds a lock on its temporary file until it is renamed or removed, and the
// system drops the lock of a process that dies; a file nobody locks is therefore stale.
void remove_stale_temps(const std::string& dir, const std::string& name) {
    std::string prefix(1, '.');
    prefix.append(name).push_back('.');
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.size() != prefix.size() + kTempRandom ||
            entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string path = dir + "/" + entry;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

// Writes all n bytes; false (errno set) on an error other than an interruption.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}
}  // namespace

AtomicFile::~AtomicFile() { discard(); }

Status AtomicFile::open(const std::string& target) {
    discard();
    m_target = target;
    m_failed = false;
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec))
        return {Error::io, "target is a folder: " + target};
    std::filesystem::path p(target);
    std::filesystem::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ("." + p.filename().string() + ".XXXXXX")).string();
    remove_stale_temps(dir.string(), p.filename().string());
    m_fd = ::mkstemp(tmpl.data());
    if (m_fd < 0) return errno_status("cannot create a file in", dir.string());
    m_temp = tmpl;
    // Held until the file is renamed or removed: it tells other saves that it is not stale.
    ::flock(m_fd, LOCK_EX);
    // mkstemp makes the file 0600; a saved image should get the ordinary permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
    m_buffer.reserve(kBufferSize);
    return Status::success();
}

Status AtomicFile::flush_buffer() {
    if (!write_all(m_fd, m_buffer.data(), m_buffer.size())) {
        m_failed = true;
        return errno_status("cannot write", m_target);
    }
    m_buffer.clear();
    return Status::success();
}

Status AtomicFile::write(const void* data, size_t size) {
    if (m_fd < 0 || m_failed) return {Error::io, "file not open for writing: " + m_target};
    if (m_buffer.size() + size > kBufferSize) {
        if (Status s = flush_buffer(); !s) return s;
        if (size >= kBufferSize) {
            // Large blocks go straight to the file without a copy.
            if (!write_all(m_fd, static_cast<const char*>(data), size)) {
                m_failed = true;
                return errno_status("cannot write", m_target);
            }
            return Status::success();
        }
    }
    m_buffer.append(static_cast<const char*>(data), size);
    return Status::success();
}

Status AtomicFile::commit() {
    if (m_fd < 0) return {Error::io, "file not open for writing: " + m_target};
    Status s = flush_buffer();
    if (s && ::fsync(m_fd) != 0) s = errno_status("cannot sync", m_target);
    // Renamed (or removed) while still open: closing drops the lock that keeps other
    // saves from taking the file for a stale one.
    if (s && ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        s = errno_status("cannot replace", m_target);
    if (!s) ::unlink(m_temp.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_temp.clear();
    return s;
}

void AtomicFile::discard() {
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer.clear();
}

Status write_file_atomically(const std::string& target, std::string_view content) {
    AtomicFile f;
    if (Status s = f.open(target); !s) return s;
    if (Status s = f.write(content); !s) return s;
    return f.commit();
}

Result<std::string> read_small_file(const std::string& path, size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status{Error::io, "cannot open " + path + ": " + std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status{Error::io, "not a regular file: " + path};
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return Status{Error::too_large, "file too large: " + path};
    }
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

}  // namespace kv
