/*
 * Runs a counting pixel function through the host's iterate suites and compares what it saw with
 * the area that was asked for. A test sets up worlds and a Seen, enters the host with RunAsModule,
 * and there CallIterate picks the suite for the pixel type and hands it Record with the Seen as
 * refcon. Several threads may be in Record at once, so what it changes in Seen is atomic, while
 * the other fields are set before the run and only read during it. Counts are checked once
 * RunAsModule has returned. Other tests cover refused arguments, host calls made from a pixel
 * function, the default thread count and several callers at once.
 */
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <stdexcept>
#include <vector>

#include <pfhost/host.h>

namespace pfhost {
namespace {

// What a pixel function saw: one count per destination pixel, and whether
// the pointers it got were those of (x, y).
struct Seen {
    // Null means the iterate is given no source, and Record then expects null input pixels. It has
    // to agree with the source passed to CallIterate, or the pixels count as wrong pointers.
    const World *src = nullptr;
    // Must be set before a run: Record takes the row width for its index from it.
    const World *dst = nullptr;
    // Row by row with no padding, width * height entries. Atomics can be neither copied nor moved,
    // so the vector cannot grow in place; tests assign a new one of the final size.
    std::vector<std::atomic<int>> counts;
    std::atomic<int> wrong_pointer{0};
    // Returns this error (or throws, with fail_throws) at (fail_x, fail_y),
    // and PF_Err_OUT_OF_MEMORY at every pixel of row late_fail_y.
    PF_Err fail_err = PF_Err_NONE;
    bool fail_throws = false;
    // No pixel has the coordinate -1, so with these defaults Record succeeds everywhere.
    A_long fail_x = -1, fail_y = -1;
    A_long late_fail_y = -1;
};

// Counts the call, checks the pointers, writes the pixel and only then fails if told to. A failing
// pixel is therefore counted and written like the others, which the expectations of the failure
// tests build on.
template <class P>
PF_Err Record(void *refcon, A_long x, A_long y, P *in, P *out) {
    auto &seen = *static_cast<Seen *>(refcon);
    // In a world 300 wide, pixel (5, 2) is entry 2 * 300 + 5 = 605.
    seen.counts[static_cast<std::size_t>(y * seen.dst->width() + x)].fetch_add(1);
    // A mismatch is only counted here, and the test checks the total after the run, whichever
    // thread met it.
    if ((seen.src != nullptr && in != &seen.src->At<P>(x, y)) ||
        (seen.src == nullptr && in != nullptr) ||
        out != &const_cast<World *>(seen.dst)->At<P>(x, y)) {
        seen.wrong_pointer.fetch_add(1);
    }
    if (in != nullptr) {
        *out = *in;
    }
    // Has to follow the copy, which would overwrite it. With no source, alpha is the one channel
    // written.
    out->alpha = 7;
    if (seen.fail_throws && x == seen.fail_x && y == seen.fail_y) {
        throw std::runtime_error("pixel function failed");
    }
    // The late row has its own error code, so the result of the iterate tells which of two
    // failures the host reported. With fail_y 300 and late_fail_y 500, only pixel (fail_x, 300)
    // gives fail_err, while each pixel reached in row 500 gives PF_Err_OUT_OF_MEMORY.
    if ((x == seen.fail_x && y == seen.fail_y) || y == seen.late_fail_y) {
        return y == seen.late_fail_y ? PF_Err_OUT_OF_MEMORY : seen.fail_err;
    }
    return PF_Err_NONE;
}

// Runs Record<P> over the area and returns what iterate returned. Call it inside RunAsModule with
// the PF_InData given there, as iterate refuses any other. A null area or source is passed on as
// it is.
template <class P>
PF_Err CallIterate(PF_InData *in, PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                   PF_EffectWorld *dst) {
    const void *suite = nullptr;
    PF_Err err = PF_Err_NONE;
    // The pixel size selects the suite: 4 bytes for PF_Pixel8, 8 for PF_Pixel16, otherwise
    // PF_PixelFloat. It must be if constexpr, because Record<P> has a different function type for
    // each pixel type and would not compile against the other two suites.
    if constexpr (sizeof(P) == 4) {
        in->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &suite);
        err = static_cast<const PF_Iterate8Suite1 *>(suite)->iterate(in, 0, 1, src, area, refcon,
                                                                     Record<P>, dst);
        // Reached after a failed iterate too, since the error is held in err until the suite is
        // released.
        in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
    } else if constexpr (sizeof(P) == 8) {
        in->pica_basicP->AcquireSuite(kPFIterate16Suite, 1, &suite);
        err = static_cast<const PF_iterate16Suite1 *>(suite)->iterate(in, 0, 1, src, area, refcon,
                                                                      Record<P>, dst);
        in->pica_basicP->ReleaseSuite(kPFIterate16Suite, 1);
    } else {
        in->pica_basicP->AcquireSuite(kPFIterateFloatSuite, 1, &suite);
        err = static_cast<const PF_iterateFloatSuite1 *>(suite)->iterate(in, 0, 1, src, area,
                                                                         refcon, Record<P>, dst);
        in->pica_basicP->ReleaseSuite(kPFIterateFloatSuite, 1);
    }
    return err;
}

// Holds no state and only carries the pixel type; each typed test makes its own Host.
template <class P>
class IterateTest : public ::testing::Test {};
using PixelTypes = ::testing::Types<PF_Pixel8, PF_Pixel16, PF_PixelFloat>;
TYPED_TEST_SUITE(IterateTest, PixelTypes);

TYPED_TEST(IterateTest, VisitsEveryPixelOfTheAreaOnceWithItsOwnPointers) {
    using P = TypeParam;
    // Right and bottom of an area are exclusive: {0, 599, 64, 600} is the last row alone and {499,
    // 0, 500, 90} the last column. In {5, 5, 5, 100} left equals right, so nothing is visited, yet
    // the call must still succeed.
    struct Shape {
        A_long width, height, pad_pixels;
        PF_LRect area;
    };
    // Wide and tall enough that areas span many slices; odd sizes and
    // areas that touch no edge, one edge, or are a single row or column.
    const Shape shapes[] = {
        {300, 200, 0, {0, 0, 300, 200}}, {301, 157, 3, {13, 7, 290, 150}},
        {64, 600, 1, {0, 599, 64, 600}}, {500, 90, 5, {499, 0, 500, 90}},
        {1, 1, 0, {0, 0, 1, 1}},         {130, 140, 2, {5, 5, 5, 100}},  // empty
    };
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        Host host(HostOptions{threads, true});
        for (const Shape &s : shapes) {
            const auto pixel = static_cast<A_long>(sizeof(P));
            // Padding makes the row longer than its pixels: 301 wide with 3 to spare is 304 * 4 =
            // 1216 bytes at 8 bits, of which 1204 hold pixels.
            World src(DepthOf<P>(), s.width, s.height, (s.width + s.pad_pixels) * pixel);
            World dst(DepthOf<P>(), s.width, s.height, (s.width + s.pad_pixels) * pixel);
            for (A_long y = 0; y < s.height; ++y) {
                for (A_long x = 0; x < s.width; ++x) {
                    // Stays within 0 to 199, which fits an 8-bit channel, and differs between
                    // neighbours in a row or column, so a pixel taken from the one beside it
                    // shows.
                    src.At<P>(x, y).red = static_cast<decltype(P::red)>((x + y) % 200);
                }
            }
            // Filled and then kept in `before` ahead of the run, so that the byte comparison at
            // the end can find stray writes.
            dst.Fill(0xAB);
            const World before = dst;
            Seen seen;
            seen.src = &src;
            seen.dst = &dst;
            // The counts start at zero, and each shape gets a Seen of its own, so nothing carries
            // over from the shape before.
            seen.counts =
                std::vector<std::atomic<int>>(static_cast<std::size_t>(s.width * s.height));
            const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
                return CallIterate<P>(in, src.get(), &s.area, &seen, dst.get());
            });
            ASSERT_EQ(err, PF_Err_NONE);
            EXPECT_EQ(seen.wrong_pointer.load(), 0);
            for (A_long y = 0; y < s.height; ++y) {
                for (A_long x = 0; x < s.width; ++x) {
                    const bool inside = x >= s.area.left && x < s.area.right && y >= s.area.top &&
                                        y < s.area.bottom;
                    ASSERT_EQ(seen.counts[static_cast<std::size_t>(y * s.width + x)].load(),
                              inside ? 1 : 0)
                        << "threads " << threads << " at " << x << "," << y;
                    if (inside) {
                        // Only red is compared, as Record replaces alpha and the source pattern is
                        // set in red.
                        ASSERT_EQ(dst.At<P>(x, y).red, src.At<P>(x, y).red);
                    }
                }
            }
            // Padding and pixels outside the area are left alone.
            for (std::size_t i = 0; i < dst.Bytes().size(); ++i) {
                // Turns a byte offset back into a pixel. With rows of 1216 bytes and 4-byte
                // pixels, byte 1210 is in row 0 at x = 302, which is padding when the width is
                // 301.
                const A_long y = static_cast<A_long>(i / static_cast<std::size_t>(dst.rowbytes()));
                const A_long x =
                    static_cast<A_long>((i % static_cast<std::size_t>(dst.rowbytes())) / sizeof(P));
                const bool inside = x < s.width && x >= s.area.left && x < s.area.right &&
                                    y >= s.area.top && y < s.area.bottom;
                if (!inside) {
                    ASSERT_EQ(dst.Bytes()[i], before.Bytes()[i]) << "byte " << i;
                }
            }
        }
    }
}

