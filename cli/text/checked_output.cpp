/*
 * Collects characters in a fixed buffer and sends them to write(2) when it is full, on a flush, or
 * at a newline on a terminal. Single characters go from overflow() to xsputn(); xsputn() and
 * sync() take the lock before calling Drain(), which takes none itself. The first failure stays
 * recorded until error() is asked for it.
 */
#include "text/checked_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace cli {

CheckedOutput::CheckedOutput(int fd) : fd_(fd), by_line_(::isatty(fd) == 1) {}

int CheckedOutput::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool CheckedOutput::Drain() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is recorded as EIO. Later failures do not
            // replace the first.
            if (error_ == 0) error_ = n < 0 ? errno : EIO;
            used_ = 0;  // what could not go is dropped, as the C library does
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return true;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CheckedOutput::xsputn(const char *s, std::streamsize n) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::streamsize put = 0;
    while (put < n) {
        if (used_ == buffer_.size() && !Drain()) return put;
        const std::size_t take =
            std::min(buffer_.size() - used_, static_cast<std::size_t>(n - put));
        std::memcpy(buffer_.data() + used_, s + put, take);
        used_ += take;
        put += static_cast<std::streamsize>(take);
    }
    if (by_line_ && std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr && !Drain())
        return 0;
    return put;
}

int CheckedOutput::sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An earlier failure keeps this at -1 even when the present drain succeeds, so a later flush
    // cannot hide lost output.
    return Drain() && error_ == 0 ? 0 : -1;
}

// buffer_ is declared before was_, so it is built by the time std::cout is pointed at it.
CheckedStdout::CheckedStdout() : buffer_(STDOUT_FILENO), was_(std::cout.rdbuf(&buffer_)) {}

CheckedStdout::~CheckedStdout() {
    // Must come before the old buffer is put back, or what buffer_ still holds would never be
    // written.
    std::cout.flush();
    std::cout.rdbuf(was_);
}

}  // namespace cli
