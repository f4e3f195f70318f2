// A pixel's channels by their place in memory, for the module and the host
// alike: 0 alpha, 1 red, 2 green, 3 blue, as PF_Pixel8, PF_Pixel16 and
// PF_PixelFloat lay them out. Any other slot is blue.
#ifndef PF_CHANNELS_H
#define PF_CHANNELS_H

template <class P>
constexpr auto &ChannelAt(P &pixel, int slot) noexcept {
    switch (slot) {
        case 0:
            return pixel.alpha;
        case 1:
            return pixel.red;
        case 2:
            return pixel.green;
        default:
            return pixel.blue;
    }
}

#endif
