// The Python module `solvane`: numpy arrays in and out, keyed by the built
// effect module through our host exactly as `pfhost render` keys a file.
#include "effect_pool.h"

#include <pfhost/host.h>
#include "pixels.h"

#include "errors.h"
#include "image/pixel_convert.h"
#include "image/with_pixel.h"
#include "keys/color_count.h"
#include "keys/color_syntax.h"
#include "text/version_text.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace solvane_py {
namespace {

// Both pointers are set once, in the module's init, before any function that reads them can be
// called. The reference that PyErr_NewExceptionWithDoc returns is never released, so they stay
// valid even if a script deletes the module's attributes.
PyObject *g_error = nullptr;        // solvane.Error
PyObject *g_key_warning = nullptr;  // solvane.KeyWarning

// Builds the exception instance itself, so that .message and .code can be set on it, makes it
// Python's current error, and throws error_already_set to carry it out through pybind11. The
// caller must hold the GIL. A result code of none becomes None in Python.
[[noreturn]] void RaiseError(const std::string &message, std::optional<PF_Err> code) {
    py::object error = py::reinterpret_borrow<py::object>(g_error)(message);
    error.attr("message") = message;
    error.attr("code") = code ? py::object(py::int_(*code)) : py::object(py::none());
    PyErr_SetObject(g_error, error.ptr());
    throw py::error_already_set();
}

// ---- Images

// An image as the module renders it, read in place when it is a C-contiguous
// array of native byte order; `held` keeps what `view` points into alive.
struct Image {
    // Either the caller's own array or a converted copy; the view's pointer is valid just as long
    // as this reference is kept.
    py::array held;
    PixelView view;
    bool half = false;  // float16, rendered at float
};

const char *const kImageForms =
    "an H x W x 4 (RGBA) or H x W x 3 (RGB) array of uint8, uint16 (file levels 0..65535), "
    "float32 or float16";

// Tests dtype and shape before converting anything, so a refused image costs no copy of its
// pixels. What comes back is native in byte order, C-contiguous and of one of the three depths, as
// PixelView requires. Needs the GIL.
Image ReadImage(const py::handle &obj, const char *who) {
    py::module_ np = py::module_::import("numpy");
    // asarray returns an existing array as it is. A nested list of Python ints becomes a signed
    // integer array, whose kind is 'i', and so is refused by the dtype test below.
    py::array a = np.attr("asarray")(obj);
    const py::dtype dt = a.dtype();
    // The item size alone does not settle the type: a bool array also has one byte an item, and
    // int16 two, but their kinds are 'b' and 'i'.
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    Image im;
    if (kind == 'u' && size == 1)
        im.view.depth = pfhost::Depth::k8;
    else if (kind == 'u' && size == 2)
        im.view.depth = pfhost::Depth::k16;
    else if (kind == 'f' && (size == 4 || size == 2))
        im.view.depth = pfhost::Depth::k32;
    else
        throw py::type_error(std::string(who) + ": the image's dtype is " +
                             dt.attr("name").cast<std::string>() + "; it takes " + kImageForms +
                             " (convert with .astype)");
    // The ndim test has to come first, because shape(2) throws an index error on an array of fewer
    // than three dimensions.
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4)) {
        throw py::value_error(std::string(who) + ": the image's shape is " +
                              py::str(a.attr("shape")).cast<std::string>() + "; it takes " +
                              kImageForms);
    }
    if (a.shape(0) == 0 || a.shape(1) == 0)
        throw py::value_error(std::string(who) + ": the image is empty (shape " +
                              py::str(a.attr("shape")).cast<std::string>() + ")");
    // A world's rows are addressed with 32-bit byte counts.
    constexpr py::ssize_t kLimit = std::numeric_limits<A_long>::max() / 16;
    // The limit is 2147483647 / 16 = 134217727. At that width a row of float RGBA, 16 bytes a
    // pixel, takes 2147483632 bytes, which still fits. The casts to A_long below also lose nothing
    // because of this test.
    if (a.shape(0) > kLimit || a.shape(1) > kLimit)
        throw py::value_error(std::string(who) + ": the image is too large (shape " +
                              py::str(a.attr("shape")).cast<std::string>() + ")");
    // ascontiguousarray keeps the byte order, so the swap needs its own step. Without it a
    // big-endian uint16 of 1, stored as 00 01, would be read as 256 on a little-endian machine.
    if (!dt.attr("isnative").cast<bool>()) a = a.attr("astype")(dt.attr("newbyteorder")("="));
    im.half = kind == 'f' && size == 2;
    // float32 holds each float16 value exactly, so widening changes no pixel. The order is given
    // because astype otherwise keeps the layout of its source, which may be Fortran order or
    // transposed.
    if (im.half)
        a = a.attr("astype")(np.attr("float32"), py::arg("order") = "C");
    else
        a = np.attr("ascontiguousarray")(a);
    // `held` and `a` refer to the same array, so the data pointer taken next outlives `a` and
    // stays good when the Image is returned.
    im.held = a;
    im.view.data = a.data();
    im.view.height = static_cast<A_long>(a.shape(0));
    im.view.width = static_cast<A_long>(a.shape(1));
    im.view.channels = static_cast<int>(a.shape(2));
    return im;
}

