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
#define QUILLON_CANCELLED 4   /* extension's rename only: stopped on the progress callback's request */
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
    void *reserved;              /* slot 2: 0, or the QuillonExtension table when the host asked */
    OpenOperation open;          /* slot 3 */
    NextOperation next;          /* slot 4 */
    CloseOperation close;        /* slot 5 */
    RenameOperation rename;      /* slot 6 */
    ExitOperation exit;          /* slot 7 */
    char16_t *descriptionBuffer; /* slot 8: receives the description */
    char16_t *versionBuffer;     /* slot 9: receives the version text */
} PluginDescriptor;

/*
 * The extension: a second table of operations for hosts that know it.
 *
 * Asking. Before calling arcPlugin, a host that knows the extension writes the five UTF-16 units
 * of QUILLON_EXTENSION_REQUEST into its extensionBuffer: a noncharacter, "QX", the extension's
 * major version as one digit, and a zero. arcPlugin reads at most those five units (it writes the
 * five units ".lzh"/".zip" and the terminator there in any case), one at a time, and stops at the
 * first that differs. When all five match, it stores a pointer to its QuillonExtension table in
 * slot 2 (reserved); otherwise slot 2 is 0. Everything else arcPlugin does is the same either way:
 * the extension text still overwrites the request, the slots and texts are the same, 5002 is
 * returned.
 *
 * Why a legacy host never trips over it: such a host never writes the request (its first unit is a
 * noncharacter, which no extension text, file name or stale buffer content of a text holds), so it
 * gets slot 2 == 0, the six operations, the texts and the result codes exactly as before. Nothing
 * is exported beyond arcPlugin and no layout changed. A host that asks a plug-in without the
 * extension finds slot 2 == 0 and uses the six operations.
 *
 * Versioning. The digit is the major version: a plug-in answers only a major version it implements
 * (this header describes major version 1). A host that knows several asks for the highest and, when
 * slot 2 comes back 0, may call arcPlugin again with a lower digit. Within a major version the
 * table and the records only grow: the table's structSize says which functions exist (check it
 * against offsetof of the function before calling it), its minorVersion counts the additions.
 * Records the host passes in (QuillonEntryFacts, QuillonFailure) carry the size the host knows in
 * structSize; the plug-in fills only what fits in that size.
 *
 * Threads and lifetime. As for the six operations: one thread at a time per loaded plug-in, and no
 * call into the plug-in while a rename or plan of it is running (its callbacks included). The table
 * is static and read-only and stays valid until the library is unloaded. Pointers inside a filled
 * QuillonEntryFacts stay valid until the next open, next or close with the same EntryRecord;
 * pointers inside a filled QuillonFailure until the next open, next, rename or plan of the same
 * plug-in. Texts passed to a QuillonPlanSink are valid during that call only.
 *
 * Failures. Every failing open, next, rename (the six-operation one and the extension's) and plan
 * records why; lastFailure hands it out until the next of these calls, and a success clears it.
 * The result codes of the six operations do not change.
 *
 * An archive without entries (ZIP: an end record counting none, behind nothing but optional prefix
 * bytes; LHA: a file holding only the end-of-archive byte 0) is valid: open returns 3 for it, as
 * for a file it cannot read, but records no failure, so lastFailure answers 1. A file of 0 bytes
 * is no archive of either format. rename and plan refuse an archive without entries (3).
 */
#define QUILLON_EXTENSION_MAJOR 1
#define QUILLON_EXTENSION_MINOR 2
#define QUILLON_EXTENSION_REQUEST_UNITS 5
#define QUILLON_EXTENSION_REQUEST                                                                            \
    { 0xFDD0, 0x0051, 0x0058, 0x0030 + QUILLON_EXTENSION_MAJOR, 0x0000 }

/* What an entry is (QuillonEntryFacts.kind). */
#define QUILLON_KIND_FILE 0
#define QUILLON_KIND_DIRECTORY 1
#define QUILLON_KIND_LINK 2 /* LHA symbolic link member; ZIP entry with Unix link mode */

/* How the stored name bytes encode the name (QuillonEntryFacts.nameEncoding). */
#define QUILLON_NAME_CODE_PAGE 0 /* bytes in QuillonEntryFacts.codePage (the ANSI code page) */
#define QUILLON_NAME_UTF8 1      /* UTF-8: a ZIP name with flag bit 11 */
#define QUILLON_NAME_UTF16 2     /* UTF-16LE: an LHA name from the UTF-16 extended headers */
/* A ZIP name without flag bit 11 taken from its Unicode Path extra field (0x7075), whose CRC-32
   matches storedName: storedName is in a code page the archive does not tell. */
