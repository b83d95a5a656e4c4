#!/usr/bin/env python3
"""Prints what independent readers show of each entry of ZIP archives, as JSON.

Usage: zip_reader_facts.py ARCHIVE...

Prints a list with, per archive, {"python": [...], "zipinfo": [...], "7zz": [...], "bsdtar": [...]}: per tool a list
of entries in the order the tool lists them, each a {key: value} object of what the tool shows.
Facts that give offsets are left out; bsdtar shows names only. Keys that carry the entry's name (its text, its length, its
UTF-8 flag, its Unicode Path field) start with "name:", so that a caller can leave them out for
renamed entries. A tool that is absent is left out; one that fails gives one entry {"error": ...}.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

ENV = {"LC_ALL": "C.UTF-8", "TZ": "UTC", "PATH": "/usr/local/bin:/usr/bin:/bin"}


def extra_records(extra):
    out, at = [], 0
    while at + 4 <= len(extra):
        ident = int.from_bytes(extra[at:at + 2], "little")
        size = int.from_bytes(extra[at + 2:at + 4], "little")
        if at + 4 + size > len(extra):
            break
        out.append((ident, extra[at:at + 4 + size]))
        at += 4 + size
    return out, extra[at:]


def python_facts(path):
    entries = []
    with zipfile.ZipFile(path) as zf:
        for zi in zf.infolist():
            records, tail = extra_records(zi.extra)
            kept = b"".join(r for ident, r in records if ident not in (0x0001, 0x7075)) + tail
            entries.append({
                "name:filename": zi.filename,
                "name:utf8": str(zi.flag_bits & 0x800),
                "name:unicode path": b"".join(r for ident, r in records if ident == 0x7075).hex(),
                "flags besides UTF-8": str(zi.flag_bits & ~0x800),
                "create_system": str(zi.create_system), "create_version": str(zi.create_version),
                "extract_version": str(zi.extract_version), "reserved": str(zi.reserved),
                "compress_type": str(zi.compress_type), "date_time": str(zi.date_time),
                "CRC": str(zi.CRC), "compress_size": str(zi.compress_size), "file_size": str(zi.file_size),
                "internal_attr": str(zi.internal_attr), "external_attr": str(zi.external_attr),
                "volume": str(zi.volume), "comment": zi.comment.hex(), "extra (Zip64, 0x7075 aside)": kept.hex(),
                "is_dir": str(zi.is_dir()),
            })
    return entries


def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=ENV)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


NAME_KEYS = ("length of filename", "length of extra field", "The central-directory extra field contains")


def zipinfo_facts(path):
    rc, text = run(["zipinfo", "-v", path])
    if rc not in (0, 1):
        return [{"error": text[-400:]}]
    entries = []
    for block in re.split(r"\nCentral directory entry #\d+:\n-+\n", text)[1:]:
        lines = block.split("\n")
        facts, subfield, sub_line, named = {}, None, 0, False
        for line in lines:
            if not line.strip():
                subfield = None
                continue
            if "bytes preceding this file" in line:
                continue  # follows from the offsets
            if not named:
                facts["name:filename"] = line.strip()
                named = True
                continue
            m = re.match(r"  - A subfield with ID 0x([0-9a-fA-F]{4})", line)
            if m:
                subfield, sub_line = int(m.group(1), 16), 0
            if subfield is not None:
                sub_line += 1
                if subfield == 0x0001:
                    continue  # holds offsets
                prefix = "name:" if subfield == 0x7075 else ""
                facts["%sextra 0x%04x line %d" % (prefix, subfield, sub_line)] = line.strip()
                continue
            if "offset" in line or re.match(r"^\s+\([0-9A-F]+h\) bytes", line):
                continue
            key, sep, value = line.strip().partition(":")
            key = key if sep else "line " + line.strip()
            if key.startswith(NAME_KEYS):
                key = "name:" + key
            facts[key] = value.strip()
        entries.append(facts)
    return entries


def sevenzip_facts(path):
    rc, text = run(["7zz", "l", "-slt", "-tzip", path])
    if rc != 0:
        return [{"error": text[-400:]}]
    body = text.split("\n----------\n", 1)
    if len(body) < 2:
        return []
    entries = []
    for block in body[1].strip().split("\n\n"):
        facts = {}
        for line in block.split("\n"):
            key, sep, value = line.partition(" = ")
            if not sep or key == "Offset":
                continue
            if key == "Path":
                key = "name:Path"
            elif key == "Characteristics":
                facts["name:Characteristics"] = value
                value = " ".join(t for t in value.split() if t not in ("up", "UTF8", ":"))
                key = "Characteristics (names aside)"
            facts[key] = value
        if facts:
            entries.append(facts)
    return entries


def bsdtar_facts(path):
    rc, text = run(["bsdtar", "-tf", path])
    if rc != 0:
        return [{"error": text[-400:]}]
    return [{"name:Path": line} for line in text.split("\n") if line]


def main():
    out = []
    for path in sys.argv[1:]:
        facts = {}
        try:
            facts["python"] = python_facts(path)
        except Exception as e:  # noqa: BLE001 - the failure is the fact
            facts["python"] = [{"error": "%s: %s" % (type(e).__name__, e)}]
        if shutil.which("zipinfo"):
            facts["zipinfo"] = zipinfo_facts(path)
        if shutil.which("7zz"):
            facts["7zz"] = sevenzip_facts(path)
        if shutil.which("bsdtar"):
            facts["bsdtar"] = bsdtar_facts(path)
        out.append(facts)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
