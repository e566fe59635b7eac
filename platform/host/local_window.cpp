/*
 * Runs control commands at once, refuses window creation, and parks a method call's answer under a
 * fresh id until App brings the result back through reply.
 */
#include "platform/host/local_window.h"

namespace host {

void LocalWindow::handle(const Request &request, ReplyFn done) {
    switch (request.kind) {
    case RequestKind::Control: return done(m_control.run(request.name, request.argument));
    case RequestKind::Create: return done(std::unexpected(std::string("only the main window creates windows")));
    case RequestKind::Invoke: break;
    }
    if (!m_handler) return done(Json());
    const std::uint64_t callId = m_nextCall++;
    // Stored before the handler runs, so a handler that replies inside its own call already finds
    // the entry.
    m_calls.emplace(callId, std::move(done));
    m_handler(callId, request.from, request.name, request.argument);
}

void LocalWindow::reply(std::uint64_t callId, Reply reply) {
    const auto it = m_calls.find(callId);
    if (it == m_calls.end()) return;
    ReplyFn done = std::move(it->second);
    // Gone from the map before the answer runs, so a second reply with this id finds nothing.
    m_calls.erase(it);
    done(std::move(reply));
}

}  // namespace host