#define QUILLON_NAME_UNICODE_PATH 3

/* Why an operation failed (QuillonFailure.cause). */
#define QUILLON_CAUSE_NONE 0              /* the last operation did not fail */
#define QUILLON_CAUSE_NOT_FOUND 1         /* a file or directory does not exist */
#define QUILLON_CAUSE_ACCESS_DENIED 2     /* no permission (a read-only folder, ...) */
#define QUILLON_CAUSE_SHARING_VIOLATION 3 /* another program holds the file */
#define QUILLON_CAUSE_ALREADY_EXISTS 4    /* a name the job needed is taken */
#define QUILLON_CAUSE_NO_SPACE 5          /* the disk is full */
#define QUILLON_CAUSE_SYSTEM 6            /* another failure of the operating system */
#define QUILLON_CAUSE_DAMAGED 7           /* the archive's bytes break its format */
#define QUILLON_CAUSE_UNSUPPORTED 8       /* valid, but beyond what the plug-in can rewrite */
#define QUILLON_CAUSE_INVALID_REQUEST 9   /* a request names no listed entry, a name cannot be stored */
#define QUILLON_CAUSE_INCOMPLETE 10       /* a swap cut short: the new archive was kept (see reason) */
#define QUILLON_CAUSE_CANCELLED 11        /* the progress callback asked to stop */

/* Flags of the extension's rename. A plug-in refuses (3, QUILLON_CAUSE_INVALID_REQUEST) bits it
   does not know, so that no flag is silently ignored. */
#define QUILLON_RENAME_NO_SYNC 0x1u /* do not flush the new archive to the disk before the swap */

/* Flags of the extension's planWith (minor version 2), refused (3, QUILLON_CAUSE_INVALID_REQUEST)
   when unknown, as the rename's. QUILLON_PLAN_RENAMED_NAMES_ONLY: the line of an entry that keeps
   its name gives "" for its name (a host that listed the archive knows it), so the plug-in need not
   read the archive again for those names. */
#define QUILLON_PLAN_RENAMED_NAMES_ONLY 0x1u

/*
 * Facts of the entry that open or next delivered last into an EntryRecord. Explicitly laid out:
 * no padding on 32- or 64-bit targets. The host zeroes the record and sets structSize.
 */
typedef struct QuillonEntryFacts {
    uint32_t structSize;       /* set by the host: sizeof(QuillonEntryFacts) it was built with */
    uint32_t kind;             /* QUILLON_KIND_* */
    uint64_t size;             /* uncompressed size, 64 bits */
    uint64_t compressedSize;   /* size of the stored (compressed) data */
    uint64_t headerOffset;     /* file offset of the entry's header (ZIP: the local header) */
    uint32_t nameEncoding;     /* QUILLON_NAME_*: how storedName encodes the listed name */
    uint32_t codePage;         /* with QUILLON_NAME_CODE_PAGE: the code page it was read in */
    uint32_t storedNameLength; /* bytes at storedName */
    uint32_t attributes;       /* the MS-DOS attribute byte the attribute text is built from */
    char16_t method[16];       /* zero-terminated: "-lh5-", "deflate", "stored", "method 99", ... */
    /* the name's bytes as stored, before any conversion: ZIP the local header's name; LHA the
       directory header's bytes, then the file name's, "/" for each directory separator (a
       level-0 name as it stands); UTF-16 ones little-endian */
    const uint8_t *storedName;
    const char16_t *linkTarget; /* zero-terminated link target of a QUILLON_KIND_LINK entry, else null */
} QuillonEntryFacts;

/* Why the last open, next, rename or plan of the plug-in failed. Explicitly laid out. */
typedef struct QuillonFailure {
    uint32_t structSize;        /* set by the host: sizeof(QuillonFailure) it was built with */
    uint32_t cause;             /* QUILLON_CAUSE_* */
    int64_t fileOffset;         /* file offset the failure concerns, -1 when none */
    int32_t entryIndex;         /* listing position of the entry concerned, -1 when none */
    int32_t systemError;        /* errno (POSIX) or GetLastError (Windows), 0 when none */
    const char16_t *reason;     /* a whole sentence: what failed, which file, entry and offset */
    const char16_t *systemText; /* the system's text for systemError ("No space left on device"), or "" */
} QuillonFailure;

