#!/usr/bin/env python3
"""Static checks of the Windows builds, which this machine cannot run natively.

    check_plugin_images.py BUILD_ROOT

BUILD_ROOT holds mingw32/bin and mingw64/bin. For both bitnesses: machine type; the plug-ins
export arcPlugin and nothing else; every image imports from system DLLs only; each plug-in carries
its version resource with the exact texts; the 32-bit arcPlugin removes its argument from the stack
(stdcall); the example host docs/examples/list_archive.c builds with each MinGW compiler as its
comment says, warnings as errors, into an image of that machine with system imports. Exits 77
(skipped) when the builds are absent, unless QUILLON_REQUIRE_WINDOWS=1.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_image  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "ws2_32.dll",
               "ntdll.dll", "ucrtbase.dll"}
COMMON_TEXTS = {"FileVersion": "5.0.0.2", "ProductVersion": "5.0", "Comments": "Quillonアーカイブプラグイン"}
DESCRIPTIONS = {"Tovrin": "LHAアーカイブ内ファイルリネーム (Unicode版)",
                "Marrisk": "ZIPアーカイブ内ファイルリネーム (Unicode版)"}
VOS__WINDOWS32 = 0x4
VFT_DLL = 2

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMPILERS = {32: "i686-w64-mingw32-gcc", 64: "x86_64-w64-mingw32-gcc"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def is_system_dll(name):
    lower = name.lower()
    return lower in SYSTEM_DLLS or lower.startswith("api-ms-win-")


def check_imports(image, label):
    dlls = image.imported_dlls()
    check(dlls, label + ": imports nothing at all (unreadable import table?)")
    for dll in dlls:
        check(is_system_dll(dll), "%s: imports %s, which is no system DLL" % (label, dll))


def first_return(path, image, name):
    """The first return instruction of an export's code, as objdump shows it."""
    objdump = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
    start = image.image_base() + image.export_addresses()[name]
    listing = subprocess.run([objdump, "-d", "--start-address=%#x" % start, "--stop-address=%#x" % (start + 512),
                              path], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        match = re.search(r"\t(ret[a-z]*\b.*)$", line)
        if match:
            return match.group(1).strip()
    return None


def check_plugin(path, name, machine, bits):
    label = "%s (%d-bit)" % (os.path.basename(path), bits)
    image = pe_image.PeImage(open(path, "rb").read())
    check(image.machine == machine, "%s: machine %#x, expected %#x" % (label, image.machine, machine))
    check(image.characteristics & 0x2000, label + ": not marked as a DLL")
    check(image.exports() == ["arcPlugin"], "%s: exports %r, expected arcPlugin alone" % (label, image.exports()))
    check_imports(image, label)
    if bits == 32 and image.exports() == ["arcPlugin"]:
        ret = first_return(path, image, "arcPlugin")
        check(ret is not None and re.fullmatch(r"ret\s+\$0x4", ret),
              "%s: arcPlugin returns with %r, expected stdcall's ret $0x4" % (label, ret))
    versions = image.resources(pe_image.RT_VERSION)
    check(len(versions) == 1, "%s: %d version resources, expected one" % (label, len(versions)))
    for _, language, blob in versions:
        info = pe_image.VersionInfo(blob)
        check(language == 0x0411, "%s: version resource language %#x, expected 0x0411" % (label, language))
        check(info.file_version == (5, 0, 0, 2), "%s: file version %r" % (label, info.file_version))
        check(info.product_version == (5, 0, 0, 2), "%s: product version %r" % (label, info.product_version))
        check(info.file_type == VFT_DLL, "%s: file type %d, expected VFT_DLL" % (label, info.file_type))
        check(info.file_os & 0xFFFF == VOS__WINDOWS32, "%s: file OS %#x is not 32-bit Windows" % (label, info.file_os))
        check(info.translations == [(0x0411, 932)], "%s: translations %r" % (label, info.translations))
        check(list(info.string_tables) == ["041103a4"], "%s: string tables %r" % (label, list(info.string_tables)))
        texts = {key: value.rstrip("\0") for key, value in info.string_tables.get("041103a4", {}).items()}
        expected = dict(COMMON_TEXTS, FileDescription=DESCRIPTIONS[name])
        check(texts == expected, "%s: version texts %r, expected %r" % (label, texts, expected))
        for key, value in info.string_tables.get("041103a4", {}).items():
            check(value.endswith("\0") and not value[:-1].count("\0"),
                  "%s: %s is not one zero-terminated text" % (label, key))


def build_example(bits, output):
    """Builds the example host with the MinGW compiler of that bitness; None, or the compiler's
    complaint."""
    compiler = shutil.which(COMPILERS[bits])
    if compiler is None:
        return COMPILERS[bits] + " is not installed"
    done = subprocess.run([compiler, "-Wall", "-Werror", "-I", os.path.join(SOURCE_ROOT, "include"), "-o", output,
                           os.path.join(SOURCE_ROOT, "docs", "examples", "list_archive.c")],
                          capture_output=True, text=True)
    return None if done.returncode == 0 else done.stderr.strip() or "exit status %d" % done.returncode


def check_example(bits, machine, scratch):
    label = "list_archive.exe (%d-bit)" % bits
    output = os.path.join(scratch, "list_archive%d.exe" % bits)
    complaint = build_example(bits, output)
    check(complaint is None, "%s does not build: %s" % (label, complaint))
    if complaint is None:
        image = pe_image.PeImage(open(output, "rb").read())
        check(image.machine == machine, "%s: machine %#x" % (label, image.machine))
        check_imports(image, label)


def main():
    root = sys.argv[1]
    required = os.environ.get("QUILLON_REQUIRE_WINDOWS") == "1"
    for bits, preset, machine in ((32, "mingw32", pe_image.MACHINE_I386), (64, "mingw64", pe_image.MACHINE_AMD64)):
        directory = os.path.join(root, preset, "bin")
        if not os.path.isfile(os.path.join(directory, "Tovrin.dll")):
            print("no %s build in %s (cmake --preset %s && cmake --build --preset %s)" %
                  (preset, directory, preset, preset))
            return 1 if required else 77
        for name in ("Tovrin", "Marrisk"):
            check_plugin(os.path.join(directory, name + ".dll"), name, machine, bits)
        host = pe_image.PeImage(open(os.path.join(directory, "quillon.exe"), "rb").read())
        check(host.machine == machine, "quillon.exe (%d-bit): machine %#x" % (bits, host.machine))
        check_imports(host, "quillon.exe (%d-bit)" % bits)
        with tempfile.TemporaryDirectory() as scratch:
            check_example(bits, machine, scratch)
    for failure in failures:
        print("FAIL:", failure)
    print("checked the 32- and 64-bit plug-ins, quillon.exe and the example host: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
