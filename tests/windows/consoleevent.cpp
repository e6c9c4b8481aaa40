// consoleevent FILE TEXT PROGRAM [ARGS...]: starts PROGRAM on this program's console, sends it
// the console's Ctrl+Break once FILE holds TEXT, and ends with PROGRAM's exit status (255 when
// it did not end within a minute after the event).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

namespace {

bool holds(const char *file, const std::string &text)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str().find(text) != std::string::npos;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: consoleevent FILE TEXT PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    // The program attaches to this program's console; one is made when there is none.
    if (::GetConsoleCP() == 0 && !::AllocConsole()) {
        std::fprintf(stderr, "consoleevent: no console (%lu)\n", ::GetLastError());
        return 2;
    }
    // The event goes to PROGRAM's process group; this program ignores it in any case.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    std::string command;
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            command += ' ';
        command += '"' + std::string(argv[i]) + '"';
    }
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE,
            CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "consoleevent: cannot start %s (%lu)\n", argv[3], ::GetLastError());
        return 2;
    }
    const std::string text = argv[2];
    while (!holds(argv[1], text)) {
        if (::WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
            std::fputs("consoleevent: the program ended before the text appeared\n", stderr);
            return 3;
        }
    }
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
        std::fprintf(stderr, "consoleevent: no console event (%lu)\n", ::GetLastError());
        return 4;
    }
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        return 255;
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    std::printf("consoleevent: exit status 0x%lx\n", status);
    return int(status & 0xff);
}
