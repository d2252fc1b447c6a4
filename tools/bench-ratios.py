#!/usr/bin/env python3
"""Prints the ratios (ours / reference) of Google Benchmark results.

    bench-ratios.py <program> <results.json>

The file is one program's --benchmark_out (JSON) of a run with
--benchmark_repetitions. For every benchmark of ours that has a reference
in the same program, prints the ratio of the medians over the repetitions
and its spread: the lowest and highest ratio of one repetition of ours to
the same repetition of the reference (with random interleaving the two ran
close together). Benchmarks without a reference print their median time
and its spread. Times are wall times; "proc_cpu" is the processor time of
the whole process per iteration where a benchmark counts it.
"""
import json
import re
import statistics
import sys

# program -> (ours, reference): regular expressions on the benchmark names;
# the reference's name is ours with the substitution applied.
PAIRS = {
    "KxCaptureBenchmark": [
        (r"^BM_StreamDeliveredFrame/(\d+)/real_time$", r"BM_VideoCaptureRead/\1/real_time"),
        (r"^BM_FileSourceRead/(\d+)/real_time$", r"BM_VideoCaptureRead/\1/real_time"),
        (r"^BM_FaceFilter320$", r"BM_BareOpenCvFaceDetect320"),
    ],
    "KxWm4IOBench": [
        (r"^BM_CodecLoad/(\w+)$", r"BM_FreeImageLoad/\1"),
        (r"^BM_CodecSave/(\w+)$", r"BM_FreeImageSave/\1"),
    ],
    "KxWm4GlassesBench": [
        (r"^BM_CullAndSelect9x9/[0-4]$", r"BM_CullAndSelect9x9/5"),
        (r"^BM_DynamicNodeCopy$", r"BM_PlainMemcpy"),
    ],
    "KxWm4ScreenPolygonBench": [
        (r"^(?!Memcpy)\w+To3\w*/(\d+)/(\d+)$", r"Memcpy3/\1/\2"),
        (r"^(?!Memcpy)\w+To4\w*/(\d+)/(\d+)$", r"Memcpy4/\1/\2"),
    ],
    "Wm4QtGLBenchmark": [
        (r"^LockFillDraw$", r"TexSubImageDraw"),
    ],
    "LauncherFtpBench": [
        (r"^BM_Loader/real_time$", r"BM_CurlEasy/524288/real_time"),
        (r"^BM_Loader/real_time$", r"BM_CurlEasy/0/real_time"),
    ],
    "Wm4SaveBenchmark": [
        (r"^BM_Save/(\d+)/real_time$", r"BM_PlainSave/\1/real_time"),
        (r"^BM_SaveNew/(\d+)/real_time$", r"BM_PlainSaveNew/\1/real_time"),
    ],
    "KxTrackingBenchmark": [
        (r"^BM_PoseSolver/\d+/(\d+)/(\d+)$", r"BM_SolvePnP/\1/\2"),
        (r"^BM_TrackPatch/(\d+)$", r"BM_MatchTemplatePlain/\1"),
        (r"^BM_TrackPatchPyramid/(\d+)$", r"BM_MatchTemplatePyramid/\1"),
        (r"^BM_ZnccKernel(?:Bytes)?/(\d+)/\d+$", r"BM_MatchTemplatePlain/\1"),
    ],
}

METRICS = ("real_time", "proc_cpu")


def load(path):
    with open(path) as kFile:
        data = json.load(kFile)
    # name -> metric -> {repetition: value}, iterations only (no aggregates);
    # times in nanoseconds whatever unit the benchmark prints in.
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    runs = {}
    order = []
    for entry in data.get("benchmarks", []):
        if entry.get("run_type", "iteration") != "iteration" or entry.get("error_occurred"):
            continue
        name = entry.get("run_name", entry["name"])
        repetition = entry.get("repetition_index", 0)
        if name not in runs:
            runs[name] = {}
            order.append(name)
        values = {"real_time": entry["real_time"] * scale[entry.get("time_unit", "ns")]}
        if "proc_cpu" in entry:
            values["proc_cpu"] = entry["proc_cpu"] * 1e9
        for metric, value in values.items():
            runs[name].setdefault(metric, {})[repetition] = value
    errors = [e["name"] for e in data.get("benchmarks", []) if e.get("error_occurred")]
    return runs, order, sorted(set(errors))


def show_time(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return "%.3g %s" % (ns / size, unit)
    return "%.3g ns" % ns


def main():
    program, path = sys.argv[1], sys.argv[2]
    runs, order, errors = load(path)
    # With random interleaving the file lists the runs in no useful order.
    order = sorted(order)
    paired = set()
    lines = []
    for ours_pattern, reference_template in PAIRS.get(program, []):
        for name in order:
            if not re.match(ours_pattern, name):
                continue
            reference = re.sub(ours_pattern, reference_template, name)
            if reference not in runs:
                continue
            paired.update((name, reference))
            parts = []
            for metric in METRICS:
                ours = runs[name].get(metric)
                theirs = runs[reference].get(metric)
                if not ours or not theirs:
                    continue
                common = sorted(set(ours) & set(theirs))
                if not common:
                    continue
                ratios = [ours[r] / theirs[r] for r in common if theirs[r] > 0]
                median = statistics.median(ours.values()) / statistics.median(theirs.values())
                label = "time" if metric == "real_time" else "cpu"
                parts.append("%s %.2f (%.2f-%.2f)" % (label, median, min(ratios), max(ratios)))
            if parts:
                lines.append("  %s / %s: %s" % (name, reference, ", ".join(parts)))
    for name in order:
        if name in paired:
            continue
        times = list(runs[name]["real_time"].values())
        lines.append("  %s: %s (%s-%s), no reference" % (name, show_time(statistics.median(times)),
                     show_time(min(times)), show_time(max(times))))
    for name in errors:
        lines.append("  %s: FAILED its check" % name)
    print("%s (ratio of medians, spread over repetitions):" % program)
    print("\n".join(lines) if lines else "  no results")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