// An R, G, B, A world (the render's output in the array's units) handed to
// numpy without a copy.
py::array AsArray(pfhost::World world, bool half) {
    // The world moves to the heap and the capsule becomes the array's base: numpy drops it, and
    // with it the world, once the array and all views of it are gone. Given a base, pybind11 uses
    // the buffer in place instead of copying it.
    auto *w = new pfhost::World(std::move(world));
    py::capsule owner(w, [](void *p) { delete static_cast<pfhost::World *>(p); });
    // Bytes per channel, a pixel having four: 1 at 8 bits, 2 at 16 bits, 4 in float.
    const py::ssize_t channel = static_cast<py::ssize_t>(pfhost::PixelSize(w->depth()) / 4);
    py::dtype dt = w->depth() == pfhost::Depth::k8    ? py::dtype::of<std::uint8_t>()
                   : w->depth() == pfhost::Depth::k16 ? py::dtype::of<std::uint16_t>()
                                                      : py::dtype::of<float>();
    // The row stride is the world's own rowbytes, not width * 4 * channel, so the array is right
    // even if rows have padding at their ends.
    py::array out(dt, {py::ssize_t{w->height()}, py::ssize_t{w->width()}, py::ssize_t{4}},
                  {py::ssize_t{w->rowbytes()}, 4 * channel, channel}, w->Row<std::uint8_t>(0),
                  owner);
    // astype copies, so the float16 array does not point into the world, which is freed when `out`
    // goes out of scope here.
    if (half) return out.attr("astype")(py::module_::import("numpy").attr("float16"));
    return out;
}

// ---- Keys

std::string Hex(const std::vector<long long> &levels, int digits) {
    // Each level is padded with zeros to `digits`, since the number of digits tells the parser
    // which form it has: with 2 digits a level of 5 gives "05". The buffer holds up to 7
    // characters and the terminator; the callers' levels need 4 at most.
    std::string s = "#";
    char buf[8];
    for (long long v : levels) {
        std::snprintf(buf, sizeof buf, "%0*llX", digits, v);
        s += buf;
    }
    return s;
}

