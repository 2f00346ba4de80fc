#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "models/rider.h"
#include "portal/competition_tree.h"

namespace vyx::rules
{
class RuleEngine;
}

namespace vyx::gui::event_session
{

// What reading an earlier result workbook gave.
struct ResultWorkbookRead
{
    int restored = 0;
    bool read = false;
    // Where an unreadable workbook was set aside; nothing when it was readable or could not be moved.
    std::optional<std::filesystem::path> quarantined;
    std::optional<std::string> error;
};

// "<stem>.corrupt-<YYYYmmdd-HHMMSS-ffffff><suffix>" beside the file, stamped in local time.
std::filesystem::path quarantine_path(const std::filesystem::path& file, common::UtcTime now);

// Restores the workbook's results into the riders; a workbook that cannot be read is moved aside under
// quarantine_path (replacing a file of that name) so that the load can write a fresh one.
ResultWorkbookRead read_results_or_quarantine(const std::filesystem::path& file_name,
                                              const models::RiderList& riders,
                                              const rules::RuleEngine* rule_engine,
                                              const common::Clock& clock = common::SystemClock::instance());

// The start-list values of each row (no results) by its roster key, else by its numbers, folded category
// and position: what a refresh compares against.
nlohmann::json startlist_snapshot(const models::RiderList& riders);

// The safe name of the competition's workbooks: of the class name, else of the title. When another
// competition of the event gives the same safe name from its title, " (<competition id>)" is added so
// that the two never share result workbook, protocol workbook and document.
std::string competition_file_stem(const std::string& class_name, const std::string& title,
                                  const std::string& competition_id,
                                  const portal::PortalCompetitionList& competitions);

// "<licence number>|<horse number>", both trimmed.
std::string prize_file_key(const models::Rider& rider);

// The prize file itself is read and written with portal/prize_sync.h (read_prize_cache,
// write_prize_cache), the same as the portal's prize synchronisation.

// Removes the competition's detail from every entry, drops entries left without details and
// recomputes the other totals.
void remove_competition_prizes(nlohmann::json& prizes, const std::string& competition_id);

// One ranked row's prize line for the competition: replaces its earlier detail for the same
// competition and recomputes the entry's total.
void put_prize_line(nlohmann::json& prizes, const std::string& key, const std::string& competition_id,
                    const std::string& name, double amount, int rank);

// The competition's prize lines rebuilt from its finished rows with complete results (ranked by the
// rule here): every other competition's lines stay. Amounts of 0 give no line.
nlohmann::json with_competition_prizes(nlohmann::json prizes, const portal::PortalCompetition& schedule,
                                       const models::RiderList& riders, const rules::RuleEngine& rule_engine);

} // namespace vyx::gui::event_session
