// Typed results used across the code base: an error kind, a message, and where it happened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillon {

enum class Errc : std::uint8_t {
    none = 0,
    notFound,         // the file or directory does not exist
    accessDenied,     // no permission
    sharingViolation, // another open handle holds the file
    alreadyExists,    // exclusive create or move onto an existing name
    noSpace,          // the disk is full
    io,               // any other failure of the operating system
    damaged,          // the archive's bytes are not what its format requires
    unsupported,      // valid but outside what this code handles
    invalidArgument,  // a caller's request that cannot be carried out
    incomplete,       // a swap failed half-way: the old file is not back under its name, so the
                      // replacement must be kept where it is
    cancelled,        // the caller asked to stop
};

const char *errcName(Errc code);

// A success or a failure with its reason. Cannot be ignored silently. A failure may also say the
// file offset it concerns and, when the operating system refused, its error number and text.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Errc code, std::string message) : code_(code) { details().message = std::move(message); }
    static Status ok() { return {}; }

    // A success costs a code and an empty pointer: statuses pass through every read of an archive.
    Status(const Status &other)
        : code_(other.code_),
          details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}
    Status &operator=(const Status &other) {
        if (this != &other) {
            code_ = other.code_;
            details_ = other.details_ ? std::make_unique<Details>(*other.details_) : nullptr;
        }
        return *this;
    }
    Status(Status &&) noexcept = default;
    Status &operator=(Status &&) noexcept = default;
    ~Status() = default;

    bool isOk() const { return code_ == Errc::none; }
    explicit operator bool() const { return isOk(); }
    Errc code() const { return code_; }
    const std::string &message() const { return details_ ? details_->message : emptyText(); }

    // The file offset the failure concerns, when one does.
    const std::optional<std::uint64_t> &offset() const { return details_ ? details_->offset : noOffset(); }
    Status &atOffset(std::uint64_t offset) {
        details().offset = offset;
        return *this;
    }
    // errno (POSIX) or GetLastError (Windows) and the system's text for it; 0 and empty when the
    // failure is not the operating system's.
    int systemError() const { return details_ ? details_->systemError : 0; }
    const std::string &systemText() const { return details_ ? details_->systemText : emptyText(); }
    Status &fromSystem(int error, std::string text) {
        Details &d = details();
        d.systemError = error;
        d.systemText = std::move(text);
        return *this;
    }
    // The same failure with a message that says more, the other facts kept.
    Status withMessage(std::string message) const {
        Status out = *this;
        out.details().message = std::move(message);
        return out;
    }

  private:
    struct Details {
        std::string message;
        std::optional<std::uint64_t> offset;
        int systemError = 0;
        std::string systemText;
    };
    Details &details() {
        if (!details_)
            details_ = std::make_unique<Details>();
        return *details_;
    }
    static const std::string &emptyText() {
        static const std::string empty;
        return empty;
    }
    static const std::optional<std::uint64_t> &noOffset() {
        static const std::optional<std::uint64_t> none;
        return none;
    }

    Errc code_ = Errc::none;
    std::unique_ptr<Details> details_;
};

// A value or the Status that explains why there is none.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status failure) : status_(std::move(failure)) {}
    Result(Errc code, std::string message) : status_(code, std::move(message)) {}

    bool isOk() const { return value_.has_value(); }
    explicit operator bool() const { return isOk(); }
    T &value() & { return *value_; }
    const T &value() const & { return *value_; }
    T &&value() && { return std::move(*value_); }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }
    T &operator*() & { return *value_; }
    const T &operator*() const & { return *value_; }
    T &&operator*() && { return std::move(*value_); }
    const Status &status() const { return status_; }
    Errc code() const { return status_.code(); }

  private:
    std::optional<T> value_;
    Status status_;
};

} // namespace quillon