// Strings go to the command's own parser and mean the same at any depth, while the numbers of a
// tuple are in units of `depth`. `index` counts from 0, the messages from 1. Throws on anything it
// can't read, so a returned colour is a parsed one.
cli::Color ParseKey(const py::handle &item, std::size_t index, pfhost::Depth depth) {
    const std::string which = "key " + std::to_string(index + 1);
    if (py::isinstance<py::str>(item)) {
        const std::string text = item.cast<std::string>();
        std::string why;
        auto c = cli::ParseColor(text, &why);
        if (!c) throw py::value_error(which + " '" + text + "': " + why);
        return *c;
    }
    // bytes pass PySequence_Check as a sequence of ints, so without the second test b"abc" would
    // be taken as the levels 97, 98, 99.
    if (!PySequence_Check(item.ptr()) || py::isinstance<py::bytes>(item))
        throw py::type_error(which + " is " + py::repr(item).cast<std::string>() +
                             "; a key is a string (" + cli::kColorFormsShort +
                             ") or a tuple of 3 or 4 numbers in the image's units");
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(item);
    const std::string shown = py::repr(item).cast<std::string>();
    if (seq.size() != 3 && seq.size() != 4)
        throw py::value_error(which + " " + shown + " has " + std::to_string(seq.size()) +
                              " numbers; give 3 (r, g, b) or 4 (r, g, b, a)");
    // numbers.Real takes in numpy's integer and floating scalars as well as Python's int and
    // float. bool is a subclass of int and would pass too, so it is refused by name.
    py::module_ numbers = py::module_::import("numbers");
    for (const auto &v : seq)
        if (py::isinstance<py::bool_>(v) || !py::isinstance(v, numbers.attr("Real")))
            throw py::type_error(which + " " + shown + ": " + py::repr(v).cast<std::string>() +
                                 " is not a number");
    if (depth == pfhost::Depth::k32) {
        // Filled in the order r, g, b, a, with alpha 1 standing if the tuple has three numbers.
        // cli::Color takes alpha first, hence the reordering at the return.
        float c[4] = {0, 0, 0, 1.0f};
        for (std::size_t i = 0; i < seq.size(); ++i) {
            const double d = seq[i].cast<double>();
            c[i] = static_cast<float>(d);
            // Both values are tested because a finite double can overflow in single precision:
            // 1e39 passes the first test and becomes infinity as a float.
            if (!std::isfinite(d) || !std::isfinite(c[i]))
                throw py::value_error(which + " " + shown +
                                      ": float keys are finite single-precision numbers");
        }
        return cli::Color{c[3], c[0], c[1], c[2]};
    }
    // Integer levels: the hex form of the same levels, so that a tuple keys
    // exactly what the string would.
    const long long top = depth == pfhost::Depth::k8 ? 255 : 65535;
    // Alpha starts at the top level, so a tuple of three numbers is an opaque key.
    std::vector<long long> levels{0, 0, 0, top};
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const double d = seq[i].cast<double>();
        // Written as a negated range test so that NaN is refused: its comparisons are false, which
        // makes the negation true. 2.0 passes as a whole number; 2.5 does not, since trunc gives
        // 2.
        if (!(d >= 0 && d <= static_cast<double>(top)) || std::trunc(d) != d)
            throw py::value_error(which + " " + shown + ": " +
                                  (depth == pfhost::Depth::k8 ? "uint8" : "uint16") +
                                  " levels are whole numbers from 0 to " + std::to_string(top));
        levels[i] = static_cast<long long>(d);
    }
    std::string why;
    // For a uint8 image (66, 212, 244, 128) becomes "#42D4F480"; at 16 bits each level takes four
    // digits instead.
    auto c = cli::ParseColor(Hex(levels, depth == pfhost::Depth::k8 ? 2 : 4), &why);
    return *c;  // the hex form always parses
}

// Any iterable will do, generators included, and the colours keep its order. A lone string is
// iterable too and would be split into characters, "#E6194B" into seven bad keys, so it is refused
// as a whole.
std::vector<cli::Color> ParseKeys(const py::handle &keys, pfhost::Depth depth) {
    if (py::isinstance<py::str>(keys) || py::isinstance<py::bytes>(keys) ||
        !py::isinstance<py::iterable>(keys))
        throw py::type_error(
            "keys is a sequence of colours (e.g. [\"#E6194B\", (66, 212, 244, "
            "128)]), not " +
            py::repr(keys).cast<std::string>());
    std::vector<cli::Color> out;
    for (const auto &item : keys) {
        // out.size() is read before the push, so it is the index of this key counted from 0.
        out.push_back(ParseKey(item, out.size(), depth));
        // A generator could go on for ever; the count is checked here too.
        if (out.size() > 100000) throw py::value_error("keys give far too many colours");
    }
    return out;
}

// PyErr_WarnEx returns nonzero when the user's filters turn the warning into an error. That
// exception is then already set and is passed on as it is, and the messages after it are not
// issued. Needs the GIL.
void Warn(const std::vector<std::string> &messages) {
    for (const auto &m : messages)
        if (PyErr_WarnEx(g_key_warning, m.c_str(), 1) != 0) throw py::error_already_set();
}

// ---- A render held for tests: the caller's key() waits, with the GIL
// released, inside the render's call until the gate is opened.

class Gate {
public:
    // Runs on the rendering thread, without the GIL.
    void Hold() {
        // The wait gives up the mutex while it sleeps, which lets Open and WaitEntered in. A gate
        // that is already open lets the render through at once.
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Only a hang guard: a held GIL would keep open() from ever coming.
        if (!changed_.wait_for(lock, std::chrono::seconds(600), [&] { return open_; }))
            timed_out_ = true;
    }
    // Returns false if no render reached Hold within `seconds`.
    bool WaitEntered(double seconds) {
        // The GIL is released first because the thread to wait for may need it to get as far as
        // Hold. On return the locals go in reverse order: the mutex is unlocked before the GIL is
        // taken back, so this thread never waits for the GIL while holding the mutex.
        py::gil_scoped_release release;
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return entered_; });
    }
    // Called with the GIL held. Blocking on the mutex here cannot deadlock, since no method of
    // this class waits for the GIL while it holds the mutex.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    // True when Hold stopped waiting because its time ran out, which lets a test tell this from a
    // render released by Open.
    bool timed_out() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timed_out_;
    }

