#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "competition/protocol_fields.h"
#include "models/rider.h"

namespace vyx::competition
{

// What a merge of the official list did.
struct MergeSummary
{
    bool changed = false;
    int added = 0;
    int removed = 0;
    int updated = 0;
    int protected_rows = 0; // "protected"
};

// One rider as another machine publishes it: its 0-based place in the publisher's list and the
// roster fields followed by the result fields.
struct ProtocolRow
{
    int row = 0;
    OrderedJson values = OrderedJson::object();
};

ProtocolRow make_protocol_row(const models::Rider& rider, int row);
std::vector<ProtocolRow> make_protocol_rows(const models::RiderList& riders);
void to_json(OrderedJson& json, const ProtocolRow& row);
void to_json(nlohmann::json& json, const ProtocolRow& row);

// Numbers the official occurrences of each roster base key: "<base key>|<n>"; clears the manual
// and removed flags and marks the second and later occurrences as second starts.
models::RiderList& assign_online_roster_keys(models::RiderList& riders);

// The judges' deletions of official rows listed in a setup record: trimmed, non-empty keys.
std::set<std::string> manual_deleted_roster_keys(const nlohmann::json& setup);
std::set<std::string> manual_deleted_roster_keys(const OrderedJson& setup);

// Merges a fresh official list into the running one in place: official rows give the order and
// the start-list fields, running riders keep their results, manual rows keep their places, deleted
// keys stay out, and a vanished row that carries protocol work (or is the protected rider) stays.
MergeSummary merge_online_protocol_roster(models::RiderList& riders, const models::RiderList& incoming,
                                          const std::set<std::string>& deleted_keys = {},
                                          const models::RiderPtr& protected_rider = nullptr);

// A new rider from a roster record; `order` when given, else the record's, else 1. Results are not
// taken.
models::RiderPtr rider_from_roster(const OrderedJson& values, std::optional<int> order = std::nullopt);

// Drops later rows of the same roster key after moving their results into the empty fields of the
// first; renumbers. Returns the number dropped.
int deduplicate_protocol_roster(models::RiderList& riders);

// Brings back rows that only the saved document holds (manual rows, unkeyed second starts, official
// rows with saved protocol work; every missing row of a document before version 3). Returns the
// number restored.
int restore_protocol_roster(const OrderedJson& payload, models::RiderList& riders);

// Applies the venue server's rows, which are authoritative for the start list and the results.
// Returns the number of rows applied.
int apply_protocol_rows(models::RiderList& riders, const OrderedJson& rows);
int apply_protocol_rows(models::RiderList& riders, const nlohmann::json& rows);

// Renumbers `order` 1, 2, 3, ...
void renumber(models::RiderList& riders);

} // namespace vyx::competition