TYPED_TEST(IterateTest, NullAreaMeansTheWholeDestinationAndNullSourceGivesNullPixels) {
    using P = TypeParam;
    Host host(HostOptions{4, true});
    World dst(DepthOf<P>(), 200, 150);
    Seen seen;
    seen.dst = &dst;
    seen.counts = std::vector<std::atomic<int>>(200 * 150);
    ASSERT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return CallIterate<P>(in, nullptr, nullptr, &seen, dst.get());
    }),
              PF_Err_NONE);
    EXPECT_EQ(seen.wrong_pointer.load(), 0);
    for (const auto &count : seen.counts) {
        ASSERT_EQ(count.load(), 1);
    }
    // The log holds the area the host worked out, not the null that was passed: its rect must span
    // the whole 200 by 150 destination.
    const auto calls = host.log().Calls("iterate");
    ASSERT_EQ(calls.size(), 1u);
    // The checks below dereference the rect, so the test has to stop here if there is none.
    ASSERT_TRUE(calls[0].rect.has_value());
    EXPECT_EQ(calls[0].rect->right, 200);
    EXPECT_EQ(calls[0].rect->bottom, 150);
    EXPECT_EQ(calls[0].Arg(arg::kSrc), 0);
    EXPECT_EQ(calls[0].Arg(arg::kDepth), static_cast<int>(DepthOf<P>()));
}