private:
    // Guards the three flags. One condition variable serves two different waits, for entered_ and
    // for open_, so wakes go to all waiters and each tests its own flag.
    std::mutex mutex_;
    std::condition_variable changed_;
    // These only ever go from false to true, so a gate is good for one hold.
    bool entered_ = false, open_ = false, timed_out_ = false;
};

// ---- Effect

class Effect {
public:
    // `hold_gil`: load with the GIL held, so that no other thread can make a
    // second one meanwhile (the shared default Effect).
    Effect(const py::object &module_path, int threads, bool hold_gil = false) {
        // Left empty when Python passes None, which leaves the choice of module file to the pool.
        // os.fspath accepts strings and path objects alike, and has to run here while the GIL is
        // held.
        std::optional<std::string> module;
        if (!module_path.is_none())
            module = py::module_::import("os").attr("fspath")(module_path).cast<std::string>();
        // Tested before the cast to unsigned, which would turn -1 into 4294967295 threads.
        if (threads < 0)
            throw py::value_error("threads is 0 (every core) or more, not " +
                                  std::to_string(threads));
        try {
            if (hold_gil) {
                pool_ = std::make_unique<EffectPool>(module, static_cast<unsigned>(threads));
            } else {
                // The guard's scope ends inside the try block, so a HostFailure thrown by the load
                // finds the GIL held again by the time RaiseError creates Python objects.
                py::gil_scoped_release release;
                pool_ = std::make_unique<EffectPool>(module, static_cast<unsigned>(threads));
            }
        } catch (const HostFailure &e) {
            RaiseError(e.what(), e.code());
        }
    }

    // Reads and checks everything while holding the GIL, renders without it, then takes it back to
    // wrap the output and issue warnings. The image comes before the keys because its depth gives
    // the numbers of a tuple key their meaning.
    py::array Key(const py::handle &image, const py::handle &keys, const py::object &enabled,
                  int threads, bool legacy) {
        Image im = ReadImage(image, "key");
        KeyRequest r;
        r.keys = ParseKeys(keys, im.view.depth);
        if (enabled.is_none()) {
            r.enabled = static_cast<int>(std::min<std::size_t>(r.keys.size(), 1u << 20));
        } else {
            // bool is a subclass of int in Python, so without the first test True would mean one
            // enabled key.
            if (py::isinstance<py::bool_>(enabled) || !py::isinstance<py::int_>(enabled))
                throw py::type_error("enabled is a whole number or None, not " +
                                     py::repr(enabled).cast<std::string>());
            const long long e = enabled.cast<long long>();
            // Clamped rather than just cast, as a cast would wrap: 4294967297 would become 1 and
            // look like a valid count. Here it becomes 1048576, and any negative number becomes
            // -1, which Check still sees as negative.
            r.enabled = static_cast<int>(std::clamp<long long>(e, -1, 1 << 20));
        }
        if (threads < 0)
            throw py::value_error("threads is 0 (every core) or more, not " +
                                  std::to_string(threads));
        r.threads = static_cast<unsigned>(threads);
        r.legacy = legacy;
        if (legacy && im.view.depth == pfhost::Depth::k32)
            throw py::value_error(
                "legacy renders at 8 and 16 bits only; key a uint8 or uint16 array, or drop "
                "legacy");
        try {
            // Comes before the gate is taken, so a refused request leaves the gate for the next
            // call. A CliError from here is about the arguments and becomes a ValueError; one from
            // the render itself becomes solvane.Error below.
            pool_->Check(r);
        } catch (const cli::CliError &e) {
            throw py::value_error(e.what());
        }
        std::shared_ptr<Gate> gate;
        {
            // The swap leaves gate_ empty, so a gate holds one render and no later one. The local
            // pointer keeps the Gate alive during the render even if the script drops its own, and
            // the mutex is free again before the render starts.
            std::lock_guard<std::mutex> lock(gate_mutex_);
            gate.swap(gate_);
        }
        Keyed k;
        try {
            // From here to the end of the block no Python object may be touched. The render sees
            // plain data: im.view points into the buffer that im.held keeps alive, and the request
            // holds parsed values. Unwinding retakes the GIL before either handler runs.
            py::gil_scoped_release release;
            // Without a gate the callback is an empty std::function.
            k = pool_->Key(im.view, r, gate ? [&] { gate->Hold(); } : std::function<void()>());
        } catch (const HostFailure &e) {
            RaiseError(e.what(), e.code());
        } catch (const cli::CliError &e) {
            RaiseError(e.what(), std::nullopt);
        }
        // The output gets its owner before the warnings go out. If a filter makes one of them an
        // error, unwinding drops `out` and the world with it.
        py::array out = AsArray(std::move(k.output), im.half);
        Warn(k.warnings);
        return out;
    }

