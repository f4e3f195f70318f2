// Solvane as a frei0r filter: the keep rule of core/ on the host's 8-bit RGBA
// frames. Parameters: "keys" (a key list, see adapters/KeyText.h), "matte
// only" and "invert".
// frei0r.h declares its functions without C linkage for C++; declared
// visible here, they are the only symbols exports.map lets out.
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KeyText.h"
#include "Keyer.h"

namespace {

constexpr const char *kDefaultKeys = "#000000";  // the effect's default: one key, opaque black

enum Param { kKeys = 0, kMatteOnly = 1, kInvert = 2, kParamCount = 3 };

// frei0r has no error channel: a key list the filter cannot use is said on
// stderr, once per text in the process (hosts such as MLT set every
// parameter again for every frame, and may run several instances).
void ReportOnce(const std::string &text, const std::string &why) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.size() < 256 && !said.insert(text).second) return;
    // A long list is cut short: the reason names the colour that failed.
    std::fprintf(stderr, "solvane (frei0r): keys \"%.60s%s\": %s; frames pass through unchanged\n",
                 text.c_str(), text.size() > 60 ? "..." : "", why.c_str());
}

struct Instance {
    unsigned width = 0;
    unsigned height = 0;
    std::string keys_text;
    // The keys of keys_text; nullopt when it cannot be used.
    std::optional<std::vector<PF_PixelFloat>> keys;
    adapters::View view;
    // Null while the keys are unusable (or memory ran short preparing them):
    // frames then pass through.
    std::unique_ptr<adapters::Keyer> keyer;

    void SetKeys(std::string text) {
        keys_text = std::move(text);
        std::string why;
        keys = adapters::ParseKeyText(keys_text, adapters::KeyForms::k8Bit, &why);
        if (!keys) ReportOnce(keys_text, why);
        Prepare();
    }

    void Prepare() {
        keyer.reset();
        if (keys) keyer = std::make_unique<adapters::Keyer>(*keys, view);
    }
};

}  // namespace

extern "C" {

int f0r_init(void) { return 1; }

void f0r_deinit(void) {}

void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    info->name = "solvane";
    info->author = "Pelisk";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = SOLVANE_VERSION_MAJOR;
    info->minor_version = SOLVANE_VERSION_MINOR;
    info->num_params = kParamCount;
    info->explanation =
        "Keeps every pixel whose colour, alpha included, equals one of up to 100 key colours; "
        "every other pixel gets alpha 0 with its colour untouched";
}

void f0r_get_param_info(f0r_param_info_t *info, int param_index) {
    switch (param_index) {
        case kKeys:
            info->name = "keys";
            info->type = F0R_PARAM_STRING;
            info->explanation =
                "Key colours: #RRGGBB, #RRGGBBAA or r,g,b,a (0..255), separated by '+' or "
                "spaces; at most 100";
            break;
        case kMatteOnly:
            info->name = "matte only";
            info->type = F0R_PARAM_BOOL;
            info->explanation = "Write the matte as grey, alpha opaque";
            break;
        case kInvert:
            info->name = "invert";
            info->type = F0R_PARAM_BOOL;
            info->explanation = "Clear the keyed pixels and keep the others";
            break;
        default:
            break;
    }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        auto inst = std::make_unique<Instance>();
        inst->width = width;
        inst->height = height;
        inst->SetKeys(kDefaultKeys);
        return inst.release();
    } catch (...) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance *>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance == nullptr || param == nullptr) return;
    Instance &inst = *static_cast<Instance *>(instance);
    try {
        switch (param_index) {
            case kKeys: {
                // The host keeps its own string; ours is a copy.
                const char *text = *static_cast<f0r_param_string *>(param);
                std::string next = text != nullptr ? text : "";
                // Hosts such as MLT set every parameter again for every frame.
                if (next == inst.keys_text && (inst.keyer || !inst.keys)) return;
                inst.SetKeys(std::move(next));
                break;
            }
            case kMatteOnly:
            case kInvert: {
                const bool on = *static_cast<f0r_param_bool *>(param) >= 0.5;
                bool &field = param_index == kMatteOnly ? inst.view.matte_only : inst.view.invert;
                if (field == on) return;
                field = on;
                inst.Prepare();
                break;
            }
            default:
                break;
        }
    } catch (...) {
        // Out of memory while preparing the keys: pass frames through.
        inst.keyer.reset();
    }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance == nullptr || param == nullptr) return;
    const Instance &inst = *static_cast<const Instance *>(instance);
    switch (param_index) {
        case kKeys:
            *static_cast<f0r_param_string *>(param) = const_cast<char *>(inst.keys_text.c_str());
            break;
        case kMatteOnly:
            *static_cast<f0r_param_bool *>(param) = inst.view.matte_only ? 1.0 : 0.0;
            break;
        case kInvert:
            *static_cast<f0r_param_bool *>(param) = inst.view.invert ? 1.0 : 0.0;
            break;
        default:
            break;
    }
}

// Frames are width x height pixels of 4 bytes, rows without padding: frei0r
// has no row stride.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t *inframe,
                uint32_t *outframe) {
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    const Instance &inst = *static_cast<const Instance *>(instance);
    const std::size_t pixels = std::size_t{inst.width} * inst.height;
    const auto *in = reinterpret_cast<const std::uint8_t *>(inframe);
    auto *out = reinterpret_cast<std::uint8_t *>(outframe);
    if (!inst.keyer) {
        if (in != out) std::memmove(out, in, pixels * 4);
        return;
    }
    inst.keyer->Rgba8(in, out, pixels);
}

}  // extern "C"
