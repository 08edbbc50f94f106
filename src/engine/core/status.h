#pragma once
// Error reporting of the engine: expected failures are values, never exceptions.
// Error codes are what the faces turn into the program's texts; `detail` is English
// and meant for logs and the command-line tool.

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace kv {

enum class Error {
    none,
    io,             ///< file cannot be opened, read or written
    format,         ///< file content is not what its format demands
    bad_header,     ///< header refused by the reader's checks
    too_large,      ///< sizes beyond what the program accepts
    no_free_slot,   ///< every slot 1..49 is in use
    bad_parameter,  ///< a parameter outside its range
    cancelled,      ///< the abort flag was set
    out_of_memory,
    unsupported,
};

/// Outcome of an operation without a value.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error code, std::string detail) : m_code(code), m_detail(std::move(detail)) {}

    static Status success() { return {}; }
    bool ok() const { return m_code == Error::none; }
    explicit operator bool() const { return ok(); }
    Error code() const { return m_code; }
    const std::string& detail() const { return m_detail; }

private:
    Error m_code = Error::none;
    std::string m_detail;
};

/// A value or the Status that explains why there is none (std::expected is not in g++ 12).
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Status failure) : m_status(std::move(failure)) { assert(!m_status.ok()); }
    Result(Error code, std::string detail) : m_status(code, std::move(detail)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return m_status; }
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }

private:
    std::optional<T> m_value;
    Status m_status;
};

}  // namespace kv
