#!/usr/bin/env python3
"""Times quillon against its peers on the inputs of make_inputs.py and writes the table and chart.

Every task runs each of its tools once per round, the tools taking turns, so that a load on the
machine hits them all alike; the table shows medians over the rounds. A rename always starts from
a fresh copy of the input, made (and flushed with sync) before the clock starts. Peak memory is the
whole process's maximum resident set (GNU time's %M).
"""
import argparse
import datetime
import json
import os
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

MIB = 1024 * 1024
SLOW_PEER_SECONDS = 20.0  # a peer (never quillon) slower than this in its first round runs only once


class Tool:
    def __init__(self, label, command, env=None, prepare=None, stdin=None, quillon=False):
        self.label = label
        self.command = command  # callable(work_path) -> argv
        self.env = env or {}
        self.prepare = prepare  # callable(work_path) before the clock starts
        self.stdin = stdin  # path of a file fed to standard input
        self.quillon = quillon
        self.seconds = []
        self.peak_kib = []
        self.failed = None


def raise_stack_limit():
    # Lets ziptool receive every rename on one command line (the argument space grows with it).
    try:
        resource.setrlimit(resource.RLIMIT_STACK, (256 * MIB, resource.RLIM_INFINITY))
    except (ValueError, OSError):
        pass


def timed(argv, env, stdin_path, scratch):
    """Wall time of the whole process, and its peak resident set as GNU time reports it (the
    tool's own, measured from a small parent, not this Python process's)."""
    environment = dict(os.environ, **env)
    peak_file = os.path.join(scratch, "peak-kib")
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file, *argv], stdin=stdin,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        elapsed = time.perf_counter() - start
    finally:
        if stdin_path:
            stdin.close()
    with open(peak_file) as f:
        lines = [line for line in f.read().split() if line.isdigit()]
    peak = int(lines[-1]) if lines else 0
    return elapsed, peak, process.returncode, process.stderr.decode(errors="replace")


class Task:
    def __init__(self, name, kind, source, entries, tools, targets):
        self.name = name
        self.kind = kind  # "rename" or "list"
        self.source = source
        self.entries = entries
        self.tools = tools
        self.targets = targets  # (tool label, reference label, largest ratio)


def run_task(task, rounds, work_dir):
    print(f"== {task.name}", flush=True)
    for round_index in range(rounds):
        for tool in task.tools:
            slow_peer = not tool.quillon and tool.seconds and tool.seconds[0] > SLOW_PEER_SECONDS
            if tool.failed or (round_index > 0 and slow_peer):
                continue
            work = os.path.join(work_dir, "work" + os.path.splitext(task.source)[1])
            for leftover in os.listdir(work_dir):
                os.remove(os.path.join(work_dir, leftover))
            if tool.prepare:
                tool.prepare(work)
            subprocess.run(["sync"], check=True)
            seconds, peak, code, error = timed(tool.command(work), tool.env, tool.stdin, work_dir + "-peak")
            if code != 0:
                tool.failed = f"exit {code}: {error.strip()[:200]}"
                print(f"   {tool.label}: FAILED {tool.failed}", flush=True)
                continue
            tool.seconds.append(seconds)
            tool.peak_kib.append(peak)
            print(f"   {tool.label}: {seconds:.3f} s, {peak / 1024:.1f} MiB", flush=True)
    for leftover in os.listdir(work_dir):
        os.remove(os.path.join(work_dir, leftover))


def median(values):
    return statistics.median(values) if values else None


def zip_names(path):
    with zipfile.ZipFile(path) as archive:
        return [info.filename for info in archive.infolist()]


def quillon_names(quillon, path):
    out = subprocess.run([quillon, "list", path], check=True, capture_output=True).stdout.decode()
    return [line.split("\t", 4)[4] for line in out.splitlines()]


def new_name(old):
    return "n/" + old


