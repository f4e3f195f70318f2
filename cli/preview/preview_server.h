// The preview page's server: one effect session, the frames named on the
// command line, and the project path the user gave for saving. It answers the
// page's requests (see routes.cpp for the routes) and nothing else.
#ifndef PFHOST_CLI_PREVIEW_PREVIEW_SERVER_H
#define PFHOST_CLI_PREVIEW_PREVIEW_SERVER_H

#include "effect/project.h"
#include "effect/session.h"
#include "keys/color_syntax.h"
#include "run/sequence.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli::preview {

struct ServerConfig {
    std::string input;  // a file, or a frame pattern with `frames`
    std::optional<FrameRange> frames;
    std::string layer;  // "" for the base layer
    // The one file the page may write, if the user gave it.
    std::optional<std::string> save_project;
    // The key list the page opens with, and how many of them are enabled.
    std::vector<Color> keys;
    int enabled = 0;
    // Options of the equivalent render line, between OUTPUT and the keys
    // (--plugins, --effect, --project, --frames, the user's other --set).
    std::vector<std::string> render_args;
};

class Server {
public:
    // UsageError when the configuration cannot be served (no colour
    // parameters, a save path that is one of the inputs).
    Server(std::unique_ptr<Session> session, ResolvedProject base, ServerConfig config);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds to 127.0.0.1 at the port (0: any free port) and returns the port.
    // UsageError when the port is taken or not allowed.
    int Bind(int port);
    // The page's address, token included.
    std::string Url() const;
    // Answers requests until Stop(); returns false when serving failed.
    bool Serve();
    // From any thread: the connections that wait on their clients end at
    // once; a request being answered finishes first.
    void Stop();

    // Defined in server_impl.h, for the server's own files only.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A word for a POSIX shell: as it is when it needs no quoting, else in single
// quotes.
std::string ShellWord(const std::string &word);

}  // namespace cli::preview

#endif
