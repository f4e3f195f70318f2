/*
 * Reads an image and prints the pixels at given positions, both as colour text that can be passed
 * to --key and as raw channel values. RunProbe checks the options, settles which file to read,
 * loads the frame and checks each position against its size. It then calls the Probe instance for
 * the frame's pixel type, which writes JSON or text. Shown and the Channels overloads supply the
 * two spellings of a pixel.
 */
#include "commands/probe_command.h"

#include "commands/image_points.h"
#include "errors.h"
#include "image/image_file.h"
#include "image/pixel_convert.h"
#include "keys/color_syntax.h"
#include "run/sequence.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <type_traits>

namespace cli {
using ordered_json = nlohmann::ordered_json;

namespace {

// The channels are printed as r g b a, whatever their order in the struct. std::to_string promotes
// an 8-bit channel to int, so it prints 65 and not the letter A.
std::string Channels(const PF_Pixel8 &p) {
    return std::to_string(p.red) + " " + std::to_string(p.green) + " " + std::to_string(p.blue) +
           " " + std::to_string(p.alpha);
}
std::string Channels(const PF_Pixel16 &p) {
    return std::to_string(p.red) + " " + std::to_string(p.green) + " " + std::to_string(p.blue) +
           " " + std::to_string(p.alpha);
}
// FormatFloat is used because std::to_string keeps just six decimals and would show 0.0000001 as
// 0.000000.
std::string Channels(const PF_PixelFloat &p) {
    return FormatFloat(p.red) + " " + FormatFloat(p.green) + " " + FormatFloat(p.blue) + " " +
           FormatFloat(p.alpha);
}

// How a pixel is shown: at 16 bits the value the file stores when it was kept
// (two stored values can read as one level, and another tool shows the
// stored one), else the file value of its level.
template <class P>
std::string Shown(const Frame &frame, const Point &pt) {
    // The lookup of stored values is compiled for 16-bit pixels only. A null data pointer means
    // the frame carries no stored values, and the pixel is then formatted from its level.
    if constexpr (std::is_same_v<P, PF_Pixel16>) {
        if (frame.file_values.Bytes().data() != nullptr)
            return FormatStored16(frame.file_values.At16(pt.x, pt.y));
    }
    return FormatPixel(frame.world.At<P>(pt.x, pt.y));
}

// P must be the pixel type of the frame's depth, and every point must lie inside the frame.
// RunProbe ensures the first through WithPixel and checks the size before it calls this.
template <class P>
void Probe(const ProbeOptions &options, const std::string &file, const Frame &frame,
           const std::vector<Point> &points) {
    const pfhost::World &w = frame.world;
    const pfhost::Depth depth = w.depth();
    if (options.json) {
        ordered_json j;
        j["input"] = file;
        j["depth"] = BitsOf(depth);
        j["pixels"] = ordered_json::array();
        for (const Point &pt : points) {
            const P &p = w.At<P>(pt.x, pt.y);
            // color is the text form for use as a key, while red to alpha are the numbers as they
            // are held in memory at this depth.
            j["pixels"].push_back({{"x", pt.x},
                                   {"y", pt.y},
                                   {"color", Shown<P>(frame, pt)},
                                   {"red", p.red},
                                   {"green", p.green},
                                   {"blue", p.blue},
                                   {"alpha", p.alpha}});
        }
        std::cout << j.dump(2) << "\n";
        return;
    }
    const char *scale = depth == pfhost::Depth::k8    ? "0..255"
                        : depth == pfhost::Depth::k16 ? "host levels 0..32768"
                                                      : "floats";
    std::cout << file << ": " << BitsOf(depth) << "-bit, " << w.width() << "x" << w.height()
              << "\n";
    std::string keys;
    for (const Point &pt : points) {
        const P &p = w.At<P>(pt.x, pt.y);
        const std::string c = Shown<P>(frame, pt);
        std::cout << "  " << pt.x << "," << pt.y << "  " << c << "  (r g b a, " << scale << ": "
                  << Channels(p) << ")\n";
        // The options are gathered into one line that can be pasted into another command. The
        // single quotes keep the shell from interpreting characters such as # or spaces in the
        // colour text.
        keys += " --key '" + c + "'";
    }
    std::cout << "as keys:" << keys << "\n";
}

}  // namespace

void RunProbe(const ProbeOptions &options) {
    // 0 is the default that stands for no chosen depth, so it passes here as well.
    if (options.depth != 0 && options.depth != 8 && options.depth != 16 && options.depth != 32)
        throw UsageError("--depth takes 8, 16 or 32, not " + std::to_string(options.depth));
    // The positions are parsed before the file is read, so a malformed one fails without the cost
    // of loading an image.
    std::vector<Point> points;
    for (const auto &text : options.points) points.push_back(ParsePoint(text));
    std::string file = options.input;
    // With an error code, exists() reports a failed lookup as false and does not throw.
    std::error_code ec;
    // With --frame the input must be a pattern, and name.%04d.png with frame 7 becomes
    // name.0007.png. Without it the input is read as a plain file. A file that exists under a name
    // that looks like a pattern is therefore still read; the pattern error is raised only when no
    // such file is found.
    if (options.frame) {
        const auto pattern = FramePattern::Parse(options.input);
        if (!pattern)
            throw UsageError(
                "--frame needs a frame number field in INPUT (name.####.png or name.%04d.png)");
        file = pattern->Format(*options.frame);
    } else if (!std::filesystem::exists(options.input, ec) && FramePattern::Parse(options.input)) {
        throw UsageError("INPUT " + options.input +
                         " is a frame pattern; choose a frame with --frame N");
    }
    ReadOptions read;
    read.depth = DepthOfBits(options.depth);  // none for 0: the file's
    read.layer = options.layer;
    // Shown needs the stored values to print 16-bit pixels as the file has them.
    read.keep_file_values = true;
    const Frame frame = ReadFrame(file, read);
    const pfhost::World &w = frame.world;
    // Positions count from 0, so in an image 1920 wide x = 1919 is the last column and 1920 is
    // refused. All points are checked before the first is printed, so a bad one leaves no partial
    // output.
    for (const Point &pt : points)
        if (pt.x >= w.width() || pt.y >= w.height())
            throw UsageError("position " + std::to_string(pt.x) + "," + std::to_string(pt.y) +
                             " is outside " + file + " (" + std::to_string(w.width()) + "x" +
                             std::to_string(w.height()) + "; x runs 0 to " +
                             std::to_string(w.width() - 1) + ", y 0 to " +
                             std::to_string(w.height() - 1) + ")");
    // The tag's type is the pixel type for this depth. It turns the depth known at run time into
    // the template argument of Probe.
    WithPixel(w.depth(), [&](auto tag) { Probe<decltype(tag)>(options, file, frame, points); });
}

Subcommand AddProbeCommand(CLI::App &app) {
    auto options = std::make_shared<ProbeOptions>();
    auto *cmd = app.add_subcommand(
        "probe", "The stored pixels at positions of an image, as keys are written");
    cmd->add_option("INPUT", options->input, "Image, or a pattern with --frame")->required();
    cmd->add_option("POSITION", options->points, "X,Y in pixels from the top-left (one or more)")
        ->required()
        ->type_name("X,Y");
    // The frame is optional and has no default number, so --frame 0 differs from leaving the
    // option out.
    cmd->add_option("--frame", options->frame, "The frame of a pattern to read")->type_name("N");
    cmd->add_option("--depth", options->depth,
                    "Read at this render depth (8, 16 or 32); default: the file's")
        ->type_name("8|16|32");
    cmd->add_option("--layer", options->layer,
                    "Read the layer NAME of a multi-layer file (NAME.R, NAME.G, NAME.B, NAME.A)")
        ->type_name("NAME");
    cmd->add_flag("--json", options->json, "JSON for scripts");
    return Subcommand{cmd, [options] { RunProbe(*options); }};
}

}  // namespace cli
