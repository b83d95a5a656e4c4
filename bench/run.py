#!/usr/bin/env python3
"""Times quillon against its peers on the inputs of make_inputs.py and writes the table and chart.

The main table times what users run, `quillon rename` (--map, --sed, --set; --no-sync and durable)
and `quillon list`, beside cp + mv, dd conv=fsync, zipnote -w, ziptool, 7zz rn and the listers; a
second table times bench/rename_driver, which calls the plug-in's rename alone.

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_inputs  # noqa: E402  (the list of inputs)

MIB = 1024 * 1024
SLOW_PEER_SECONDS = 20.0  # a peer (never quillon) slower than this in its first round runs only once


class Tool:
    def __init__(self, label, command, env=None, prepare=None, stdin=None, quillon=False, check=None):
        self.label = label
        self.command = command  # callable(work_path) -> argv
        self.env = env or {}
        self.prepare = prepare  # callable(work_path) before the clock starts
        self.stdin = stdin  # path of a file fed to standard input
        self.quillon = quillon
        self.check = check  # callable(work_path) -> None or what is wrong, after the first run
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
    def __init__(self, name, kind, item, tools, targets):
        self.name = name
        self.kind = kind  # "rename" or "list"
        self.item = item  # the make_inputs.Input
        self.source = item.path
        self.entries = item.count
        self.tools = tools
        self.targets = targets  # {(tool label, reference label): largest ratio}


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
            wrong = tool.check(work) if tool.check and not tool.seconds else None
            if wrong:
                tool.failed = f"wrong result: {wrong}"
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


# Every rename gives each entry the name "n/" + its name: the map file lists them all, and this
# expression does the same through the sed path.
SED_EVERY_ENTRY = "s|^|n/|"
CP_MV = "cp + mv"
DD_FSYNC = "dd conv=fsync"
SEVEN_RN = "7zz rn"
ZIPNOTE_W = "zipnote -w"
REFERENCES = (CP_MV, DD_FSYNC, SEVEN_RN, ZIPNOTE_W)
DRIVER = "driver"


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    return path


def rename_targets(item, quillon_labels):
    """Which ratio each quillon command must stay under, by the archive's role."""
    targets = {}
    for label in quillon_labels:
        durable = "--no-sync" not in label
        if item.role in ("big", "lha-big"):
            if durable:
                targets[(label, DD_FSYNC)] = 1.1
            else:
                targets[(label, CP_MV)] = 1.1
                if item.kind == "zip":
                    targets[(label, SEVEN_RN)] = 0.9
        elif item.role == "many-60k" and "--set" not in label:
            targets[(label, ZIPNOTE_W)] = 0.5
    return targets


