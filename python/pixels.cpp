#include "pixels.h"

#include "image/pixel_convert.h"
#include "image/with_pixel.h"

#include <cstring>

namespace solvane_py {

void ArrayToWorld(const PixelView &in, pfhost::World &world) {
    if (world.depth() != in.depth || world.width() != in.width || world.height() != in.height)
        world = pfhost::World(in.depth, in.width, in.height, 0, pfhost::World::Uninitialized{});
    const std::size_t pixels =
        static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height);
    cli::WithPixel(in.depth, [&](auto tag) {
        using P = decltype(tag);
        using C = cli::ChannelOf<P>;
        P *dst = world.Row<P>(0);
        if (in.channels == 4) {
            // As the command reads an RGBA file: the run as it is, then turned.
            std::memcpy(dst, in.data, pixels * sizeof(P));
            cli::RgbaToArgb(world);
        } else {
            const C *src = static_cast<const C *>(in.data);
            for (std::size_t i = 0; i < pixels; ++i, src += 3)
                dst[i] = P{C{}, src[0], src[1], src[2]};
        }
    });
    cli::FileValuesToHost(world, in.channels == 4);
}

void WorldToArrayLayout(pfhost::World &output, const PixelView &input) {
    if (output.depth() != pfhost::Depth::k16) {
        cli::HostToFileLayout(output);
        return;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(output.width()) * static_cast<std::size_t>(output.height());
    PF_Pixel16 *p = output.Row<PF_Pixel16>(0);
    const auto *file = static_cast<const std::uint16_t *>(input.data);
    const std::size_t step = static_cast<std::size_t>(input.channels);
    // A file without alpha reads as opaque, stored as the top level.
    constexpr std::uint16_t kOpaque = 0xFFFF;
    auto back = [](A_u_short rendered, std::uint16_t stored) -> A_u_short {
        return rendered == cli::File16ToHost(stored) ? stored : cli::HostToFile16(rendered);
    };
    for (std::size_t i = 0; i < pixels; ++i, file += step) {
        const PF_Pixel16 q = p[i];
        const std::uint16_t alpha = step == 4 ? file[3] : kOpaque;
        // Memory order R, G, B, A over the ARGB fields.
        p[i] = PF_Pixel16{back(q.red, file[0]), back(q.green, file[1]), back(q.blue, file[2]),
                          back(q.alpha, alpha)};
    }
}

}  // namespace solvane_py