def build_tasks(data, build, scratch, rounds_note):
    driver = os.path.join(build, "bin", "rename_driver")
    quillon = os.path.join(build, "bin", "quillon")
    marrisk = os.path.join(build, "bin", "Marrisk.so")
    tovrin = os.path.join(build, "bin", "Tovrin.so")
    os.makedirs(scratch, exist_ok=True)
    tasks = []

    def copy_from(source):
        return lambda work: shutil.copyfile(source, work)

    def quillon_renames(plugin, source, names_file):
        return [
            Tool("quillon --no-sync", lambda w: [driver, plugin, w, names_file], env={"QUILLON_NO_SYNC": "1"},
                 prepare=copy_from(source), quillon=True),
            Tool("quillon", lambda w: [driver, plugin, w, names_file], prepare=copy_from(source), quillon=True),
            Tool("cp", lambda w: ["cp", source, w]),
            Tool("dd conv=fsync", lambda w: ["dd", f"if={source}", f"of={w}", "bs=1M", "conv=fsync",
                                             "status=none"]),
        ]

    zip_inputs = [("zip-big-stored", 512), ("zip-big-deflated", 512), ("zip-60k-stored", 60000),
                  ("zip-60k-deflated", 60000), ("zip-100k-stored", 100000), ("zip-100k-deflated", 100000)]
    for stem, count in zip_inputs:
        source = os.path.join(data, stem + ".zip")
        names = zip_names(source)
        names_file = os.path.join(scratch, stem + ".names")
        with open(names_file, "w", encoding="utf-8") as f:
            f.write("".join(new_name(n) + "\n" for n in names))
        notes_file = os.path.join(scratch, stem + ".zipnote")
        with open(notes_file, "w", encoding="utf-8") as f:
            f.write("".join(f"@ {n}\n@={new_name(n)}\n@ (comment above this line)\n" for n in names))
            f.write("@ (zip file comment below this line)\n")
        pairs_file = os.path.join(scratch, stem + ".7z-pairs")
        with open(pairs_file, "w", encoding="utf-8") as f:
            f.write("".join(f"{n}\n{new_name(n)}\n" for n in names))
        ziptool_args = []
        for i, n in enumerate(names):
            ziptool_args += ["rename", str(i), new_name(n)]
        tools = quillon_renames(marrisk, source, names_file) + [
            Tool("zipnote -w", lambda w: ["zipnote", "-w", w], stdin=notes_file, prepare=copy_from(source)),
            Tool("ziptool", lambda w, a=ziptool_args: ["ziptool", w, *a], prepare=copy_from(source)),
        ]
        # 7-Zip's rename grows much faster than linearly with the entries (minutes for 60,000):
        # timed on the many-entry archives only when asked.
        if count <= 512 or os.environ.get("WITH_7ZZ_RN_MANY") == "1":
            tools.append(Tool("7zz rn", lambda w: ["7zz", "rn", "-bd", w, f"@{pairs_file}"],
                              prepare=copy_from(source)))
        if count <= 512:
            targets = [("quillon --no-sync", "cp", 1.3), ("quillon", "dd conv=fsync", 1.1)]
        else:
            targets = [("quillon --no-sync", "zipnote -w", 0.5), ("quillon", "zipnote -w", 0.5)]
        tasks.append(Task(f"rename {stem} ({count} entries)", "rename", source, count, tools, targets))

    for stem, count in (("lha-10k-l0", 10000), ("lha-10k-l1", 10000), ("lha-10k-l2", 10000), ("lha-big", 256)):
        source = os.path.join(data, stem + ".lzh")
        names = quillon_names(quillon, source)
        names_file = os.path.join(scratch, stem + ".names")
        with open(names_file, "w", encoding="utf-8") as f:
            f.write("".join(new_name(n) + "\n" for n in names))
        tools = quillon_renames(tovrin, source, names_file)
        if count <= 512:
            targets = [("quillon --no-sync", "cp", 1.3), ("quillon", "dd conv=fsync", 1.1)]
        else:
            targets = [("quillon --no-sync", "cp", 4.0), ("quillon", "cp", 4.0)]
        tasks.append(Task(f"rename {stem} ({count} entries)", "rename", source, count, tools, targets))

    for stem, count in (("zip-100k-stored", 100000), ("zip-100k-deflated", 100000), ("zip-60k-stored", 60000),
                        ("zip-big-stored", 512)):
        source = os.path.join(data, stem + ".zip")
        tools = [
            Tool("quillon list", lambda w, s=source: [quillon, "list", s], quillon=True),
            Tool("zipnote", lambda w, s=source: ["zipnote", s]),
            Tool("unzip -Z1", lambda w, s=source: ["unzip", "-Z1", s]),
            Tool("7zz l", lambda w, s=source: ["7zz", "l", s]),
        ]
        tasks.append(Task(f"list {stem} ({count} entries)", "list", source, count, tools,
                          [("quillon list", "zipnote", 1.0)]))
    for stem, count in (("lha-10k-l0", 10000), ("lha-10k-l1", 10000), ("lha-10k-l2", 10000), ("lha-big", 256)):
        source = os.path.join(data, stem + ".lzh")
        tools = [
            Tool("quillon list", lambda w, s=source: [quillon, "list", s], quillon=True),
            Tool("lhasa l", lambda w, s=source: ["lhasa", "l", s]),
            Tool("7zz l", lambda w, s=source: ["7zz", "l", s]),
        ]
        tasks.append(Task(f"list {stem} ({count} entries)", "list", source, count, tools,
                          [("quillon list", "lhasa l", 1.0)]))
    return tasks


