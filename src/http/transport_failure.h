#pragma once

#include <functional>
#include <string>

namespace vyx::http
{

// What went wrong before an answer came.
enum class TransportFailure
{
    NameNotFound,       // the host name does not resolve
    ConnectionRefused,  // nothing listens on the port
    Unreachable,        // no route to the host, or the connection could not be made
    TimedOut,           // no connection or no complete answer within the time-out
    CertificateRefused, // the server's certificate is not trusted or not for this host
    SecureChannel,      // the TLS handshake failed otherwise
    ConnectionLost,     // the connection broke or closed before the answer was complete
    TooLarge,           // the answer passed the client's cap
    BadAddress,         // the address is malformed or not http(s)
    LocalFile,          // a local file to write could not be used
    Other,
};

// The operator's text for a transport failure of a request to host (Hungarian, names the host); the
// client's HttpError carries it as its message.
std::string transport_failure_text(TransportFailure failure, const std::string& host);

// Receives each transport failure's host and the transport's own words (libcurl's, in English) as it
// happens; the program points it at its diagnostic log. Unset (the default) or empty: nowhere. Called on
// the requesting thread.
using TransportFailureLog = std::function<void(const std::string& host, const std::string& technical)>;
void set_transport_failure_log(TransportFailureLog log);

} // namespace vyx::http
