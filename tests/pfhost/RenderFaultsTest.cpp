// A render's minor page faults are its own: the pool's threads' first touches
// while they run its slices count, other threads' faults meanwhile (another
// frame's reader, another render on the same pool) do not.
#include <gtest/gtest.h>

#include <pfhost/host.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pfhost {
namespace {

constexpr A_long kWidth = 256;
constexpr A_long kHeight = 512;  // several iterate slices at this width
constexpr unsigned kThreads = 4;

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

long long ProcessFaults() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_minflt);
}

// Never-touched anonymous memory on small pages: its first write is one fault
// a page, on whichever thread makes it.
class FreshPages {
public:
    explicit FreshPages(std::size_t pages) : bytes_(pages * PageSize()) {
        data_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data_ == MAP_FAILED) data_ = nullptr;
        if (data_ != nullptr) madvise(data_, bytes_, MADV_NOHUGEPAGE);
    }
    ~FreshPages() {
        if (data_ != nullptr) munmap(data_, bytes_);
    }
    FreshPages(const FreshPages &) = delete;
    FreshPages &operator=(const FreshPages &) = delete;
    bool ok() const { return data_ != nullptr; }
    volatile char *page(std::size_t i) const {
        return static_cast<volatile char *>(data_) + i * PageSize();
    }
    void TouchAll() const {
        for (std::size_t i = 0; i < bytes_ / PageSize(); ++i) *page(i) = 1;
    }

private:
    std::size_t bytes_;
    void *data_ = nullptr;
};

// Holds the first `count` threads that arrive until all have: slices that
// wait here run on that many threads at once. A hang guard only: a pool that
// never brings its threads fails the test instead of hanging it.
class Gate {
public:
    explicit Gate(unsigned count) : left_(count) {}
    void Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (left_ == 0) return;
        if (--left_ == 0) {
            opened_.notify_all();
            return;
        }
        if (!opened_.wait_for(lock, std::chrono::minutes(2), [this] { return left_ == 0; }))
            timed_out_ = true;
    }
    bool timed_out() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timed_out_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    unsigned left_;
    bool timed_out_ = false;
};

// What one render of the module below does, found through its input's data.
struct Plan {
    const void *input = nullptr;
    // The first pixel of every row writes `pages_per_row` fresh pages of its
    // own.
    FreshPages *row_pages = nullptr;
    std::size_t pages_per_row = 1;
    // The first slice on each of kThreads threads waits here.
    Gate *gate = nullptr;
    // Runs on the render's thread before its iterate (e.g. lets another
    // thread fault and waits for it).
    void (*before)(void *) = nullptr;
    void *before_context = nullptr;
};

std::mutex g_plans_mutex;
std::vector<Plan *> g_plans;

Plan *PlanOf(const void *input) {
    std::lock_guard<std::mutex> lock(g_plans_mutex);
    for (Plan *p : g_plans)
        if (p->input == input) return p;
    return nullptr;
}

PF_Err Pixel(void *refcon, A_long x, A_long y, PF_Pixel8 *in, PF_Pixel8 *out) {
    const Plan &plan = *static_cast<const Plan *>(refcon);
    if (x == 0 && plan.gate != nullptr && y % 64 == 0) plan.gate->Arrive();
    if (x == 0 && plan.row_pages != nullptr)
        for (std::size_t i = 0; i < plan.pages_per_row; ++i)
            *plan.row_pages->page(static_cast<std::size_t>(y) * plan.pages_per_row + i) = 1;
    *out = *in;
    return PF_Err_NONE;
}

PF_Err Entry(PF_Cmd cmd, PF_InData *in_data, PF_OutData *, PF_ParamDef *[], PF_LayerDef *,
             void *extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
        auto *pre = static_cast<PF_PreRenderExtra *>(extra);
        PF_CheckoutResult checkout{};
        const PF_Err err = pre->cb->checkout_layer(in_data->effect_ref, 0, 0,
                                                   &pre->input->output_request, 0, 1, 1, &checkout);
        pre->output->result_rect = checkout.result_rect;
        pre->output->max_result_rect = checkout.max_result_rect;
        return err;
    }
    if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
    auto *render = static_cast<PF_SmartRenderExtra *>(extra);
    PF_EffectWorld *in = nullptr;
    PF_EffectWorld *out = nullptr;
    PF_Err err = render->cb->checkout_layer_pixels(in_data->effect_ref, 0, &in);
    if (err == PF_Err_NONE) err = render->cb->checkout_output(in_data->effect_ref, &out);
    if (err != PF_Err_NONE) return err;
    Plan *plan = PlanOf(in->data);
    if (plan == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (plan->before != nullptr) plan->before(plan->before_context);
    const void *table = nullptr;
    if (in_data->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &table) != kSPNoError)
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect area{0, 0, static_cast<short>(kWidth), static_cast<short>(kHeight)};
    err = static_cast<const PF_Iterate8Suite1 *>(table)->iterate(in_data, 0, kHeight, in, &area,
                                                                 plan, Pixel, out);
    in_data->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
    return err;
}

