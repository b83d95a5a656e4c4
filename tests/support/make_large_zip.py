#!/usr/bin/env python3
"""Writes a ZIP with one stored member of 4 GiB + 1 zero bytes between two halves of many tiny members.

Usage: make_large_zip.py ARCHIVE TINY_COUNT
The large member's data is left as a hole in the file where the file system allows, so the archive
is written in seconds. The tiny members are small/NNNNNN.txt; those behind the large member lie
beyond 4 GiB and have Zip64 offsets; the member count makes the archive need a Zip64 end record.
Records are laid out as zip writers do: Zip64 fields only where a value needs one.
"""
import struct
import sys
import zlib

BIG = 4 * 1024 ** 3 + 1
DOS_TIME, DOS_DATE = 0x1883, 0x5822  # 2024-01-02 03:04:06
MARK32, MARK16 = 0xFFFFFFFF, 0xFFFF


def zero_crc(length):
    chunk = bytes(16 * 1024 * 1024)
    crc = 0
    while length:
        n = min(length, len(chunk))
        crc = zlib.crc32(chunk if n == len(chunk) else chunk[:n], crc)
        length -= n
    return crc


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    entries = [("small/%06d.txt" % i, b"%d\n" % i) for i in range(count)]
    entries.insert(count // 2, ("big.bin", None))
    central = []
    with open(path, "wb") as f:
        for name, data in entries:
            offset = f.tell()
            raw = name.encode()
            if data is None:
                size, crc = BIG, zero_crc(BIG)
                extra = struct.pack("<HHQQ", 1, 16, size, size)
                f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, DOS_TIME, DOS_DATE, crc, MARK32,
                                    MARK32, len(raw), len(extra)) + raw + extra)
                f.seek(size, 1)
            else:
                size, crc = len(data), zlib.crc32(data)
                f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, DOS_TIME, DOS_DATE, crc, size, size,
                                    len(raw), 0) + raw + data)
            central.append((raw, size, crc, offset))
        directory_start = f.tell()
        for raw, size, crc, offset in central:
            values = []
            if size >= MARK32:
                values += [size, size]
            if offset >= MARK32:
                values.append(offset)
            extra = struct.pack("<HH", 1, 8 * len(values)) + struct.pack("<%dQ" % len(values), *values) \
                if values else b""
            need = 45 if values else 20
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, need, 0, 0, DOS_TIME, DOS_DATE, crc,
                                MARK32 if size >= MARK32 else size, MARK32 if size >= MARK32 else size,
                                len(raw), len(extra), 0, 0, 0, 0o100644 << 16,
                                MARK32 if offset >= MARK32 else offset) + raw + extra)
        directory_end = f.tell()
        n = len(central)
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, directory_end - directory_start,
                            directory_start))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, directory_end, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, MARK16, MARK16, MARK32, MARK32, 0))


if __name__ == "__main__":
    main()