def build_tasks(data, build, scratch, scale):
    driver = os.path.join(build, "bin", "rename_driver")
    quillon = os.path.join(build, "bin", "quillon")
    plugins = {"zip": os.path.join(build, "bin", "Marrisk.so"), "lha": os.path.join(build, "bin", "Tovrin.so")}
    os.makedirs(scratch, exist_ok=True)
    items = make_inputs.inputs(scale)
    for item in items:
        item.path = os.path.join(data, item.file_name)
    tasks = []

    def copy_from(source):
        def prepare(work):
            shutil.copyfile(source, work)
            os.chmod(work, 0o644)  # quillon refuses a read-only archive without --force
        return prepare

    for item in items:
        source = item.path
        names = zip_names(source) if item.kind == "zip" else quillon_names(quillon, source)
        stem = os.path.join(scratch, item.stem)
        map_file = write_lines(stem + ".map", (f"{i}\t{new_name(n)}" for i, n in enumerate(names)))
        names_file = write_lines(stem + ".names", (new_name(n) for n in names))
        prepare = copy_from(source)
        tools = []
        operations = [("--map", ["--map", map_file]), ("--sed", ["--sed", SED_EVERY_ENTRY]),
                      ("--set", ["--set", f"0={new_name(names[0])}"])]
        if item.role == "million":
            # --json writes a line of the summary per renamed entry: its memory counts as well.
            operations = [operations[0], operations[2], ("--map --json", ["--map", map_file, "--json"])]
        def names_after(expected, kind=item.kind):
            def check(work):
                found = zip_names(work) if kind == "zip" else quillon_names(quillon, work)
                return None if found == expected else "the archive does not hold the names asked for"
            return check

        every = names_after([new_name(n) for n in names])
        first = names_after([new_name(names[0]), *names[1:]])
        for operation, arguments in operations:
            for mode, extra in (("--no-sync", ["--no-sync"]), ("durable", [])):
                label = f"quillon {operation} {mode}"
                argv = [quillon, "rename", *arguments, *extra, "--backup", "remove"]
                tools.append(Tool(label, lambda w, a=argv: [*a, w], prepare=prepare, quillon=True,
                                  check=first if operation == "--set" else every))
        tools += [
            Tool(CP_MV, lambda w: ["sh", "-c", 'cp "$1" "$1.new" && mv "$1.new" "$1"', "sh", w], prepare=prepare),
            Tool(DD_FSYNC, lambda w: ["dd", f"if={w}", f"of={w}.new", "bs=1M", "conv=fsync", "status=none"],
                 prepare=prepare),
        ]
        if item.kind == "zip":
            notes_file = write_lines(stem + ".zipnote", [
                *(f"@ {n}\n@={new_name(n)}\n@ (comment above this line)" for n in names),
                "@ (zip file comment below this line)"])
            tools.append(Tool(ZIPNOTE_W, lambda w: ["zipnote", "-w", w], stdin=notes_file, prepare=prepare,
                              check=every))
            if item.role != "million":
                # every rename on one command line: too long for a million entries
                ziptool_args = [a for i, n in enumerate(names) for a in ("rename", str(i), new_name(n))]
                tools.append(Tool("ziptool", lambda w, a=ziptool_args: ["ziptool", w, *a], prepare=prepare,
                                  check=every))
            # 7-Zip's rename grows much faster than linearly with the entries (minutes for 60,000):
            # timed on the many-entry archives only when asked. It cannot write LHA archives.
            if item.role == "big" or os.environ.get("WITH_7ZZ_RN_MANY") == "1":
                pairs_file = write_lines(stem + ".7z-pairs", (f"{n}\n{new_name(n)}" for n in names))
                tools.append(Tool(SEVEN_RN, lambda w, p=pairs_file: ["7zz", "rn", "-bd", w, f"@{p}"],
                                  prepare=prepare, check=every))
        for mode, env in (("--no-sync", {"QUILLON_NO_SYNC": "1"}), ("durable", {})):
            argv = [driver, plugins[item.kind]]
            tools.append(Tool(f"{DRIVER} {mode}", lambda w, a=argv, n=names_file: [*a, w, n], env=env,
                              prepare=prepare, quillon=True, check=every))
        targets = rename_targets(item, [t.label for t in tools if t.quillon and not t.label.startswith(DRIVER)])
        tasks.append(Task(f"rename {item.stem} ({item.count} entries)", "rename", item, tools, targets))

    for item in items:
        if item.role not in ("many-100k", "many-60k", "million", "lha-many", "lha-big") and \
                item.stem != "zip-big-stored":
            continue
        if item.kind == "zip" and item.role == "many-60k" and item.method != zipfile.ZIP_STORED:
            continue
        source = item.path
        tools = [Tool("quillon list", lambda w, s=source: [quillon, "list", s], quillon=True)]
        if item.kind == "zip":
            peer = "zipnote"
            tools += [Tool("zipnote", lambda w, s=source: ["zipnote", s]),
                      Tool("unzip -Z1", lambda w, s=source: ["unzip", "-Z1", s])]
        else:
            peer = "lhasa l"
            tools.append(Tool("lhasa l", lambda w, s=source: ["lhasa", "l", s]))
        tools.append(Tool("7zz l", lambda w, s=source: ["7zz", "l", s]))
        tasks.append(Task(f"list {item.stem} ({item.count} entries)", "list", item, tools,
                          {("quillon list", peer): 1.0}))
    return tasks


