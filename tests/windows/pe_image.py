"""A small reader of Windows PE images: machine, exports, imports and the version resource.

Used by the static checks of the Windows plug-ins, which cannot be loaded on the build machine.
"""
import struct

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
RT_VERSION = 16


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            name, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva):
        for _, vaddr, size, rawptr, rawsize in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rawsize:
                    raise ValueError("address %#x lies in no file bytes" % rva)
                return rawptr + rva - vaddr
        raise ValueError("address %#x lies in no section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def exports(self):
        """The names in the export table."""
        rva, size = self.directories[0]
        if size == 0:
            return []
        base = self.offset(rva)
        names, name_table = struct.unpack_from("<II", self.data, base + 24)[0], struct.unpack_from(
            "<I", self.data, base + 32)[0]
        functions = struct.unpack_from("<I", self.data, base + 20)[0]
        result = [self.c_string(struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)[0])
                  for i in range(names)]
        if functions != names:
            result.append("<%d functions for %d names>" % (functions, names))
        return result

    def export_addresses(self):
        """Export name -> address (RVA) of its code."""
        rva, size = self.directories[0]
        if size == 0:
            return {}
        base = self.offset(rva)
        names, functions_rva, names_rva, ordinals_rva = struct.unpack_from("<IIII", self.data, base + 24)
        result = {}
        for i in range(names):
            name = self.c_string(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0])
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinals_rva) + 2 * i)[0]
            result[name] = struct.unpack_from("<I", self.data, self.offset(functions_rva) + 4 * ordinal)[0]
        return result

    def image_base(self):
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        optional = pe + 24
        if self.magic == 0x10B:
            return struct.unpack_from("<I", self.data, optional + 28)[0]
        return struct.unpack_from("<Q", self.data, optional + 24)[0]

    def imported_dlls(self):
        rva, size = self.directories[1]
        dlls = []
        entry = self.offset(rva) if size else None
        while entry is not None:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, entry)
            if name == 0 and thunks == 0:
                break
            dlls.append(self.c_string(name))
            entry += 20
        # Delay-loaded DLLs count as imports too.
        rva, size = self.directories[13] if len(self.directories) > 13 else (0, 0)
        entry = self.offset(rva) if size else None
        while entry is not None:
            attributes, name = struct.unpack_from("<II", self.data, entry)
            if name == 0:
                break
            dlls.append(self.c_string(name))
            entry += 32
        return dlls

    def resources(self, type_id):
        """(name, language, bytes) of every resource of that type."""
        rva, size = self.directories[2]
        if size == 0:
            return []
        root = self.offset(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield ident, target

        found = []
        for ident, target in entries(root):
            if ident != type_id or not target & 0x80000000:
                continue
            for name, names in entries(root + (target & 0x7FFFFFFF)):
                for language, leaf in entries(root + (names & 0x7FFFFFFF)):
                    data_rva, data_size = struct.unpack_from("<II", self.data, root + leaf)
                    start = self.offset(data_rva)
                    found.append((name, language, self.data[start:start + data_size]))
        return found


def _align(offset):
    return (offset + 3) & ~3


def _version_node(blob, start):
    """One node of a version resource: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, start)
    end = start + length
    key_end = start + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[start + 6:key_end].decode("utf-16-le")
    position = _align(key_end + 2)
    if kind == 1:  # text: value_length counts UTF-16 units, the terminator included
        value = blob[position:position + 2 * value_length]
        position += 2 * value_length
    else:
        value = blob[position:position + value_length]
        position += value_length
    children = []
    position = _align(position)
    while position < end:
        child = _version_node(blob, position)
        children.append(child)
        position = _align(child[3])
    return key, value, children, end


class VersionInfo:
    def __init__(self, blob):
        key, fixed, children, _ = _version_node(blob, 0)
        if key != "VS_VERSION_INFO":
            raise ValueError("not a version resource: " + key)
        (signature, _, ms, ls, product_ms, product_ls, _, _, self.file_os, self.file_type,
         self.file_subtype) = struct.unpack_from("<IIIIIIIIIII", fixed)
        if signature != 0xFEEF04BD:
            raise ValueError("no fixed file information")
        self.file_version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        self.product_version = (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)
        self.string_tables = {}
        self.translations = []
        for child_key, _, grandchildren, _ in children:
            if child_key == "StringFileInfo":
                for table_key, _, strings, _ in grandchildren:
                    self.string_tables[table_key] = {
                        name: value.decode("utf-16-le") for name, value, _, _ in strings}
            elif child_key == "VarFileInfo":
                for var_key, value, _, _ in grandchildren:
                    if var_key == "Translation":
                        self.translations += [struct.unpack_from("<HH", value, i)
                                              for i in range(0, len(value), 4)]
