#include "console.h"

#include <cstdio>

#include <windows.h>

namespace Console {

namespace {

// A handle the starter gave the program (a pipe, a file, its console), which the C runtime
// already writes to.
bool isGiven(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attachToStarter()
{
    const bool outputGiven = isGiven(STD_OUTPUT_HANDLE);
    const bool errorGiven = isGiven(STD_ERROR_HANDLE);
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return; // started from the Start menu or Explorer: no console, nothing to print to
    // The program's lines are UTF-8 (the Japanese open failures among them).
    ::SetConsoleOutputCP(CP_UTF8);
    if (!outputGiven && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!errorGiven && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

} // namespace Console
