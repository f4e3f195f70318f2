// Standard output written with write(2) through a buffer of its own, so that
// the reason of the first failed write (a full disk, say) is kept until the
// exit reports it; the C library's stream keeps only an error flag.
#ifndef PFHOST_CLI_CHECKED_OUTPUT_H
#define PFHOST_CLI_CHECKED_OUTPUT_H

#include <array>
#include <mutex>
#include <streambuf>

namespace cli {

class CheckedOutput final : public std::streambuf {
public:
    // Line by line on a terminal, as the C library's stream is.
    explicit CheckedOutput(int fd);
    CheckedOutput(const CheckedOutput &) = delete;
    CheckedOutput &operator=(const CheckedOutput &) = delete;

    // errno of the first write that failed; 0 while none has.
    int error() const;

protected:
    // No put area: every character goes through these, under the lock, so
    // that threads writing at once do not race.
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;

private:
    bool Drain();  // with the lock held

    int fd_;
    bool by_line_;
    mutable std::mutex mutex_;
    int error_ = 0;
    std::size_t used_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

// Standard output's buffer while it lives (std::cout is set back after).
class CheckedStdout {
public:
    CheckedStdout();
    ~CheckedStdout();
    CheckedStdout(const CheckedStdout &) = delete;
    CheckedStdout &operator=(const CheckedStdout &) = delete;
    const CheckedOutput &buffer() const { return buffer_; }

private:
    CheckedOutput buffer_;
    std::streambuf *was_;
};

}  // namespace cli

#endif
