#!/usr/bin/env python3
"""A Windows build under Wine against the native build, for code pages 1252 and 932 and time zones
with and without an offset.

    wine_conformance.py --native-bin DIR --windows-bin DIR --corpus DIR [--bits 32|64]

The 64-bit build runs under Debian's wine64; the 32-bit one, which today's hosts load, under its
32-bit loader (the i386 package wine32).

For every setting: every corpus archive (a sample of them in the
last zone) is listed by quillon (JSON) natively and by quillon.exe
under Wine, and the two listings and exit statuses must agree; two LHA archives (one with level-0
and level-1 headers, whose local-time stamps the rename converts) and one ZIP archive are
renamed by both builds (through plugin_probe), and the results must be byte for byte the same and
pass independent readers, with the backup kept, with it removed and for a read-only archive (and
under Wine a message posted during the rename must be dispatched by the job's message pump); each
is renamed once more by quillon rename --map in both builds, with the same output, exit status and
bytes, and listed by the example host (docs/examples/list_archive.c, built here) as quillon lists
it natively; a second open of an archive during a listing must fail in both. In the first setting
the swap that puts a new archive in place also runs with each documented failure of ReplaceFileW
bent in (and with no hard links, as on FAT, and with the archive held open): it must leave the old
archive under its name and nothing beside it but the new file, which the rename job removes; and
what a Windows user meets is checked: an archive typed in other case, a library of the wrong kind
among the plug-ins, a lone surrogate on the command line, a pipe closed by its reader.

The native build is pinned with QUILLON_ACP and TZ, LC_ALL=C.UTF-8 (separators "/" and ":"). Wine
takes its ANSI code page and regional settings from LC_ALL (ja_JP.UTF-8: 932, en_US.UTF-8: 1252)
and its time zone from TZ, which it matches to a Windows zone when it starts; each setting runs in
a Wine session of its own. The Windows programs run in batches through cmd.exe, one session per
setting, which keeps the suite to a few minutes.

Exits 77 (skipped) when Wine or the Windows build is missing, unless QUILLON_REQUIRE_WINDOWS=1.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import zipfile

from check_plugin_images import COMPILERS, build_example

SETTINGS = [
    # (name, code page, Wine's locale, time zone, every how many archives are listed)
    ("cp1252-utc", 1252, "en_US.UTF-8", "UTC", 1),
    ("cp932-tokyo", 932, "ja_JP.UTF-8", "Asia/Tokyo", 1),
    # Daylight-saving time: a sample of the corpus, which keeps the suite to a few minutes.
    ("cp1252-new-york", 1252, "en_US.UTF-8", "America/New_York", 8),
]
# Renamed by both builds: (format, corpus archive). The mixed archive's renamed level-0/1 members
# keep their level and MS-DOS stamps; its other members are copied as they are.
RENAMED_ARCHIVES = [("lha", "gen__jlha_l2.lzh"), ("lha", "gen__jlha_mixed_l2_l0_l1.lzh"),
                    ("zip", "gen__infozip_stored.zip")]
# "¥" is not in code page 932 (0x5C is the backslash there): a best-fit conversion would give a
# separator where no conversion must give more than the code page's own replacement.
NEW_NAMES = ["改名/ファイル①é.txt", "plain-ascii.txt", "価格¥100.txt"]
# Each renamed archive once more through the host, with a map file and the backup kept.
HOST_RENAME = ["rename", "--map", "names.tsv", "--backup", "keep"]
# Further renames of the first LHA archive: (variant, backup mode, read-only archive).
RENAME_VARIANTS = [("backup-removed", 0, False), ("read-only", 1, True)]
# The extension table's size as plugin_probe facts prints it, by bitness (docs/plugin-boundary.md):
# the only line of the facts that depends on the build.
EXTENSION_LINE = {32: b"extension 1.2 size 36", 64: b"extension 1.2 size 56"}

# plugin_probe swap: (backup kept, faults, a file already at the temporary name, outcome, the
# directory afterwards). "a" is the archive with b"old", "a.new" the new archive with b"new".
OLD, NEW, MINE, THEIRS = b"old", b"new", b"mine", b"theirs"
SWAP_CASES = [
    (False, "none", False, "ok", {"a": NEW}),
    (True, "none", False, "ok", {"a": NEW, "a.bak": OLD}),
    (False, "none", True, "ok", {"a": NEW, "a.quillon-old": MINE}),
    (False, "move-replacement", False, "input/output error", {"a": OLD, "a.new": NEW}),
    (True, "move-replacement", False, "input/output error", {"a": OLD, "a.new": NEW}),
    # The old file's other name stands for whatever name Windows would have given it.
    (False, "move-replacement-2", False, "input/output error", {"a": OLD, "a.new": NEW, "a.elsewhere": OLD}),
    (True, "move-replacement-2", False, "input/output error", {"a": OLD, "a.new": NEW, "a.elsewhere": OLD}),
    (True, "remove-replaced", False, "input/output error", {"a": OLD, "a.new": NEW}),
    # The old file's name given back by a move, which leaves no second name for a further attempt.
    (False, "one-link+move-replacement", False, "input/output error", {"a": OLD, "a.new": NEW}),
    (False, "move-replacement-once", False, "ok", {"a": NEW}),
    (True, "move-replacement-2-once", False, "ok", {"a": NEW, "a.bak": OLD, "a.elsewhere": OLD}),
    (True, "hold-target", False, "in use by another process", {"a": OLD, "a.new": NEW}),
    (False, "hold-target-briefly", False, "ok", {"a": NEW}),
    (False, "no-links", False, "ok", {"a": NEW}),
    (True, "no-links", False, "ok", {"a": NEW, "a.bak": OLD}),
    (False, "no-links+move-replacement-2", False, "input/output error", {"a": OLD, "a.new": NEW}),
    (True, "no-links+move-replacement-2", False, "input/output error", {"a": OLD, "a.new": NEW}),
    (True, "no-links+move-replacement", False, "input/output error", {"a": OLD, "a.new": NEW}),
    (False, "no-links+remove-replaced", False, "input/output error", {"a": OLD, "a.new": NEW}),
    # Another program's change in the moment before the swap keeps the name, and the swap gives back
    # every name it gave (another rename of the same archive among such programs).
    (False, "saved-at-link", False, "changed", {"a": THEIRS, "a.new": NEW}),
    (True, "saved-at-link", False, "changed", {"a": THEIRS, "a.new": NEW}),
    (True, "written-at-link", False, "changed", {"a": OLD + b"more", "a.new": NEW}),
    (False, "saved-while-busy", False, "changed", {"a": THEIRS, "a.new": NEW}),
    (True, "no-links+saved-while-busy", False, "changed", {"a": THEIRS, "a.new": NEW}),
    # In the moment between the last look and the swap: what the other program wrote is kept, and said.
    (False, "written-in-swap", False, "left half-way", {"a": NEW, "a.quillon-old": OLD + b"more"}),
    (True, "written-in-swap", False, "left half-way", {"a": NEW, "a.bak": OLD + b"more"}),
    (False, "no-links+saved-in-swap", False, "left half-way", {"a": NEW, "a.quillon-old": THEIRS}),
    # A program that holds the old archive open for writing is waited for: what it writes counts.
    (False, "append-briefly", False, "changed", {"a": OLD + b"more", "a.new": NEW}),
]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def find_wine(bits):
    """Wine's loader for programs of that bitness: Debian's wine64 runs 64-bit programs only, its
    32-bit loader comes with the i386 package wine32."""
    candidates = {64: ("/usr/lib/wine/wine64", shutil.which("wine64") or ""),
                  32: ("/usr/lib/wine/wine", shutil.which("wine") or "")}[bits]
    for candidate in candidates:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def corpus_archives(corpus):
    archives = []
    for folder in ("lha", "zip"):
        directory = os.path.join(corpus, folder)
        for name in sorted(os.listdir(directory)):
            if not name.endswith(".oracle.json") and os.path.isfile(os.path.join(directory, name)):
                archives.append((folder, os.path.join(directory, name)))
    return archives


class WineSession:
    """Commands collected into one cmd.exe batch, run in one Wine session."""

    def __init__(self, wine, prefix, work, locale, zone):
        self.wine, self.prefix, self.work = wine, prefix, work
        self.environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL=locale, TZ=zone,
                                WINEDLLOVERRIDES="mscoree,mshtml=")
        self.environment.pop("QUILLON_ACP", None)
        self.lines = ["@echo off"]
        self.count = 0
        self.commands = {}

    def add(self, program, arguments, directory=None, environment=None):
        """Queues a command, run in directory and with the environment variables given; returns the
        base path of its .out/.err/.rc files."""
        self.count += 1
        base = os.path.join(self.work, "%05d" % self.count)
        quoted = " ".join('"%s"' % a for a in [windows_path(program)] + arguments)
        if directory:
            self.lines.append('cd /d "%s"' % windows_path(directory))
        for variable, value in (environment or {}).items():
            self.lines.append('set "%s=%s"' % (variable, value))
        self.lines.append('%s > "%s.out" 2> "%s.err"' % (quoted, windows_path(base), windows_path(base)))
        self.lines.append('echo %%ERRORLEVEL%% > "%s.rc"' % windows_path(base))
        for variable in (environment or {}):
            self.lines.append('set "%s="' % variable)
        self.commands[base] = (directory, [program] + arguments)
        return base

    def result(self, base):
        """(exit status, standard output) of a queued command. A command that cmd.exe could not
        start (9009: Wine, busy, failed to create the process) runs once more on its own."""
        rc, out = result_of(base)
        if rc is None or rc == 9009:
            directory, command = self.commands[base]
            done = subprocess.run([self.wine] + command, env=self.environment, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=300, cwd=directory)
            rc, out = done.returncode, done.stdout
        return rc, out

    def run(self):
        batch = os.path.join(self.work, "suite.bat")
        # cmd.exe reads a batch file in the OEM code page of Wine's locale.
        encoding = {"en_US.UTF-8": "cp437", "ja_JP.UTF-8": "cp932"}.get(self.environment["LC_ALL"], "ascii")
        with open(batch, "w", encoding=encoding, newline="\r\n") as out:
            out.write("\n".join(self.lines) + "\n")
        server = os.path.join(os.path.dirname(self.wine), "wineserver")
        subprocess.run([self.wine, "cmd", "/c", windows_path(batch)], env=self.environment, check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=1200)
        if os.access(server, os.X_OK):
            subprocess.run([server, "-w"], env=self.environment, check=False, timeout=120)


def result_of(base):
    def read(suffix):
        try:
            with open(base + suffix, "rb") as handle:
                return handle.read()
        except FileNotFoundError:
            return None
    rc = read(".rc")
    return (int(rc.strip()) if rc and rc.strip().isdigit() else None), read(".out")


def run_native(program, arguments, code_page, zone, directory=None):
    environment = dict(os.environ, QUILLON_ACP=str(code_page), TZ=zone, LC_ALL="C.UTF-8")
    done = subprocess.run([program] + arguments, env=environment, capture_output=True, timeout=120, cwd=directory)
    return done.returncode, done.stdout


def independent_verdicts(kind, path):
    """Each independent reader's verdict on an archive: (tool, passed)."""
    verdicts = []
    if kind == "lha":
        if shutil.which("lhasa"):
            verdicts.append(("lhasa t", subprocess.run(["lhasa", "t", path], capture_output=True).returncode == 0))
    else:
        if shutil.which("unzip"):
            verdicts.append(("unzip -t", subprocess.run(["unzip", "-t", path], capture_output=True).returncode == 0))
        try:
            with zipfile.ZipFile(path) as archive:
                verdicts.append(("python zipfile", archive.testzip() is None))
        except zipfile.BadZipFile:
            verdicts.append(("python zipfile", False))
    if shutil.which("7zz"):
        kind_flag = "-tlzh" if kind == "lha" else "-tzip"
        verdicts.append(("7zz t", subprocess.run(["7zz", "t", kind_flag, path], capture_output=True).returncode == 0))
    return verdicts