/*
 * Progress of the extension's rename: called with the output position of the entry about to be
 * written (0 .. n-1), possibly again with the same position while a large entry is copied, once
 * with n before the archive is finished, and with n again once it is written, checked and flushed,
 * just before it takes the archive's name (the last moment a stop leaves the archive unchanged).
 * bytesDone: bytes of the new archive written so far;
 * bytesTotal: the size expected (the old archive's, raised should bytesDone pass it). A non-zero
 * result asks the job to stop: it stops at that point, removes what it wrote, leaves the archive
 * as it was and returns QUILLON_CANCELLED.
 */
typedef int32_t(QUILLON_CDECL *QuillonProgress)(void *context, int32_t position, uint64_t bytesDone,
                                                uint64_t bytesTotal);

/*
 * One line of a plan. First one line per listed entry, in the order the entries would be written:
 * position is the output position (0, 1, ...), entryIndex the listing position, storedName the
 * name a listing of the new archive would show, changed whether the entry gets a new name,
 * refusal null when the entry can be written as asked, else why not. Then one line for each
 * refusal that belongs to no such line (a request for an unlisted entry, a damaged entry that
 * ends the listing, a fault of the whole archive): position -1, entryIndex the entry it concerns
 * or -1, storedName "", changed 0.
 */
typedef void(QUILLON_CDECL *QuillonPlanSink)(void *context, int32_t position, int32_t entryIndex,
                                             const char16_t *storedName, int32_t changed,
                                             const char16_t *refusal);

/* entryFacts: 0 filled; 3 the record holds no listed entry or facts is null/structSize below 8. */
typedef int32_t(QUILLON_CDECL *QuillonEntryFactsOperation)(const EntryRecord *record,
                                                           QuillonEntryFacts *facts);
/* lastFailure: 0 filled with a failure; 1 the last operation did not fail (cause 0, texts "");
   3 failure is null or its structSize below 8. */
typedef int32_t(QUILLON_CDECL *QuillonLastFailureOperation)(QuillonFailure *failure);
/* plan: the rename's checks without writing anything (the same listing, requests and format
   checks as rename, up to where rename would start writing). 0 the rename would go ahead as
   planned; 3 refused (the sink saw every refusal found; lastFailure holds the one rename would
   give); 2 the archive cannot be read. The requests mean what they mean to rename. sink may be
   null. */
typedef int32_t(QUILLON_CDECL *QuillonPlanOperation)(const char16_t *archivePath, int32_t requestCount,
                                                     const RenameRequest *requests, int32_t reorder,
                                                     QuillonPlanSink sink, void *context);
/* planWith (minor version 2): plan with flags (QUILLON_PLAN_*); flags 0 is plan. */
typedef int32_t(QUILLON_CDECL *QuillonPlanWithOperation)(const char16_t *archivePath, int32_t requestCount,
                                                         const RenameRequest *requests, int32_t reorder,
                                                         uint32_t flags, QuillonPlanSink sink, void *context);
/* rename: as the six-operation rename, with flags (QUILLON_RENAME_*) and a progress callback that
   can stop the job (may be null). 0 done; 2 a file operation failed; 3 refused; 4 cancelled. */
typedef int32_t(QUILLON_CDECL *QuillonRenameOperation)(const char16_t *archivePath, int32_t requestCount,
                                                       const RenameRequest *requests, int32_t reorder,
                                                       int32_t backupMode, uint32_t flags,
                                                       QuillonProgress progress, void *context);

typedef struct QuillonExtension {
    uint32_t structSize;   /* bytes of this table the plug-in provides */
    uint32_t majorVersion; /* QUILLON_EXTENSION_MAJOR, the digit the host asked for */
    uint32_t minorVersion; /* additions within the major version: 2 (planWith) */
    uint32_t reserved;     /* 0 */
    QuillonEntryFactsOperation entryFacts;
    QuillonLastFailureOperation lastFailure;
    QuillonPlanOperation plan;
    QuillonRenameOperation rename;
    QuillonPlanWithOperation planWith; /* minor version 2 */
} QuillonExtension;

typedef int32_t(QUILLON_STDCALL *ArcPluginFunction)(PluginDescriptor *descriptor);

#define QUILLON_ENTRY_POINT "arcPlugin"

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_ARC_PLUGIN_H */
