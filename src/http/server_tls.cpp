// The TLS instantiation of the sessions, apart from the plain one so the two compile in parallel.
#include "http/server_session.h"

namespace vyx::http
{

void launch_tls(Server::Impl& server, tcp::socket socket, Server::Impl::Token token)
{
    auto session = std::make_shared<HttpSession<TlsStream>>(
        server, TlsStream(PlainStream(std::move(socket)), *server.m_tls), std::move(token));
    session->start();
}

} // namespace vyx::http
