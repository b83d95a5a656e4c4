/*
 * Quillon archive plug-in boundary.
 *
 * A host loads a plug-in library, calls its one export `arcPlugin` with a PluginDescriptor it owns,
 * and from then on talks to the plug-in only through the operations stored in the descriptor.
 * Plain C, usable from any host. All texts are zero-terminated UTF-16.
 *
 * On 32-bit Windows every slot is 32 bits wide and the byte offsets below are fixed (static_asserts
 * in the plug-ins pin them). On 64-bit targets pointer- and handle-sized slots are native.
 */
#ifndef QUILLON_ARC_PLUGIN_H
#define QUILLON_ARC_PLUGIN_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define QUILLON_STDCALL __stdcall
#define QUILLON_CDECL __cdecl
#else
#define QUILLON_STDCALL
#define QUILLON_CDECL
#endif

#if defined(_WIN32)
#define QUILLON_EXPORT __declspec(dllexport)
#else
#define QUILLON_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the operations. */
#define QUILLON_OK 0          /* success; open/next: the record describes an entry */
#define QUILLON_END 1         /* next: there are no more entries */
#define QUILLON_CANNOT_OPEN 2 /* open: the file cannot be opened; rename: a file operation failed */
#define QUILLON_NO_ENTRY 3    /* open: no entry found; next (ZIP): damaged record; rename: refused */
#define QUILLON_BAD_HEADER 5  /* next (LHA): the bytes at the current position are no valid header */
#define QUILLON_ARC_PLUGIN_VERSION 5002 /* what arcPlugin returns */

/*
 * Name capacity: a host's nameBuffer must hold this many UTF-16 units, terminator included.
 * A plug-in never writes more. A longer name is cut at a code-point boundary, so a cut name is
 * QUILLON_NAME_CAPACITY - 1 units long, or one unit shorter when a surrogate pair stood at the cut;
 * hosts must not build a new name from a name of QUILLON_NAME_CAPACITY - 2 units or more.
 */
#define QUILLON_NAME_CAPACITY 32768

/* Lengths of the record texts in UTF-16 units. */
#define QUILLON_DATETIME_UNITS 20 /* 19 characters and the terminator */
#define QUILLON_ATTRIBUTE_UNITS 5 /* exactly five characters, no terminator */

/* Backup modes of rename. */
#define QUILLON_BACKUP_REMOVE 0
#define QUILLON_BACKUP_KEEP 1
#define QUILLON_BACKUP_KEEP_FIRST 2

typedef struct HostRecord {
    void *hostWindow;          /* window handle of the host application (may be null) */
    const char16_t *hostText1; /* not used by the plug-ins */
    const char16_t *hostText2; /* not used by the plug-ins */
} HostRecord;

typedef struct EntryRecord {
    intptr_t fileHandle;  /* set by open, read by next and close; the host leaves it alone */
    char16_t *nameBuffer; /* host buffer of QUILLON_NAME_CAPACITY units */
    uint32_t entrySize;   /* uncompressed size; 4 GiB and more show 0xFFFFFFFF */
    char16_t dateTimeText[QUILLON_DATETIME_UNITS];
    char16_t attributeText[QUILLON_ATTRIBUTE_UNITS];
} EntryRecord;

typedef struct RenameRequest {
    int32_t entryIndex;      /* position in the listing order, from 0 */
    const char16_t *newName; /* zero-terminated UTF-16 */
} RenameRequest;

typedef void(QUILLON_CDECL *ProgressCallback)(int32_t position);

typedef void(QUILLON_CDECL *InitOperation)(HostRecord *host);
typedef int32_t(QUILLON_CDECL *OpenOperation)(const char16_t *archivePath, EntryRecord *record);
typedef int32_t(QUILLON_CDECL *NextOperation)(EntryRecord *record);
typedef void(QUILLON_CDECL *CloseOperation)(EntryRecord *record);
typedef int32_t(QUILLON_CDECL *RenameOperation)(const char16_t *archivePath, int32_t requestCount,
                                                const RenameRequest *requests, int32_t reorder,
                                                int32_t backupMode, ProgressCallback progress);
typedef void(QUILLON_CDECL *ExitOperation)(void);

/*
 * Slots 0, 8 and 9 arrive filled by the host with pointers to its own buffers; arcPlugin writes
 * slots 1 to 7 and copies the three texts (each buffer must hold its text and the terminator;
 * 64 units are always enough).
 */
typedef struct PluginDescriptor {
    char16_t *extensionBuffer;   /* slot 0: receives ".lzh" or ".zip" */
    InitOperation init;          /* slot 1 */
    void *reserved;              /* slot 2: always set to 0 */
    OpenOperation open;          /* slot 3 */
    NextOperation next;          /* slot 4 */
    CloseOperation close;        /* slot 5 */
    RenameOperation rename;      /* slot 6 */
    ExitOperation exit;          /* slot 7 */
    char16_t *descriptionBuffer; /* slot 8: receives the description */
    char16_t *versionBuffer;     /* slot 9: receives the version text */
} PluginDescriptor;

typedef int32_t(QUILLON_STDCALL *ArcPluginFunction)(PluginDescriptor *descriptor);

#define QUILLON_ENTRY_POINT "arcPlugin"

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_ARC_PLUGIN_H */
