/*
 * Merges start-list packages into the stored competitions and entries of one event. A package is
 * matched to a competition by event id and external id, and its rows to entries by start order.
 * Rows are then updated, inserted or, when the package no longer has their order, removed. Values
 * pass through small lenient readers first, so an unusable field or row is skipped and the rest of
 * the package still applies.
 */
#include "web/events_admin/startlist_upsert.h"

#include <chrono>
#include <map>
#include <regex>
#include <set>

#include "common/text.h"
#include "web/record_store.h"

namespace vyx::web
{

namespace
{

// Missing and null both give "", and a value that is no string is written as its JSON text, so the
// number 12 becomes "12".
std::string text_of(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return {};
    return common::trim(found->is_string() ? found->get<std::string>() : found->dump());
}

// Floats are cut toward zero, so 3.9 gives 3. A string must be a number to its last character:
// "12" gives 12, while "12a" and "" give nothing.
std::optional<std::int64_t> whole(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            const auto text = common::trim(value.get<std::string>());
            const auto number = std::stoll(text, &used);
            if (used == text.size())
                return number;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Gives midnight UTC of the day. competition_planned_start treats a scheduled_at at exactly that
// time as a day without a clock time, so the two must stay in step.
std::optional<common::UtcTime> day_start(const std::string& day)
{
    static const std::regex date(R"((\d{4})\D+(\d{1,2})\D+(\d{1,2}))");
    std::smatch match;
    if (!std::regex_search(day, match, date))
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(match[1])),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(match[2]))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(match[3])))};
    // Rejects days the calendar lacks, such as 2024-02-30.
    if (!ymd.ok())
        return std::nullopt;
    return common::UtcTime(std::chrono::sys_days(ymd));
}

} // namespace

int upsert_event_startlists(Session& session, const std::string& event_id, const nlohmann::json& startlists)
{
    int applied = 0;
    if (!startlists.is_array())
        return 0;
    for (const auto& package : startlists) {
        if (!package.is_object())
            continue;
        const auto external_id = text_of(package, "competition_external_id");
        // Without the external id there is no key to find the competition again, so the package is
        // neither stored nor counted.
        if (external_id.empty())
            continue;
        auto found =
            select(session, "competitions",
                   {{"event_id", Value{event_id}}, {"external_id", Value{external_id}}}, {{"id"}}, 1);
        const auto title = text_of(package, "competition");
        Record competition("competitions");
        if (found.empty()) {
            competition.set("event_id", event_id).set("external_id", external_id);
            competition.set("name", title.empty() ? external_id : title).set("status", "scheduled");
            // The inserted record replaces the local one because its id is needed for the entries
            // below.
            competition = insert(session, std::move(competition));
        } else {
            competition = found.front();
            if (!title.empty())
                competition.set("name", title);
        }
        // From here on an empty or unreadable field leaves the stored value as it is.
        const auto mode = text_of(package, "result_mode");
        if (!mode.empty())
            competition.set("result_mode", mode);
        auto venue = text_of(package, "venue");
        if (venue.empty())
            venue = text_of(package, "location");
        if (!venue.empty())
            competition.set("venue", venue);
        auto kavro = text_of(package, "kavro");
        if (kavro.empty())
            kavro = text_of(package, "track");
        if (!kavro.empty())
            competition.set("kavro", kavro);
        if (const auto scheduled = day_start(text_of(package, "day")))
            competition.set("scheduled_at", Value{*scheduled});
        // Needed after an insert too, since result mode, venue, kavro and day are set after it.
        update(session, competition);
        ++applied;
        // A catalogue package counts as applied but must stop here: with no start rows, the
        // removal at the end would delete the stored entries.
        if (package.value("catalog_only", false))
            continue;

        const auto competition_id = competition.integer("id");
        std::map<std::int64_t, Record> stored;
        for (auto& entry : competition_entries(session, competition_id))
            stored.emplace(entry.integer("start_order"), entry);
        std::set<std::int64_t> seen;
        const auto rows = package.value("startlist", nlohmann::json::array());
        for (const auto& row : rows) {
            if (!row.is_object())
                continue;
            const auto order = whole(row.value("start_order", nlohmann::json()));
            // Rows without an order of at least 1 are skipped, and of two rows with the same order
            // the first wins. The insert into seen comes last, so invalid orders are not recorded.
            if (!order || *order < 1 || !seen.insert(*order).second)
                continue;
            const auto existing = stored.find(*order);
            // Starting from the stored record keeps the columns not set below, such as the status.
            Record entry = existing != stored.end() ? existing->second : Record("entries");
            entry.set("competition_id", competition_id).set("start_order", *order);
            // These texts are set even when empty, so a key absent from the row clears the stored
            // text; birth_year below is set only when it can be read.
            for (const char* key : {"license_no", "rider_name", "horse_no", "horse_name", "horse_details",
                                    "club", "category", "planned_start_time", "trainer", "gender"})
                entry.set(key, text_of(row, key));
            if (const auto year = whole(row.value("birth_year", nlohmann::json())))
                entry.set("birth_year", *year);
            if (existing != stored.end())
                update(session, entry);
            else
                insert(session, std::move(entry));
        }
        // With stored orders 1, 2 and 3 and a package of 1 and 3, entry 2 is removed.
        for (const auto& [order, entry] : stored) {
            if (!seen.count(order))
                remove(session, "entries", entry.value("id"));
        }
    }
    return applied;
}

} // namespace vyx::web
