#include "peercheck.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace PeerCheck {

// The kernel's own word on the connecting process: the socket file's mode already keeps other
// users out, and this closes what the mode cannot (a folder of looser rights, a socket passed on).
bool isSameUser(qintptr descriptor, QString *peer)
{
#ifdef SO_PEERCRED
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *peer = QStringLiteral("unknown");
        return false;
    }
    if (credentials.uid == geteuid())
        return true;
    *peer = QStringLiteral("uid %1 (pid %2)").arg(credentials.uid).arg(credentials.pid);
    return false;
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(peer);
    return true;
#endif
}

} // namespace PeerCheck
