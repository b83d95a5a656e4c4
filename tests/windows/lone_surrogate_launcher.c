/* Runs a quillon.exe with a new name that holds a lone surrogate, which only a Windows command line
 * can carry: lone_surrogate_launcher QUILLON ARCHIVE. Exits with quillon's exit status. */
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

int main(void) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL || count != 3) {
        fputs("usage: lone_surrogate_launcher QUILLON ARCHIVE\n", stderr);
        return 100;
    }
    static wchar_t line[4096];
    static const wchar_t name[] = {L'"', L'0', L'=', L'a', 0xD800, L'b', L'"', L' ', 0};
    if (wcslen(arguments[1]) + wcslen(arguments[2]) > 4000) {
        fputs("paths too long\n", stderr);
        return 100;
    }
    wcscat(line, L"\"");
    wcscat(line, arguments[1]);
    wcscat(line, L"\" rename --dry-run --set ");
    wcscat(line, name);
    wcscat(line, L"\"");
    wcscat(line, arguments[2]);
    wcscat(line, L"\"");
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
