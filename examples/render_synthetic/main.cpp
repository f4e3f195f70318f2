// render_synthetic: keys a synthetic 8-bit frame through the Solvane module.
//
// Loads the module from a folder (first argument, or the build's plug-in
// folder), makes a frame of four flat colour bands with some noise, keys two
// of the band colours, renders through smart render and prints how many
// pixels were kept and cleared, with the module's about text.
#include <pfhost/pfhost.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr const char *kMatchName = "Pelisk Solvane";
constexpr A_long kWidth = 640;
constexpr A_long kHeight = 360;

// Slider at index 1, colours from index 2 (as the module declares them).
constexpr PF_ParamIndex kEnabledColorNum = 1;
constexpr PF_ParamIndex kFirstColor = 2;

const PF_Pixel8 kBands[] = {
    {255, 230, 40, 40},    // red: a key
    {255, 40, 200, 60},    // green
    {255, 30, 60, 220},    // blue: a key
    {128, 250, 250, 250},  // half-transparent white
};

pfhost::World SyntheticFrame() {
    pfhost::World frame(pfhost::Depth::k8, kWidth, kHeight);
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> coin(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
            PF_Pixel8 p = kBands[(x * 4) / kWidth];
            if (coin(random) == 0) {  // one pixel in ten is noise
                p = PF_Pixel8{
                    static_cast<A_u_char>(byte(random)), static_cast<A_u_char>(byte(random)),
                    static_cast<A_u_char>(byte(random)), static_cast<A_u_char>(byte(random))};
            }
            frame.At8(x, y) = p;
        }
    }
    return frame;
}

int Fail(const std::string &what) {
    std::fprintf(stderr, "render_synthetic: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = argc > 1 ? argv[1] : SOLVANE_PLUGIN_DIR;
    const pfhost::Discovery found = pfhost::DiscoverModules({folder});
    for (const pfhost::RejectedFile &file : found.rejected) {
        std::fprintf(stderr, "skipped %s: %s\n", file.path.string().c_str(), file.reason.c_str());
    }
    const pfhost::ModuleInfo *module = found.FindByMatchName(kMatchName);
    if (module == nullptr) {
        return Fail(std::string("no module \"") + kMatchName + "\" in " + folder);
    }

    pfhost::Host host;
    pfhost::CommandResult step = host.Load(*module);
    if (step.ok()) step = host.GlobalSetup();
    if (step.ok()) step = host.ParamsSetup();
    if (step.ok()) step = host.About();
    if (!step.ok()) {
        return Fail(step.message);
    }

    pfhost::Project &project = host.project();
    project.SetSlider(kEnabledColorNum, 2);
    for (int k = 0; k < 2; ++k) {
        const PF_Pixel8 key = kBands[k * 2];
        project.SetColor(kFirstColor + k, pfhost::ColorFrom8(key));
    }

    const pfhost::World input = SyntheticFrame();
    const pfhost::RenderResult result = host.SmartRender(input);
    if (!result.ok()) {
        return Fail(result.message);
    }

    long kept = 0;
    long cleared = 0;
    for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
            const PF_Pixel8 &in = input.At8(x, y);
            const PF_Pixel8 &out = result.output.At8(x, y);
            if (out.alpha == in.alpha && in.alpha != 0) {
                ++kept;
            } else if (out.alpha == 0) {
                ++cleared;
            }
        }
    }
    std::string about = host.AboutText();
    for (char &c : about) {
        if (c == '\r') c = '\n';
    }
    std::printf("%s\n\n", about.c_str());
    std::printf("module  %s\n", module->path.string().c_str());
    std::printf("frame   %d x %d, 8 bits, 2 key colours\n", kWidth, kHeight);
    std::printf("kept    %ld\ncleared %ld\n", kept, cleared);
    return 0;
}
