#!/usr/bin/python3
"""Checks the benchmark results against the performance targets.

  bench/summarize.py OUT_DIR

Reads OUT_DIR/keep_rule.json, OUT_DIR/frame.json and OUT_DIR/frame-2cores.json
(the frame benchmark held to two CPUs; Google Benchmark JSON),
OUT_DIR/memory.json (scripts/bench) and OUT_DIR/compare-peers.json
(scripts/compare-peers), each when present. Prints a Markdown table of every
target with the measured ratio, and writes it to OUT_DIR/summary.md. Exits 0
whether or not targets are met: these are measurements, not tests.
"""

import json
import sys
from pathlib import Path

DEPTHS = ("8bit", "16bit", "32bit")
LABEL = {"8bit": "8-bit", "16bit": "16-bit", "32bit": "float"}


def load_bench(path):
    """{run_name: best real time in seconds over its repetitions} from a Google Benchmark JSON
    file. The best, not the median: on a shared machine the other work only ever adds time, so
    the quickest repetition is the one least disturbed, for both figures of every ratio. A file
    with aggregates only gives its medians."""
    if not path.exists():
        return {}, {}
    data = json.loads(path.read_text())
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times, plain = {}, {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        t = b["real_time"] * scale[b["time_unit"]]
        name = b["run_name"].replace("/process_time", "").replace("/real_time", "")
        if b.get("aggregate_name") == "median":
            times[name] = t
        elif b.get("run_type") == "iteration":
            plain.setdefault(name, []).append(t)
    for name, ts in plain.items():
        times[name] = min(ts)
    return times, data.get("context", {})


def cores_target(cores):
    """6x on 16 cores, 1.6x on 2; in between, on the line through both."""
    if cores >= 16:
        return 6.0, ""
    if cores <= 2:
        return 1.6, ""
    return 1.6 + (6.0 - 1.6) * (cores - 2) / 14, " (interpolated)"


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/bench")
    rule, _ = load_bench(out / "keep_rule.json")
    frame, ctx = load_bench(out / "frame.json")
    cores = int(ctx.get("num_cpus", 0)) or None
    threads_all = None
    for name in frame:
        t = int(name.rsplit("threads:", 1)[1]) if "threads:" in name else 1
        threads_all = max(threads_all or 1, t)
    rows = []

    def row(target, case, value, limit, at_most, note=""):
        if value is None:
            rows.append((target, case, "not measured", f"{'<=' if at_most else '>='} {limit:g}", "-"))
            return
        ok = value <= limit if at_most else value >= limit
        rows.append((target, case, f"{value:.2f}", f"{'<=' if at_most else '>='} {limit:g}{note}",
                     "met" if ok else "**missed**"))

    def ratio(a, b):
        return a / b if a is not None and b else None

    def f(name):
        return frame.get(name)

    one, many = "/threads:1", f"/threads:{threads_all}"
    for d in DEPTHS:
        limit = 3.0 if d == "32bit" else 1.25
        row("key count: 100 keys / 1 key, whole frame, 1 thread", LABEL[d],
            ratio(f(f"frame/{d}/keys:100{one}"), f(f"frame/{d}/keys:1{one}")), limit, True)
    for d in ("8bit", "16bit"):
        row("literal rule / fast rule at 100 keys, rule alone", LABEL[d],
            ratio(rule.get(f"keep_rule/literal/{d}/keys:100"), rule.get(f"keep_rule/fast/{d}/keys:100")),
            30, False)
    for t in (one, many):
        row("100-key frame / copy-only floor frame", f"8-bit, {t.split(':')[1]} thread(s)",
            ratio(f(f"frame/8bit/keys:100{t}"), f(f"floor/8bit{t}")), 1.5, True)
    if threads_all and threads_all > 1:
        limit, note = cores_target(threads_all)
        for d in DEPTHS:
            for k in (1, 100):
                row(f"1 thread / {threads_all} threads, whole frame", f"{LABEL[d]}, {k} key{'s' if k > 1 else ''}",
                    ratio(f(f"frame/{d}/keys:{k}{one}"), f(f"frame/{d}/keys:{k}{many}")), limit, False, note)
            row(f"1 thread / {threads_all} threads, floor frame (for reference)", LABEL[d],
                ratio(f(f"floor/{d}{one}"), f(f"floor/{d}{many}")), limit, False, note)

    two, _ = load_bench(out / "frame-2cores.json")
    if two:
        for d in DEPTHS:
            for k in (1, 100):
                row("1 thread / 2 threads, whole frame, process held to 2 CPUs",
                    f"{LABEL[d]}, {k} key{'s' if k > 1 else ''}",
                    ratio(two.get(f"frame/{d}/keys:{k}{one}"), two.get(f"frame/{d}/keys:{k}/threads:2")),
                    1.6, False)

    mem1, memn = f(f"ceiling/memcpy{one}"), f(f"ceiling/memcpy{many}")
    if mem1 and memn:
        gbs = lambda t: 2 * 3840 * 2160 * 16 / t / 1e9
        rows.append((f"1 thread / {threads_all} threads, memcpy of a 4K float frame (the machine's ceiling; no target)",
                     f"{gbs(mem1):.0f} GB/s vs {gbs(memn):.0f} GB/s", f"{mem1 / memn:.2f}", "-", "-"))

    peers = out / "compare-peers.json"
    if peers.exists():
        p = json.loads(peers.read_text())
        by = {(r["depth"], r["keys"]): r for r in p["rows"]}
        for depth, limit in ((8, 2), (16, 10), (32, 30)):
            r = by.get((depth, 100), {})
            name = "float" if depth == 32 else f"{depth}-bit"
            row("numpy keying alone / our whole frame, 100 keys, 1 thread", name,
                ratio(r.get("numpy"), r.get("ours")), limit, False)
            if r.get("numpy_planes"):
                row("numpy per-plane keying / our whole frame, 100 keys (stronger numpy; no target)", name,
                    ratio(r.get("numpy_planes"), r.get("ours")), limit, False)
        for depth in (8, 16):
            r1, r100 = by.get((depth, 1), {}), by.get((depth, 100), {})
            if r1.get("magick"):
                rows.append((f"ImageMagick 1 colour / our whole frame, 1 thread (no target)", f"{depth}-bit",
                             f"{r1['magick'] / r1['ours']:.1f} (1 key), {r1['magick'] / r100['ours']:.1f} (100 keys)"
                             if r1.get("ours") and r100.get("ours") else "not measured", "-", "-"))

    mem = out / "memory.json"
    if mem.exists():
        m = json.loads(mem.read_text())
        frame_mb = m["frame_bytes"] / 2**20
        limit_mb = 2.5 * frame_mb + 64
        rows.append(("peak memory of `pfhost render`, 4K float EXR", f"{m['max_rss_kib'] / 1024:.0f} MiB",
                     f"{m['max_rss_kib'] / 1024 / frame_mb:.2f} frames",
                     f"<= {limit_mb:.0f} MiB (2.5 x {frame_mb:.0f} + 64)",
                     "met" if m["max_rss_kib"] / 1024 <= limit_mb else "**missed**"))

    lines = ["| target | case | measured | limit | |", "|---|---|---|---|---|"]
    lines += [f"| {' | '.join(r)} |" for r in rows]
    if cores:
        lines.append("")
        lines.append(f"Machine: {cores} cores; all-threads runs used {threads_all} threads.")
    text = "\n".join(lines) + "\n"
    (out / "summary.md").write_text(text)
    print(text, end="")


if __name__ == "__main__":
    main()