def probe_rename_result(session, base, label):
    """(exit status, output) of plugin_probe rename under Wine without the line that only Windows
    prints, which must show that the message posted from the progress callback was dispatched
    during the rename and that the quit request posted with it is still queued afterwards."""
    rc, out = session.result(base)
    lines = (out or b"").splitlines(keepends=True)
    pump = [line.rstrip(b"\n") for line in lines if line.startswith(b"message pump:")]
    if pump != [b"message pump: posted yes, dispatched yes, quit kept yes"]:
        fail("%s: the message pump under Wine: %r" % (label, pump))
    return rc, b"".join(line for line in lines if not line.startswith(b"message pump:"))


def compare_renamed(label, kind, source, copies):
    """The archives renamed by the two builds are the same bytes, the backup kept under Wine is the
    old archive, and the independent readers accept the new one."""
    with open(copies["native"], "rb") as a, open(copies["wine"], "rb") as b:
        if a.read() != b.read():
            fail(label + ": the two builds wrote different archives")
    with open(source, "rb") as a, open(copies["wine"] + ".bak", "rb") as b:
        if a.read() != b.read():
            fail(label + ": the backup does not hold the old archive's bytes")
    for tool, passed in independent_verdicts(kind, copies["wine"]):
        if not passed:
            fail("%s: %s rejects the renamed archive" % (label, tool))


