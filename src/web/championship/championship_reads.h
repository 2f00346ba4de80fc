#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/championship/championship_config.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::championship
{

// The columns of a competition that the championship reads.
struct CompetitionRow
{
    std::int64_t id = 0;
    std::string event_id;
    std::string external_id;
    std::string name;
    std::string status;
    std::string result_mode;
    std::optional<common::UtcTime> scheduled_at;

    static CompetitionRow from_record(const Record& record);
};

// Comparison keys of a rider-and-horse pair (a start or an entrant record).
struct IdentityKeys
{
    std::string license;  // trimmed, case-folded licence number
    std::string horse_no; // trimmed, case-folded horse number
    std::string rider;    // folded rider name
    std::string horse;    // folded horse name
};

// One start: an entries row, or a copy of one with live or restored results.
struct Start
{
    std::int64_t id = 0;
    std::int64_t competition_id = 0;
    std::int64_t start_order = 0;
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string club;
    std::string category;
    std::string status;
    std::string status_key; // trimmed, lower case: what comparisons read
    std::string result_source;
    std::optional<double> time_seconds;
    std::optional<double> faults;
    std::optional<double> jump_off_faults;
    std::optional<double> jump_off_time;
    std::optional<double> adjusted_time;
    std::optional<double> style_score;
    std::optional<double> style_deduction;
    std::optional<double> style_total;
    std::optional<double> ideal_delta;
    std::optional<double> qualification_points;
    std::optional<std::int64_t> rank;

    IdentityKeys keys;
    std::string folded_category;

    static Start from_record(const Record& record, TextFolder& folder);
    // Fills the comparison keys from the texts.
    void fill_keys(TextFolder& folder);
};

// Statements the championship module has sent on this thread since it started (for the benchmark
// and for the tests that keep the number of reads fixed).
std::size_t query_count();

// Rows of a table with every column, through one counted statement. `where` uses ":p0", ":p1", ...
std::vector<Record> select_rows(Session& session, std::string_view table, const std::string& where,
                                const std::vector<Value>& params, const std::string& order_by);

// Competitions named by (event id, external id), in one statement.
std::vector<CompetitionRow> load_competitions(Session& session,
                                              const std::vector<std::pair<std::string, std::string>>& refs);
// The starts of these competitions in start order, grouped by competition, in one statement.
std::map<std::int64_t, std::vector<Record>>
load_start_records(Session& session, const std::vector<std::int64_t>& competition_ids);
// The same as starts, with only the columns the standings read (result source, style deduction,
// ideal delta and qualification points stay empty).
std::map<std::int64_t, std::vector<Start>>
load_starts(Session& session, const std::vector<std::int64_t>& competition_ids, TextFolder& folder);
// Every jump-off of the championship with its entries, in one statement.
std::vector<TieBreakSession> load_tie_breaks(Session& session, const std::string& championship_id);
// Settings with these keys or beginning with the prefix, in one statement.
std::map<std::string, std::string> load_settings(Session& session, const std::vector<std::string>& keys,
                                                 const std::string& prefix = {});
// Public championships, newest update first.
std::vector<Record> public_championships(Session& session);

} // namespace vyx::web::championship
