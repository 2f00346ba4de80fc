#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::test::e2e
{

// What must hold on the road after every case, each as a list of the faults found (empty: it holds).
// The checks take plain values, so that each can be shown to catch its fault on a hand-made input.

// The version one `live` message named, as a page received it: the page's WebSocket connection
// (numbered by the page, a new number after each reconnect) and the competition of the message.
struct FrameVersion
{
    int connection = 0;
    std::int64_t competition_id = 0;
    std::int64_t version = 0;
};

// On each connection, each competition's versions rise by one per message: one message per web write,
// none lost, none repeated, never back.
std::vector<std::string> live_version_faults(const std::vector<FrameVersion>& frames);

// One operation as the web acknowledged it (its receipt table) or as the venue server queued it (its
// replication outbox). The outbox keeps only the newest operation of each entity, so the web's older
// receipts of an entity are those it superseded.
struct ReplicatedOperation
{
    std::string operation_id;
    std::string entity_type;
    std::string entity_key;
    std::int64_t entity_version = 0;
    std::string status; // the receipt's status, or the outbox row's state
};

// After the replication caught up: every operation of the outbox was received once and accepted, every
// other receipt belongs to an entity whose newer operation the outbox holds, and no entity version came
// twice under two operation ids.
std::vector<std::string> receipt_faults(const std::vector<ReplicatedOperation>& receipts,
                                        const std::vector<ReplicatedOperation>& outbox);

// The web's receipts of one event, read from its database (SQLite or PostgreSQL URL).
std::vector<ReplicatedOperation> web_receipts(const std::string& database_url, const std::string& event_id);
// The venue server's outbox rows of one event, read from its SQLite file.
std::vector<ReplicatedOperation> venue_outbox(const std::filesystem::path& venue_database,
                                              const std::string& event_id);

// The result of the competition (its rows' rider, horse, rank, faults, time and status, by start order)
// in the web's `/api/live` answer and in the venue server's live envelope are the same.
std::vector<std::string> live_result_faults(const nlohmann::json& web_live, const nlohmann::json& venue_live);

} // namespace vyx::test::e2e
