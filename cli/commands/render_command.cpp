/*
 * Declares the command line of the render subcommand and does no rendering itself. The options are
 * parsed into one shared RenderOptions, and the returned callback hands that object to RunRender.
 * Checks attached here reject a value during parsing, before any effect or image is loaded.
 * Options without a check reach RunRender as they were converted.
 */
#include "commands/render_command.h"

#include "image/image_file.h"
#include "run/render_run.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace cli {

Subcommand AddRenderCommand(CLI::App &app) {
    // Every option below stores its result through a reference into this object, so it has to
    // outlive this function. The copy held by the callback takes care of that.
    auto options = std::make_shared<RenderOptions>();
    auto *cmd = app.add_subcommand("render", "Render an image or a sequence through the effect");
    cmd->add_option("INPUT", options->input,
                    "Input image, or a pattern: name.####.png, name.%04d.png")
        ->required();
    cmd->add_option("OUTPUT", options->output, "Output image (.png, .tif, .exr), or a pattern")
        ->required();
    // Adds the options for choosing an effect and setting its parameters, which other subcommands
    // share, to the same object.
    AddEffectOptions(cmd, *options);
    // The type name is help text; the check is what restricts the value to these three depths.
    cmd->add_option("--depth", options->depth, "Render depth; default: the file's")
        ->check(CLI::IsMember({8, 16, 32}))
        ->type_name("8|16|32");
    cmd->add_flag("--legacy", options->legacy,
                  "Use the single-call render command (8 and 16 bits)");
    cmd->add_option("--frames", options->frames,
                    "Frames of a sequence: 1-48, 1-100x5, 1,5,10-20, -10--1 (default: those "
                    "on disk)")
        ->type_name("FRAMES");
    cmd->add_option("--time", options->time, "Time in seconds of a single image (default 0)")
        ->type_name("SECONDS");
    // The range starts at 1, so 0 is refused and the default can be had only by leaving the option
    // out.
    cmd->add_option("--threads", options->threads,
                    "Threads in all (default: every core the process may run on)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    // This limit is separate from --threads and has the same range; 0 is refused here too.
    cmd->add_option("--frames-at-once", options->frames_at_once,
                    "Frames of a sequence in memory at once (default: as many as --threads and a "
                    "quarter of the memory allow); fewer need less memory, more cores go idle")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    cmd->add_flag("--stats", options->stats,
                  "Print per frame JSON: kept and cleared pixels, render time (render_ms) and "
                  "the render's own minor page faults (render_faults)");
    cmd->add_option("--save-project", options->save_project, "Write the project that was used")
        ->type_name("FILE");
    // The help text takes the default from the constant, so the two cannot drift apart. The side
    // is widened before it is multiplied because the square may not fit in 32 bits: a side of
    // 65536 would give 4294967296. 1LL gives both bounds the same type, which CLI::Range needs to
    // deduce its template argument.
    cmd->add_option("--max-pixels", options->max_pixels,
                    "Largest input image to read, in pixels (width x height); default " +
                        std::to_string(kDefaultMaxPixels))
        ->check(CLI::Range(1LL, static_cast<long long>(kMaxImageSide) * kMaxImageSide))
        ->type_name("N");
    cmd->add_flag("--skip-existing", options->skip_existing,
                  "Leave frames whose output exists (to resume a killed run)");
    cmd->add_flag("--continue-on-error", options->continue_on_error,
                  "After a failed frame render the rest, then fail (exit code 3)");
    // --quiet and --no-progress set separate fields and may be given together; quiet covers the
    // progress lines and the warnings as well.
    cmd->add_flag("--quiet", options->quiet,
                  "No progress lines and no warnings (the summary and errors stay)");
    cmd->add_flag("--no-progress", options->no_progress,
                  "No progress lines (warnings, the summary and errors stay), so that a log or "
                  "a test sees the same lines however long the run takes");
    cmd->add_flag("--strict", options->strict,
                  "Fail with exit code 4 when a key kept no pixel in the whole run, or when a "
                  "float key kept more than its own colour");
    cmd->add_option("--layer", options->layer,
                    "Key the layer NAME of a multi-layer file (NAME.R, NAME.G, NAME.B, NAME.A); "
                    "every other channel is written as it came")
        ->type_name("NAME");
    // The listed names appear only in the help. No check is attached, so parsing accepts any text
    // and its validity has to be settled after parsing.
    cmd->add_option("--out-type", options->out_type,
                    "Storage of the keyed channels; default: as the input stored them")
        ->type_name("half|float|uint8|uint16");
    cmd->add_flag("--matte-only", options->matte_only,
                  "Write only the result's alpha, as one channel (A, or NAME.A with --layer)");
    // Parsing sets just this flag and leaves matte_only as it was. Code that reads the options
    // must treat invert_matte as asking for a matte on its own.
    cmd->add_flag("--invert-matte", options->invert_matte,
                  "Write one minus the result's alpha, as one channel (implies --matte-only)");
    return Subcommand{cmd, [options] { RunRender(*options); }};
}

}  // namespace cli
