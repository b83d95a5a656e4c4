// plugin_probe: drives one plug-in library through its boundary, for the suites that compare the
// Windows build (under Wine) with the native one. Prints plain facts, one per line, so that both
// builds' outputs can be compared as text.
//
//   plugin_probe rename PLUGIN ARCHIVE REQUESTS BACKUP_MODE REORDER
//       REQUESTS is a UTF-8 file of "INDEX<TAB>NEW NAME" lines. Prints the active ANSI code page,
//       the progress positions and rename's result. On Windows the first progress call posts a
//       message to a window of this thread and asks to quit; then prints whether the message
//       reached the window during rename and whether the quit request is still queued for the
//       host's own loop.
//   plugin_probe hold PLUGIN ARCHIVE
//       Opens a listing of ARCHIVE and, while it is open, tries a second listing, a plain open of
//       the file and a rename; then closes the listing and lists once more.
//   plugin_probe facts PLUGIN ARCHIVE
//       Asks for the boundary's extension (after a plain arcPlugin call, whose slot 2 it prints) and
//       lists ARCHIVE with each entry's facts: index, size, compressed size, header offset, method,
//       kind, name encoding, stored name in hex; then the result that ended the listing and, when
//       it failed, the reason's cause, entry and offset.
//   plugin_probe scanned PLUGIN ARCHIVE (Windows only)
//       Lists ARCHIVE while another handle reads it, sharing it for reading only, for 150 ms, as a
//       scanner does; prints the result of the open.
//   plugin_probe swap TARGET REPLACEMENT BACKUP FAULTS (Windows only)
//       Gives TARGET's name to REPLACEMENT as the rename job does (BACKUP "-" for none), with
//       FAULTS, a "+"-separated list or "none", bent into the Win32 calls: "move-replacement",
//       "move-replacement-2" and "remove-replaced" make ReplaceFileW fail as documented for those
//       codes, leaving what it then leaves ("-once": only the first call fails); "no-links" makes
//       CreateHardLinkW fail as on FAT, "one-link" all its calls but the first; "hold-target"
//       holds TARGET open without sharing its deletion throughout, "hold-target-briefly" for
//       150 ms; "saved-at-link" and "written-at-link" have another program save its own file under
//       TARGET's name or append to TARGET just before the swap links it, "saved-in-swap" and
//       "written-in-swap" just before ReplaceFileW, "saved-while-busy" as ReplaceFileW first finds
//       TARGET busy; "append-briefly" opens TARGET for appending, sharing everything, and writes
//       150 ms later. The swap expects TARGET as it was at the start. Prints
//       "swap" and the outcome ("changed" where the swap saw TARGET change and left it).
#include "platform/code_page.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "quillon/arc_plugin.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quillon::platform::Path;

struct Plugin {
    std::optional<quillon::platform::DynamicLibrary> library;
    PluginDescriptor descriptor{};
    char16_t extension[64]{};
    char16_t description[64]{};
    char16_t version[64]{};
};

std::vector<std::int32_t> progressSeen;

#ifdef _WIN32
struct PumpWitness {
    HWND window = nullptr;
    bool posted = false;
    bool dispatched = false;
} pumpWitness;

LRESULT CALLBACK witnessProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        pumpWitness.dispatched = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window whose procedure notes the message posted from the progress callback.
void createWitnessWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = witnessProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"plugin_probe witness";
    RegisterClassW(&windowClass);
    pumpWitness.window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, windowClass.hInstance, nullptr);
}

const char *yesNo(bool value) {
    return value ? "yes" : "no";
}
#endif

void QUILLON_CDECL recordProgress(std::int32_t position) {
    progressSeen.push_back(position);
#ifdef _WIN32
    if (pumpWitness.window != nullptr && !pumpWitness.posted) {
        pumpWitness.posted = PostMessageW(pumpWitness.window, WM_APP, 0, 0) != FALSE;
        PostQuitMessage(0);
    }
#endif
}

Path pathFromUtf8(const std::string &text) {
    return Path(std::u8string(text.begin(), text.end()));
}

