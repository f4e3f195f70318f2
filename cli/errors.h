// Failures of the command, each carrying its exit code and a one-line message
// that tells the user what to fix.
#ifndef PFHOST_CLI_ERRORS_H
#define PFHOST_CLI_ERRORS_H

#include <optional>
#include <stdexcept>
#include <string>

namespace cli {

// kExitPartial: some frames of a sequence were written and others were not;
// the message says which. 1 and 2 mean nothing was written.
// kExitKeptNothing: render --strict, a key kept no pixel in the whole run;
// the outputs are written.
enum ExitCode {
    kExitOk = 0,
    kExitEffect = 1,
    kExitUsage = 2,
    kExitPartial = 3,
    kExitKeptNothing = 4
};

class CliError : public std::runtime_error {
public:
    CliError(int code, const std::string &msg) : std::runtime_error(msg), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Bad arguments, unreadable or unsupported files, bad values: exit code 2.
struct UsageError : CliError {
    explicit UsageError(const std::string &msg) : CliError(kExitUsage, msg) {}
};

// The module (or the host on its behalf) reported a failure: exit code 1.
struct EffectError : CliError {
    explicit EffectError(const std::string &msg, std::optional<int> module_err = std::nullopt)
        : CliError(kExitEffect, msg), module_err_(module_err) {}
    // What the module returned (a PF_Err), when the failure is its result.
    std::optional<int> module_err() const { return module_err_; }

private:
    std::optional<int> module_err_;
};

}  // namespace cli

#endif
