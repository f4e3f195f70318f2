#!/usr/bin/python3
"""Checks the benchmark results against the performance targets.

  bench/summarize.py OUT_DIR

Reads, each when present: OUT_DIR/command.json, sequences.json, startup.json and callgrind.json
(scripts/bench-command: renders through the pfhost command, the headline
figures), OUT_DIR/2cores/command.json (the same, held to two CPUs),
keep_rule.json and frame.json (Google Benchmark JSON; frame.json is a study
with host settings the command does not use), memory.json (scripts/bench-memory)
and compare-peers.json (scripts/compare-peers). Prints a Markdown table of every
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

    mem = out / "memory.json"
    if mem.exists():
        m = json.loads(mem.read_text())
        frame_mib = m["frame_bytes"] / 2**20
        over = (m["max_rss_kib"] - m["tiny_frame_rss_kib"]) / 1024
        row("peak memory of one 4K float `pfhost render` over its 16x16 start-up, MiB",
            f"{m['max_rss_kib'] / 1024:.0f} - {m['tiny_frame_rss_kib'] / 1024:.0f} MiB", over,
            2 * frame_mib + 64, True, f" (2 x {frame_mib:.0f} + 64)")

    # The headline figures: renders through the pfhost command itself (scripts/bench-command).
    command = out / "command.json"
    cmd_threads = None
    if command.exists():
        c = json.loads(command.read_text())
        by = {(r["kind"], r["depth"], r["keys"], r["threads"]): r["render_ms"] for r in c["rows"]}
        cmd_threads = max(r["threads"] for r in c["rows"])
        for d, depth in zip(DEPTHS, (8, 16, 32)):
            for t in sorted({1, cmd_threads}):
                row("pfhost render, 4K, 100 keys / floor (101 parameters), same command", f"{LABEL[d]}, {t} thread(s)",
                    ratio(by.get(("frame", depth, 100, t)), by.get(("floor", depth, 100, t))), 1.25, True)
        for d, depth in zip(DEPTHS, (8, 16, 32)):
            for t in sorted({1, cmd_threads}):
                row("pfhost render, 4K: 100 keys / 1 key", f"{LABEL[d]}, {t} thread(s)",
                    ratio(by.get(("frame", depth, 100, t)), by.get(("frame", depth, 1, t))), 1.25, True)
        if cmd_threads > 1:
            limit, note = cores_target(cmd_threads)
            for d, depth in zip(DEPTHS, (8, 16, 32)):
                row(f"pfhost render, 4K, 100 keys: 1 thread / {cmd_threads} threads", LABEL[d],
                    ratio(by.get(("frame", depth, 100, 1)), by.get(("frame", depth, 100, cmd_threads))), limit,
                    False, note)
                row(f"pfhost render, 4K floor: 1 thread / {cmd_threads} threads (reference)", LABEL[d],
                    ratio(by.get(("floor", depth, 100, 1)), by.get(("floor", depth, 100, cmd_threads))), limit,
                    False, note)

    cg = out / "callgrind.json"
    if cg.exists():
        by = {(r["kind"], r["depth"], r["keys"]): r["instructions"] for r in json.loads(cg.read_text())["rows"]}
        for d, depth in zip(DEPTHS, (8, 16, 32)):
            row("instructions (callgrind), pfhost render 1 thread: 100 keys / floor", LABEL[d],
                ratio(by.get(("frame", depth, 100)), by.get(("floor", depth, 100))), 1.25, True)
            row("instructions (callgrind), pfhost render 1 thread: 100 keys / 1 key", LABEL[d],
                ratio(by.get(("frame", depth, 100)), by.get(("frame", depth, 1))), 1.25, True)

    for d in DEPTHS:
        row("literal rule / our rule at 100 keys, rule alone", LABEL[d],
            ratio(rule.get(f"keep_rule/literal/{d}/keys:100"), rule.get(f"keep_rule/fast/{d}/keys:100")),
            30, False)
        row("our rule alone: 100 keys / 1 key", LABEL[d],
            ratio(rule.get(f"keep_rule/fast/{d}/keys:100"), rule.get(f"keep_rule/fast/{d}/keys:1")), 1.25, True)

    peers = out / "compare-peers.json"
    if peers.exists():
        p = json.loads(peers.read_text())
        by = {(r["depth"], r["keys"]): r for r in p["rows"]}
        for depth, limit in ((8, 3), (16, 10), (32, 100)):
            r = by.get((depth, 100), {})
            name = "float" if depth == 32 else f"{depth}-bit"
            row("numpy (fastest form) keying alone / pfhost render, 100 keys, 1 thread", name,
                ratio(r.get("numpy"), r.get("ours")), limit, False)
            cv = ratio(r.get("opencv"), r.get("ours"))
            rows.append(("OpenCV inRange ORed / pfhost render, 100 keys, 1 thread (no target)", name,
                         "not measured" if cv is None else f"{cv:.2f}", "-", "-"))
        for depth in (8, 16):
            r1, r100 = by.get((depth, 1), {}), by.get((depth, 100), {})
            row("pfhost render 100 keys / ImageMagick +transparent operator, 1 colour, 1 thread", f"{depth}-bit",
                ratio(r100.get("ours"), r1.get("magick")), 1.0, True)

    seqs = out / "sequences.json"
    if seqs.exists():
        for r in json.loads(seqs.read_text())["rows"]:
            case = f"{r['format']} {r['width']}x{r['height']}, 24 frames"
            if r.get("ours_writes") and r["format"] == "exr-half":
                case += f" (ours writes {r['ours_writes']})"
            row("sequence wall time: pfhost render / oiiotool copy", case, ratio(r["ours_s"], r["oiiotool_s"]), 1.0, True)
            row("sequence peak memory: pfhost render - (oiiotool + one frame), MiB", case,
                r["ours_rss_mib"] - r["oiiotool_rss_mib"] - r["frame_mib"], 0.0, True)

    start = out / "startup.json"
    if start.exists():
        st = json.loads(start.read_text())
        rows.append(("start-up: one 16x16 PNG, pfhost render / oiiotool copy (no target)",
                     f"{st['ours_s'] * 1e3:.0f} ms vs {st['oiiotool_s'] * 1e3:.0f} ms",
                     f"{st['ours_s'] / st['oiiotool_s']:.2f}", "-", "-"))

    two = out / "2cores" / "command.json"
    if two.exists():
        c = json.loads(two.read_text())
        by = {(r["kind"], r["depth"], r["keys"], r["threads"]): r["render_ms"] for r in c["rows"]}
        if max(r["threads"] for r in c["rows"]) == 2:
            for d, depth in zip(DEPTHS, (8, 16, 32)):
                for kind, k in (("frame", 1), ("frame", 100), ("floor", 100)):
                    row("pfhost render held to 2 CPUs: 1 thread / 2 threads",
                        f"{LABEL[d]}, {'floor' if kind == 'floor' else f'{k} key(s)'}",
                        ratio(by.get((kind, depth, k, 1)), by.get((kind, depth, k, 2))), 1.6, False)

    # A study, not a headline: bench_frame's host (copy deferred into the iterate, freed frame
    # buffers kept), which the command does not use.
    one, many = "/threads:1", f"/threads:{threads_all}"
    for t in (one, many):
        r = ratio(f(f"frame/32bit/keys:100{t}"), f(f"floor/32bit{t}")) if frame else None
        if r is not None:
            rows.append(("study (bench_frame's host settings, not the command's): float 100 keys / floor",
                         f"{t.split(':')[1]} thread(s)", f"{r:.2f}", "-", "-"))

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