TEST(Iterate, ReturnsTheFirstErrorInScanOrder) {
    for (unsigned threads : {1u, 2u, 8u}) {
        Host host(HostOptions{threads, true});
        World src(Depth::k8, 256, 512);
        World dst(Depth::k8, 256, 512);
        Seen seen;
        seen.src = &src;
        seen.dst = &dst;
        seen.counts = std::vector<std::atomic<int>>(256 * 512);
        // Differs from the PF_Err_OUT_OF_MEMORY of the late row, so the result shows which failure
        // won.
        seen.fail_err = PF_Interrupt_CANCEL;
        seen.fail_x = 40;
        seen.fail_y = 300;
        seen.late_fail_y = 500;  // a later error, likely met first on another thread
        const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
            return CallIterate<PF_Pixel8>(in, src.get(), nullptr, &seen, dst.get());
        });
        EXPECT_EQ(err, PF_Interrupt_CANCEL) << threads;
        // Everything before the failing pixel was visited exactly once.
        for (A_long i = 0; i < 300 * 256 + 40; ++i) {
            ASSERT_EQ(seen.counts[static_cast<std::size_t>(i)].load(), 1) << i;
        }
        // How far other threads got past the failure depends on timing, so a later pixel may have
        // been visited or not, but never twice.
        for (const auto &count : seen.counts) {
            ASSERT_LE(count.load(), 1);
        }
    }
}