    // The gate is taken by the next Key call that passes its checks; setting another one before
    // then replaces it.
    void HoldNextRender(std::shared_ptr<Gate> gate) {
        std::lock_guard<std::mutex> lock(gate_mutex_);
        gate_ = std::move(gate);
    }

    // Each dict has the same five entries, with None where a kind has no default or range to show,
    // so a script can read them without testing the kind first.
    py::list Parameters() const {
        py::list out;
        for (const auto &p : pool_->params().all()) {
            py::dict d;
            d["name"] = p.name;
            d["index"] = p.index;
            if (p.type == PF_Param_SLIDER) {
                d["kind"] = "slider";
                d["default"] = p.default_number;
                d["range"] = py::make_tuple(p.valid_min, p.valid_max);
            } else if (p.type == PF_Param_COLOR) {
                d["kind"] = "color";
                d["default"] = cli::FormatColor(p.default_color);
                d["range"] = py::none();
            } else {
                d["kind"] = cli::ParamTypeName(p.type);
                d["default"] = py::none();
                d["range"] = py::none();
            }
            out.append(d);
        }
        return out;
    }

    std::string Version() const { return cli::AboutVersion(pool_->module().pipl.version); }
    std::string Path() const { return pool_->module().path.string(); }
    std::size_t HeldBytes() const { return pool_->held_bytes(); }
    std::size_t Sessions() const { return pool_->sessions(); }
    std::size_t MaxKeys() const { return pool_->capacity(); }
    unsigned Threads() const { return pool_->threads(); }

private:
    // Never null once the constructor has returned, since a failed load throws; the accessors
    // above rely on this.
    std::unique_ptr<EffectPool> pool_;
    // Guards gate_ alone, because an Effect may be called from several threads. It is not held
    // during a render.
    std::mutex gate_mutex_;
    std::shared_ptr<Gate> gate_;
};

// ---- Colours

template <class P>
std::vector<std::pair<std::string, std::uint64_t>> Listed(const cli::ColorTable<P> &table,
                                                          std::size_t top) {
    // Takes the table's entries in the order MostFrequent gives and stops at `top`. The whole
    // image has been counted by then, so a small `top` saves only the formatting.
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto &e : table.MostFrequent()) {
        if (out.size() >= top) break;
        out.emplace_back(cli::FormatPixel(e.pixel), e.count);
    }
    return out;
}

