// The three sub-commands of pfhost. Each throws CliError on failure.
#ifndef PFHOST_CLI_COMMANDS_H
#define PFHOST_CLI_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ListOptions {
    std::vector<std::string> plugins;
    bool json = false;
};

// The options that choose and set up an effect. Info and render both extend them, so LoadEffect
// can take either.
struct EffectOptions {
    std::vector<std::string> plugins;
    std::optional<std::string> effect;
    std::vector<std::string> sets;
    std::optional<std::string> project;
};

struct InfoOptions : EffectOptions {
    double time = 0.0;
    bool json = false;
};

// Some combinations are refused when the command runs: legacy with 32 bits, and a time together
// with frames. With frames, input and output must both be patterns.
struct RenderOptions : EffectOptions {
    std::string input, output;
    int depth = 0;  // 0: follow the file
    bool legacy = false;
    std::optional<std::string> frames;
    std::optional<double> time;
    unsigned threads = 0;  // 0: all cores
    bool stats = false;
    std::optional<std::string> save_project;
};

void RunList(const ListOptions &options);
void RunInfo(const InfoOptions &options);
void RunRender(const RenderOptions &options);

}  // namespace cli

#endif
