/*
 * Carries an image writer's output into a TempOutput and remembers how far it reached and why it
 * first failed. The sequential calls go through the positioned ones and then move m_pos, which the
 * mutex does not cover; the mutex guards the end and the reason. After one failure every later
 * write returns 0.
 */
#include "image/temp_file_proxy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace cli {

TempFileProxy::TempFileProxy(TempOutput &file)
    : IOProxy(file.path().string(), IOProxy::Write), file_(file) {}

size_t TempFileProxy::write(const void *buf, size_t size) {
    const size_t n = pwrite(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
}

size_t TempFileProxy::pwrite(const void *buf, size_t size, int64_t offset) {
    if (failed()) return 0;
    if (!file_.WriteAt(buf, size, offset)) {
        // Fail takes the mutex itself, so it has to run before the lock below.
        Fail(errno);
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A writer may go back to patch a header: 8 bytes at offset 0 after 100 written leave the end
    // at 100.
    end_ = std::max(end_, offset + static_cast<int64_t>(size));
    return size;
}

size_t TempFileProxy::read(void *buf, size_t size) {
    const size_t n = pread(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
}

size_t TempFileProxy::pread(void *buf, size_t size, int64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(file_.fd(), static_cast<char *>(buf) + done, size - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error ends the loop, and the caller gets the shorter count; failed()
        // is not set.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool TempFileProxy::seek(int64_t offset) {
    if (offset < 0) return false;
    m_pos = offset;
    return true;
}

size_t TempFileProxy::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(end_);
}

std::string TempFileProxy::reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

void TempFileProxy::Fail(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later failures keep the first reason. The flag changes under the lock, so whoever sees it
    // set and calls reason() waits for the text.
    if (failed_.exchange(true)) return;
    reason_ = std::strerror(err);
}

}  // namespace cli