// Where a pixel function fails, with or without a source and counting: the
// first failure in scan order is the result, every pixel before it was
// visited once, the rest of its row never. On one thread nothing after it is.
TYPED_TEST(IterateTest, StopsAtTheFirstFailure) {
    using P = TypeParam;
    constexpr A_long kWidth = 61, kHeight = 1200;
    // Off every edge, and tall enough for several slices.
    const PF_LRect area{3, 2, 59, 1199};
    struct Case {
        const char *what;
        A_long x, y;
        bool throws;
        bool source;
        bool observe;
        A_long late_fail_y;  // a later failure, or -1
    };
    // The coordinates follow from the area: its first pixel is (3, 2), and with exclusive edges at
    // 59 and 1199 a row ends at x = 58 and the last row is 1198. Each late row lies below the
    // first failure, so it must not decide the result.
    const Case cases[] = {
        {"first pixel of the area", 3, 2, false, true, false, -1},
        {"mid-row", 30, 500, false, true, false, -1},
        {"last pixel of a row", 58, 700, false, true, false, -1},
        {"last pixel of the area", 58, 1198, false, true, false, -1},
        {"mid-row, then a later row fails too", 17, 40, false, true, false, 1100},
        {"mid-row, no source", 30, 500, false, false, false, -1},
        {"mid-row, counted", 30, 500, false, true, true, 900},
        {"last pixel of a row, no source, counted", 58, 3, false, false, true, -1},
        {"throws mid-row", 30, 500, true, true, false, -1},
        {"throws at the last pixel of a row, counted, no source", 58, 800, true, false, true, -1},
    };
    for (unsigned threads : {1u, 3u}) {
        Host host(HostOptions{threads, true});
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", threads " << threads);
            host.log().ObservePixels(c.observe);
            // The host serves all the cases of a thread count, so what an earlier counted case
            // left behind would spoil the checks for none or exactly one observation.
            host.log().ClearObservations();
            World src(DepthOf<P>(), kWidth, kHeight);
            World dst(DepthOf<P>(), kWidth, kHeight);
            Seen seen;
            seen.src = c.source ? &src : nullptr;
            seen.dst = &dst;
            seen.counts = std::vector<std::atomic<int>>(static_cast<std::size_t>(kWidth * kHeight));
            seen.fail_err = PF_Interrupt_CANCEL;
            seen.fail_throws = c.throws;
            seen.fail_x = c.x;
            seen.fail_y = c.y;
            seen.late_fail_y = c.late_fail_y;
            const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
                return CallIterate<P>(in, c.source ? src.get() : nullptr, &area, &seen, dst.get());
            });
            // An exception does not leave the iterate: the host turns it into this error code.
            EXPECT_EQ(err, c.throws ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Interrupt_CANCEL);
            EXPECT_EQ(seen.wrong_pointer.load(), 0);
            const auto count = [&](A_long x, A_long y) {
                return seen.counts[static_cast<std::size_t>(y * kWidth + x)].load();
            };
            for (A_long y = 0; y < kHeight; ++y) {
                for (A_long x = 0; x < kWidth; ++x) {
                    const bool inside =
                        x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                    // Includes the failing pixel, which Record counts before it fails. For a
                    // failure at (30, 500), x from 3 to 30 in row 500 must be 1 and x from 31 to
                    // 58 must be 0.
                    const bool before = y < c.y || (y == c.y && x <= c.x);
                    if (!inside) {
                        ASSERT_EQ(count(x, y), 0) << x << "," << y;
                    } else if (before) {
                        ASSERT_EQ(count(x, y), 1) << x << "," << y;
                    } else if (y == c.y || threads == 1) {
                        ASSERT_EQ(count(x, y), 0) << x << "," << y;
                    } else {
                        // Another thread may already have been in a later row when the failure
                        // came, so only a second visit is wrong.
                        ASSERT_LE(count(x, y), 1) << x << "," << y;
                    }
                }
            }
            const auto observed = host.log().Observations();
            if (!c.observe) {
                EXPECT_TRUE(observed.empty());
                continue;
            }
            // The counts are those of the calls that returned: a call that
            // threw is not counted.
            ASSERT_EQ(observed.size(), 1u);
            for (A_long y = 0; y < kHeight; ++y) {
                for (A_long x = 0; x < kWidth; ++x) {
                    // Record counts a call before it throws and the host does not, so the two
                    // differ by one there. For the throw at (58, 800), Record has 1 and the host
                    // 0; where an error is returned instead, both have 1.
                    const int threw = c.throws && x == c.x && y == c.y ? 1 : 0;
                    ASSERT_EQ(observed[0].Count(x, y),
                              static_cast<std::uint32_t>(count(x, y) - threw))
                        << x << "," << y;
                }
            }
        }
    }
}

