#include "preview/preview_command.h"

#include "errors.h"
#include "keys/key_slots.h"
#include "preview/preview_server.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli {
namespace fs = std::filesystem;

namespace {

// The key list the page opens with: the enabled slots of the project, the
// key list (--keys, --key) and --set, else none.
void InitialKeys(const ResolvedProject &project, const ParamList &params,
                 preview::ServerConfig &config) {
    const std::optional<KeySlots> slots = FindKeySlots(params);
    if (!slots) return;  // the server says so
    const ParamInfo *slider = slots->enabled;
    const std::vector<const ParamInfo *> &colors = slots->colors;
    bool touched = project.settings.count(slider->index) > 0;
    for (const ParamInfo *c : colors) touched = touched || project.settings.count(c->index) > 0;
    if (!touched) return;
    std::vector<std::string> animated;
    auto first_value = [&](const ParamInfo &p) -> ParamValue {
        auto it = project.settings.find(p.index);
        if (it == project.settings.end() || it->second.keys.empty()) {
            if (p.type == PF_Param_SLIDER) return p.default_number;
            return p.default_color;
        }
        if (it->second.animated) animated.push_back(params.CanonicalRef(p));
        return it->second.keys.front().value;
    };
    const int enabled = static_cast<int>(std::get<double>(first_value(*slider)));
    for (int i = 0; i < enabled && i < static_cast<int>(colors.size()); ++i)
        config.keys.push_back(std::get<Color>(first_value(*colors[i])));
    config.enabled = static_cast<int>(config.keys.size());
    if (!animated.empty()) {
        std::string names;
        for (const auto &n : animated) names += (names.empty() ? "" : ", ") + n;
        std::fprintf(stderr,
                     "pfhost preview: %s %s animated; the page starts from the first keyframe "
                     "and renders and saves fixed values\n",
                     names.c_str(), animated.size() > 1 ? "are" : "is");
    }
}

// The page's address holds the session's token, and a process's command line
// is readable by every local user, so the browser is handed a file instead:
// a page, readable by this user only, that sends it on to the address. The
// folder that holds it is removed when the preview stops.
class BrowserHandOff {
public:
    ~BrowserHandOff() {
        if (dir_.empty()) return;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void Open(const std::string &url) {
        std::string tmpl = (fs::temp_directory_path() / "pfhost-preview-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::fprintf(stderr,
                         "pfhost preview: cannot make a private folder for the browser (%s); open "
                         "the address above yourself\n",
                         std::strerror(errno));
            return;
        }
        dir_ = tmpl;
        const fs::path page = dir_ / "open.html";
        const std::string html =
            "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" "
            "content=\"no-referrer\">\n<meta http-equiv=\"refresh\" content=\"0; url=" +
            url + "\">\n<title>pfhost preview</title>\n<a href=\"" + url +
            "\">Open the preview</a>\n";
        const int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            std::fprintf(stderr,
                         "pfhost preview: cannot write the page for the browser; open the address "
                         "above yourself\n");
            return;
        }
        pid_t pid = 0;
        const std::string target = page.string();
        const char *argv[] = {"xdg-open", target.c_str(), nullptr};
        // The child gets the usual signals back (this process blocks them).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        const int rc =
            ::posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char **>(argv), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            std::fprintf(stderr,
                         "pfhost preview: cannot start xdg-open (%s); open the address above "
                         "yourself\n",
                         std::strerror(rc));
            return;
        }
        // xdg-open hands the file to the browser and exits; reap it.
        std::thread([pid] {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
    }

private:
    fs::path dir_;
};

}  // namespace

void RunPreview(const PreviewOptions &options) {
    // The signals that end the preview are taken by one thread, blocked in every
    // thread: the host's and the server's threads start after this, so that they stop it cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, sig);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    LoadedEffect loaded = LoadEffect(options, 0);
    preview::ServerConfig config;
    config.input = options.input;
    if (options.frames) config.frames = ParseFrameRange(*options.frames);
    config.layer = options.layer;
    config.save_project = options.save_project;
    InitialKeys(loaded.project, loaded.session->params(), config);
    for (const auto &p : options.plugins)
        config.render_args.insert(config.render_args.end(), {"--plugins", p});
    if (options.effect)
        config.render_args.insert(config.render_args.end(), {"--effect", *options.effect});
    if (options.project)
        config.render_args.insert(config.render_args.end(), {"--project", *options.project});
    if (options.frames)
        config.render_args.insert(config.render_args.end(), {"--frames", *options.frames});
    // --layer is the page's: it can switch layers.
    // The page's key list replaces the slots and the count; the user's other
    // --set stay. (The command reads --key before --set, so a --set of a key
    // slot left in would undo the page's key.)
    for (const auto &set : options.sets) {
        const ParamInfo &param = loaded.session->params().Resolve(SplitAssignment(set).first);
        if (param.type == PF_Param_SLIDER || param.type == PF_Param_COLOR) continue;
        config.render_args.insert(config.render_args.end(), {"--set", set});
    }

    preview::Server server(std::move(loaded.session), std::move(loaded.project), std::move(config));
    server.Bind(options.port);
    const std::string url = server.Url();
    std::cout << url << std::endl;
    std::fprintf(stderr, "pfhost preview: serving %s at %s; Ctrl-C stops\n", options.input.c_str(),
                 url.c_str());
    BrowserHandOff browser;
    if (options.open) browser.Open(url);

    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const timespec wait{0, 200'000'000};
        while (!done.load()) {
            if (::sigtimedwait(&stop_signals, nullptr, &wait) > 0) {
                server.Stop();
                return;
            }
        }
    });
    const bool served = server.Serve();
    done = true;
    watcher.join();
    if (!served) throw UsageError("the preview server stopped on an error");
    std::fprintf(stderr, "pfhost preview: stopped\n");
}

Subcommand AddPreviewCommand(CLI::App &app) {
    auto o = std::make_shared<PreviewOptions>();
    auto *cmd = app.add_subcommand(
        "preview", "Show the source and the result in a local page, and pick keys by clicking");
    cmd->add_option("INPUT", o->input, "Input image, or a pattern: name.####.png, name.%04d.png")
        ->required();
    AddEffectOptions(cmd, *o);
    cmd->add_option("--frames", o->frames, "Frame range of a sequence, e.g. 1-48")
        ->type_name("FIRST-LAST");
    cmd->add_option("--layer", o->layer,
                    "Show and key the layer NAME of a multi-layer file (NAME.R, NAME.G, NAME.B, "
                    "NAME.A)")
        ->type_name("NAME");
    cmd->add_option("--port", o->port, "Port on 127.0.0.1 (default: a free one)")
        ->check(CLI::Range(0, 65535))
        ->type_name("N");
    cmd->add_flag("--open", o->open, "Open the page in the desktop's browser");
    cmd->add_option("--save-project", o->save_project,
                    "The one file the page's \"Save project\" may write")
        ->type_name("FILE");
    return Subcommand{cmd, [o] { RunPreview(*o); }};
}

}  // namespace cli
