// The options that choose an effect and its values, and loading it with them.
#ifndef PFHOST_CLI_LOAD_EFFECT_H
#define PFHOST_CLI_LOAD_EFFECT_H

#include "effect/project.h"
#include "effect/session.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct EffectOptions {
    std::vector<std::string> plugins;
    std::optional<std::string> effect;
    std::vector<std::string> sets;
    std::optional<std::string> project;
    std::vector<std::string> keys;       // --key, in order
    std::vector<std::string> key_files;  // --keys, in order
};

// How the options that give values combine, for help texts: the project
// first, then the key list, then each --set.
extern const char *const kValueOrderHelp;

// --plugins, --effect, --set, --project, --key and --keys.
void AddEffectOptions(CLI::App *cmd, EffectOptions &options);

struct LoadedEffect {
    std::unique_ptr<Session> session;
    ResolvedProject project;
};

// Loads the effect that the options and the project name, and resolves the
// project; the key list (--keys files, then --key colours) sets Color[1..n]
// and Enabled Color Num = n over it, and each --set, last, overrides both.
LoadedEffect LoadEffect(const EffectOptions &options, unsigned iterate_threads,
                        bool keep_freed_frame_buffers = false);

}  // namespace cli

#endif