// Another frame's reader, faulting fresh pages on a thread of its own while
// the render it is released from waits for it.
struct Outsider {
    FreshPages pages;
    explicit Outsider(std::size_t count) : pages(count) {}
    static void RunAndWait(void *self) {
        std::thread([self] { static_cast<Outsider *>(self)->pages.TouchAll(); }).join();
    }
};

// One render through its own host on the shared pool of kThreads threads,
// from a pooled output that an earlier render has touched already.
struct Renderer {
    Host host{HostOptions{.defer_render_copy = true}};
    FramePool pool{std::size_t{64} << 20};
    World input{Depth::k8, kWidth, kHeight};
    Plan plan;
    Renderer() {
        host.SetThreads(kThreads);
        host.Attach(Entry, Pipl{});
        input.Fill(0x33);
        plan.input = input.get()->data;
        std::lock_guard<std::mutex> lock(g_plans_mutex);
        g_plans.push_back(&plan);
    }
    ~Renderer() {
        std::lock_guard<std::mutex> lock(g_plans_mutex);
        std::erase(g_plans, &plan);
    }
    RenderResult Render() {
        RenderOptions options;
        options.output_pool = &pool;
        return host.SmartRender(input, options);
    }
    // A first render, so that the output's block is kept and touched.
    void WarmUp() {
        Plan saved = plan;
        plan = Plan{plan.input};
        ASSERT_TRUE(Render().ok());
        plan = saved;
    }
};

struct Case {
    const char *name;
    bool row_pages;      // the render's slices touch a fresh page a row
    bool outsider;       // another thread faults kOthers fresh pages meanwhile
    bool second_render;  // another render on the same pool touches kOthers
    long long at_least;  // the render's count: no fewer than this
};

// What the others fault during the render; the render's own count stays
// below a quarter of it beyond what it touches itself. The margin is for what
// a render may fault besides: the host's bookkeeping, a thread's first use of
// a stack page, and under a sanitizer its shadow memory.
constexpr std::size_t kOthers = 16384;  // 64 MiB of 4 KiB pages
constexpr long long kMargin = kOthers / 4;

TEST(RenderFaultsTest, CountsTheRendersOwnFaultsOnEveryThreadAndNoOneElses) {
    const long long rows = kHeight;
    const Case cases[] = {
        {"nothing fresh", false, false, false, 0},
        {"fresh pages on every pool thread", true, false, false, rows},
        {"another thread faulting meanwhile", false, true, false, 0},
        {"both", true, true, false, rows},
        {"another render on the same pool touching fresh pages", false, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Renderer r;
        r.WarmUp();
        if (HasFatalFailure()) return;
        FreshPages row_pages(static_cast<std::size_t>(rows));
        ASSERT_TRUE(row_pages.ok());
        Gate gate(kThreads);
        if (c.row_pages) {
            r.plan.row_pages = &row_pages;
            r.plan.gate = &gate;  // so that every pool thread runs a slice of it
        }
        Outsider other(c.outsider ? kOthers : 0);
        if (c.outsider) {
            ASSERT_TRUE(other.pages.ok());
            r.plan.before = &Outsider::RunAndWait;
            r.plan.before_context = &other;
        }
        // The other render's slices each touch a fresh page a row, held at
        // its gate until ours has arrived there too: the pool's threads work
        // for both renders at once.
        std::unique_ptr<Renderer> second;
        FreshPages second_pages(kOthers);
        Gate shared(2);
        std::thread second_thread;
        if (c.second_render) {
            second = std::make_unique<Renderer>();
            second->WarmUp();
            if (HasFatalFailure()) return;
            second->plan.row_pages = &second_pages;
            second->plan.pages_per_row = kOthers / static_cast<std::size_t>(rows);
            second->plan.before = [](void *g) { static_cast<Gate *>(g)->Arrive(); };
            second->plan.before_context = &shared;
            r.plan.before = [](void *g) { static_cast<Gate *>(g)->Arrive(); };
            r.plan.before_context = &shared;
            second_thread = std::thread([&] { EXPECT_TRUE(second->Render().ok()); });
        }
        const long long process_before = ProcessFaults();
        const RenderResult result = r.Render();
        if (second_thread.joinable()) second_thread.join();
        const long long process = ProcessFaults() - process_before;
        ASSERT_TRUE(result.ok()) << result.message;
        EXPECT_FALSE(gate.timed_out());
        EXPECT_FALSE(shared.timed_out());
        ASSERT_GE(result.faults, 0);
        EXPECT_GE(result.faults, c.at_least);
        EXPECT_LT(result.faults, c.at_least + kMargin);
        // The process did fault what the case set up, so what the render
        // left out was there to leave out.
        const long long others = c.outsider || c.second_render ? kOthers : 0;
        EXPECT_GE(process, static_cast<long long>(others) + c.at_least);
    }
}

}  // namespace
}  // namespace pfhost

#endif