def memory_limit_kib(task):
    return 16 * 1024 + (task.entries * 512 // 1024 if task.entries > 512 else 0)


def machine_text():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        memory_kib = int(f.readline().split()[1])
    return f"{os.cpu_count()} cores, {cpu}, {memory_kib // 1024 // 1024} GiB, Linux {platform.release()}"


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"{one:.1f} / {five:.1f} / {fifteen:.1f}"


def write_report(tasks, rounds, out_dir, started_load, finished_load, command):
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    lines.append(f"Machine: {machine_text()}. Load average (1/5/15 min) at the start {started_load}, "
                 f"at the end {finished_load} on {os.cpu_count()} cores (other jobs shared the machine). "
                 f"Medians of {rounds} rounds, tools taking turns; a peer slower than {SLOW_PEER_SECONDS:.0f} s "
                 f"ran once. {datetime.date.today().isoformat()}. Reproduce: `{command}`.")
    lines.append("")
    lines.append("| task | tool | median s | peak MiB |")
    lines.append("| --- | --- | ---: | ---: |")
    for task in tasks:
        for tool in task.tools:
            if tool.failed:
                lines.append(f"| {task.name} | {tool.label} | failed | |")
                continue
            peak = max(tool.peak_kib) / 1024 if tool.peak_kib else None
            runs = "" if len(tool.seconds) == rounds else f" ({len(tool.seconds)} run)"
            lines.append(f"| {task.name} | {tool.label} | {median(tool.seconds):.3f}{runs} | {peak:.1f} |")
    lines.append("")
    lines.append("| target | measured | limit | holds |")
    lines.append("| --- | ---: | ---: | :---: |")
    chart = []
    for task in tasks:
        by_label = {t.label: t for t in task.tools}
        for label, reference, limit in task.targets:
            mine, theirs = by_label[label], by_label[reference]
            if mine.failed or theirs.failed or not mine.seconds or not theirs.seconds:
                lines.append(f"| {task.name}: {label} / {reference} | n/a | {limit:g}x | no |")
                continue
            ratio = median(mine.seconds) / median(theirs.seconds)
            holds = "yes" if ratio <= limit else "no"
            lines.append(f"| {task.name}: {label} / {reference} | {ratio:.2f}x | {limit:g}x | {holds} |")
            chart.append((f"{task.name.split(' (')[0]}: {label} / {reference}", ratio, limit))
        quillon_peaks = [max(t.peak_kib) for t in task.tools if t.quillon and t.peak_kib]
        if quillon_peaks:
            peak = max(quillon_peaks)
            limit = memory_limit_kib(task)
            holds = "yes" if peak <= limit else "no"
            lines.append(f"| {task.name}: quillon peak memory | {peak / 1024:.1f} MiB | {limit / 1024:.1f} MiB | "
                         f"{holds} |")
    for stem in ("zip-60k-stored", "zip-100k-stored"):
        per_entry = []
        for task in tasks:
            if task.kind == "rename" and stem in task.name:
                tool = next(t for t in task.tools if t.label == "quillon --no-sync")
                if tool.seconds:
                    per_entry.append(median(tool.seconds) / task.entries * 1e6)
        if per_entry:
            lines.append(f"| rename {stem}: quillon --no-sync per entry | {per_entry[0]:.2f} µs | | |")
    table = "\n".join(lines) + "\n"
    with open(os.path.join(out_dir, "results.md"), "w", encoding="utf-8") as f:
        f.write(table)
    raw = [{"task": t.name, "tool": u.label, "seconds": u.seconds, "peak_kib": u.peak_kib, "failed": u.failed}
           for t in tasks for u in t.tools]
    with open(os.path.join(out_dir, "results.json"), "w", encoding="utf-8") as f:
        json.dump(raw, f, indent=1)
    with open(os.path.join(out_dir, "ratios.dat"), "w", encoding="utf-8") as f:
        for name, ratio, limit in chart:
            f.write(f"\"{name}\" {ratio:.4f} {limit:g}\n")
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "bench-data"))
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--out", default="bench/results")
    parser.add_argument("--only", default="", help="run only the tasks whose name holds this text")
    parser.add_argument("--command", default="bash bench/run.sh")
    args = parser.parse_args()
    scratch = os.path.join(args.data, "scratch")
    work_dir = os.path.join(args.data, "work")
    os.makedirs(work_dir, exist_ok=True)
    os.makedirs(work_dir + "-peak", exist_ok=True)
    raise_stack_limit()
    started_load = load_text()
    tasks = [t for t in build_tasks(args.data, args.build, scratch, args.rounds) if args.only in t.name]
    for task in tasks:
        run_task(task, args.rounds, work_dir)
    table = write_report(tasks, args.rounds, args.out, started_load, load_text(), args.command)
    print(table)
    if not args.only:
        update_readme("README.md", table)


def update_readme(path, table):
    """Puts the table between the README's bench markers."""
    begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if begin not in text or end not in text:
        return
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + begin + "\n" + table + end + tail)


if __name__ == "__main__":
    sys.exit(main())
