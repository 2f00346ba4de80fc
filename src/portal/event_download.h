#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "portal/competition_tree.h"
#include "portal/portal_request.h"

namespace vyx::portal
{

struct FetchedEvent
{
    std::string event_id;
    PortalCompetitionList competitions;
    // The selected class's start-list workbook; nothing when no class was asked for.
    std::optional<std::string> startlist_path;
};

// Loads one event from its portal into <data_dir>/events/<id>: the classes with the event's name,
// venue, information and agenda keys, the catalogue cache, and for a selected class its prize
// schedule, start list, result and prize lists, then that class's prizes rebuilt under the prize lock.
FetchedEvent fetch_event(const std::filesystem::path& data_dir, const std::string& event_url,
                         const std::optional<std::string>& competition_id = std::nullopt,
                         const PortalTransport& transport = {});

// The first text-valued "data" of a depth-first walk (children, then nodes), trimmed.
std::string event_tree_name(const nlohmann::json& tree);
// The Event/EventInfo page as lines of text ("• " list items), at most 100,000 characters.
std::string event_information_text(std::string_view info_html);
// The first <li style="font-weight:bold;"> of the page, decoded and trimmed.
std::string event_venue(std::string_view info_html);
// Sets start_time, end_time and, per day and court, gap_after_minutes, height_cm, next_height_cm and
// course_build_after from the agenda PDF. Throws vyx::UserError when the PDF yields no text.
void enrich_with_agenda(PortalCompetitionList& competitions, const std::filesystem::path& agenda_file);
// The agenda keys from an agenda's text (the part of enrich_with_agenda after the extraction).
void enrich_with_agenda_text(PortalCompetitionList& competitions, std::string_view agenda_text);
// Whole minutes from one "HH:MM" to the next, the second taken on the next day when it is earlier.
int minutes_between(std::string_view first, std::string_view second);
// The larger number of "100-110 cm", "80cm" in a title; nothing without one.
std::optional<int> competition_height(std::string_view title);

} // namespace vyx::portal
