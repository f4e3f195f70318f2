// libpng's error text reaches the user only inside the command's message.
//
// OpenImageIO 2.4 hands libpng error handlers that record the text in the
// reader or writer and then return. libpng, when an error handler returns,
// prints "libpng error: ..." to stderr itself before it unwinds, so a damaged
// PNG gave that raw line and then ours, which holds the same words.
//
// These definitions are in the executable, so the dynamic linker gives them
// OpenImageIO's calls before libpng's own. They pass each call on to libpng
// with the library's error handler wrapped: the wrapper calls it (the text is
// recorded as before) and then unwinds at once with png_longjmp, which is
// what libpng's default handler does after printing. OpenImageIO sees the
// same jump and the same text; nothing is printed. Warnings and the calls'
// other arguments are passed on untouched, and nothing here allocates or
// throws, since it runs inside C code.
#include <dlfcn.h>
#include <png.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace {

// One slot per distinct handler (OpenImageIO has one for reading and one for
// writing); a wrapper knows its handler by its slot, so no state is kept per
// PNG structure.
constexpr std::size_t kSlots = 8;
std::array<std::atomic<png_error_ptr>, kSlots> g_handlers{};

template <std::size_t N>
void Unwinding(png_structp png, png_const_charp text) {
    if (png_error_ptr handler = g_handlers[N].load(std::memory_order_acquire)) handler(png, text);
    png_longjmp(png, 1);
}

template <std::size_t... N>
constexpr std::array<png_error_ptr, kSlots> Wrappers(std::index_sequence<N...>) {
    return {&Unwinding<N>...};
}
constexpr std::array<png_error_ptr, kSlots> kWrappers =
    Wrappers(std::make_index_sequence<kSlots>());

// The wrapper for a handler, or the handler itself where it cannot be
// wrapped: none (libpng's default prints), a wrapper already, or no slot left.
png_error_ptr Wrapped(png_error_ptr handler) {
    if (handler == nullptr) return nullptr;
    for (png_error_ptr w : kWrappers)
        if (w == handler) return handler;
    for (std::size_t i = 0; i < kSlots; ++i) {
        png_error_ptr held = g_handlers[i].load(std::memory_order_acquire);
        if (held == nullptr &&
            g_handlers[i].compare_exchange_strong(held, handler, std::memory_order_acq_rel))
            return kWrappers[i];
        if (held == handler) return kWrappers[i];
    }
    return handler;
}

template <class F>
F Next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using SetErrorFn = void (*)(png_structrp, png_voidp, png_error_ptr, png_error_ptr);
using CreateFn = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);

SetErrorFn RealSetErrorFn() {
    static const SetErrorFn real = Next<SetErrorFn>("png_set_error_fn");
    return real;
}

// A structure made with a handler: made as asked, then given the wrapper.
png_structp Created(CreateFn real, png_const_charp version, png_voidp error_ptr,
                    png_error_ptr error_fn, png_error_ptr warn_fn) {
    if (real == nullptr) return nullptr;
    png_structp png = real(version, error_ptr, error_fn, warn_fn);
    if (png != nullptr && error_fn != nullptr && RealSetErrorFn() != nullptr)
        RealSetErrorFn()(png, error_ptr, Wrapped(error_fn), warn_fn);
    return png;
}

}  // namespace

extern "C" {

void png_set_error_fn(png_structrp png_ptr, png_voidp error_ptr, png_error_ptr error_fn,
                      png_error_ptr warning_fn) {
    if (SetErrorFn real = RealSetErrorFn()) real(png_ptr, error_ptr, Wrapped(error_fn), warning_fn);
}

png_structp png_create_read_struct(png_const_charp user_png_ver, png_voidp error_ptr,
                                   png_error_ptr error_fn, png_error_ptr warn_fn) {
    static const CreateFn real = Next<CreateFn>("png_create_read_struct");
    return Created(real, user_png_ver, error_ptr, error_fn, warn_fn);
}

png_structp png_create_write_struct(png_const_charp user_png_ver, png_voidp error_ptr,
                                    png_error_ptr error_fn, png_error_ptr warn_fn) {
    static const CreateFn real = Next<CreateFn>("png_create_write_struct");
    return Created(real, user_png_ver, error_ptr, error_fn, warn_fn);
}

}  // extern "C"
