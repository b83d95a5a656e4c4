/* Runs a quillon.exe with a lone surrogate, which only a Windows command line can carry, in a new
 * name (lone_surrogate_launcher QUILLON ARCHIVE) or at the end of the archive's path
 * (lone_surrogate_launcher QUILLON ARCHIVE path). Exits with quillon's exit status. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

int main(void) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL || count < 3 || count > 4) {
        fputs("usage: lone_surrogate_launcher QUILLON ARCHIVE [path]\n", stderr);
        return 100;
    }
    const int inPath = count == 4;
    static wchar_t line[4096];
    static const wchar_t name[] = {L'"', L'0', L'=', L'a', 0xD800, L'b', L'"', L' ', 0};
    if (wcslen(arguments[1]) + wcslen(arguments[2]) > 4000) {
        fputs("paths too long\n", stderr);
        return 100;
    }
    static const wchar_t lone[] = {0xD800, 0};
    wcscat(line, L"\"");
    wcscat(line, arguments[1]);
    if (inPath) {
        wcscat(line, L"\" list \"");
        wcscat(line, arguments[2]);
        wcscat(line, lone);
        wcscat(line, L"\"");
    } else {
        wcscat(line, L"\" rename --dry-run --set ");
        wcscat(line, name);
        wcscat(line, L"\"");
        wcscat(line, arguments[2]);
        wcscat(line, L"\"");
    }
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "cannot start quillon: error %lu\n", GetLastError());
        return 101;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 102;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    LocalFree(arguments);
    return (int)status;
}