TEST(Iterate, RejectsBadWorldsAndAreas) {
    Host host(HostOptions{2, true});
    World w8(Depth::k8, 10, 10);
    World w16(Depth::k16, 10, 10);
    World small(Depth::k8, 5, 5);
    Seen seen;
    seen.dst = &w8;
    // One entry for each pixel of the 10 by 10 world, shared by all the cases, so a single loop
    // afterwards shows that no refused call got as far as Record.
    seen.counts = std::vector<std::atomic<int>>(100);
    const PF_LRect outside{0, 0, 11, 10};
    const PF_LRect negative{-1, 0, 5, 5};
    const PF_LRect big{0, 0, 10, 10};
    // Each case breaks one rule and should otherwise be acceptable. The 10 by 10 area, for
    // example, fits the destination and only exceeds the 5 by 5 source.
    struct Case {
        const char *what;
        PF_EffectWorld *src;
        const PF_LRect *area;
        PF_EffectWorld *dst;
    };
    const Case cases[] = {
        {"area past the right edge", nullptr, &outside, w8.get()},
        {"area before the left edge", nullptr, &negative, w8.get()},
        {"source smaller than the area", small.get(), &big, w8.get()},
        {"destination of another depth", nullptr, nullptr, w16.get()},
        {"source of another depth", w16.get(), nullptr, w8.get()},
        {"no destination", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
            return CallIterate<PF_Pixel8>(in, c.src, c.area, &seen, c.dst);
        });
        EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM) << c.what;
    }
    for (const auto &count : seen.counts) {
        EXPECT_EQ(count.load(), 0);
    }
    // A PF_InData that is not the command's own.
    PF_InData other{};
    // Calls the suite directly, since CallIterate would use one PF_InData both to acquire the
    // suite and to iterate. Here the suite comes from the real one and only the argument to
    // iterate is foreign.
    const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        const void *suite = nullptr;
        in->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &suite);
        return static_cast<const PF_Iterate8Suite1 *>(suite)->iterate(
            &other, 0, 1, nullptr, nullptr, &seen, Record<PF_Pixel8>, w8.get());
    });
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
}

// A pixel function may call no host function, whatever thread it runs on.
PF_Err CallsTheHost(void *refcon, A_long, A_long, PF_Pixel8 *, PF_Pixel8 *) {
    // The refcon is the basic suite itself here, not a Seen.
    auto *basic = static_cast<SPBasicSuite *>(refcon);
    const void *suite = nullptr;
    const SPErr err = basic->AcquireSuite(kPFANSISuite, 1, &suite);
    // Success means the acquire was refused and left the pointer null. If it went through, the
    // error returned here becomes the result of the iterate and fails the test.
    return err != kSPNoError && suite == nullptr ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
}

