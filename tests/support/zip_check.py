#!/usr/bin/env python3
"""Tests ZIP archives with independent readers, many at once.

Usage: zip_check.py JOBS.json RESULTS.json

JOBS.json is a list of {"path": ..., "encoding": "cp1252", "tools": [...]}: each archive is tested with
`unzip -t -P x`, `7zz t -tzip -px` and python's zipfile (testzip; names without the UTF-8 flag
decoded with the given encoding), or with the tools listed. RESULTS.json receives, per job and in the same order,
{"unzip": verdict, "7zz": verdict, "python": verdict, "names": [...], "messages": [...]}, a verdict
being one of ok, warning, unsupported-method, encrypted-not-verified, error (not-run for a tool
left out). The tools run side by side.
"""
import json
import re
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor


def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          env={"LC_ALL": "C.UTF-8", "TZ": "UTC", "PATH": "/usr/local/bin:/usr/bin:/bin"})
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def unzip_verdict(path):
    rc, text = run(["unzip", "-t", "-P", "x", path])
    verdict = {0: "ok", 1: "warning", 81: "unsupported-method", 82: "encrypted-not-verified"}.get(rc, "error")
    if rc == 1 and "incorrect password" in text and not re.search(r"(?i)\berror\b|bad CRC|warning \[", text):
        verdict = "encrypted-not-verified"
    return verdict, text


def sevenzip_verdict(path):
    rc, text = run(["7zz", "t", "-tzip", "-px", path])
    if rc == 0 and "Everything is Ok" in text:
        return "ok", text
    errors = set(e.strip() for e in re.findall(r"ERROR: ([^:\n]+?) :", text))
    hard = re.search(r"Headers Error|Unexpected end|Data Error|CRC Failed|Is not archive|Cannot open|"
                     r"There are data after|Unavailable", text)
    if errors and not hard:
        if errors <= {"Unsupported Method"}:
            return "unsupported-method", text
        if errors <= {"Wrong password", "Unsupported Method"}:
            return "encrypted-not-verified", text
    return "error", text


def python_verdict(path, encoding):
    try:
        with zipfile.ZipFile(path, metadata_encoding=encoding) as zf:
            names = zf.namelist()
            try:
                bad = zf.testzip()
                result = "ok" if bad is None else "bad: " + bad
            except NotImplementedError as e:
                result = "unsupported-method: %s" % e
            except Exception as e:  # noqa: BLE001 - any failure is the verdict
                result = "error: %s: %s" % (type(e).__name__, e)
    except Exception as e:  # noqa: BLE001
        return "error", [], "cannot open: %s: %s" % (type(e).__name__, e)
    if result == "ok":
        return "ok", names, ""
    if result.startswith("unsupported-method"):
        return "unsupported-method", names, result
    if "password required" in result:
        return "encrypted-not-verified", names, result
    return "error", names, result


TOOLS = {
    "unzip": lambda job: unzip_verdict(job["path"]),
    "7zz": lambda job: sevenzip_verdict(job["path"]),
    "python": lambda job: python_verdict(job["path"], job.get("encoding", "cp437")),
}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        jobs = json.load(f)
    tasks = [(job, tool) for job in jobs for tool in job.get("tools", list(TOOLS))]
    with ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(lambda task: TOOLS[task[1]](task[0]), tasks))
    results = [{"unzip": "not-run", "7zz": "not-run", "python": "not-run", "names": [], "messages": []}
               for _ in jobs]
    by_job = {id(job): result for job, result in zip(jobs, results)}
    for (job, tool), outcome in zip(tasks, outcomes):
        result = by_job[id(job)]
        result[tool] = outcome[0]
        if tool == "python":
            result["names"] = outcome[1]
        text = outcome[-1]
        if outcome[0] != "ok":
            result["messages"].append(tool + ": " + (text[:600] if tool == "python" else text[-600:]))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