bool load(const std::string &file, Plugin &plugin) {
    auto library = quillon::platform::DynamicLibrary::open(pathFromUtf8(file));
    if (!library) {
        std::printf("load failed: %s\n", library.status().message().c_str());
        return false;
    }
    plugin.library.emplace(std::move(library.value()));
    auto *entry = reinterpret_cast<ArcPluginFunction>(plugin.library->symbol(QUILLON_ENTRY_POINT));
    if (entry == nullptr) {
        std::printf("no arcPlugin\n");
        return false;
    }
    plugin.descriptor.extensionBuffer = plugin.extension;
    plugin.descriptor.descriptionBuffer = plugin.description;
    plugin.descriptor.versionBuffer = plugin.version;
    std::printf("arcPlugin %d\n", static_cast<int>(entry(&plugin.descriptor)));
    HostRecord host{};
    plugin.descriptor.init(&host);
    return true;
}

int rename(Plugin &plugin, const std::string &archive, const std::string &requestFile, int backupMode,
           int reorder) {
    std::ifstream in(pathFromUtf8(requestFile), std::ios::binary);
    std::vector<std::u16string> names;
    std::vector<std::int32_t> indices;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        indices.push_back(std::stoi(line.substr(0, tab)));
        names.push_back(quillon::platform::utf8ToUtf16(line.substr(tab + 1)));
    }
    std::vector<RenameRequest> requests;
    for (std::size_t i = 0; i < names.size(); ++i) {
        requests.push_back({indices[i], names[i].c_str()});
    }
    const std::u16string path = pathFromUtf8(archive).u16string();
#ifdef _WIN32
    createWitnessWindow();
#endif
    const std::int32_t result =
        plugin.descriptor.rename(path.c_str(), static_cast<std::int32_t>(requests.size()), requests.data(),
                                 reorder, backupMode, recordProgress);
    std::string positions;
    for (const auto position : progressSeen) {
        positions.append(1, ' ').append(std::to_string(position));
    }
    std::printf("progress%s\nrename %d\n", positions.c_str(), static_cast<int>(result));
#ifdef _WIN32
    MSG quit{};
    const bool quitKept = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    std::printf("message pump: posted %s, dispatched %s, quit kept %s\n", yesNo(pumpWitness.posted),
                yesNo(pumpWitness.dispatched), yesNo(quitKept));
#endif
    return result == QUILLON_OK ? 0 : 1;
}

int hold(Plugin &plugin, const std::string &archive) {
    const Path file = pathFromUtf8(archive);
    const std::u16string path = file.u16string();
    std::vector<char16_t> firstName(QUILLON_NAME_CAPACITY), secondName(QUILLON_NAME_CAPACITY);
    EntryRecord first{};
    first.nameBuffer = firstName.data();
    std::printf("open %d\n", static_cast<int>(plugin.descriptor.open(path.c_str(), &first)));

    EntryRecord second{};
    second.nameBuffer = secondName.data();
    const std::int32_t again = plugin.descriptor.open(path.c_str(), &second);
    std::printf("second open while listing %d\n", static_cast<int>(again));
    if (again == QUILLON_OK) {
        plugin.descriptor.close(&second);
    }
    {
        const auto plain = quillon::platform::fileSystem().openRead(file);
        std::printf("plain open while listing %s\n", plain ? "ok" : quillon::errcName(plain.code()));
    }
    const RenameRequest request{0, u"renamed-while-listing"};
    std::printf("rename while listing %d\n",
                static_cast<int>(
                    plugin.descriptor.rename(path.c_str(), 1, &request, 0, QUILLON_BACKUP_REMOVE, nullptr)));
    plugin.descriptor.close(&first);

    EntryRecord third{};
    third.nameBuffer = secondName.data();
    const std::int32_t afterwards = plugin.descriptor.open(path.c_str(), &third);
    std::printf("open after close %d\n", static_cast<int>(afterwards));
    if (afterwards == QUILLON_OK) {
        plugin.descriptor.close(&third);
    }
    return 0;
}