def queue_swaps(session, work, probe):
    # A listing that starts while a scanner reads the archive for a moment waits for it.
    scanned = os.path.join(work, "scanned.zip")
    with zipfile.ZipFile(scanned, "w") as out:
        out.writestr("a.txt", "data")
    queued = [(None, "a listing while a scanner reads the archive", "open while scanned 0", None,
               session.add(probe, ["scanned", windows_path(os.path.join(os.path.dirname(probe), "Marrisk.dll")),
                                   windows_path(scanned)]))]
    for number, (backup, faults, taken, outcome, expected) in enumerate(SWAP_CASES):
        directory = os.path.join(work, "swap-%02d" % number)
        os.makedirs(directory)
        for name, content in (("a", OLD), ("a.new", NEW)) + ((("a.quillon-old", MINE),) if taken else ()):
            with open(os.path.join(directory, name), "wb") as out:
                out.write(content)
        arguments = [windows_path(os.path.join(directory, "a")), windows_path(os.path.join(directory, "a.new")),
                     windows_path(os.path.join(directory, "a.bak")) if backup else "-", faults]
        queued.append((directory, "backup %s, %s" % (backup, faults), outcome, expected,
                       session.add(probe, ["swap"] + arguments)))
    return queued


def check_swaps(session, queued):
    for directory, label, outcome, expected, base in queued:
        _, out = session.result(base)
        if directory is None:
            if outcome.encode() not in (out or b"").splitlines():
                fail("%s: %r, expected %r" % (label, out, outcome))
            continue
        if (out or b"").splitlines()[1:] != [b"swap " + outcome.encode()]:
            fail("swap with %s: %r, expected %r" % (label, out, outcome))
        found = {}
        for name in os.listdir(directory):
            with open(os.path.join(directory, name), "rb") as handle:
                found[name] = handle.read()
        if found != expected:
            fail("swap with %s leaves %r, expected %r" % (label, found, expected))
    if queued:
        print("%d swaps checked" % len(queued), flush=True)


