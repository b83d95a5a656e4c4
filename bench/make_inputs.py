#!/usr/bin/env python3
"""Builds the benchmark inputs deterministically under one directory (default build/bench-data in the repository).

ZIP archives are written with Python's zipfile, LHA archives with jlha (jlha-utils). Every input
that exists already is kept, so that a second run starts at once; delete a file to build it anew.
`--scale small` builds the same shapes tiny (for a check of the harness; use another directory).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import zipfile

MIB = 1024 * 1024
STAMP = (2021, 3, 4, 8, 5, 42)
STAMP_SECONDS = 1614845142  # what the LHA inputs' files are dated


def tiny_name(i):
    return f"d{i // 1000:03d}/file{i:06d}.txt"


def tiny_data(i):
    return (f"entry {i} of the many-entry benchmark archive\n" * (1 + i % 5)).encode()


def big_name(i):
    return f"big/blob{i:04d}.bin"


def big_data(i, size):
    return random.Random(1000 + i).randbytes(size)


def finish(tmp, path):
    os.replace(tmp, path)
    print(f"built {path} ({os.path.getsize(path)} bytes)", flush=True)


def build_zip(path, count, name, data, method):
    if os.path.exists(path):
        return
    tmp = path + ".tmp"
    level = 1 if method == zipfile.ZIP_DEFLATED else None
    with zipfile.ZipFile(tmp, "w", compression=method, compresslevel=level, allowZip64=True) as archive:
        for i in range(count):
            info = zipfile.ZipInfo(name(i), date_time=STAMP)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            archive.writestr(info, data(i))
    finish(tmp, path)


def build_lha(path, level, count, name, data, work):
    if os.path.exists(path):
        return
    if shutil.which("jlha") is None:
        sys.exit("jlha is missing: apt-get install jlha-utils")
    tree = os.path.join(work, f"lha-tree-{os.path.basename(path)}")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    names = []
    for i in range(count):
        relative = name(i)
        full = os.path.join(tree, relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data(i))
        os.utime(full, (STAMP_SECONDS, STAMP_SECONDS))
        names.append(relative)
    tmp = os.path.abspath(path + ".tmp.lzh")
    if os.path.exists(tmp):
        os.remove(tmp)
    # jlha takes the file list on its command line; "z" stores the data (-lh0-).
    subprocess.run(["jlha", f"a{level}zq", tmp, *names], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, TZ="UTC"))
    shutil.rmtree(tree)
    finish(tmp, path)


class Input:
    """One benchmark archive: what it is made of, and the role that picks its targets."""

    def __init__(self, stem, kind, role, count, entry_bytes, method=None, level=None):
        self.stem = stem
        self.kind = kind  # "zip" or "lha"
        self.role = role  # "big", "many-60k", "many-100k", "million", "lha-many", "lha-big"
        self.count = count
        self.entry_bytes = entry_bytes  # size of a big entry; 0 for the many-entry archives
        self.method = method
        self.level = level

    @property
    def file_name(self):
        return self.stem + (".zip" if self.kind == "zip" else ".lzh")


def count_label(count):
    if count % 1000000 == 0:
        return f"{count // 1000000}m"
    if count % 1000 == 0:
        return f"{count // 1000}k"
    return str(count)


# The full inputs, and a tiny set with the same shapes (about 1 MiB per big archive, at most 2,000
# entries) that checks the harness end to end in seconds.
SCALES = {
    "full": {"big": (512, MIB), "lha-big": (256, MIB), "many-60k": 60000, "many-100k": 100000,
             "million": 1000000, "lha-many": 10000},
    "small": {"big": (16, 64 * 1024), "lha-big": (8, 128 * 1024), "many-60k": 600, "many-100k": 1000,
              "million": 2000, "lha-many": 500},
}


def inputs(scale):
    sizes = SCALES[scale]
    big_count, big_bytes = sizes["big"]
    lha_big_count, lha_big_bytes = sizes["lha-big"]
    result = [Input("zip-big-stored", "zip", "big", big_count, big_bytes, zipfile.ZIP_STORED),
              Input("zip-big-deflated", "zip", "big", big_count, big_bytes, zipfile.ZIP_DEFLATED)]
    for role in ("many-60k", "many-100k"):
        label = count_label(sizes[role])
        result.append(Input(f"zip-{label}-stored", "zip", role, sizes[role], 0, zipfile.ZIP_STORED))
        result.append(Input(f"zip-{label}-deflated", "zip", role, sizes[role], 0, zipfile.ZIP_DEFLATED))
    result.append(Input(f"zip-{count_label(sizes['million'])}-empty", "zip", "million", sizes["million"], 0,
                        zipfile.ZIP_STORED))
    for level in (0, 1, 2):
        result.append(Input(f"lha-{count_label(sizes['lha-many'])}-l{level}", "lha", "lha-many", sizes["lha-many"],
                            0, level=level))
    result.append(Input("lha-big", "lha", "lha-big", lha_big_count, lha_big_bytes, level=2))
    return result


def build(item, out):
    path = os.path.join(out, item.file_name)
    if item.role == "million":
        data = lambda i: b""  # empty files: the archive is all headers
    elif item.entry_bytes:
        data = lambda i: big_data(i, item.entry_bytes)
    else:
        data = tiny_data
    name = big_name if item.entry_bytes else tiny_name
    if item.kind == "zip":
        build_zip(path, item.count, name, data, item.method)
    else:
        build_lha(path, item.level, item.count, name, data, out)


def main():
    parser = argparse.ArgumentParser()
    default = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "bench-data")
    parser.add_argument("out", nargs="?", default=default)
    parser.add_argument("--scale", choices=sorted(SCALES), default="full")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for item in inputs(args.scale):
        build(item, args.out)


if __name__ == "__main__":
    main()
