#pragma once

#include "ptypeer.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <mutex>

// A controller on a pseudo-terminal whose Motion query answers follow a script, the responder
// answering them once the script has run out and every other line throughout. A hook sees each
// line with the number of Motion queries so far, so a test can act at the N-th poll of a wait
// instead of after a time that a loaded machine may stretch.
class ScriptedController
{
public:
    // Runs on the peer's thread with the line and the number of Motion queries so far, before
    // the reply goes out.
    using Hook = std::function<void(const QByteArray &line, int motionQueries)>;

    // Without a responder: a four-axis controller at rest (ControllerPeer::standardReply).
    explicit ScriptedController(ControllerPeer::Responder responder = {});

    void setResponder(ControllerPeer::Responder responder);
    void script(QList<PeerReply> replies);
    void setHook(Hook hook);

private:
    PeerReply answer(const QByteArray &line);

    std::mutex m_mutex;
    ControllerPeer::Responder m_responder;
    QList<PeerReply> m_script;
    Hook m_hook;
    int m_motionQueries = 0;

public:
    // Last: its thread calls answer() as soon as it exists. Its own setResponder() would bypass
    // the script and the hook; use the controller's.
    ControllerPeer peer;
};