def queue_path_renames(session, work, quillon, prefix, source):
    """A ZIP archive renamed through a share's path (\\\\srv\\share\\..., which Wine maps through
    dosdevices\\unc) and through a path with the "\\\\?\\" prefix, as hosts pass long paths."""
    directory = os.path.join(work, "paths")
    os.makedirs(directory)
    share = os.path.join(prefix, "dosdevices", "unc", "srv")
    os.makedirs(share, exist_ok=True)
    link = os.path.join(share, "share")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(directory, link)
    queued = []
    for label, name, path in (("a share's path", "unc.zip", "\\\\srv\\share\\unc.zip"),
                              ("a \\\\?\\ path", "long.zip", "\\\\?\\" + windows_path(os.path.join(directory, "long.zip")))):
        shutil.copyfile(source, os.path.join(directory, name))
        queued.append((label, os.path.join(directory, name),
                       session.add(quillon, ["rename", "--set", "0=renamed.txt", "--backup", "remove", path])))
    return queued


def queue_edit_in_a_non_ascii_folder(session, work, quillon, source):
    """quillon edit with the temporary folder at a path outside ASCII (a user named José): the
    editor, here cmd's copy of the edited text over the file it is given, must get the file's path.
    The editor is named by a quoted path, as one under C:\\Program Files must be: cmd takes the
    first and last quote of its command line away unless the whole line is quoted once more."""
    directory = os.path.join(work, "edit")
    temporary = os.path.join(directory, "tmp-José")
    os.makedirs(temporary)
    archive = os.path.join(directory, "edit.zip")
    shutil.copyfile(source, archive)
    with zipfile.ZipFile(source) as listed:
        names = listed.namelist()
    edited = os.path.join(directory, "edited.txt")
    with open(edited, "w", encoding="utf-8", newline="\n") as out:
        out.write("".join("%d\t%s\n" % (i, "edited.txt" if i == 0 else n) for i, n in enumerate(names)))
    base = session.add(quillon, ["edit", "--backup", "remove", windows_path(archive)],
                       environment={"TEMP": windows_path(temporary), "TMP": windows_path(temporary),
                                    "EDITOR": '"C:\\windows\\system32\\cmd.exe" /c copy /y ' + windows_path(edited)})
    return [(archive, base)]


def check_edit_in_a_non_ascii_folder(session, queued):
    for archive, base in queued:
        rc, out = session.result(base)
        with zipfile.ZipFile(archive) as renamed:
            names = renamed.namelist()
        if rc != 0 or names[:1] != ["edited.txt"]:
            with open(base + ".err", "rb") as err:
                fail("edit with a temporary folder outside ASCII: exit status %r, %r %r, names %r" %
                     (rc, out, err.read(), names))


def queue_upper_case_plugin(session, work, quillon, windows_bin):
    """A plug-in whose file name ends in .DLL is loaded: Windows compares names without case."""
    directory = os.path.join(work, "upper")
    os.makedirs(directory)
    shutil.copyfile(os.path.join(windows_bin, "Marrisk.dll"), os.path.join(directory, "MARRISK.DLL"))
    return [session.add(quillon, ["--plugin-dir", windows_path(directory), "plugins", "--json"])]


def queue_case_warnings(session, work, quillon):
    """Names outside ASCII that differ only in case are warned of, as on POSIX systems: Windows
    file systems compare names without case. Dotless i is no small I to them."""
    directory = os.path.join(work, "case")
    os.makedirs(directory)
    archive = os.path.join(directory, "case.zip")
    with zipfile.ZipFile(archive, "w") as out:
        for name in ("Äpfel.txt", "x", "Été", "y", "I.txt", "z"):
            out.writestr(name, "data")
    # Through a map: the batch file's OEM code page holds no dotless i.
    names = os.path.join(directory, "names.tsv")
    with open(names, "w", encoding="utf-8", newline="\n") as out:
        out.write("5\tı.txt\n")
    return [session.add(quillon, ["rename", "--dry-run", "--set", "1=äpfel.txt", "--set", "3=été",
                                  "--map", windows_path(names), windows_path(archive)])]


def check_case_warnings(session, queued):
    for base in queued:
        rc, _ = session.result(base)
        with open(base + ".err", "rb") as err:
            warnings = err.read().decode("utf-8", "replace").count("differ only in case")
        if rc != 0 or warnings != 2:
            fail("names outside ASCII that differ only in case: exit status %r, %d warnings, expected 2" %
                 (rc, warnings))


