/*
 * Builds and parses the names of temporary outputs, and uses them to clear away leftovers.
 * RemoveStaleTemporaries lists each output's folder, parses every name in it and deletes a file
 * only if its destination, host and process all show an abandoned write. TempPrefix and
 * ParseTempName must change together, or leftovers are no longer recognised.
 */
#include "image/temp_name.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>

#include <signal.h>
#include <unistd.h>

namespace cli {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kMark = ".pfhost-tmp.";
constexpr std::size_t kRandomChars = 6;  // mkstemp's XXXXXX
}  // namespace

std::string TempPrefix(const std::string &destination_name, long long pid,
                       const std::string &host) {
    return "." + destination_name + std::string(kMark) + std::to_string(pid) + "@" + host + ".";
}

std::optional<TempOwner> ParseTempName(const std::string &name) {
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    // The destination may itself contain the mark; the owner follows the last.
    const std::size_t mark = name.rfind(kMark);
    // A mark before position 2 would leave the destination empty.
    if (mark == std::string::npos || mark < 2) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(mark + kMark.size());
    const std::size_t at = rest.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    if (rest.size() < at + 1 + 1 + 1 + kRandomChars) return std::nullopt;  // host, '.', XXXXXX
    if (rest[rest.size() - kRandomChars - 1] != '.') return std::nullopt;
    TempOwner o;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + at, o.pid);
    // The number must run right up to the '@', so "42x@" is refused, as is a pid too large for its
    // type.
    if (ec != std::errc() || end != rest.data() + at || o.pid <= 0) return std::nullopt;
    o.host = std::string(rest.substr(at + 1, rest.size() - kRandomChars - 1 - (at + 1)));
    if (o.host.find_first_of("@/.") != std::string::npos) return std::nullopt;
    o.destination = name.substr(1, mark - 1);
    return o;
}

const std::string &ThisHost() {
    static const std::string host = [] {
        char buf[256] = {};
        // The buffer is zeroed and its last byte withheld from gethostname, so even a truncated
        // name ends in a null.
        std::string h = ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
        h.erase(std::remove_if(h.begin(), h.end(),
                               [](char c) { return c == '@' || c == '/' || c == '.'; }),
                h.end());
        return h.empty() ? std::string("localhost") : h;
    }();
    return host;
}

bool ProcessMayBeRunning(long long pid) {
    // kill treats zero and negative numbers as process groups, and a pid that pid_t cannot hold
    // would test another process. Answering true keeps the file.
    if (pid <= 0 || static_cast<long long>(static_cast<pid_t>(pid)) != pid) return true;
    // EPERM: it runs under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::vector<fs::path> RemoveStaleTemporaries(const std::vector<fs::path> &outputs) {
    std::map<fs::path, std::set<std::string>> by_dir;
    for (const auto &o : outputs) {
        fs::path dir = o.parent_path();
        // Grouping by folder means one listing serves all outputs with the same parent path.
        by_dir[dir.empty() ? fs::path(".") : dir].insert(o.filename().string());
    }
    std::vector<fs::path> removed;
    for (const auto &[dir, names] : by_dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::optional<TempOwner> owner = ParseTempName(name);
            if (!owner || !names.count(owner->destination) || owner->host != ThisHost() ||
                ProcessMayBeRunning(owner->pid))
                continue;
            // A separate error code, so that a failed removal does not end the scan through ec.
            std::error_code rm;
            if (it->is_regular_file(rm) && fs::remove(it->path(), rm))
                removed.push_back(it->path());
        }
    }
    return removed;
}

}  // namespace cli