def memory_limit_kib(entries):
    return 16 * 1024 + entries * 256 / 1024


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


def verdict(value, limit, strict=False):
    holds = value < limit if strict else value <= limit
    return "**yes**" if holds else "**NO**"


def ratio_cell(task, tool, reference, by_label, chart):
    """The ratio of medians, with the target and whether it holds when one applies."""
    other = by_label.get(reference)
    if other is None or not other.seconds or not tool.seconds:
        limit = task.targets.get((tool.label, reference))
        if limit is None:
            return ""
        reason = "failed" if other is not None and other.failed else "not run"
        return f"n/a ({reference} {reason}; target ≤{limit:g}x)"
    ratio = median(tool.seconds) / median(other.seconds)
    limit = task.targets.get((tool.label, reference))
    if limit is None:
        return f"{ratio:.2f}x"
    strict = task.kind == "list"
    chart.append((f"{task.name.split(' (')[0]}: {tool.label} / {reference}", ratio, limit))
    sign = "<" if strict else "≤"
    return f"{ratio:.2f}x ({sign}{limit:g} {verdict(ratio, limit, strict)})"


def memory_cell(task, tool):
    if not tool.peak_kib:
        return ""
    peak = max(tool.peak_kib)
    if not tool.quillon:
        return f"{peak / 1024:.1f}"
    limit = memory_limit_kib(task.entries)
    return f"{peak / 1024:.1f} (≤{limit / 1024:.1f} {verdict(peak, limit)})"


MANY_ENTRY_ROLES = ("many-60k", "many-100k", "million", "lha-many")


def per_entry_cell(task, tool):
    if not tool.peak_kib or task.item.role not in MANY_ENTRY_ROLES:
        return ""
    return f"{max(tool.peak_kib) * 1024 / task.entries:.0f}"


def seconds_cell(tool, rounds):
    if tool.failed:
        return f"failed ({tool.failed[:80]})"
    if not tool.seconds:
        return "not run"
    runs = "" if len(tool.seconds) == rounds else f" ({len(tool.seconds)} run)"
    return f"{median(tool.seconds):.3f}{runs}"


