/*
 * Builds the text keys that identify a rider's start, from a rider object or from a JSON roster
 * record. Both sources are first reduced to the same KeyParts, so a single function per key format
 * serves both and their keys can be compared. The two legacy keys skip that step and read the
 * rider directly.
 */
#include "competition/rider_keys.h"

#include "common/text.h"

namespace vyx::competition
{

namespace
{

struct KeyParts
{
    std::string online_roster_key;
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string category;
    bool second_start = false;
};

KeyParts parts_of(const models::Rider& rider)
{
    return KeyParts{rider.online_roster_key, rider.license_no, rider.rider_name,  rider.horse_no,
                    rider.horse_name,        rider.category,   rider.second_start};
}

// A record that is not an object leaves all parts empty, which makes the roster key "|||normal"
// and the base key "|". A missing field counts as empty text.
KeyParts parts_of(const OrderedJson& record)
{
    KeyParts parts;
    if (!record.is_object()) {
        return parts;
    }
    const auto text = [&](const char* name) {
        const auto it = record.find(name);
        return it == record.end() ? std::string() : value_text(*it);
    };
    parts.online_roster_key = text("online_roster_key");
    parts.license_no = text("license_no");
    parts.rider_name = text("rider_name");
    parts.horse_no = text("horse_no");
    parts.horse_name = text("horse_name");
    parts.category = text("category");
    const auto second = record.find("second_start");
    parts.second_start = second != record.end() && value_truthy(*second);
    return parts;
}

std::string key_of(const KeyParts& parts)
{
    // Trimmed before the test, so a blank online key falls through to the composed one. There,
    // licence and horse number keep their letter case: "L1 ", "7" and "Open" without a second
    // start give "L1|7|open|normal".
    const std::string online = common::trim(parts.online_roster_key);
    if (!online.empty()) {
        return "online:" + online;
    }
    return common::trim(parts.license_no) + "|" + common::trim(parts.horse_no) + "|" +
           fold_key_part(parts.category) + "|" + (parts.second_start ? "second" : "normal");
}

std::string base_key_of(const KeyParts& parts)
{
    // The test comes after folding, so a licence of blanks also falls back to the name. Category
    // and second start are left out, so several starts of the same pair share this key.
    std::string rider = fold_key_part(parts.license_no);
    if (rider.empty()) {
        rider = fold_key_part(parts.rider_name);
    }
    std::string horse = fold_key_part(parts.horse_no);
    if (horse.empty()) {
        horse = fold_key_part(parts.horse_name);
    }
    return rider + "|" + horse;
}

} // namespace

std::string fold_key_part(std::string_view text)
{
    return common::fold_text(text);
}

std::string rider_key(const models::Rider& rider)
{
    return key_of(parts_of(rider));
}

// Ignores the online key and the second start, so both starts of a pair in one category get the
// same text.
std::string legacy_rider_key(const models::Rider& rider)
{
    return common::trim(rider.license_no) + "|" + common::trim(rider.horse_no) + "|" +
           fold_key_part(rider.category);
}

std::string legacy_two_part_key(const models::Rider& rider)
{
    return common::trim(rider.license_no) + "|" + common::trim(rider.horse_no);
}

std::string roster_key(const models::Rider& rider)
{
    return key_of(parts_of(rider));
}

std::string roster_key(const OrderedJson& record)
{
    return key_of(parts_of(record));
}

std::string source_roster_base_key(const models::Rider& rider)
{
    return base_key_of(parts_of(rider));
}

std::string source_roster_base_key(const OrderedJson& record)
{
    return base_key_of(parts_of(record));
}

} // namespace vyx::competition
