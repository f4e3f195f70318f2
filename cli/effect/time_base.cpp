#include "effect/time_base.h"

#include "effect/param_value.h"
#include "errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace cli {

TimeBase ChooseTimeBase(double rate) {
    if (!(rate >= kMinFrameRate && rate <= kMaxFrameRate))
        throw UsageError("frame rate " + FormatNumber(rate) + " is outside the frame rate limits " +
                         FormatNumber(kMinFrameRate) + " to " +
                         std::to_string(static_cast<long long>(kMaxFrameRate)));
    // rate = p / q with small q, so that frame f sits at exactly f * q units.
    long long p = 0, q = 0;
    for (long long d = 1; d <= 1000; ++d) {
        double n = rate * static_cast<double>(d);
        if (std::abs(n - std::round(n)) < 1e-9 * n) {
            p = std::llround(n);
            q = d;
            break;
        }
    }
    if (q == 0) {
        q = 1000;
        p = std::max<long long>(1, std::llround(rate * 1000.0));
    }
    // Finer units than one per frame keep --time and keyframes between frames
    // precise: about 100000 units per second.
    long long k = std::max<long long>(1, 100000 / std::max<long long>(p, 1));
    if (p * k > std::numeric_limits<A_long>::max()) k = 1;
    return TimeBase{static_cast<A_u_long>(p * k), static_cast<A_long>(q * k)};
}

}  // namespace cli