def queue_windows_habits(session, work, quillon, native_bin, windows_bin, bits):
    """What a Windows user meets: an archive typed in other case keeps the case it has on disk; a
    library of the wrong kind in the plug-in folder is named for what it is (the system's text has
    an unfilled "%1"); a lone surrogate, which only a Windows command line carries, is refused as a
    name that is not UTF-8 (it became U+FFFD and was stored)."""
    directory = os.path.join(work, "habits")
    os.makedirs(os.path.join(directory, "case"))
    os.makedirs(os.path.join(directory, "plugins"))
    archive = os.path.join(directory, "case", "Photos.ZIP")
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("a.txt", "data")
    shutil.copyfile(archive, os.path.join(directory, "surrogate.zip"))
    shutil.copyfile(os.path.join(native_bin, "Marrisk.so"), os.path.join(directory, "plugins", "Marrisk.dll"))
    # The other bitness's build, where it was made beside this one.
    other = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(windows_bin))),
                         "mingw%d" % (96 - bits), "bin", "Tovrin.dll")
    if os.path.isfile(other):
        shutil.copyfile(other, os.path.join(directory, "plugins", "Tovrin.dll"))
    # This machine's library, cut short.
    with open(os.path.join(windows_bin, "Marrisk.dll"), "rb") as whole, \
            open(os.path.join(directory, "plugins", "Cut.dll"), "wb") as cut:
        cut.write(whole.read(4000))
    queued = {
        "case": session.add(quillon, ["rename", "--backup", "keep", "--set", "0=b.txt", "photos.zip"],
                            os.path.join(directory, "case")),
        "kind": session.add(quillon, ["--verbose", "--plugin-dir", windows_path(os.path.join(directory, "plugins")),
                                      "plugins"]),
    }
    launcher = os.path.join(directory, "lone_surrogate_launcher.exe")
    done = subprocess.run([COMPILERS[bits], "-Wall", "-Werror", "-o", launcher,
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "lone_surrogate_launcher.c")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail("the launcher does not build: " + done.stderr.strip())
    else:
        queued["surrogate"] = session.add(launcher, [windows_path(quillon),
                                                     windows_path(os.path.join(directory, "surrogate.zip"))])
        queued["surrogate path"] = session.add(launcher, [windows_path(quillon),
                                                          windows_path(os.path.join(directory, "surrogate.zip")),
                                                          "path"])
    # A folder that tells case apart (Linux's, under Wine) with two archives whose names differ only
    # in case: Windows programs take either for the other, and the swap would remove the other one.
    os.makedirs(os.path.join(directory, "twins"))
    for name in ("A.zip", "a.zip"):
        with zipfile.ZipFile(os.path.join(directory, "twins", name), "w") as out:
            out.writestr(name + ".txt", "data")
    queued["twins"] = session.add(quillon, ["rename", "--set", "0=b.txt", "a.zip"], os.path.join(directory, "twins"))
    return directory, queued


def check_windows_habits(session, queued, bits):
    directory, bases = queued
    def err(base):
        with open(base + ".err", "rb") as handle:
            return handle.read().decode("utf-8", "replace")
    rc, _ = session.result(bases["case"])
    beside = sorted(os.listdir(os.path.join(directory, "case")))
    if rc != 0 or beside != ["Photos.ZIP", "Photos.ZIP.bak"]:
        fail("an archive typed in other case: exit status %r, the folder holds %r" % (rc, beside))
    session.result(bases["kind"])
    said = err(bases["kind"])
    other = os.path.join(directory, "plugins", "Tovrin.dll")
    wrong_bitness = "a library for %s Windows; this program is %s" % (
        ("64-bit x64", "32-bit x86") if bits == 32 else ("32-bit x86", "64-bit x64"))
    if "Marrisk.dll: not a Windows library" not in said or "%1" in said or \
            "Cut.dll: a library for this machine that Windows cannot load" not in said or (
            os.path.isfile(other) and wrong_bitness not in said):
        fail("libraries of the wrong kind in the plug-in folder: %r" % said)
    if "surrogate" in bases:
        rc, _ = session.result(bases["surrogate"])
        said = err(bases["surrogate"])
        if rc != 1 or "the name is not UTF-8" not in said:
            fail("a lone surrogate on the command line: exit status %r, %r" % (rc, said))
        rc, _ = session.result(bases["surrogate path"])
        with open(bases["surrogate path"] + ".err", "rb") as handle:
            raw = handle.read()
        if rc != 2 or "surrogate.zip\ufffd: the path holds a lone surrogate" not in raw.decode("utf-8", "replace") \
                or b"\xed\xa0\x80" in raw:
            fail("a lone surrogate in the archive's path: exit status %r, %r" % (rc, raw))
    rc, _ = session.result(bases["twins"])
    said = err(bases["twins"])
    twins = os.path.join(directory, "twins")
    kept = {name: zipfile.ZipFile(os.path.join(twins, name)).namelist() for name in sorted(os.listdir(twins))}
    if rc != 2 or "bears the same name but for case" not in said or kept != {
            "A.zip": ["A.zip.txt"], "a.zip": ["a.zip.txt"]}:
        fail("two archives whose names differ only in case: exit status %r, %r, the folder holds %r" %
             (rc, said, kept))


def check_closed_pipe(session, quillon, work):
    """A pipe whose reader is gone is named so (the C run time reads it as EINVAL)."""
    archive = os.path.join(work, "many.zip")
    with zipfile.ZipFile(archive, "w") as out:
        for index in range(20000):
            out.writestr("f%05d.txt" % index, "")
    process = subprocess.Popen([session.wine, quillon, "list", windows_path(archive)], env=session.environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.read(100)
    process.stdout.close()
    said = process.stderr.read().decode("utf-8", "replace")
    rc = process.wait(timeout=300)
    if rc != 2 or "cannot write to standard output: Broken pipe" not in said:
        fail("a closed pipe: exit status %r, %r" % (rc, said))


def check_upper_case_plugin(session, queued):
    for base in queued:
        rc, out = session.result(base)
        files = [plugin.get("file", "") for plugin in json.loads(out or b"[]")] if rc == 0 else []
        if not any(name.endswith("MARRISK.DLL") for name in files):
            fail("a plug-in named MARRISK.DLL is not loaded: exit status %r, %r" % (rc, out))


def check_console_names(session, quillon, corpus):
    """Names outside ASCII reach a console as characters: quillon.exe lists under a terminal (script
    gives Wine one, so that the program's output is a console, as at a command prompt), whose code
    page (437 here) holds none of them."""
    archive = os.path.join(corpus, "zip", "gen__bsdtar_default.zip")
    script = shutil.which("script")
    if script is None:
        fail("script (bsdutils) is needed for the console check")
        return
    command = " ".join(shlex.quote(part) for part in (session.wine, quillon, "list", windows_path(archive)))
    done = subprocess.run([script, "-qc", command, "/dev/null"], env=session.environment, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=300)
    shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", done.stdout).decode("utf-8", "replace")
    if "日本語.txt" not in shown:
        fail("a console shows the names as %r" % shown[-400:])


def check_path_renames(session, queued):
    for label, archive, base in queued:
        rc, out = session.result(base)
        with zipfile.ZipFile(archive) as renamed:
            names = renamed.namelist()
        if rc != 0 or names[:1] != ["renamed.txt"] or sorted(os.listdir(os.path.dirname(archive))) != [
                "long.zip", "unc.zip"]:
            fail("rename through %s: exit status %r, %r, names %r, beside it %r" %
                 (label, rc, out, names, sorted(os.listdir(os.path.dirname(archive)))))
    if queued:
        print("%d renames through share and prefixed paths checked" % len(queued), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native-bin", required=True)
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--bits", type=int, choices=(32, 64), default=64)
    options = parser.parse_args()
    required = os.environ.get("QUILLON_REQUIRE_WINDOWS") == "1"

    wine = find_wine(options.bits)
    preset = "mingw%d" % options.bits
    windows_quillon = os.path.join(options.windows_bin, "quillon.exe")
    windows_probe = os.path.join(options.windows_bin, "plugin_probe.exe")
    missing = [what for what, there in (("wine64" if options.bits == 64 else "wine32 (i386)", wine),
                                        ("the %s build" % preset, os.path.isfile(windows_quillon)),
                                        ("plugin_probe.exe", os.path.isfile(windows_probe)),
                                        ("the corpus", os.path.isdir(options.corpus))) if not there]
    if missing:
        print("skipped, missing: " + ", ".join(missing) + " (cmake --preset %s && cmake --build --preset %s)" % (preset, preset))
        return 1 if required else 77

    options.native_bin = os.path.abspath(options.native_bin)  # also run from the archives' directories
    native_quillon = os.path.join(options.native_bin, "quillon")
    native_probe = os.path.join(options.native_bin, "plugin_probe")
    plugins = {"lha": "Tovrin", "zip": "Marrisk"}
    archives = corpus_archives(options.corpus)
    scratch = tempfile.mkdtemp(prefix="quillon-wine-")
    example = os.path.join(scratch, "list_archive.exe")
    complaint = build_example(options.bits, example)
    if complaint is not None:
        fail("the example host does not build: " + complaint)
    prefix = os.environ.get("QUILLON_WINE_PREFIX") or os.path.join(scratch, "prefix")
    try:
        for name, code_page, locale, zone, stride in SETTINGS:
            work = os.path.join(scratch, name)
            os.makedirs(work)
            session = WineSession(wine, prefix, work, locale, zone)
            probe_base = session.add(windows_probe, [])  # prints the active code page
            listed = [(kind, path, session.add(windows_quillon, ["list", "--json", windows_path(path)]))
                      for kind, path in archives[::stride]]
            renames = {}
            facts_runs = []
            examples = []
            requests = os.path.join(work, "requests")
            with open(requests, "w", encoding="utf-8", newline="\n") as out:
                out.write("".join("%d\t%s\n" % (i, n) for i, n in enumerate(NEW_NAMES)))
            for kind, archive_name in RENAMED_ARCHIVES:
                source = os.path.join(options.corpus, kind, archive_name)
                copies = {}
                for side in ("native", "wine"):
                    os.makedirs(os.path.join(work, side, archive_name))
                    copies[side] = os.path.join(work, side, archive_name, archive_name)
                    shutil.copyfile(source, copies[side])
                # The names go to files only: a ZIP directory keeps its closing "/" (the plug-ins
                # refuse a file's name for it), and moved first they list in the order asked.
                _, listing = run_native(native_quillon, ["list", "--json", source], code_page, zone)
                files = [entry["index"] for entry in json.loads(listing) if "D" not in entry["attributes"]]
                archive_requests = os.path.join(work, "requests-" + archive_name)
                with open(archive_requests, "w", encoding="utf-8", newline="\n") as out:
                    out.write("".join("%d\t%s\n" % pair for pair in zip(files, NEW_NAMES)))
                plugin_dll = os.path.join(options.windows_bin, plugins[kind] + ".dll")
                base = session.add(windows_probe, ["rename", windows_path(plugin_dll), windows_path(copies["wine"]),
                                                   windows_path(archive_requests), "1", "1"])
                relist = session.add(windows_quillon, ["list", "--json", windows_path(copies["wine"])])
                held = session.add(windows_probe, ["hold", windows_path(plugin_dll), windows_path(source)])
                # The extension's facts of every entry, the Windows build's records read as the native ones.
                facts_runs.append((kind, source, session.add(windows_probe, ["facts", windows_path(plugin_dll),
                                                                             windows_path(source)])))
                # The same names through quillon rename --map, run where the archive is so that both
                # builds print the same paths.
                host_copies = {}
                for side in ("native", "wine"):
                    directory = os.path.join(work, "quillon-" + side, archive_name)
                    os.makedirs(directory)
                    host_copies[side] = os.path.join(directory, archive_name)
                    shutil.copyfile(source, host_copies[side])
                    with open(os.path.join(directory, "names.tsv"), "w", encoding="utf-8", newline="\n") as out:
                        out.write("".join("%d\t%s\n" % pair for pair in zip(files, NEW_NAMES)))
                host_base = session.add(windows_quillon, HOST_RENAME + [archive_name],
                                        os.path.dirname(host_copies["wine"]))
                renames[archive_name] = (kind, source, copies, base, relist, held, host_copies, host_base,
                                         archive_requests)
                if complaint is None:
                    examples.append((source, session.add(example, [windows_path(plugin_dll), windows_path(source)])))
            variants = []
            first_lha = next(archive_name for kind, archive_name in RENAMED_ARCHIVES if kind == "lha")
            for variant, backup_mode, read_only in RENAME_VARIANTS:
                copies = {}
                for side in ("native", "wine"):
                    os.makedirs(os.path.join(work, "%s-%s" % (side, variant)))
                    copies[side] = os.path.join(work, "%s-%s" % (side, variant), first_lha)
                    shutil.copyfile(os.path.join(options.corpus, "lha", first_lha), copies[side])
                    if read_only:
                        os.chmod(copies[side], 0o444)
                arguments = [os.path.join(options.windows_bin, plugins["lha"] + ".dll"), copies["wine"], requests,
                             str(backup_mode), "1"]
                variants.append((variant, backup_mode, read_only, copies,
                                 session.add(windows_probe, ["rename"] + [windows_path(a) for a in arguments[:3]]
                                             + arguments[3:])))
            swaps = queue_swaps(session, work, windows_probe) if name == SETTINGS[0][0] else []
            # In the second setting: the share is mapped in the prefix, which the first one creates.
            paths = (queue_path_renames(session, work, windows_quillon, prefix,
                                        os.path.join(options.corpus, "zip", "gen__infozip_stored.zip"))
                     if name == SETTINGS[1][0] else [])
            edits = (queue_edit_in_a_non_ascii_folder(session, work, windows_quillon,
                                                      os.path.join(options.corpus, "zip", "gen__infozip_stored.zip"))
                     if name == SETTINGS[0][0] else [])
            uppers = (queue_upper_case_plugin(session, work, windows_quillon, options.windows_bin)
                      if name == SETTINGS[0][0] else [])
            cases = queue_case_warnings(session, work, windows_quillon) if name == SETTINGS[0][0] else []
            habits = (queue_windows_habits(session, work, windows_quillon, options.native_bin,
                                           options.windows_bin, options.bits)
                      if name == SETTINGS[0][0] else None)
            session.run()

            # The session ran with the intended code page.
            _, probe_out = session.result(probe_base)
            if not probe_out or not probe_out.startswith(b"acp %d\n" % code_page):
                fail("%s: Wine's active code page: %r, expected %d" % (name, probe_out, code_page))
                continue

            differing = 0
            for kind, path, base in listed:
                windows_rc, windows_out = session.result(base)
                native_rc, native_out = run_native(native_quillon, ["list", "--json", path], code_page, zone)
                if (windows_rc, windows_out) != (native_rc, native_out):
                    differing += 1
                    fail("%s: %s lists differently: Wine %r/%r, native %r/%r" % (
                        name, os.path.relpath(path, options.corpus), windows_rc, (windows_out or b"")[:300],
                        native_rc, native_out[:300]))
            print("%s: %d archives listed, %d differ" % (name, len(listed), differing), flush=True)

            for kind, source, copies, base, relist, held, host_copies, host_base, archive_requests in \
                    renames.values():
                native_plugin = os.path.join(options.native_bin, plugins[kind] + ".so")
                native_rc, native_out = run_native(native_probe, ["rename", native_plugin, copies["native"],
                                                                  archive_requests, "1", "1"], code_page, zone)
                label = "%s: rename of %s" % (name, os.path.basename(source))
                windows_rc, windows_out = probe_rename_result(session, base, label)
                if (windows_rc, windows_out) != (native_rc, native_out) or native_rc != 0:
                    fail("%s: Wine %r/%r, native %r/%r" % (label, windows_rc, windows_out, native_rc, native_out))
                    continue
                compare_renamed(label, kind, source, copies)
                _, relisted = session.result(relist)
                names = [entry["name"] for entry in json.loads(relisted or b"[]")]
                # A directory member keeps its closing separator whatever name it is given.
                def plain(listed_names):
                    return sorted(n[:-1] if n.endswith("/") else n for n in listed_names)
                if plain(names[:len(NEW_NAMES)]) != plain(NEW_NAMES):
                    fail("%s: lists %r afterwards" % (label, names))
                _, native_relisted = run_native(native_quillon, ["list", "--json", copies["native"]], code_page, zone)
                if native_relisted != relisted:
                    fail(label + ": the renamed archive lists differently in the two builds")
                host_label = "%s: quillon rename --map of %s" % (name, os.path.basename(source))
                native_host = run_native(native_quillon, HOST_RENAME + [os.path.basename(source)], code_page, zone,
                                         os.path.dirname(host_copies["native"]))
                windows_host = session.result(host_base)
                if windows_host != native_host or native_host[0] != 0:
                    fail("%s: Wine %r, native %r" % (host_label, windows_host, native_host))
                else:
                    compare_renamed(host_label, kind, source, host_copies)
                _, held_out = session.result(held)
                native_plugin_rc, native_held = run_native(native_probe, ["hold", native_plugin, source], code_page,
                                                           zone)
                expected = [b"open 0", b"second open while listing 2", b"plain open while listing in use by another process",
                            b"rename while listing 2", b"open after close 0"]
                for line in expected:
                    if line not in (held_out or b"").splitlines():
                        fail("%s: holding %s under Wine: %r lacks %r" % (name, source, held_out, line))
                if held_out != native_held:
                    fail("%s: holding %s: Wine %r, native %r" % (name, source, held_out, native_held))
            for kind, source, base in facts_runs:
                native_plugin = os.path.join(options.native_bin, plugins[kind] + ".so")
                native_facts = run_native(native_probe, ["facts", native_plugin, source], code_page, zone)
                windows_facts = session.result(base)
                if windows_facts[1] is not None and EXTENSION_LINE[options.bits] in windows_facts[1].splitlines():
                    windows_facts = (windows_facts[0],
                                     windows_facts[1].replace(EXTENSION_LINE[options.bits], EXTENSION_LINE[64]))
                if windows_facts != native_facts or native_facts[0] != 0:
                    fail("%s: facts of %s: Wine %r, native %r" % (name, os.path.basename(source), windows_facts,
                                                                  native_facts))
            for variant, backup_mode, read_only, copies, base in variants:
                label = "%s: rename with %s" % (name, variant)
                native_rc, native_out = run_native(native_probe, [
                    "rename", os.path.join(options.native_bin, plugins["lha"] + ".so"), copies["native"],
                    requests, str(backup_mode), "1"], code_page, zone)
                windows_rc, windows_out = probe_rename_result(session, base, label)
                if (windows_rc, windows_out) != (native_rc, native_out) or native_rc != 0:
                    fail("%s: Wine %r/%r, native %r/%r" % (label, windows_rc, windows_out, native_rc, native_out))
                    continue
                for side in ("native", "wine"):
                    left = sorted(os.listdir(os.path.dirname(copies[side])))
                    archive_name = os.path.basename(copies[side])
                    if left != sorted([archive_name] + ([archive_name + ".bak"] if backup_mode else [])):
                        fail("%s: the %s build leaves %r" % (label, side, left))
                    if read_only and os.stat(copies[side]).st_mode & 0o222:
                        fail("%s: the %s build's renamed archive is no longer read-only" % (label, side))
                with open(copies["native"], "rb") as a, open(copies["wine"], "rb") as b:
                    if a.read() != b.read():
                        fail(label + ": the two builds wrote different archives")
            for source, base in examples:
                windows_rc, windows_out = session.result(base)
                native = run_native(native_quillon, ["list", source], code_page, zone)
                # The example writes its standard output in text mode: CR LF on Windows.
                if (windows_rc, (windows_out or b"").replace(b"\r\n", b"\n")) != native or native[0] != 0:
                    fail("%s: list_archive.exe lists %s as %r/%r, quillon as %r/%r" % (
                        name, os.path.basename(source), windows_rc, windows_out, native[0], native[1]))
            check_swaps(session, swaps)
            check_path_renames(session, paths)
            check_edit_in_a_non_ascii_folder(session, edits)
            check_upper_case_plugin(session, uppers)
            check_case_warnings(session, cases)
            if habits is not None:
                check_windows_habits(session, habits, options.bits)
            if name == SETTINGS[0][0]:
                check_console_names(session, windows_quillon, options.corpus)
                check_closed_pipe(session, windows_quillon, work)
            print("%s: renames and holds checked" % name, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