def write_report(tasks, rounds, out_dir, started_load, finished_load, command):
    os.makedirs(out_dir, exist_ok=True)
    chart = []
    lines = [
        f"Machine: {machine_text()}. Load average (1/5/15 min) at the start {started_load}, at the end "
        f"{finished_load} on {os.cpu_count()} cores. Medians of {rounds} round{'s' if rounds != 1 else ''}, every command of a task once "
        f"per round in turn, each rename on a fresh copy made before the clock starts; a peer slower than "
        f"{SLOW_PEER_SECONDS:.0f} s ran once. {datetime.date.today().isoformat()}. Reproduce: `{command}`.",
        "",
        "Renames through `quillon rename` (`--map`: every entry, `--sed '" + SED_EVERY_ENTRY + "'`: every entry, "
        "`--set 0=NAME`: one entry; all with `--backup remove`, `durable` without `--no-sync`). Ratios are of "
        f"medians; `{CP_MV}` is `cp a a.new && mv a.new a` timed as one command, `{DD_FSYNC}` copies with a "
        "flush to the disk. A target is shown beside its figure with whether it holds; peak memory is the "
        "maximum resident set in MiB (target 16 MiB + 256 bytes per entry), B/entry that peak over the entries.",
        "",
        f"| task | command | median s | × {CP_MV} | × {DD_FSYNC} | × {SEVEN_RN} | × {ZIPNOTE_W} | peak MiB | B/entry |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
    ]
    for task in (t for t in tasks if t.kind == "rename"):
        by_label = {t.label: t for t in task.tools}
        for tool in task.tools:
            if tool.label.startswith(DRIVER):
                continue
            ratios = [ratio_cell(task, tool, r, by_label, chart) if tool.quillon else "" for r in REFERENCES]
            lines.append(f"| {task.name} | {tool.label} | {seconds_cell(tool, rounds)} | {' | '.join(ratios)} | "
                         f"{memory_cell(task, tool)} | {per_entry_cell(task, tool)} |")
    lines += ["", "7-Zip cannot rename in LHA archives, so the LHA renames have no `7zz rn` figure.", "",
              "Listings (target: `quillon list` ahead of `zipnote` for ZIP and of `lhasa l` for LHA):", "",
              "| task | command | median s | × peer | peak MiB | B/entry |", "| --- | --- | ---: | ---: | ---: | ---: |"]
    for task in (t for t in tasks if t.kind == "list"):
        by_label = {t.label: t for t in task.tools}
        for tool in task.tools:
            cells = [ratio_cell(task, tool, ref, by_label, chart) for (label, ref) in task.targets if label == tool.label]
            lines.append(f"| {task.name} | {tool.label} | {seconds_cell(tool, rounds)} | {''.join(cells)} | "
                         f"{memory_cell(task, tool)} | {per_entry_cell(task, tool)} |")
    lines += ["", "The boundary's own cost: `bench/rename_driver`, a minimal host that loads the plug-in, renames "
              "every entry with one call and does nothing else (no listing, map parsing, planning, duplicate "
              "check or progress), on the same inputs in the same rounds; `QUILLON_NO_SYNC=1` for `--no-sync`. "
              "The last column is what the whole CLI adds: `quillon --map` of the same mode over the driver.", "",
              f"| task | command | median s | × {CP_MV} | × {DD_FSYNC} | peak MiB | CLI --map ÷ driver |",
              "| --- | --- | ---: | ---: | ---: | ---: | ---: |"]
    for task in (t for t in tasks if t.kind == "rename"):
        by_label = {t.label: t for t in task.tools}
        for tool in (t for t in task.tools if t.label.startswith(DRIVER)):
            ratios = [ratio_cell(task, tool, r, by_label, chart) for r in (CP_MV, DD_FSYNC)]
            mode = tool.label[len(DRIVER) + 1:]
            cli = by_label.get(f"quillon --map {mode}")
            overhead = f"{median(cli.seconds) / median(tool.seconds):.2f}x" if cli and cli.seconds and tool.seconds else ""
            peak = f"{max(tool.peak_kib) / 1024:.1f}" if tool.peak_kib else ""
            lines.append(f"| {task.name} | {tool.label} | {seconds_cell(tool, rounds)} | {' | '.join(ratios)} | "
                         f"{peak} | {overhead} |")
    table = "\n".join(lines) + "\n"
    with open(os.path.join(out_dir, "results.md"), "w", encoding="utf-8") as f:
        f.write(table)
    raw = [{"task": t.name, "tool": u.label, "entries": t.entries, "seconds": u.seconds, "peak_kib": u.peak_kib,
            "failed": u.failed} for t in tasks for u in t.tools]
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
    parser.add_argument("--scale", choices=sorted(make_inputs.SCALES), default="full")
    parser.add_argument("--only", default="", help="run only the tasks whose name holds this text")
    parser.add_argument("--command", default="bash bench/run.sh")
    args = parser.parse_args()
    scratch = os.path.join(args.data, "scratch")
    work_dir = os.path.join(args.data, "work")
    os.makedirs(work_dir, exist_ok=True)
    os.makedirs(work_dir + "-peak", exist_ok=True)
    raise_stack_limit()
    started_load = load_text()
    tasks = [t for t in build_tasks(args.data, args.build, scratch, args.scale) if args.only in t.name]
    for task in tasks:
        run_task(task, args.rounds, work_dir)
    table = write_report(tasks, args.rounds, args.out, started_load, load_text(), args.command)
    print(table)
    if not args.only and args.scale == "full":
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
