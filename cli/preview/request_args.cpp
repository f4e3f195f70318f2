/*
 * Turns a request's parameters and JSON body into checked values, and builds the error and binary
 * replies. The readers throw BadRequest at the first thing they refuse, so a caller gets a usable
 * value or an exception. A body goes through ParseBody first, which settles that it is an object
 * with known fields; IntegerField then takes numbers out of it.
 */
#include "preview/request_args.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace cli::preview {

void SendError(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content(json{{"error", message}}.dump(), "application/json");
}

long long IntegerParam(const httplib::Request &req, const char *name, long long lo, long long hi) {
    if (!req.has_param(name)) throw BadRequest(std::string("missing parameter ") + name);
    const std::string v = req.get_param_value(name);
    long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // from_chars skips no spaces and takes no plus sign, and the test on end refuses trailing
    // text, so "12a" fails. A number too large for long long sets ec and gets the same message.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty())
        throw BadRequest(std::string(name) + " must be a whole number, not '" + v.substr(0, 40) +
                         "'");
    if (n < lo || n > hi)
        throw BadRequest(std::string(name) + " must be within " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return n;
}

json ParseBody(const httplib::Request &req, std::initializer_list<const char *> allowed) {
    json body;
    try {
        body = json::parse(req.body);
    } catch (const json::exception &) {
        throw BadRequest("the request body is not JSON");
    }
    if (!body.is_object()) throw BadRequest("the request body must be a JSON object");
    for (const auto &[k, v] : body.items()) {
        bool known = false;
        for (const char *a : allowed) known = known || k == a;
        if (!known) throw BadRequest("unknown field '" + k.substr(0, 40) + "'");
    }
    return body;
}

long long IntegerField(const json &body, const char *name, long long lo, long long hi) {
    if (!body.contains(name)) throw BadRequest(std::string("missing field ") + name);
    const json &v = body.at(name);
    // A JSON 3.0 is a float and is refused. With hi 48, an unsigned 2^63 becomes 49 and fails the
    // range test instead of wrapping negative, so hi must stay below the largest long long.
    if (!v.is_number_integer()) throw BadRequest(std::string(name) + " must be a whole number");
    // Unsigned values beyond the signed range fail the range check below.
    const long long n = v.is_number_unsigned() && v.get<unsigned long long>() > 1ull << 62
                            ? hi + 1
                            : v.get<long long>();
    if (n < lo || n > hi)
        throw BadRequest(std::string(name) + " must be within " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return n;
}

Color ReadKey(const std::string &text) {
    // The length is tested first because the error below echoes the whole text.
    if (text.size() > kMaxKeyText) throw BadRequest("the key is too long");
    std::string why;
    std::optional<Color> c = ParseColor(text, &why);
    if (!c) throw BadRequest("--key " + text + ": " + why);
    return *c;
}

void SendWithHead(httplib::Response &res, const json &head, const std::string &bytes) {
    const std::string h = head.dump();
    std::string out(4, '\0');
    // A 300-byte header is 0x12C, sent as 2C 01 00 00; the shifts give this order on any host.
    const std::uint32_t n = static_cast<std::uint32_t>(h.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFFu);
    out.reserve(4 + h.size() + bytes.size());
    out += h;
    out += bytes;
    res.set_content(out, "application/octet-stream");
}

}  // namespace cli::preview
