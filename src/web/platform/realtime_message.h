#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vyx::web
{

// One notice to the browsers of an event: "type" first, then the keys of its type. It names what
// changed and carries no data of its own.
class RealtimeMessage
{
public:
    static RealtimeMessage live(std::int64_t competition_id, std::int64_t version);
    // source "federation-portal" when the official refresh sent it.
    static RealtimeMessage startlists(std::int64_t updated,
                                      const std::optional<std::string>& source = std::nullopt);
    static RealtimeMessage payments(std::int64_t updated,
                                    const std::optional<std::string>& source = std::nullopt);
    static RealtimeMessage factory_reset(std::int64_t live_results_reset);
    static RealtimeMessage change_request(std::int64_t id);
    static RealtimeMessage operator_extra(const std::string& row_key, const std::string& operation_id);

    const nlohmann::ordered_json& payload() const { return m_payload; }
    // Compact JSON, non-ASCII as UTF-8: the text of the frame.
    std::string text() const;

private:
    explicit RealtimeMessage(const char* type);
    nlohmann::ordered_json m_payload;
};

inline constexpr const char* FEDERATION_PORTAL_SOURCE = "federation-portal";

} // namespace vyx::web
