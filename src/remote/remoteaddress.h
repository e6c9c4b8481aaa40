#pragma once

#include <QString>

// Where the panel's remote endpoint is, shared by the panel and its clients: a local socket in
// the user's runtime folder on Linux, a named pipe of the user's own on Windows.
namespace RemoteAddress {

inline constexpr char kDefaultName[] = "qt740control";
// The protocol's version, in the greeting line; a client refuses a panel whose version it does
// not know.
inline constexpr int kProtocolVersion = 1;

// The endpoint of a name (--remote=NAME): a name with a path separator is taken as the socket's
// path as it is.
QString serverName(const QString &name = QString::fromLatin1(kDefaultName));

} // namespace RemoteAddress
