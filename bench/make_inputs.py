#!/usr/bin/env python3
"""Builds the benchmark inputs deterministically under one directory (default build/bench-data in the repository).

ZIP archives are written with Python's zipfile, LHA archives with jlha (jlha-utils). Every input
that exists already is kept, so that a second run starts at once; delete a file to build it anew.
"""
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


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "bench-data")
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    big = lambda i: big_data(i, MIB)
    build_zip(j("zip-big-stored.zip"), 512, big_name, big, zipfile.ZIP_STORED)
    build_zip(j("zip-big-deflated.zip"), 512, big_name, big, zipfile.ZIP_DEFLATED)
    for count, label in ((60000, "60k"), (100000, "100k")):
        build_zip(j(f"zip-{label}-stored.zip"), count, tiny_name, tiny_data, zipfile.ZIP_STORED)
        build_zip(j(f"zip-{label}-deflated.zip"), count, tiny_name, tiny_data, zipfile.ZIP_DEFLATED)
    for level in (0, 1, 2):
        build_lha(j(f"lha-10k-l{level}.lzh"), level, 10000, tiny_name, tiny_data, out)
    build_lha(j("lha-big.lzh"), 2, 256, big_name, big, out)


if __name__ == "__main__":
    main()
