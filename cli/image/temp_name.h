// Names of the temporary files that outputs are written to before they are
// renamed into place: ".NAME.pfhost-tmp.PID@HOST.XXXXXX" beside NAME, so that
// a later run can tell whose they are. A run removes those of writers on its
// own host that are no longer running (killed, crashed, machine restarted);
// those of a live writer, or of another host (shared storage on a farm),
// stay.
#ifndef PFHOST_CLI_TEMP_NAME_H
#define PFHOST_CLI_TEMP_NAME_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct TempOwner {
    std::string destination;  // NAME: the file name it becomes
    long long pid = 0;
    std::string host;
};

// ".NAME.pfhost-tmp.PID@HOST." (mkstemp's six characters follow).
std::string TempPrefix(const std::string &destination_name, long long pid, const std::string &host);

// The owner of a temporary file name; nullopt for any other name.
std::optional<TempOwner> ParseTempName(const std::string &file_name);

// This machine's name as it appears in temporary file names ('@', '/' and
// '.' left out, so the name stays parseable and a single path component).
const std::string &ThisHost();

// True unless the process is known not to run on this machine.
bool ProcessMayBeRunning(long long pid);

// Removes, beside each of the outputs, the temporary files for it whose writer
// ran on this host and is no longer running. Returns what was removed.
std::vector<std::filesystem::path> RemoveStaleTemporaries(
    const std::vector<std::filesystem::path> &outputs);

}  // namespace cli

#endif
