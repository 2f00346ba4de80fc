#pragma once

#include <string>

#include "web/platform/settings.h"

namespace vyx::web::receipts
{

// What the public web shares of the Számlázz.hu service: the incoming-invoice callback's path and key
// header, and where the Agent is (the endpoint and its schemas' namespaces are web settings).
inline constexpr const char* INCOMING_INVOICE_PATH = "/api/integrations/szamlazz/incoming-invoice";
inline constexpr const char* INCOMING_KEY_HEADER = "X-Szamlazzhu-Key";

// Where and how the web talks to the Agent.
struct AgentEndpoint
{
    std::string api_url;
    std::string receipt_ns;
    std::string invoice_ns;
    // Trusted roots (PEM) of the TLS connection; empty: the system's.
    std::string ca_file;
};

inline AgentEndpoint agent_endpoint(const Settings& settings)
{
    return AgentEndpoint{settings.szamlazz_agent_url, settings.szamlazz_receipt_namespace,
                         settings.szamlazz_invoice_namespace, settings.tls_ca_file};
}

} // namespace vyx::web::receipts
