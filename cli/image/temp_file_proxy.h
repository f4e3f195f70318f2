// The temporary output file as the image library's writers see it.
#ifndef PFHOST_CLI_TEMP_FILE_PROXY_H
#define PFHOST_CLI_TEMP_FILE_PROXY_H

#include "image/atomic_file.h"

#include <OpenImageIO/filesystem.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace cli {

// OpenImageIO's writers write through this into the temporary file: every
// write is checked to its last byte, and the first failure's reason is kept
// (a writer may go on after one, or not check it at all).
class TempFileProxy final : public OIIO::Filesystem::IOProxy {
public:
    explicit TempFileProxy(TempOutput &file);
    const char *proxytype() const override { return "pfhost-temp"; }
    size_t write(const void *buf, size_t size) override;
    size_t pwrite(const void *buf, size_t size, int64_t offset) override;
    size_t read(void *buf, size_t size) override;
    size_t pread(void *buf, size_t size, int64_t offset) override;
    bool seek(int64_t offset) override;
    size_t size() const override;
    bool failed() const { return failed_.load(); }
    std::string reason() const;

private:
    void Fail(int err);
    TempOutput &file_;
    mutable std::mutex mutex_;
    int64_t end_ = 0;
    std::atomic<bool> failed_{false};
    std::string reason_;
};

}  // namespace cli

#endif