// Runs without the GIL, so it works on plain data and returns plain strings. 8-bit and float
// pixels are counted as converted; 16-bit ones need two passes, since several stored colours can
// share one host level.
std::vector<std::pair<std::string, std::uint64_t>> CountColors(const PixelView &v,
                                                               std::size_t top) {
    pfhost::World world;
    if (v.depth != pfhost::Depth::k16) {
        // The world can start uninitialized because the bands cover each row and ArrayRowsToWorld
        // fills them before anything is counted.
        world = pfhost::World(v.depth, v.width, v.height, 0, pfhost::World::Uninitialized{});
        ForEachBand(v.height, pfhost::AvailableCores(),
                    [&](A_long y0, A_long y1) { ArrayRowsToWorld(v, world, y0, y1); });
        std::vector<std::pair<std::string, std::uint64_t>> out;
        cli::WithPixel(v.depth, [&](auto tag) {
            using P = decltype(tag);
            // The lambda is compiled for each pixel type, but 16-bit images never get here, so its
            // body is left out for PF_Pixel16.
            if constexpr (!std::is_same_v<P, PF_Pixel16>) {
                cli::ColorTable<P> table;
                table.AddWorld(world);
                out = Listed(table, top);
            }
        });
        return out;
    }
    // 16 bits: counted by the level each stored value reads as, and named by
    // the stored value seen most often at that level, as `pfhost colors` does.
    PixelView stored = v;
    // This world holds raw file levels, not host levels, which is why it is filled by hand and not
    // with ArrayRowsToWorld. It serves only to count the stored values and must not be rendered.
    world = pfhost::World(pfhost::Depth::k16, v.width, v.height, 0, pfhost::World::Uninitialized{});
    {
        const std::size_t pixels =
            static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height);
        const auto *src = static_cast<const std::uint16_t *>(stored.data);
        // The loop writes straight on from one row to the next, so it depends on a world with no
        // gap between rows.
        PF_Pixel16 *dst = world.Row<PF_Pixel16>(0);
        const std::size_t step = static_cast<std::size_t>(v.channels);
        // `src` moves by 3 or 4 values a pixel, matching the array's channels. Without an alpha
        // channel the pixel gets 0xFFFF, the top file level, and so counts as opaque.
        for (std::size_t i = 0; i < pixels; ++i, src += step)
            dst[i] = PF_Pixel16{step == 4 ? src[3] : A_u_short{0xFFFF}, src[0], src[1], src[2]};
    }
    // Counting distinct stored colours first means that the conversion to host levels below runs
    // once per colour, not once per pixel.
    cli::ColorTable<PF_Pixel16> values;
    values.AddWorld(world);
    cli::ColorTable<PF_Pixel16> levels;
    // Puts four 16-bit channels into one integer with red highest, so comparing two packed values
    // compares red, then green, blue and alpha. It serves both as the map's key and as the
    // tie-break.
    auto pack = [](const PF_Pixel16 &p) {
        return std::uint64_t{p.red} << 48 | std::uint64_t{p.green} << 32 |
               std::uint64_t{p.blue} << 16 | p.alpha;
    };
    struct Best {
        PF_Pixel16 stored{};
        std::uint64_t count = 0;
    };
    // For each host colour, the stored colour that is to name it and that colour's own count.
    std::map<std::uint64_t, Best> best;
    for (const auto &e : values.Entries()) {
        const PF_Pixel16 &s = e.pixel;
        const PF_Pixel16 level{cli::File16ToHost(s.alpha), cli::File16ToHost(s.red),
                               cli::File16ToHost(s.green), cli::File16ToHost(s.blue)};
        levels.Add(level, e.count);
        // If stored colours seen 5 and 3 times read as the same level, that level counts 8 and is
        // named by the first. On equal counts the smaller packed value wins, so the name does not
        // depend on the order of Entries().
        auto [it, fresh] = best.try_emplace(pack(level), Best{s, e.count});
        if (!fresh && (e.count > it->second.count ||
                       (e.count == it->second.count && pack(s) < pack(it->second.stored))))
            it->second = Best{s, e.count};
    }
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto &e : levels.MostFrequent()) {
        if (out.size() >= top) break;
        // at() always finds its entry, because the loop above put one in `best` for each level it
        // added to `levels`.
        out.emplace_back(cli::FormatStored16(best.at(pack(e.pixel)).stored), e.count);
    }
    return out;
}

// `top` of None leaves the limit at the largest size_t, which cuts nothing off.
py::list Colors(const py::handle &image, const py::object &top) {
    Image im = ReadImage(image, "colors");
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    if (!top.is_none()) {
        if (py::isinstance<py::bool_>(top) || !py::isinstance<py::int_>(top))
            throw py::type_error("top is a whole number or None, not " +
                                 py::repr(top).cast<std::string>());
        const long long t = top.cast<long long>();
        // Tested while still signed: cast to size_t, a negative number would become a huge limit.
        if (t < 1) throw py::value_error("top is 1 or more, not " + std::to_string(t));
        limit = static_cast<std::size_t>(t);
    }
    std::vector<std::pair<std::string, std::uint64_t>> counted;
    {
        // The count needs no Python object, so other threads can run meanwhile; im.held keeps the
        // pixels alive. The tuples are built after the block, with the GIL back.
        py::gil_scoped_release release;
        counted = CountColors(im.view, limit);
    }
    py::list out;
    for (const auto &[name, count] : counted) out.append(py::make_tuple(name, count));
    return out;
}

// ---- Texts

const char *const kModuleDoc =
    R"(Keep the pixels of exact key colours, through the Solvane effect module.

Every render goes through the built effect module (Solvane.so), loaded by the
same host code as the pfhost command, so an array is keyed exactly as
`pfhost render` keys a file of the same pixels.

    import numpy, solvane
    out = solvane.key(rgba, ["#E6194B", "#42D4F480"])

A pixel is kept, unchanged, when its colour, alpha included, equals one of
the keys; every other pixel gets alpha 0 with its colour as it was.)";

