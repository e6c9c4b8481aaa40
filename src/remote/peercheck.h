#pragma once

#include <QString>
#include <QtGlobal>

// Whether the process at the other end of an accepted local connection runs as this program's
// user; who it is, for the refusal, when it does not.
namespace PeerCheck {

bool isSameUser(qintptr descriptor, QString *peer);

} // namespace PeerCheck
