/*
 * Prepares what surrounds a loaded start list: earlier results read back or their file moved
 * aside, a comparable snapshot of the rows, a workbook name and the prize entries. Prize data is
 * one JSON object keyed by licence and horse number; an entry holds details by competition id and
 * a total recomputed when those details change. A rebuild removes the competition's old details
 * first, then ranks the finished rows and writes the new ones. The prize data is changed in memory
 * here, not saved.
 */
#include "gui/event_session/startlist_loading.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "common/files.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "competition/prizes.h"
#include "competition/ranking.h"
#include "excel/startlist_reader.h"
#include "portal/prize_sync.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{

namespace
{

// Null and missing both give an empty text, while a number gives its JSON form, so an id of 7
// equals "7".
std::string text_of(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::filesystem::path quarantine_path(const std::filesystem::path& file, common::UtcTime now)
{
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // Microseconds tell apart files set aside within the same second. They are padded to six
    // digits, so 42 ends the stamp with "-000042".
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    // localtime_r fills this local buffer, whereas localtime returns a shared one that another
    // thread could overwrite.
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    const std::string name = file.stem().string() + ".corrupt-" + stamp +
                             fmt::format("-{:06d}", micros < 0 ? micros + 1000000 : micros) +
                             file.extension().string();
    return file.parent_path() / name;
}

// There are three outcomes: no file gives the default record, a good read sets read and restored,
// and a failed read sets error and leaves read false. An error without quarantined means that the
// unreadable file could not be moved.
ResultWorkbookRead read_results_or_quarantine(const std::filesystem::path& file_name,
                                              const models::RiderList& riders,
                                              const rules::RuleEngine* rule_engine,
                                              const common::Clock& clock)
{
    // With an error code, exists reports a failed check as false instead of throwing, so such a
    // file is treated as absent.
    std::error_code exists_error;
    if (!std::filesystem::exists(file_name, exists_error))
        return {};
    try {
        return {excel::read_existing_results(file_name, riders, rule_engine), true, std::nullopt,
                std::nullopt};
    } catch (const std::exception& error) {
        ResultWorkbookRead outcome;
        outcome.error = error.what();
        const auto target = quarantine_path(file_name, clock.now_utc());
        // The error code keeps a failed rename from throwing out of the handler, which would lose
        // the read error.
        std::error_code move_error;
        std::filesystem::rename(file_name, target, move_error);
        if (!move_error)
            outcome.quarantined = target;
        return outcome;
    }
}

nlohmann::json startlist_snapshot(const models::RiderList& riders)
{
    nlohmann::json snapshot = nlohmann::json::object();
    for (std::size_t position = 0; position < riders.size(); ++position) {
        const auto& rider = riders[position];
        if (!rider)
            continue;
        // The position keeps rows with equal numbers and category apart, but it also gives a moved
        // row without a roster key a new key. A null rider is skipped yet still counts in the
        // position.
        std::string key = trimmed(rider->online_roster_key);
        if (key.empty())
            key = trimmed(rider->license_no) + "|" + trimmed(rider->horse_no) + "|" +
                  common::fold_text(rider->category) + "|" + std::to_string(position);
        snapshot[key] = {{"order", rider->order},           {"rider_name", rider->rider_name},
                         {"horse_name", rider->horse_name}, {"club", rider->club},
                         {"category", rider->category},     {"planned_start_time", rider->planned_start_time},
                         {"start_fee", rider->start_fee},   {"second_start", rider->second_start}};
    }
    return snapshot;
}

std::string competition_file_stem(const std::string& class_name, const std::string& title,
                                  const std::string& competition_id,
                                  const portal::PortalCompetitionList& competitions)
{
    const std::string stem =
        common::safe_competition_filename(!trimmed(class_name).empty() ? class_name : title);
    // Without an id, this competition's own record could not be told from the others in the list.
    if (competition_id.empty() || !competitions.is_array())
        return stem;
    // Other competitions are judged by their title, even when this stem came from the class name.
    // With id 7 and a record 9 whose title also gives "Class A", the name is built from "Class A
    // (7)"; a record with id 7 is this competition and is passed over.
    const bool shared =
        std::any_of(competitions.begin(), competitions.end(), [&](const nlohmann::json& other) {
            const std::string other_id = text_of(other, "id");
            return !other_id.empty() && other_id != competition_id &&
                   common::safe_competition_filename(text_of(other, "title")) == stem;
        });
    // The id may hold characters unfit for a file name, so the joined text goes through the
    // safe-name function again.
    return shared ? common::safe_competition_filename(stem + " (" + competition_id + ")") : stem;
}

std::string prize_file_key(const models::Rider& rider)
{
    return trimmed(rider.license_no) + "|" + trimmed(rider.horse_no);
}

// With details for 7 and 9, removing 7 keeps the entry and recomputes its total from 9; an entry
// holding just 7 goes away. An entry that had no details beforehand is dropped too, while a value
// that is not an object is left alone.
void remove_competition_prizes(nlohmann::json& prizes, const std::string& competition_id)
{
    for (auto it = prizes.begin(); it != prizes.end();) {
        auto& entry = it.value();
        if (!entry.is_object()) {
            ++it;
            continue;
        }
        if (entry.contains("details") && entry["details"].is_object())
            entry["details"].erase(competition_id);
        if (!entry.contains("details") || !entry["details"].is_object() || entry["details"].empty()) {
            // erase returns the next element, so the iterator must not be advanced again on this
            // path.
            it = prizes.erase(it);
            continue;
        }
        entry["total"] = portal::prize_details_total(entry["details"]);
        ++it;
    }
}

void put_prize_line(nlohmann::json& prizes, const std::string& key, const std::string& competition_id,
                    const std::string& name, double amount, int rank)
{
    // operator[] adds a null entry for a new key; the check below turns that, or an entry of a
    // wrong type, into an empty record. Details of other competitions stay.
    auto& entry = prizes[key];
    if (!entry.is_object())
        entry = {{"total", 0.0}, {"details", nlohmann::json::object()}};
    if (!entry.contains("details") || !entry["details"].is_object())
        entry["details"] = nlohmann::json::object();
    entry["details"][competition_id] = {{"name", name}, {"amount", amount}, {"rank", rank}};
    entry["total"] = portal::prize_details_total(entry["details"]);
}

nlohmann::json with_competition_prizes(nlohmann::json prizes, const portal::PortalCompetition& schedule,
                                       const models::RiderList& riders, const rules::RuleEngine& rule_engine)
{
    if (!prizes.is_object())
        prizes = nlohmann::json::object();
    const std::string competition_id = text_of(schedule, "id");
    // Holds pointers to the caller's Rider records, so the filtering copies no rider.
    models::RiderList ranked;
    for (const auto& rider : riders)
        if (rider && rider->status == "FINISHED" && rule_engine.result_is_complete(*rider))
            ranked.push_back(rider);
    // Clearing comes first: a rider who is no longer ranked, or whose amount is now 0, would
    // otherwise keep the old line.
    remove_competition_prizes(prizes, competition_id);
    // Ranks are assigned on the sorted list and before the loop below, which reads each rider's
    // rank for the prize line.
    ranked = competition::sort_by_result(ranked, rule_engine);
    competition::assign_category_ranks(ranked, competition::tie_key_of(rule_engine),
                                       competition::sort_key_of(rule_engine));
    const nlohmann::json prize_schedule = schedule.is_object() && schedule.contains("prize_schedule")
                                              ? schedule["prize_schedule"]
                                              : nlohmann::json();
    const std::string title = text_of(schedule, "title");
    for (const auto& rider : ranked) {
        const double amount = competition::prize_amount(prize_schedule, *rider, ranked);
        if (amount == 0.0)
            continue;
        const int rank = rider->rank.value_or(0);
        put_prize_line(prizes, prize_file_key(*rider), competition_id,
                       competition::prize_detail_name(competition_id, title, rank), amount, rank);
    }
    return prizes;
}

} // namespace vyx::gui::event_session
