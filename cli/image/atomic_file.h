// Outputs are written to a temporary file beside the destination and renamed
// over it only when complete, so a failed or interrupted run never leaves a
// partial file and never touches an existing one.
#ifndef PFHOST_CLI_ATOMIC_FILE_H
#define PFHOST_CLI_ATOMIC_FILE_H

#include <filesystem>
#include <string>

namespace cli {

// Call once from main() before any thread starts: records the umask and
// removes pending temporary files on SIGINT, SIGTERM and SIGHUP.
void InstallInterruptCleanup();

class TempOutput {
public:
    // Creates a new, empty, uniquely named file in the destination's folder,
    // named for its writer (TempPrefix in temp_name.h).
    // UsageError when the folder cannot be written.
    explicit TempOutput(const std::filesystem::path &destination);
    ~TempOutput();  // removes the temporary file unless committed
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    const std::filesystem::path &path() const { return temp_; }

    // Gives the file the usual permissions and renames it over the
    // destination. UsageError on failure (the temporary file is removed).
    void Commit();

private:
    std::filesystem::path dest_, temp_;
    int slot_ = -1;
    bool committed_ = false;
};

void WriteTextAtomically(const std::filesystem::path &destination, const std::string &text);

}  // namespace cli

#endif
