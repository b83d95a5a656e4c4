/*
 * list_archive: the smallest host of a Quillon archive plug-in. It loads the plug-in library
 * given by path, lists the archive through open/next/close and prints one line per entry in the
 * form of `quillon list`:
 *
 *     INDEX<TAB>SIZE<TAB>DATETIME<TAB>ATTRIBUTES<TAB>NAME
 *
 * Build (Linux):    cc -Wall -Werror -o list_archive list_archive.c -ldl
 *                   (add -I PREFIX/include when quillon/arc_plugin.h is not under /usr/include)
 * Build (Windows):  i686-w64-mingw32-gcc -Wall -Werror -I PREFIX/include -o list_archive.exe list_archive.c
 * Run:              ./list_archive /usr/lib/quillon/Marrisk.so photos.zip
 *
 * Exit status: 0 listed, 1 usage, 2 the plug-in cannot be loaded or the archive cannot be
 * opened, 3 the archive has no entry or an entry is damaged.
 */
#include <quillon/arc_plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Large enough for the extension, description and version texts (64 units always are). */
#define TEXT_UNITS 64

/* Writes zero-terminated UTF-16 to out (or `count` units of it, when count is not 0) as UTF-8.
   A lone surrogate becomes U+FFFD. */
static void print_utf16(FILE *out, const char16_t *text, size_t count) {
    size_t i;
    for (i = 0; count == 0 ? text[i] != 0 : i < count; ++i) {
        unsigned long c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && (count == 0 || i + 1 < count) && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            putc((int)c, out);
        } else if (c < 0x800) {
            putc((int)(0xC0 | (c >> 6)), out);
            putc((int)(0x80 | (c & 0x3F)), out);
        } else if (c < 0x10000) {
            putc((int)(0xE0 | (c >> 12)), out);
            putc((int)(0x80 | ((c >> 6) & 0x3F)), out);
            putc((int)(0x80 | (c & 0x3F)), out);
        } else {
            putc((int)(0xF0 | (c >> 18)), out);
            putc((int)(0x80 | ((c >> 12) & 0x3F)), out);
            putc((int)(0x80 | ((c >> 6) & 0x3F)), out);
            putc((int)(0x80 | (c & 0x3F)), out);
        }
    }
}

/* The archive path as the plug-in takes it: zero-terminated UTF-16 (free it with free()).
   Linux: the path's bytes are UTF-8. Windows: they are in the ANSI code page. */
static char16_t *path_to_utf16(const char *path) {
#ifdef _WIN32
    int units = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
    char16_t *wide = malloc((size_t)units * sizeof(char16_t));
    if (wide != NULL) {
        MultiByteToWideChar(CP_ACP, 0, path, -1, (wchar_t *)wide, units);
    }
    return wide;
#else
    const unsigned char *p = (const unsigned char *)path;
    char16_t *wide = malloc((strlen(path) + 1) * sizeof(char16_t));
    size_t n = 0;
    if (wide == NULL) {
        return NULL;
    }
    while (*p != 0) {
        unsigned long c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) {
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c >= 0x10000) {
            wide[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            wide[n++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide[n++] = (char16_t)c;
        }
    }
    wide[n] = 0;
    return wide;
#endif
}

int main(int argc, char **argv) {
    PluginDescriptor descriptor;
    char16_t extension[TEXT_UNITS], description[TEXT_UNITS], version[TEXT_UNITS];
    HostRecord host = {NULL, NULL, NULL};
    EntryRecord record;
    ArcPluginFunction arcPlugin;
    char16_t *archive;
    int32_t result;
    long index = 0;
    int status = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: %s PLUGIN ARCHIVE\n", argv[0]);
        return 1;
    }

    /* 1. Load the library and find its one export. */
#ifdef _WIN32
    HMODULE library = LoadLibraryA(argv[1]);
    arcPlugin = library != NULL
                    ? (ArcPluginFunction)(void (*)(void))GetProcAddress(library, QUILLON_ENTRY_POINT)
                    : NULL;
#else
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    arcPlugin = library != NULL ? (ArcPluginFunction)dlsym(library, QUILLON_ENTRY_POINT) : NULL;
#endif
    if (arcPlugin == NULL) {
        fprintf(stderr, "%s: not a Quillon archive plug-in\n", argv[1]);
        return 2;
    }

    /* 2. The descriptor: the host's three text buffers in, six operations and the texts out. */
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.extensionBuffer = extension;
    descriptor.descriptionBuffer = description;
    descriptor.versionBuffer = version;
    if (arcPlugin(&descriptor) != QUILLON_ARC_PLUGIN_VERSION) {
        fprintf(stderr, "%s: unknown plug-in version\n", argv[1]);
        return 2;
    }
    fputs("plug-in for ", stderr);
    print_utf16(stderr, extension, 0);
    fputs(": ", stderr);
    print_utf16(stderr, description, 0);
    fputs(", version ", stderr);
    print_utf16(stderr, version, 0);
    fputc('\n', stderr);
    descriptor.init(&host); /* once, before any other operation */

    /* 3. The listing: open, next until it returns anything but QUILLON_OK, close. */
    memset(&record, 0, sizeof record);
    record.nameBuffer = malloc(QUILLON_NAME_CAPACITY * sizeof(char16_t));
    archive = path_to_utf16(argv[2]);
    if (record.nameBuffer == NULL || archive == NULL) {
        fprintf(stderr, "out of memory\n");
        return 2;
    }
    result = descriptor.open(archive, &record);
    if (result == QUILLON_CANNOT_OPEN) {
        fprintf(stderr, "%s: cannot be opened\n", argv[2]);
        status = 2;
    } else if (result == QUILLON_NO_ENTRY) {
        fprintf(stderr, "%s: no entry found\n", argv[2]);
        status = 3;
    } else {
        while (result == QUILLON_OK) {
            printf("%ld\t%lu\t", index++, (unsigned long)record.entrySize);
            print_utf16(stdout, record.dateTimeText, 0);
            putchar('\t');
            print_utf16(stdout, record.attributeText,
                        QUILLON_ATTRIBUTE_UNITS); /* five units, no terminator */
            putchar('\t');
            print_utf16(stdout, record.nameBuffer, 0);
            putchar('\n');
            result = descriptor.next(&record);
        }
        if (result != QUILLON_END) {
            fprintf(stderr, "%s: entry %ld is damaged (next returned %d)\n", argv[2], index, (int)result);
            status = 3;
        }
        descriptor.close(&record); /* only after a successful open */
    }

    /* 4. Done with the plug-in. */
    descriptor.exit();
    free(archive);
    free(record.nameBuffer);
#ifdef _WIN32
    FreeLibrary(library);
#else
    dlclose(library);
#endif
    return status;
}