#ifdef _WIN32
// ReplaceFileW as it fails with one documented code, leaving the names as Windows then does.
struct ReplaceFault {
    DWORD code = 0;
    bool once = false;
    int calls = 0;
} replaceFault;

BOOL WINAPI faultyReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                              LPVOID exclude, LPVOID reserved) {
    if (replaceFault.once && replaceFault.calls++ > 0) {
        return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
    }
    if (replaceFault.code == ERROR_UNABLE_TO_MOVE_REPLACEMENT && backup == nullptr) {
        DeleteFileW(replaced); // the replaced file no longer exists
    } else if (replaceFault.code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The replaced file now has another name: the backup's if given.
        const std::wstring elsewhere = backup ? std::wstring(backup) : std::wstring(replaced) + L".elsewhere";
        MoveFileExW(replaced, elsewhere.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    SetLastError(replaceFault.code);
    return FALSE;
}

BOOL WINAPI noHardLinks(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

int hardLinksMade = 0;

// Another program's doing to the archive at some moment of the swap: its own version saved under
// the name, or bytes appended.
enum class Meddling { none, save, append } meddling = Meddling::none;

void meddleWith(LPCWSTR target) {
    if (meddling == Meddling::append) {
        const HANDLE file = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, "more", 4, &written, nullptr);
        CloseHandle(file);
    } else if (meddling == Meddling::save) {
        const std::wstring theirs = std::wstring(target) + L".theirs";
        const HANDLE file = CreateFileW(theirs.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, "theirs", 6, &written, nullptr);
        CloseHandle(file);
        MoveFileExW(theirs.c_str(), target, MOVEFILE_REPLACE_EXISTING);
    }
    meddling = Meddling::none;
}

BOOL WINAPI linkAfterMeddling(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
    meddleWith(existing);
    return CreateHardLinkW(link, existing, security);
}

// Another program saves its own file or writes to the old one as the swap is about to take it out.
BOOL WINAPI replaceAfterMeddling(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                 LPVOID exclude, LPVOID reserved) {
    meddleWith(replaced);
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

// The first call finds the target busy, and another program saves its own file in that moment.
BOOL WINAPI busyWhileMeddling(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                              LPVOID exclude, LPVOID reserved) {
    if (meddling != Meddling::none) {
        meddleWith(replaced);
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI oneHardLink(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
    if (hardLinksMade++ == 0) {
        return CreateHardLinkW(link, existing, security);
    }
    SetLastError(ERROR_TOO_MANY_LINKS);
    return FALSE;
}

DWORD WINAPI closeAfterAMoment(LPVOID handle) {
    Sleep(150);
    CloseHandle(static_cast<HANDLE>(handle));
    return 0;
}

// A program that opened the file for appending before the swap, and writes 150 ms later.
DWORD WINAPI appendAfterAMoment(LPVOID handle) {
    Sleep(150);
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(handle), "more", 4, &written, nullptr);
    CloseHandle(static_cast<HANDLE>(handle));
    return 0;
}

int swap(const std::string &target, const std::string &replacement, const std::string &backup,
         const std::string &faults) {
    auto &calls = quillon::platform::win32SwapCalls();
    HANDLE holder = INVALID_HANDLE_VALUE;
    HANDLE releaser = nullptr;
    std::stringstream list(faults);
    for (std::string fault; std::getline(list, fault, '+');) {
        const bool once = fault.size() > 5 && fault.compare(fault.size() - 5, 5, "-once") == 0;
        const std::string kind = once ? fault.substr(0, fault.size() - 5) : fault;
        if (kind == "move-replacement" || kind == "move-replacement-2" || kind == "remove-replaced") {
            replaceFault.code = kind == "move-replacement"     ? ERROR_UNABLE_TO_MOVE_REPLACEMENT
                                : kind == "move-replacement-2" ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
                                                               : ERROR_UNABLE_TO_REMOVE_REPLACED;
            replaceFault.once = once;
            calls.replaceFile = &faultyReplaceFile;
        } else if (kind == "saved-at-link" || kind == "written-at-link") {
            meddling = kind == "saved-at-link" ? Meddling::save : Meddling::append;
            calls.createHardLink = &linkAfterMeddling;
        } else if (kind == "saved-in-swap" || kind == "written-in-swap") {
            meddling = kind == "saved-in-swap" ? Meddling::save : Meddling::append;
            calls.replaceFile = &replaceAfterMeddling;
        } else if (kind == "saved-while-busy") {
            meddling = Meddling::save;
            calls.replaceFile = &busyWhileMeddling;
        } else if (kind == "no-links") {
            calls.createHardLink = &noHardLinks;
        } else if (kind == "one-link") {
            calls.createHardLink = &oneHardLink;
        } else if (kind == "append-briefly") {
            const HANDLE appender = CreateFileW(pathFromUtf8(target).wstring().c_str(), FILE_APPEND_DATA,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (appender == INVALID_HANDLE_VALUE) {
                std::printf("cannot open the target for appending\n");
                return 2;
            }
            releaser = CreateThread(nullptr, 0, appendAfterAMoment, appender, 0, nullptr);
        } else if (kind == "hold-target" || kind == "hold-target-briefly") {
            holder = CreateFileW(pathFromUtf8(target).wstring().c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (holder == INVALID_HANDLE_VALUE) {
                std::printf("cannot hold the target\n");
                return 2;
            }
            if (kind == "hold-target-briefly") {
                releaser = CreateThread(nullptr, 0, closeAfterAMoment, holder, 0, nullptr);
                holder = INVALID_HANDLE_VALUE;
            }
        } else if (kind != "none") {
            std::printf("unknown fault %s\n", kind.c_str());
            return 2;
        }
    }
    auto &fs = quillon::platform::fileSystem();
    const auto listed = fs.identityOf(pathFromUtf8(target));
    if (!listed) {
        std::printf("cannot look at the target\n");
        return 2;
    }
    const auto swapped = fs.replaceIfStill(pathFromUtf8(target), pathFromUtf8(replacement),
                                           backup == "-" ? Path() : pathFromUtf8(backup), *listed);
    if (holder != INVALID_HANDLE_VALUE) {
        CloseHandle(holder);
    }
    if (releaser != nullptr) {
        WaitForSingleObject(releaser, INFINITE);
        CloseHandle(releaser);
    }
    calls = {};
    meddling = Meddling::none;
    std::printf("swap %s\n", !swapped ? quillon::errcName(swapped.code()) : *swapped ? "ok" : "changed");
    if (!swapped) {
        std::fprintf(stderr, "%s\n", swapped.status().message().c_str());
    }
    return swapped && *swapped ? 0 : 1;
}
#endif

#ifdef _WIN32
// A scanner's read of the archive for 150 ms, sharing it for reading only, and a listing that starts
// meanwhile.
int scanned(Plugin &plugin, const std::string &archive) {
    const Path file = pathFromUtf8(archive);
    const HANDLE scanner = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (scanner == INVALID_HANDLE_VALUE) {
        std::printf("cannot scan the archive\n");
        return 2;
    }
    const HANDLE releaser = CreateThread(nullptr, 0, closeAfterAMoment, scanner, 0, nullptr);
    std::vector<char16_t> name(QUILLON_NAME_CAPACITY);
    EntryRecord record{};
    record.nameBuffer = name.data();
    const std::u16string path = file.u16string();
    const std::int32_t opened = plugin.descriptor.open(path.c_str(), &record);
    std::printf("open while scanned %d\n", static_cast<int>(opened));
    if (opened == QUILLON_OK) {
        plugin.descriptor.close(&record);
    }
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
    return 0;
}
#endif

int facts(Plugin &plugin, const std::string &archive) {
    std::printf("slot 2 without the request %s\n", plugin.descriptor.reserved == nullptr ? "null" : "set");
    static constexpr char16_t kRequest[QUILLON_EXTENSION_REQUEST_UNITS] = QUILLON_EXTENSION_REQUEST;
    std::copy(std::begin(kRequest), std::end(kRequest), plugin.extension);
    auto *entry = reinterpret_cast<ArcPluginFunction>(plugin.library->symbol(QUILLON_ENTRY_POINT));
    entry(&plugin.descriptor);
    const auto *x = static_cast<const QuillonExtension *>(plugin.descriptor.reserved);
    if (x == nullptr) {
        std::printf("no extension\n");
        return 1;
    }
    std::printf("extension %u.%u size %u\n", x->majorVersion, x->minorVersion, x->structSize);
    std::vector<char16_t> name(QUILLON_NAME_CAPACITY);
    EntryRecord record{};
    record.nameBuffer = name.data();
    const std::u16string path = pathFromUtf8(archive).u16string();
    std::int32_t result = plugin.descriptor.open(path.c_str(), &record);
    for (int index = 0; result == QUILLON_OK; ++index) {
        QuillonEntryFacts facts{};
        facts.structSize = sizeof facts;
        if (x->entryFacts(&record, &facts) != QUILLON_OK) {
            std::printf("%d no facts\n", index);
        } else {
            std::string method, stored;
            for (const char16_t *unit = facts.method; *unit != 0; ++unit) {
                method += static_cast<char>(*unit);
            }
            char hex[3];
            for (std::uint32_t i = 0; i < facts.storedNameLength; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", facts.storedName[i]);
                stored += hex;
            }
            std::printf("%d size %llu packed %llu header %llu method %s kind %u encoding %u name %s\n", index,
                        static_cast<unsigned long long>(facts.size),
                        static_cast<unsigned long long>(facts.compressedSize),
                        static_cast<unsigned long long>(facts.headerOffset), method.c_str(), facts.kind,
                        facts.nameEncoding, stored.c_str());
        }
        result = plugin.descriptor.next(&record);
    }
    std::printf("end %d\n", static_cast<int>(result));
    if (result != QUILLON_END) {
        QuillonFailure failure{};
        failure.structSize = sizeof failure;
        x->lastFailure(&failure);
        std::printf("failure cause %u entry %d offset %lld\n", failure.cause,
                    static_cast<int>(failure.entryIndex), static_cast<long long>(failure.fileOffset));
    }
    if (record.fileHandle != -1) {
        plugin.descriptor.close(&record);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    quillon::platform::useBinaryStandardStreams();
    const std::vector<std::string> arguments = quillon::platform::commandLineArguments(argc, argv);
    std::printf("acp %u\n", static_cast<unsigned>(quillon::platform::activeAnsiCodePage().number()));
    Plugin plugin;
    if (arguments.size() == 7 && arguments[1] == "rename") {
        if (!load(arguments[2], plugin)) {
            return 2;
        }
        return rename(plugin, arguments[3], arguments[4], std::stoi(arguments[5]), std::stoi(arguments[6]));
    }
    if (arguments.size() == 4 && arguments[1] == "facts") {
        if (!load(arguments[2], plugin)) {
            return 2;
        }
        return facts(plugin, arguments[3]);
    }
    if (arguments.size() == 4 && arguments[1] == "hold") {
        if (!load(arguments[2], plugin)) {
            return 2;
        }
        return hold(plugin, arguments[3]);
    }
#ifdef _WIN32
    if (arguments.size() == 6 && arguments[1] == "swap") {
        return swap(arguments[2], arguments[3], arguments[4], arguments[5]);
    }
    if (arguments.size() == 4 && arguments[1] == "scanned") {
        if (!load(arguments[2], plugin)) {
            return 2;
        }
        return scanned(plugin, arguments[3]);
    }
#endif
    std::fprintf(stderr, "usage: plugin_probe rename PLUGIN ARCHIVE REQUESTS BACKUP_MODE REORDER\n"
                         "       plugin_probe hold PLUGIN ARCHIVE\n"
                         "       plugin_probe facts PLUGIN ARCHIVE\n"
                         "       plugin_probe swap TARGET REPLACEMENT BACKUP FAULTS\n"
                         "       plugin_probe scanned PLUGIN ARCHIVE\n");
    return 2;
}
