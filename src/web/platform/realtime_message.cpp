/*
 * Builds the small JSON notices sent to browsers. Each factory hands its type to the private
 * constructor, which makes "type" the first key, and then adds its own keys; ordered_json keeps
 * that insertion order in the text. Nothing is cached, so text() serializes the payload at each
 * call.
 */
#include "web/platform/realtime_message.h"

#include "common/json.h"

namespace vyx::web
{

RealtimeMessage::RealtimeMessage(const char* type)
{
    m_payload["type"] = type;
}

RealtimeMessage RealtimeMessage::live(std::int64_t competition_id, std::int64_t version)
{
    RealtimeMessage message("live");
    message.m_payload["competition_id"] = competition_id;
    message.m_payload["version"] = version;
    return message;
}

RealtimeMessage RealtimeMessage::startlists(std::int64_t updated, const std::optional<std::string>& source)
{
    RealtimeMessage message("startlists");
    message.m_payload["updated"] = updated;
    // Without a source the key is left out rather than written as null: updated 3 alone gives
    // {"type":"startlists","updated":3}.
    if (source)
        message.m_payload["source"] = *source;
    return message;
}

RealtimeMessage RealtimeMessage::payments(std::int64_t updated, const std::optional<std::string>& source)
{
    RealtimeMessage message("payments");
    message.m_payload["updated"] = updated;
    // Left out when absent, as in startlists.
    if (source)
        message.m_payload["source"] = *source;
    return message;
}

RealtimeMessage RealtimeMessage::factory_reset(std::int64_t live_results_reset)
{
    RealtimeMessage message("factory_reset");
    message.m_payload["live_results_reset"] = live_results_reset;
    return message;
}

RealtimeMessage RealtimeMessage::change_request(std::int64_t id)
{
    RealtimeMessage message("change_request");
    message.m_payload["id"] = id;
    return message;
}

RealtimeMessage RealtimeMessage::operator_extra(const std::string& row_key, const std::string& operation_id)
{
    RealtimeMessage message("operator_extra");
    message.m_payload["row_key"] = row_key;
    message.m_payload["operation_id"] = operation_id;
    return message;
}

std::string RealtimeMessage::text() const
{
    return common::dumps(m_payload);
}

} // namespace vyx::web