TEST(Iterate, PixelFunctionsCannotCallTheHost) {
    for (unsigned threads : {1u, 4u}) {
        Host host(HostOptions{threads, true});
        World dst(Depth::k8, 300, 300);
        const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
            const void *suite = nullptr;
            in->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &suite);
            return static_cast<const PF_Iterate8Suite1 *>(suite)->iterate(
                in, 0, 1, nullptr, nullptr, in->pica_basicP, CallsTheHost, dst.get());
        });
        EXPECT_EQ(err, PF_Err_NONE) << threads;
    }
}

TEST(Iterate, ObservationCountsEachPixel) {
    Host host(HostOptions{3, true});
    // Has to be on before the run, as an iterate made with it off leaves no observation.
    host.log().ObservePixels(true);
    World src(Depth::k32, 70, 400);
    World dst(Depth::k32, 70, 400);
    const PF_LRect area{3, 10, 60, 390};
    Seen seen;
    seen.src = &src;
    seen.dst = &dst;
    seen.counts = std::vector<std::atomic<int>>(70 * 400);
    ASSERT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return CallIterate<PF_PixelFloat>(in, src.get(), &area, &seen, dst.get());
    }),
              PF_Err_NONE);
    const auto observed = host.log().Observations();
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].depth, 32);
    for (A_long y = 0; y < 400; ++y) {
        for (A_long x = 0; x < 70; ++x) {
            // Count is asked about the whole world, so pixels outside the area must read as zero
            // rather than be missing.
            const bool inside = x >= 3 && x < 60 && y >= 10 && y < 390;
            ASSERT_EQ(observed[0].Count(x, y), inside ? 1u : 0u);
        }
    }
    host.log().ClearObservations();
    EXPECT_TRUE(host.log().Observations().empty());
}

#if defined(__linux__)
// The default thread count follows the CPUs the process may use (taskset,
// container limits), not the machine's: more threads than cores only thrash.
TEST(Iterate, DefaultThreadsFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU from the saved mask, because asking for one the process may not use
    // would make sched_setaffinity fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Both values are read while the mask is narrowed to one CPU. A thread count of 0 in the
    // options asks for the default.
    const unsigned cores = AvailableCores();
    const unsigned threads = Host(HostOptions{0, false}).threads();
    // Put back before the values are checked, so that later tests run with the full mask whatever
    // the outcome.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(threads, 1u);
    // The same call gave 1 a moment ago, so this also shows that the count follows the current
    // mask and is not remembered from the first call.
    EXPECT_EQ(AvailableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
#endif

TEST(Iterate, ParallelCallersShareOnePool) {
    // Several threads iterate at once through hosts with the same setting.
    Host a(HostOptions{4, false});
    Host b(HostOptions{4, false});
    EXPECT_EQ(a.threads(), 4u);
    std::vector<std::thread> threads;
    // The threads only add to this, and it is checked once after they have all been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        // Takes t by value, since the loop goes on changing it while the thread runs. Even threads
        // use host a and odd ones host b, three on each, with worlds and a Seen of their own.
        threads.emplace_back([&, t] {
            Host &host = t % 2 == 0 ? a : b;
            World src(Depth::k16, 128, 256);
            World dst(Depth::k16, 128, 256);
            Seen seen;
            seen.src = &src;
            seen.dst = &dst;
            seen.counts = std::vector<std::atomic<int>>(128 * 256);
            // The Seen is kept across frames, so the counts add up and each pixel must end at 5.
            for (int frame = 0; frame < 5; ++frame) {
                const PF_Err err = host.RunAsModule([&](PF_InData *in, PF_OutData *) {
                    return CallIterate<PF_Pixel16>(in, src.get(), nullptr, &seen, dst.get());
                });
                if (err != PF_Err_NONE) {
                    failures.fetch_add(1);
                }
            }
            for (const auto &count : seen.counts) {
                if (count.load() != 5) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    // Joined before the hosts, which the threads hold by reference, go out of scope.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace pfhost
