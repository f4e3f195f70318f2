// Freed frame-sized blocks come back to the next request they hold, within the
// pool's limit, and the worlds made from them give them back.
#include <gtest/gtest.h>

#include <pfhost/frame_pool.h>
#include <pfhost/host.h>
#include <pfhost/world.h>

#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "smart_module.h"

namespace pfhost {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(FramePoolTest, FreedBlockComesBackToTheNextRequestItHolds) {
    FramePool pool(64 * kMiB);
    std::uint8_t *first = nullptr;
    {
        FramePool::Block a = pool.Take(8 * kMiB);
        EXPECT_FALSE(a.reused());
        std::memset(a.data(), 0x77, 8 * kMiB);
        first = a.data();
    }
    EXPECT_EQ(pool.kept_bytes(), 8 * kMiB);
    // A smaller request takes it, with what its last user left.
    FramePool::Block b = pool.Take(5 * kMiB);
    EXPECT_TRUE(b.reused());
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(b.data()[5 * kMiB - 1], 0x77);
    EXPECT_EQ(pool.kept_bytes(), 0u);
    // A larger one cannot.
    FramePool::Block c = pool.Take(9 * kMiB);
    EXPECT_FALSE(c.reused());
    EXPECT_EQ(pool.reuses(), 1u);
    EXPECT_EQ(pool.fresh(), 2u);
}

TEST(FramePoolTest, TheSmallestBlockThatHoldsTheRequestIsTaken) {
    FramePool pool(64 * kMiB);
    FramePool::Block big = pool.Take(16 * kMiB);
    FramePool::Block small = pool.Take(4 * kMiB);
    std::uint8_t *const small_data = small.data();
    big.Reset();
    small.Reset();
    EXPECT_EQ(pool.Take(3 * kMiB).data(), small_data);
}

TEST(FramePoolTest, KeepsNoMoreThanItsLimitAndNothingSmall) {
    FramePool pool(10 * kMiB);
    {
        FramePool::Block a = pool.Take(6 * kMiB);
        FramePool::Block b = pool.Take(6 * kMiB);
        FramePool::Block tiny = pool.Take(kMiB / 2);
    }
    EXPECT_EQ(pool.kept_bytes(), 6 * kMiB);  // the second would pass 10 MiB; tiny is not pooled
    pool.SetLimit(2 * kMiB);
    EXPECT_EQ(pool.kept_bytes(), 0u);
    FramePool::Block again = pool.Take(kMiB / 2);
    pool.Reserve(4 * kMiB);  // over the limit: not kept
    EXPECT_EQ(pool.kept_bytes(), 0u);
    pool.SetLimit(10 * kMiB);
    pool.Reserve(4 * kMiB);
    EXPECT_EQ(pool.kept_bytes(), 4 * kMiB);
    pool.Reserve(3 * kMiB);  // one that holds it is kept already
    EXPECT_EQ(pool.kept_bytes(), 4 * kMiB);
    EXPECT_TRUE(pool.Take(4 * kMiB).reused());
    pool.Clear();
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

#if defined(__linux__)
// A reserved block is what a render's output is made of: every page of it is
// in memory before the render writes it, so the render takes no fault.
TEST(FramePoolTest, AReservedBlockIsInMemoryWhole) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    FramePool pool(128 * kMiB);
    pool.Reserve(64 * kMiB);  // fresh: far above what the heap holds freed
    FramePool::Block block = pool.Take(64 * kMiB);
    ASSERT_TRUE(block.reused());
    std::vector<unsigned char> resident(block.capacity() / page);
    ASSERT_EQ(mincore(block.data(), block.capacity(), resident.data()), 0);
    const auto absent =
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); });
    EXPECT_EQ(absent, 0) << "of " << resident.size() << " pages";
}
#endif

TEST(FramePoolTest, BlocksOutliveThePoolAndAreWholePages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    FramePool::Block block;
    {
        FramePool pool(64 * kMiB);
        block = pool.Take(3 * kMiB + 5);
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % page, 0u);
    EXPECT_EQ(block.capacity() % page, 0u);
    EXPECT_GE(block.capacity(), 3 * kMiB + 5);
    block.data()[block.capacity() - 1] = 1;  // the rounding is the block's own
    block.Reset();                           // freed: the pool is gone
}

TEST(FramePoolTest, PooledWorldsGiveTheirBytesBack) {
    FramePool pool(256 * kMiB);
    const std::uint8_t *first = nullptr;
    {
        World w(Depth::k32, 1024, 512, 0, World::Pooled{&pool, true});
        EXPECT_FALSE(w.reused_block());
        w.Fill(0x42);
        first = w.Bytes().data();
        World moved = std::move(w);  // moves the block, does not give it back
        EXPECT_EQ(pool.kept_bytes(), 0u);
    }
    EXPECT_EQ(pool.kept_bytes(), 1024u * 512u * 16u);
    World again(Depth::k8, 1024, 1024, 0, World::Pooled{&pool, false});
    EXPECT_TRUE(again.reused_block());
    EXPECT_EQ(again.Bytes().data(), first);
    EXPECT_EQ(again.get()->data, first);
    EXPECT_THROW(World(Depth::k8, 4, 4, 0, World::Pooled{nullptr, true}), std::invalid_argument);
}

// A module that checks its output out and looks at every byte of it.
bool g_output_zero = false;
bool g_looked = false;

PF_Err LookingEntry(PF_Cmd cmd, PF_InData *in_data, PF_OutData *, PF_ParamDef *[], PF_LayerDef *,
                    void *extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) return test::PreRenderCheckingOutInput(in_data, extra);
    if (cmd == PF_Cmd_SMART_RENDER) {
        auto *render = static_cast<PF_SmartRenderExtra *>(extra);
        PF_EffectWorld *out = nullptr;
        const PF_Err err = render->cb->checkout_output(in_data->effect_ref, &out);
        if (err != PF_Err_NONE) return err;
        const auto *bytes = static_cast<const std::uint8_t *>(out->data);
        const std::size_t size =
            static_cast<std::size_t>(out->rowbytes) * static_cast<std::size_t>(out->height);
        g_output_zero = std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
        g_looked = true;
    }
    return PF_Err_NONE;
}

// The render's output from a pool reaches the module as the host promises
// (zero), whatever the kept block held, with the copy deferred or not.
TEST(FramePoolTest, RenderOutputFromThePoolReachesTheModuleCleared) {
    for (const bool defer : {false, true}) {
        SCOPED_TRACE(defer ? "copy deferred, guarded" : "immediate");
        FramePool pool(64 * kMiB);
        World input(Depth::k8, 1024, 600);
        {
            World junk(Depth::k8, 1024, 600, 0, World::Pooled{&pool, true});
            junk.Fill(0xEE);
        }
        Host host{HostOptions{.defer_render_copy = defer, .guard_deferred_copy = defer}};
        host.SetThreads(3);
        host.Attach(LookingEntry, Pipl{});
        RenderOptions options;
        options.output_pool = &pool;
        g_looked = false;
        RenderResult r = host.SmartRender(input, options);
        ASSERT_EQ(r.err, PF_Err_NONE) << r.message;
        EXPECT_TRUE(g_looked);
        EXPECT_TRUE(g_output_zero);
        EXPECT_TRUE(r.output.reused_block());
        EXPECT_EQ(pool.kept_bytes(), 0u);
        r.output = World();
        EXPECT_EQ(pool.kept_bytes(), 1024u * 600u * 4u);
    }
}

}  // namespace
}  // namespace pfhost
