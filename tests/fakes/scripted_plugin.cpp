// A plug-in whose "archives" are scripts, for testing the host: each line of a *.scripted file says
// what the next call reports.
//
//   open <code>            open returns <code> (first line only; otherwise open delivers entry 0)
//   entry <size> <name>    an entry with that size and UTF-8 name
//   long <units> [<tail>]  an entry whose name is <units> letters and the UTF-8 tail, cut as
//                          plug-ins cut names (frame::copyName)
//   fail <code>            next returns <code> here
//   rename <code>          rename returns <code> (any line; rename returns 0 without one)
//   terminate              rename raises SIGTERM before it returns, as a signal that comes while
//                          a plug-in finishes a rename it cannot stop
//   backup planted         rename writes another file under ARCHIVE.bak, as another program might
//   no backup              rename keeps no backup, whatever the backup mode asks; otherwise a rename
//                          that returns 0 with a backup mode other than 0 gives the archive a second
//                          name, ARCHIVE.bak (where it is free), as a kept backup is
//   old left               rename gives the archive a second name, ARCHIVE.quillon-new, as a plug-in
//                          does that cannot remove the old archive once the new one is in place
//
// Every call is appended to the file named by QUILLON_SCRIPTED_LOG, when set, so that tests see
// the host's calling order; rename logs its arguments, each request, and QUILLON_NO_SYNC. The
// record's fileHandle is checked on every call.
#include "frame/entry_record.h"
#include "platform/code_page.h"
#include "quillon/arc_plugin.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::intptr_t kHandle = 0x5C1;

std::vector<std::string> scriptLines;
std::size_t scriptPosition = 0;

void logCall(const std::string &call) {
    if (const char *log = std::getenv("QUILLON_SCRIPTED_LOG")) {
        std::ofstream(log, std::ios::app) << call << "\n";
    }
}

void copyText(char16_t *target, const std::u16string &text) {
    std::copy(text.begin(), text.end(), target);
    target[text.size()] = u'\0';
}

// Plays the script's current line; returns the result of the call.
std::int32_t play(EntryRecord *record) {
    while (scriptPosition < scriptLines.size() && (scriptLines[scriptPosition].rfind("rename ", 0) == 0 ||
                                                   scriptLines[scriptPosition] == "terminate")) {
        ++scriptPosition; // for rename, not for the listing
    }
    if (scriptPosition >= scriptLines.size()) {
        return QUILLON_END;
    }
    std::istringstream line(scriptLines[scriptPosition++]);
    std::string verb;
    line >> verb;
    std::u16string name;
    std::uint32_t size = 0;
    if (verb == "fail") {
        std::int32_t code = 0;
        line >> code;
        return code;
    }
    if (verb == "long") {
        std::size_t units = 0;
        std::string tail;
        line >> units >> tail;
        name.assign(units, u'x');
        quillon::frame::copyName(name + quillon::platform::utf8ToUtf16(tail), record->nameBuffer);
    } else {
        line >> size;
        std::string rest;
        std::getline(line, rest);
        name = quillon::platform::utf8ToUtf16(rest.empty() ? rest : rest.substr(1));
        copyText(record->nameBuffer, name);
    }
    record->entrySize = size;
    copyText(record->dateTimeText, u"2000/01/02 03:04:05");
    std::copy_n(u"---A-", QUILLON_ATTRIBUTE_UNITS, record->attributeText);
    return QUILLON_OK;
}

void QUILLON_CDECL scriptedInit(HostRecord *) {
    logCall("init");
}

std::int32_t QUILLON_CDECL scriptedOpen(const char16_t *archivePath, EntryRecord *record) {
    logCall("open");
    std::ifstream file(quillon::platform::utf16ToUtf8(archivePath));
    if (!file) {
        return QUILLON_CANNOT_OPEN;
    }
    scriptLines.clear();
    scriptPosition = 0;
    for (std::string text; std::getline(file, text);) {
        scriptLines.push_back(text);
    }
    if (!scriptLines.empty() && scriptLines[0].rfind("open ", 0) == 0) {
        return std::atoi(scriptLines[0].c_str() + 5);
    }
    if (scriptLines.empty()) {
        return QUILLON_NO_ENTRY;
    }
    record->fileHandle = kHandle;
    return play(record);
}

std::int32_t QUILLON_CDECL scriptedNext(EntryRecord *record) {
    logCall("next");
    if (record->fileHandle != kHandle) {
        return 99;
    }
    return play(record);
}

void QUILLON_CDECL scriptedClose(EntryRecord *record) {
    logCall(record->fileHandle == kHandle ? "close" : "close with a foreign handle");
}

std::int32_t QUILLON_CDECL scriptedRename(const char16_t *archivePath, std::int32_t requestCount,
                                          const RenameRequest *requests, std::int32_t reorder,
                                          std::int32_t backupMode, ProgressCallback progress) {
    const char *noSync = std::getenv("QUILLON_NO_SYNC");
    logCall("rename " + std::to_string(requestCount) + " reorder " + std::to_string(reorder) + " backup " +
            std::to_string(backupMode) + " nosync " + (noSync == nullptr ? "unset" : noSync));
    for (std::int32_t k = 0; k < requestCount; ++k) {
        logCall("request " + std::to_string(requests[k].entryIndex) + " " +
                quillon::platform::utf16ToUtf8(requests[k].newName));
    }
    if (progress != nullptr) {
        progress(0);
    }
    std::ifstream file(quillon::platform::utf16ToUtf8(archivePath));
    std::int32_t result = QUILLON_OK;
    bool terminate = false;
    const std::string archive = quillon::platform::utf16ToUtf8(archivePath);
    bool backup = backupMode != QUILLON_BACKUP_REMOVE;
    std::error_code ignored;
    for (std::string text; std::getline(file, text);) {
        if (text.rfind("rename ", 0) == 0) {
            result = std::atoi(text.c_str() + 7);
        }
        terminate = terminate || text == "terminate";
        if (text == "backup planted") {
            std::ofstream(archive + ".bak") << "someone else's file\n";
            backup = false;
        } else if (text == "no backup") {
            backup = false;
        } else if (text == "old left") {
            std::filesystem::create_hard_link(archive, archive + ".quillon-new", ignored);
        }
    }
    if (backup && result == QUILLON_OK) {
        std::filesystem::create_hard_link(archive, archive + ".bak", ignored);
    }
    if (terminate) {
        std::raise(SIGTERM);
    }
    return result;
}

void QUILLON_CDECL scriptedExit() {
    logCall("exit");
}

} // namespace

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *descriptor) {
    descriptor->init = scriptedInit;
    descriptor->reserved = nullptr;
    descriptor->open = scriptedOpen;
    descriptor->next = scriptedNext;
    descriptor->close = scriptedClose;
    descriptor->rename = scriptedRename;
    descriptor->exit = scriptedExit;
    copyText(descriptor->extensionBuffer, u".scripted");
    copyText(descriptor->descriptionBuffer, u"Scripted listings for tests");
    copyText(descriptor->versionBuffer, u"0.0.0.1");
    return QUILLON_ARC_PLUGIN_VERSION;
}
