// What the preview's routes read from a request (its parameters and JSON
// body, each checked) and how they answer a bad one: BadRequest, caught by
// the route's wrapper and sent as its status with the message.
#ifndef PFHOST_CLI_PREVIEW_REQUEST_ARGS_H
#define PFHOST_CLI_PREVIEW_REQUEST_ARGS_H

#include "keys/color_syntax.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace cli::preview {

using json = nlohmann::ordered_json;

constexpr std::size_t kMaxBody = std::size_t{64} * 1024;
constexpr std::size_t kMaxKeyText = 256;

// A request the page should not have sent: answered with 400 (or the status
// given) and the message.
struct BadRequest : std::runtime_error {
    int status;
    explicit BadRequest(const std::string &m, int s = 400) : std::runtime_error(m), status(s) {}
};

void SendError(httplib::Response &res, int status, const std::string &message);

// A query parameter that must be a whole number within lo..hi.
long long IntegerParam(const httplib::Request &req, const char *name, long long lo, long long hi);

// The body as a JSON object with no field but the allowed ones.
json ParseBody(const httplib::Request &req, std::initializer_list<const char *> allowed);

// A field of the body that must be a whole number within lo..hi.
long long IntegerField(const json &body, const char *name, long long lo, long long hi);

// A key as --key reads it, with the command's own message when it is bad.
Color ReadKey(const std::string &text);

// The answer with a JSON header and a byte per pixel: the header's length
// (4 bytes, little-endian), the header, the bytes.
void SendWithHead(httplib::Response &res, const json &head, const std::string &bytes);

}  // namespace cli::preview

#endif