const char *const kKeyDoc =
    R"(key(image, keys, *, enabled=None, threads=0, legacy=False) -> numpy.ndarray

Keys an image and returns a new array of its dtype with 4 channels (R, G, B,
A): a pixel that equals one of the keys is returned unchanged, every other
pixel with alpha 0 and its colour as it was. The input is never modified.

image   H x W x 4 (RGBA) or H x W x 3 (RGB, read as opaque) array of
        uint8 (0..255), uint16 (file levels 0..65535, converted as pfhost
        render converts a 16-bit file), float32, or float16 (rendered at
        float and returned as float16, exactly). Non-contiguous and
        read-only arrays are copied first; a C-contiguous one is read in
        place.
keys    up to 100 colours, each either a string in any form --key takes:
          #RRGGBB, #RRGGBBAA                8-bit levels, alpha last
          #RRRRGGGGBBBB, #RRRRGGGGBBBBAAAA  16-bit file levels 0..65535
          r,g,b or r,g,b,a                  floats, where 1.0 is the top
        or a tuple of 3 or 4 numbers in the image's own units: whole levels
        0..255 for uint8, 0..65535 for uint16, floats for float arrays.
        Without alpha a key is opaque.
enabled how many of the keys are used (Enabled Color Num); default: all.
threads render threads; 0 uses every core.
legacy  use the effect's non-smart render (8 and 16 bits only).

Exactness: at 8 and 16 bits a pixel matches a key when every channel,
alpha included, is the key's level exactly. In float a channel matches when
|pixel - key| <= 1e-4 in single precision; the test is "not greater than",
so a NaN channel matches every key. solvane.colors(image) lists the colours
present in the form that keys exactly each.

Warnings (category solvane.KeyWarning, as the command warns): a key that
kept no pixel (with the present colours nearest to it), keys past the
enabled count, enabled slots left at the default black, float keys that
look like 8-bit levels, keys outside 0..1 at 8 or 16 bits.

Raises TypeError or ValueError for a bad image, key or option, and
solvane.Error when the module fails to load or to render. The render runs
without the GIL, so threads keying different frames run in parallel.)";

const char *const kColorsDoc = R"(colors(image, *, top=None) -> list[tuple[str, int]]

Every colour of the image with its pixel count, most frequent first (equal
counts in the order of red, green, blue, alpha), each colour written in the
form that keys exactly it, as `pfhost colors` prints: #RRGGBBAA for uint8,
#RRRRGGGGBBBBAAAA (file levels) for uint16, the shortest decimals that read
back to the same floats for float arrays. Two 16-bit file levels can read
as one host level; they count as one colour, named by the stored value seen
most often. `top` keeps only the first N.)";

const char *const kEffectDoc = R"(Effect(module=None, *, threads=0)

The Solvane effect module, loaded once and kept across frames. `module` is
the path of a module file; by default it is found as pfhost finds it (the
folders in PFHOST_PLUGIN_PATH, the installed layout, the build's own). threads
is the default of each render's threads (0: every core).

.key(...) and .colors(...) are solvane.key and solvane.colors; .parameters
lists the effect's parameters, .version its version, .path its file.

Threads: an Effect may be used from several threads at once. Each call that
finds every session busy loads one more session of the module, with its own
parameter values and frame buffer, so renders overlap and never share keys.

Memory: each session keeps its input frame buffer between calls of the same
size and depth; the output becomes the returned array, and once the script
drops an array of a megabyte or more its buffer is kept for the next call's
output (up to two frames of the largest size keyed). held_bytes says how much
both hold. Like `pfhost render` on a sequence, the host asks the C
library to keep freed frame-sized blocks in the heap (glibc's mmap and trim
thresholds go to 1 GiB for the whole process, once), so the next frame's
output reuses the pages of an array the script dropped instead of faulting
in fresh ones; that memory serves any later allocation of the process but is
not handed back to the system.)";

}  // namespace
}  // namespace solvane_py

