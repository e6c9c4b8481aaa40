#include "peercheck.h"

#include <windows.h>

namespace PeerCheck {

// The pipe's access list admits this user alone; its client's process is looked at all the same,
// so that a handle passed on from another user's process is refused.
bool isSameUser(qintptr descriptor, QString *peer)
{
    ULONG clientProcess = 0;
    if (!GetNamedPipeClientProcessId(HANDLE(descriptor), &clientProcess))
        return true; // no client process to ask: the access list has decided
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, clientProcess);
    if (!process) {
        *peer = QStringLiteral("process %1").arg(clientProcess);
        return false;
    }
    bool same = false;
    HANDLE theirs = nullptr;
    HANDLE ours = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &theirs)
        && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ours)) {
        BYTE theirBuffer[256];
        BYTE ourBuffer[256];
        DWORD length = 0;
        if (GetTokenInformation(theirs, TokenUser, theirBuffer, sizeof theirBuffer, &length)
            && GetTokenInformation(ours, TokenUser, ourBuffer, sizeof ourBuffer, &length)) {
            same = EqualSid(reinterpret_cast<TOKEN_USER *>(theirBuffer)->User.Sid,
                reinterpret_cast<TOKEN_USER *>(ourBuffer)->User.Sid);
        }
    }
    if (theirs)
        CloseHandle(theirs);
    if (ours)
        CloseHandle(ours);
    CloseHandle(process);
    if (!same)
        *peer = QStringLiteral("process %1").arg(clientProcess);
    return same;
}

} // namespace PeerCheck
