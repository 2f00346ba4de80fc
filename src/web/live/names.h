#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::live
{

// The comparison keys by which the public web recognises the same rider, horse and competition in
// start lists from the desktops, the federation portal and WarmApp, which spell them differently.

// Names of people, horses, clubs, trainers and competition titles: NFKD without combining marks,
// full case folding, white space collapsed ("Kovács  ÉVA " -> "kovacs eva").
std::string normalized_rider_name(std::string_view value);
std::string normalized_rider_name(const common::Json& value);
inline std::string normalized_rider_name(const std::string& value)
{
    return normalized_rider_name(std::string_view(value));
}
inline std::string normalized_rider_name(const char* value)
{
    return normalized_rider_name(std::string_view(value));
}

// Licence and horse numbers: case-folded, every white space removed, one trailing ".0" dropped.
std::string normalized_license(std::string_view value);
std::string normalized_license(const common::Json& value);
inline std::string normalized_license(const std::string& value)
{
    return normalized_license(std::string_view(value));
}
inline std::string normalized_license(const char* value)
{
    return normalized_license(std::string_view(value));
}

// (rider key, horse key): the number key where there is a number, else the name key.
using EntryIdentity = std::pair<std::string, std::string>;
EntryIdentity result_entry_identity(std::string_view license_no, std::string_view rider_name,
                                    std::string_view horse_no, std::string_view horse_name);
EntryIdentity entry_identity(const Record& entry);
EntryIdentity raw_entry_identity(const common::Json& row);

// The stored start and the incoming row are the same rider on the same horse: per side the numbers
// decide when both carry one, else the (non-empty) names.
bool raw_matches_entry_identity(const Record& entry, const common::Json& row);
// The same for a row kept in the desktop's key order, without a sorted copy of it.
bool raw_matches_entry_identity(const Record& entry, const nlohmann::ordered_json& row);

// A title whose class number ran into the fence height ("1120 cm" -> "1.) 120 cm"), else trimmed.
std::string normalized_competition_name(std::string_view value);
// The class number at the head of the repaired title.
std::optional<std::int64_t> competition_number(std::string_view value);
// The title to store on a rename: the official start count "(25)" of the previous title is kept.
std::string competition_name_preserving_start_count(std::string_view name,
                                                    std::string_view previous_name = {});

// The competition row; HTTP 404 "A versenyszám nem található" when there is none.
Record competition_or_404(Session& session, std::int64_t competition_id);

} // namespace vyx::web::live
