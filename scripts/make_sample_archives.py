#!/usr/bin/env python3
"""Writes the small sample archives the demo lists: sample.lzh and sample.zip.

sample.lzh is built header by header: level-2 headers, members stored with method -lh0-
(a directory with -lhd-), each header sealed with its CRC-16, one Japanese name carried twice:
in Shift_JIS in the file-name header (0x01) and in UTF-16LE in the UTF-16 file-name and
directory-name headers (0x44, 0x45).
sample.zip is written by Python's zipfile (UTF-8 flag for the Japanese name).

Usage: make_sample_archives.py DIRECTORY
"""
import struct
import sys
import zipfile
from pathlib import Path

# 2021-03-04 08:05:42 UTC, the stamp of every member.
STAMP_UNIX = 1614845142
STAMP_DOS = (2021, 3, 4, 8, 5, 42)

MEMBERS = [
    # (directory, file name, content or None for a directory, MS-DOS attributes)
    ("docs", "", None, 0x10),
    ("docs", "readme.txt", b"Hello from Quillon.\r\n", 0x20),
    ("docs", "日本語.txt", "こんにちは\r\n".encode("utf-8"), 0x20),
    ("", "hello.txt", b"hello\n", 0x21),
]


def crc16_arc(data: bytes, crc: int = 0) -> int:
    """CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def extended_header(ext_type: int, data: bytes) -> bytes:
    """The type byte and data; the nextSize that follows is added when the chain is joined."""
    return bytes([ext_type]) + data


def lha_level2_member(directory: str, name: str, content, attributes: int) -> bytes:
    data = content or b""
    method = b"-lhd-" if content is None else b"-lh0-"
    extensions = [extended_header(0x00, b"\x00\x00")]  # header CRC, filled in below
    try:
        ansi_name = name.encode("shift_jis")
    except UnicodeEncodeError:
        ansi_name = name.encode("ascii", "replace")
    extensions.append(extended_header(0x01, ansi_name))
    if directory:
        extensions.append(extended_header(0x02, directory.encode("shift_jis") + b"\xff"))
    if not name.isascii():
        # A UTF-16 name replaces the ANSI one as a whole, so its directory goes along in UTF-16.
        extensions.append(extended_header(0x44, name.encode("utf-16-le")))
        if directory:
            extensions.append(extended_header(0x45, directory.encode("utf-16-le") + b"\xff\xff"))
    extensions.append(extended_header(0x40, struct.pack("<H", attributes)))

    # Each extended header's size (type, data and its trailing nextSize) precedes it.
    sizes = [len(ext) + 2 for ext in extensions]
    chain = b""
    for index, ext in enumerate(extensions):
        following = sizes[index + 1] if index + 1 < len(extensions) else 0
        chain += ext + struct.pack("<H", following)
    header_size = 26 + len(chain)
    padding = b""
    if header_size & 0xFF == 0:
        padding = b"\x00"  # a header must never start with a zero byte
        header_size += 1
    base = (struct.pack("<H", header_size) + method + struct.pack("<IIIBBHB", len(data), len(data), STAMP_UNIX,
                                                                   0x20, 2, crc16_arc(data), ord("U"))
            + struct.pack("<H", sizes[0]))
    assert len(base) == 26
    header = bytearray(base + chain + padding)
    # The common header's CRC field sits right after its type byte, at offset 27.
    struct.pack_into("<H", header, 27, crc16_arc(bytes(header)))
    return bytes(header) + data


def write_lha(path: Path) -> None:
    archive = b"".join(lha_level2_member(*member) for member in MEMBERS) + b"\x00"
    path.write_bytes(archive)


def write_zip(path: Path) -> None:
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as archive:
        for directory, name, content, attributes in MEMBERS:
            full = f"{directory}/{name}" if directory else name
            if content is None:
                full += "/" if not full.endswith("/") else ""
            info = zipfile.ZipInfo(full, date_time=STAMP_DOS)
            info.external_attr = attributes
            info.create_system = 0  # MS-DOS attributes in the low byte
            archive.writestr(info, content or b"")


def main() -> int:
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 1
    if sys.argv[1].startswith("-"):
        print(f"make_sample_archives.py: unknown option {sys.argv[1]} (give a directory; ./{sys.argv[1]} for "
              "one whose name begins with -)", file=sys.stderr)
        return 1
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    write_lha(target / "sample.lzh")
    write_zip(target / "sample.zip")
    print(target / "sample.lzh")
    print(target / "sample.zip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
