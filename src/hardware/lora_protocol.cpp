/*
 * Converts a received text line into a typed record, a record into a gate status, and both kinds
 * of result into JSON. Parsing is all or nothing: an unknown first word, a wrong field count or
 * one field that does not convert gives no record. No state is kept between calls, so the caller
 * stores the latest status and passes it back to have a newer one judged against it.
 */
#include "hardware/lora_protocol.h"

#include <charconv>
#include <cmath>
#include <vector>

#include <QString>

namespace vyx::hardware
{

namespace
{

// The result is a view into the same characters, so it lives only as long as the text passed in.
std::string_view trim_field(std::string_view text)
{
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Decimal integer with an optional sign; anything else (or a value beyond 64 bits) does not convert.
std::optional<std::int64_t> to_integer(std::string_view field)
{
    field = trim_field(field);
    // std::from_chars accepts a minus but no plus, so the plus is removed by hand. Without the
    // inner check "+-5" would then pass as -5.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        if (!field.empty() && field.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    // Comparing ptr with end refuses trailing characters: "12a" converts to 12 but stops before
    // the "a", so it gives no value.
    if (field.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// A finite decimal number.
std::optional<double> to_decimal(std::string_view field)
{
    field = trim_field(field);
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
    }
    double value = 0.0;
    const auto* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    // std::from_chars also reads "inf" and "nan" as numbers; the isfinite test keeps them out of
    // the records.
    if (field.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Empty fields are kept, so positions stay fixed: "A,,B" gives three fields and "A," gives two.
// Even an empty text gives one field, which makes fields[0] valid for callers. The views point
// into text.
std::vector<std::string_view> split_fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t begin = 0;
    while (true) {
        const auto comma = text.find(',', begin);
        if (comma == std::string_view::npos) {
            fields.push_back(text.substr(begin));
            return fields;
        }
        fields.push_back(text.substr(begin, comma - begin));
        begin = comma + 1;
    }
}

// The caller must have checked for 9 or 11 fields, as the indexes here are not tested.
std::optional<StatusRecord> parse_status(const std::vector<std::string_view>& fields, std::string raw)
{
    StatusRecord record;
    // The pointers stand in the order of the fields on the line. Field 0 is the keyword, so these
    // six fill from fields 1 to 6 and the decimals start at 7.
    std::int64_t* integers[] = {&record.node_id,    &record.sequence, &record.boot_id,
                                &record.battery_mv, &record.flags,    &record.uptime_seconds};
    for (std::size_t i = 0; i < std::size(integers); ++i) {
        const auto value = to_integer(fields[i + 1]);
        if (!value) {
            return std::nullopt;
        }
        *integers[i] = *value;
    }
    const auto rssi = to_decimal(fields[7]);
    const auto snr = to_decimal(fields[8]);
    if (!rssi || !snr) {
        return std::nullopt;
    }
    record.rssi = *rssi;
    record.snr = *snr;
    // A 9-field line leaves both values empty; on an 11-field line both must convert or the whole
    // line is refused.
    if (fields.size() == 11) {
        record.current_ma = to_decimal(fields[9]);
        record.power_mw = to_decimal(fields[10]);
        if (!record.current_ma || !record.power_mw) {
            return std::nullopt;
        }
    }
    record.raw = std::move(raw);
    return record;
}

// Needs exactly the 11 fields checked by the caller: the keyword, eight integers in fields 1 to 8,
// then two decimals. elapsed_before_start keeps its default of 0.
std::optional<GateEvent> parse_event(const std::vector<std::string_view>& fields, std::string raw)
{
    GateEvent record;
    std::int64_t* integers[] = {&record.node_id,      &record.sequence,     &record.boot_id,
                                &record.node_time_us, &record.base_time_us, &record.base_receive_us,
                                &record.battery_mv,   &record.flags};
    for (std::size_t i = 0; i < std::size(integers); ++i) {
        const auto value = to_integer(fields[i + 1]);
        if (!value) {
            return std::nullopt;
        }
        *integers[i] = *value;
    }
    const auto rssi = to_decimal(fields[9]);
    const auto snr = to_decimal(fields[10]);
    if (!rssi || !snr) {
        return std::nullopt;
    }
    record.rssi = *rssi;
    record.snr = *snr;
    record.raw = std::move(raw);
    return record;
}

// Each bit is tested on its own, so flags of 6 (2 + 4) mean armed and time-synchronised with the
// rest false. The node id is narrowed to int, so its range has to be checked beforehand, as the
// gateway does.
GateStatus status_from_flags(std::int64_t node_id, std::int64_t flags)
{
    GateStatus status;
    status.node_id = static_cast<int>(node_id);
    status.online = true;
    status.sensor_open = (flags & FLAG_SENSOR_OPEN) != 0;
    status.armed = (flags & FLAG_ARMED) != 0;
    status.time_synced = (flags & FLAG_TIME_SYNCED) != 0;
    status.battery_low = (flags & FLAG_BATTERY_LOW) != 0;
    status.battery_direct_mv = (flags & FLAG_BATTERY_DIRECT_MV) != 0;
    status.power_telemetry = (flags & FLAG_POWER_TELEMETRY) != 0;
    return status;
}

// Writes null for a missing value, so the key is present either way.
template <typename T>
void put_optional(nlohmann::json& json, const char* key, const std::optional<T>& value)
{
    if (value) {
        json[key] = *value;
    } else {
        json[key] = nullptr;
    }
}

} // namespace

std::optional<LoraRecord> parse_lora_line(std::string_view line)
{
    // QString decodes with replacement characters and trims Unicode white space.
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::string raw = text.toStdString();
    // Tested as a prefix before the split, so whatever follows the word, commas included, stays in
    // raw.
    if (raw.starts_with("RECEIVER_READY")) {
        return ReadyRecord{std::move(raw)};
    }
    const auto fields = split_fields(raw);
    // An 11-field line can be either kind, so the keyword decides and the count only confirms it.
    if (fields[0] == "STATUS" && (fields.size() == 9 || fields.size() == 11)) {
        // raw is copied rather than moved, because the fields are views into it and are still
        // being read.
        if (auto record = parse_status(fields, raw)) {
            return std::move(*record);
        }
        return std::nullopt;
    }
    if (fields[0] == "EVENT" && fields.size() == 11) {
        if (auto record = parse_event(fields, raw)) {
            return std::move(*record);
        }
    }
    return std::nullopt;
}

double monotonic_seconds(const common::Clock& clock)
{
    // The starting point of a monotonic clock is arbitrary, so only differences between two of
    // these values mean anything.
    return std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
}

GateStatus gate_status(const StatusRecord& record, const common::Clock& clock)
{
    GateStatus status = status_from_flags(record.node_id, record.flags);
    status.boot_id = record.boot_id;
    status.sequence = record.sequence;
    status.battery_mv = record.battery_mv;
    status.current_ma = record.current_ma;
    status.power_mw = record.power_mw;
    status.rssi = record.rssi;
    status.snr = record.snr;
    status.last_seen_monotonic = monotonic_seconds(clock);
    return status;
}

// An event line has no current or power fields, so both stay empty in the status built from it.
GateStatus gate_status(const GateEvent& record, const common::Clock& clock)
{
    GateStatus status = status_from_flags(record.node_id, record.flags);
    status.boot_id = record.boot_id;
    status.sequence = record.sequence;
    status.battery_mv = record.battery_mv;
    status.rssi = record.rssi;
    status.snr = record.snr;
    status.last_seen_monotonic = monotonic_seconds(clock);
    return status;
}

bool is_current_status(const GateStatus& candidate, const std::optional<GateStatus>& stored)
{
    // Sequences are compared only within one boot id; under another one the candidate is accepted
    // whatever its number.
    if (!stored || candidate.boot_id != stored->boot_id) {
        return true;
    }
    // Both sequences and their difference taken modulo 2^32.
    const auto difference =
        static_cast<std::uint32_t>(candidate.sequence) - static_cast<std::uint32_t>(stored->sequence);
    // The unsigned difference wraps: stored 4294967295 and candidate 2 give 3, which is accepted,
    // while stored 10 and candidate 8 give 4294967294, which is refused. An equal sequence gives 0
    // and is accepted.
    return difference < (std::uint32_t{1} << 31);
}

void to_json(nlohmann::json& json, const ReadyRecord& record)
{
    json = {{"kind", "ready"}, {"raw", record.raw}};
}

void to_json(nlohmann::json& json, const StatusRecord& record)
{
    json = {{"kind", "status"},
            {"node_id", record.node_id},
            {"sequence", record.sequence},
            {"boot_id", record.boot_id},
            {"battery_mv", record.battery_mv},
            {"flags", record.flags},
            {"uptime_seconds", record.uptime_seconds},
            {"rssi", record.rssi},
            {"snr", record.snr},
            {"raw", record.raw}};
    // Telemetry keys are added only when the line carried them, unlike the GateStatus form, which
    // writes null.
    if (record.current_ma) {
        json["current_ma"] = *record.current_ma;
    }
    if (record.power_mw) {
        json["power_mw"] = *record.power_mw;
    }
}

void to_json(nlohmann::json& json, const GateEvent& record)
{
    // elapsed_before_start is not written, as it does not come from the received line.
    json = {{"kind", "event"},
            {"node_id", record.node_id},
            {"sequence", record.sequence},
            {"boot_id", record.boot_id},
            {"node_time_us", record.node_time_us},
            {"base_time_us", record.base_time_us},
            {"base_receive_us", record.base_receive_us},
            {"battery_mv", record.battery_mv},
            {"flags", record.flags},
            {"rssi", record.rssi},
            {"snr", record.snr},
            {"raw", record.raw}};
}

void to_json(nlohmann::json& json, const GateStatus& status)
{
    json = {{"node_id", status.node_id},
            {"boot_id", status.boot_id},
            {"sequence", status.sequence},
            {"online", status.online},
            {"armed", status.armed},
            {"sensor_open", status.sensor_open},
            {"time_synced", status.time_synced},
            {"battery_low", status.battery_low},
            {"battery_direct_mv", status.battery_direct_mv},
            {"battery_mv", status.battery_mv},
            {"power_telemetry", status.power_telemetry},
            {"rssi", status.rssi},
            {"snr", status.snr},
            {"last_seen_monotonic", status.last_seen_monotonic}};
    // Added after the assignment above, which replaces the whole object and would discard keys set
    // earlier.
    put_optional(json, "current_ma", status.current_ma);
    put_optional(json, "power_mw", status.power_mw);
}

} // namespace vyx::hardware