PYBIND11_MODULE(solvane, m) {
    using namespace solvane_py;
    // The docstrings open with the signatures as a script writes them.
    py::options options;
    // The setting lasts only as long as `options` lives, so it has to be a named variable that
    // outlives the definitions below.
    options.disable_function_signatures();
    m.doc() = kModuleDoc;
    m.attr("__version__") = SOLVANE_VERSION_TEXT;

    // Based on RuntimeError, so a script that catches RuntimeError catches this too.
    g_error = PyErr_NewExceptionWithDoc(
        "solvane.Error",
        "The effect module or the host failed. .message says what went wrong; .code is the "
        "module's result code (an int) when it returned one, else None.",
        PyExc_RuntimeError, nullptr);
    // Borrowing adds a reference for the module's attribute and leaves the one behind g_error
    // untouched.
    m.attr("Error") = py::reinterpret_borrow<py::object>(g_error);
    g_key_warning = PyErr_NewExceptionWithDoc(
        "solvane.KeyWarning",
        "What is probably wrong with the keys of a render, as the pfhost command warns of it. "
        "Filter it with the warnings module, or turn it into an error.",
        PyExc_UserWarning, nullptr);
    m.attr("KeyWarning") = py::reinterpret_borrow<py::object>(g_key_warning);

    // The shared_ptr holder lets an Effect share ownership of a gate with Python, as
    // HoldNextRender takes one.
    py::class_<Gate, std::shared_ptr<Gate>>(m, "_Gate", "For tests: holds a render until opened.")
        .def(py::init<>())
        .def("wait_entered", &Gate::WaitEntered, py::arg("timeout"))
        .def("open", &Gate::Open)
        .def_property_readonly("entered", &Gate::entered)
        .def_property_readonly("timed_out", &Gate::timed_out);

    py::class_<Effect>(m, "Effect", kEffectDoc)
        .def(py::init([](const py::object &module, int threads) {
                 // The factory offers two parameters only, so hold_gil keeps its default of false
                 // and scripts can't set it: an Effect they make loads with the GIL released.
                 return std::make_unique<Effect>(module, threads);
             }),
             py::arg("module") = py::none(), py::kw_only(), py::arg("threads") = 0)
        .def("key", &Effect::Key, kKeyDoc, py::arg("image"), py::arg("keys"), py::kw_only(),
             py::arg("enabled") = py::none(), py::arg("threads") = 0, py::arg("legacy") = false)
        .def_static(
            "colors",
            [](const py::handle &image, const py::object &top) { return Colors(image, top); },
            kColorsDoc, py::arg("image"), py::kw_only(), py::arg("top") = py::none())
        .def_property_readonly("parameters", &Effect::Parameters,
                               "Each parameter: name, index, kind, default and range.")
        .def_property_readonly("version", &Effect::Version, "The effect's version.")
        .def_property_readonly("path", &Effect::Path, "The module file.")
        .def_property_readonly("max_keys", &Effect::MaxKeys, "The most keys a render takes.")
        .def_property_readonly("threads", &Effect::Threads, "Render threads (0: every core).")
        .def_property_readonly("held_bytes", &Effect::HeldBytes,
                               "Bytes of frame buffers kept between calls: the sessions' input "
                               "frames and the outputs of dropped arrays.")
        .def_property_readonly("sessions", &Effect::Sessions,
                               "Sessions of the module loaded (one more per call made while "
                               "all were busy).")
        .def("_hold_next_render", &Effect::HoldNextRender, py::arg("gate"));

    m.def("colors", &Colors, kColorsDoc, py::arg("image"), py::kw_only(),
          py::arg("top") = py::none());

    // solvane.key uses one Effect, made on first use and kept in the module.
    m.def(
        "key",
        [](const py::handle &image, const py::handle &keys, const py::object &enabled, int threads,
           bool legacy) {
            // The import finds the module already loaded. The GIL is held from the test to the
            // assignment, so two threads making the first call can't each store an Effect.
            py::module_ self = py::module_::import("solvane");
            // The test for a missing attribute or None means that a script which deletes or clears
            // _default_effect gets a new Effect at its next call. With take_ownership Python
            // deletes the old one when its last reference goes.
            if (!py::hasattr(self, "_default_effect") || self.attr("_default_effect").is_none())
                self.attr("_default_effect") = py::cast(new Effect(py::none(), 0, true),
                                                        py::return_value_policy::take_ownership);
            // The Effect's own thread default is 0; each call passes its own `threads` here.
            return self.attr("_default_effect")
                .cast<Effect &>()
                .Key(image, keys, enabled, threads, legacy);
        },
        kKeyDoc, py::arg("image"), py::arg("keys"), py::kw_only(), py::arg("enabled") = py::none(),
        py::arg("threads") = 0, py::arg("legacy") = false);
    // Importing the module loads no effect: that waits for the first solvane.key call, so
    // solvane.colors works without it.
    m.attr("_default_effect") = py::none();
}
