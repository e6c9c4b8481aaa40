/*
 * Chooses the peer's reply to each line: the setters replace script, responder and hook under one
 * mutex, and answer() snapshots them under it, then calls out unlocked.
 */
#include "scriptedcontroller.h"

ScriptedController::ScriptedController(ControllerPeer::Responder responder)
    : m_responder(std::move(responder))
    , peer([this](const QByteArray &line) { return answer(line); })
{ }

void ScriptedController::setResponder(ControllerPeer::Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void ScriptedController::script(QList<PeerReply> replies)
{
    std::lock_guard lock(m_mutex);
    // Drops whatever an earlier script had left; the query count runs on.
    m_script = std::move(replies);
}

void ScriptedController::setHook(Hook hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

PeerReply ScriptedController::answer(const QByteArray &line)
{
    ControllerPeer::Responder responder;
    Hook hook;
    int motionQueries = 0;
    bool scripted = false;
    PeerReply reply;
    {
        std::lock_guard lock(m_mutex);
        if (line == "MotionAll?") {
            ++m_motionQueries;
            if (!m_script.isEmpty()) {
                reply = m_script.takeFirst();
                scripted = true;
            }
        }
        // Copies, so a setter may replace either while the old one still runs.
        responder = m_responder;
        hook = m_hook;
        motionQueries = m_motionQueries;
    }
    // The responder runs outside the lock: it may take its own.
    if (!scripted)
        reply = responder ? responder(line) : ControllerPeer::standardReply(line);
    // The reply is already chosen: a hook that calls script() or setResponder() changes only later
    // answers. At the first query it sees 1.
    if (hook)
        hook(line, motionQueries);
    return reply;
}
