/*
 * Turns an event folder's cached files into JSON start lists for the public web and into result
 * classes for billing. Both builders pair competition-<id>.xlsx with competition-<id>.results.pdf
 * in the startlists folder, choose a rule engine from the workbook's judging text, and restore
 * published results through the portal readers. Amounts from prizes.json reach a start list only
 * for classes that the marker file verifies. The prize refresh has to come before the start lists,
 * because they read the cache on disk, and the combined sync at the end keeps that order. No state
 * is held between calls beyond constant patterns and the status set.
 */
#include "payments/public_startlists.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

#include "app/paths.h"
#include "common/files.h"
#include "common/rounding.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "competition/exam_results.h"
#include "competition/ranking.h"
#include "excel/startlist_reader.h"
#include "portal/published_results.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::payments
{

namespace fs = std::filesystem;
using common::Json;

namespace
{

// A non-object record, a missing key and a null all read as empty text. Other non-string values
// are dumped as JSON, so a state of 4 and a state of "4" both give "4" and callers can compare
// text without checking the type.
std::string text_of(const Json& record, const char* key)
{
    if (!record.is_object())
        return {};
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    return common::trim(found->is_string() ? found->get<std::string>() : found->dump());
}

// The fallback also applies when the first key holds only whitespace, because text_of trims before
// the emptiness test.
std::string first_text(const Json& record, const char* key, const char* fallback_key)
{
    std::string value = text_of(record, key);
    return value.empty() ? text_of(record, fallback_key) : value;
}

bool file_exists(const fs::path& path)
{
    // The error_code overload keeps a failed lookup from throwing; such a path simply counts as
    // not being a file.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

Json optional_json(const std::optional<double>& value)
{
    // An absent value becomes an explicit null, so the key stays in the published row.
    return value ? Json(*value) : Json(nullptr);
}

Json optional_json(const std::optional<int>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Competition records by id; a later record with the same id wins.
std::map<std::string, Json> index_competitions(const Json& competitions)
{
    std::map<std::string, Json> index;
    if (!competitions.is_array())
        return index;
    for (const auto& competition : competitions) {
        // Records without an id cannot be matched to a workbook, so they are left out.
        const std::string id = text_of(competition, "id");
        if (!id.empty())
            index[id] = competition;
    }
    return index;
}

rules::RuleEngine rule_engine_for(const excel::StartlistInfo& info)
{
    // Judging text that matches no profile gets a default-constructed engine, so callers always
    // have a mode and sort keys to work with.
    const auto match = rules::find_rule_profile(info.judging.to_text());
    if (!match)
        return rules::RuleEngine();
    return rules::RuleEngine(match->code, match->profile);
}

bool is_terminal_status(const std::string& status)
{
    static const std::set<std::string> terminal = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    // Trimming and upper-casing come first, so " el " counts as "EL".
    return terminal.count(common::ascii_upper(common::trim(status))) != 0;
}

// One rider per start order: a later rider with a terminal status replaces a kept one without.
models::RiderList one_rider_per_start_order(const models::RiderList& riders)
{
    // The map holds the chosen rider for each start order, and this list holds each distinct order
    // once for sorting afterwards.
    std::vector<int> orders;
    std::map<int, models::RiderPtr> kept;
    for (const auto& rider : riders) {
        if (!rider)
            continue;
        // The first rider of an order is kept until one with a terminal status arrives, and that
        // one then stays. With order 7 appearing as "", "WD" and "EL", the "WD" rider is kept,
        // because the third finds a terminal status already in place.
        auto found = kept.find(rider->order);
        if (found == kept.end()) {
            orders.push_back(rider->order);
            kept.emplace(rider->order, rider);
        } else if (is_terminal_status(rider->status) && !is_terminal_status(found->second->status)) {
            found->second = rider;
        }
    }
    std::sort(orders.begin(), orders.end());
    models::RiderList out;
    out.reserve(orders.size());
    for (const int order : orders)
        out.push_back(kept[order]);
    return out;
}

// Values that may be absent go through optional_json, and the status is normalised the same way as
// in is_terminal_status, so " wd " is published as "WD".
Json package_row(const models::Rider& rider, long long prize_huf)
{
    return Json{{"start_order", rider.order},
                {"license_no", rider.license_no},
                {"rider_name", rider.rider_name},
                {"horse_no", rider.horse_no},
                {"horse_name", rider.horse_name},
                {"horse_details", rider.horse_details},
                {"club", rider.club},
                {"category", rider.category},
                {"planned_start_time", rider.planned_start_time},
                {"status", common::ascii_upper(common::trim(rider.status))},
                {"prize_huf", prize_huf},
                {"time_seconds", optional_json(rider.time)},
                {"faults", rider.total_faults},
                {"rank", optional_json(rider.rank)},
                {"exam_result", competition::exam_result_label(rider.exam_result)},
                {"adjusted_time", optional_json(rider.adjusted_time)},
                {"style_score", optional_json(rider.style_score)},
                {"style_deduction", rider.style_deduction},
                {"style_total", optional_json(rider.style_total_score)},
                {"ideal_delta", optional_json(rider.ideal_time_delta)},
                {"qualification_points", optional_json(rider.qualification_points)},
                {"trainer", rider.trainer},
                {"gender", rider.gender},
                {"birth_year", optional_json(rider.birth_year)}};
}

// "HH:MM" on the 24-hour clock, in minutes.
std::optional<int> clock_minutes(const std::string& text)
{
    // The whole text must match: "9:05" is accepted with its one-digit hour, while "24:00" and
    // "9:5" are not.
    static const std::regex pattern(R"(^([01]?[0-9]|2[0-3]):([0-5][0-9])$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    // "9:05" gives 9 * 60 + 5 = 545. The pattern limits both groups to two digits, so stoi cannot
    // fail here.
    return std::stoi(match[1].str()) * 60 + std::stoi(match[2].str());
}

// Accepts an integer, a float without a fraction such as 14.0, or a text of digits such as " 14 ".
// Text with a sign or a decimal point gives nothing.
std::optional<long long> whole_number(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::floor(number) == number)
            return static_cast<long long>(number);
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        // At most 17 digits pass, which fits a long long, so stoll cannot go out of range. The
        // unsigned char parameter matters because isdigit is undefined for negative values.
        if (!text.empty() && text.size() < 18 &&
            std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::stoll(text);
    }
    return std::nullopt;
}

// The portal's run-together class number and height, "3120 cm" -> "3.) 120 cm".
std::string split_class_number(const std::string& title)
{
    // Only three to five leading digits followed by "cm" as a whole word are considered; a title
    // with other text in front is returned unchanged.
    static const std::regex pattern(R"(^([0-9]{3,5})(\s*cm\b.*)$)", std::regex::icase);
    std::smatch match;
    if (!std::regex_match(title, match, pattern))
        return title;
    const std::string digits = match[1].str();
    // The two-digit class number is tried first. "3120 cm" splits into 31 and 20, which is too low
    // a height, then into 3 and 120, which fits. "12120 cm" is settled at once as 12 and 120.
    for (const std::size_t split : {std::size_t{2}, std::size_t{1}}) {
        const std::string number = digits.substr(0, split);
        const std::string height = digits.substr(split);
        // A height may not begin with zero. For "120 cm" the first split leaves "0" and is
        // skipped, and the second leaves 20, below the 60 limit, so a plain height keeps its
        // title.
        if (height.empty() || height.front() == '0')
            continue;
        const int class_number = std::stoi(number);
        const int height_cm = std::stoi(height);
        if (class_number >= 1 && class_number <= 99 && height_cm >= 60 && height_cm <= 180)
            return std::to_string(class_number) + ".) " + height + match[2].str();
    }
    return title;
}

OfficialResultWarning result_warning(const std::string& competition_id, const std::string& title,
                                     const std::string& file, const std::string& kind,
                                     const std::string& reason)
{
    // These are the same identifying keys that the result-class builder adds to the reader's own
    // issues, so consumers can treat both kinds of warning alike.
    return Json{{"competition_id", competition_id},
                {"competition_title", title},
                {"file", file},
                {"kind", kind},
                {"reason", reason}};
}

} // namespace

// An unset authoritative flag is written as true, so it comes back from result_class_from_json as
// an explicit value.
Json result_class_json(const OfficialResultClass& result_class)
{
    Json entries = Json::array();
    for (const auto& entry : result_class.entries)
        entries.push_back({{"license_no", entry.license_no},
                           {"rider_name", entry.rider_name},
                           {"horse_no", entry.horse_no},
                           {"horse_name", entry.horse_name},
                           {"club", entry.club},
                           {"category", entry.category},
                           {"status", entry.status},
                           {"start_fee", entry.start_fee}});
    return Json{{"id", result_class.id},
                {"title", result_class.title},
                {"day", result_class.day},
                {"entries", std::move(entries)},
                {"authoritative", result_class.authoritative.value_or(true)}};
}

OfficialResultClass result_class_from_json(const Json& value)
{
    OfficialResultClass out;
    out.id = text_of(value, "id");
    out.title = text_of(value, "title");
    out.day = text_of(value, "day");
    if (value.is_object()) {
        // A flag that is not a boolean is ignored and leaves the field unset, as if the key were
        // missing.
        if (const auto flag = value.find("authoritative"); flag != value.end() && flag->is_boolean())
            out.authoritative = flag->get<bool>();
        if (const auto entries = value.find("entries"); entries != value.end() && entries->is_array()) {
            for (const auto& item : *entries) {
                billing::ResultEntry entry;
                entry.license_no = text_of(item, "license_no");
                entry.rider_name = text_of(item, "rider_name");
                entry.horse_no = text_of(item, "horse_no");
                entry.horse_name = text_of(item, "horse_name");
                entry.club = text_of(item, "club");
                entry.category = text_of(item, "category");
                entry.status = text_of(item, "status");
                // The checks must precede the indexing, because a const JSON value cannot be
                // indexed by a missing key. A fee stored as text is not converted, and the entry
                // keeps its default.
                if (item.is_object() && item.contains("start_fee") && item["start_fee"].is_number())
                    entry.start_fee = item["start_fee"].get<double>();
                out.entries.push_back(std::move(entry));
            }
        }
    }
    return out;
}

Json result_classes_json(const std::vector<OfficialResultClass>& classes)
{
    Json out = Json::array();
    for (const auto& result_class : classes)
        out.push_back(result_class_json(result_class));
    return out;
}

std::vector<OfficialResultClass> result_classes_from_json(const Json& value)
{
    std::vector<OfficialResultClass> out;
    if (value.is_array())
        for (const auto& item : value)
            out.push_back(result_class_from_json(item));
    return out;
}

fs::path public_startlists_event_dir(const std::string& event_id, const fs::path& data_dir)
{
    // The id becomes a folder name, so the check has to run before the path is built.
    common::require_digits_id(event_id, "Érvénytelen versenyazonosító: " + event_id);
    return (data_dir.empty() ? app::app_data_dir() : data_dir) / "events" / event_id;
}

std::set<std::string> verified_prize_classes(const fs::path& event_dir)
{
    // Each failed check below returns this set while it is still empty, so a mismatch withholds
    // the prizes of the whole event, not just of one class.
    std::set<std::string> verified;
    const fs::path cache_path = event_dir / "prizes.json";
    const fs::path marker_path = event_dir / "prizes-sync.json";
    if (!file_exists(cache_path) || !file_exists(marker_path))
        return verified;
    try {
        const Json marker = common::read_json_or_empty(marker_path);
        if (!marker.is_object())
            return verified;
        // The marker's total is written from this very sum, so the comparison is exact.
        const portal::PrizeFileSummary cache = portal::prize_file_summary(cache_path);
        // A missing version becomes null and fails the number test. A missing count or total
        // becomes -1 and goes through the same comparison as a stored number.
        const Json version = marker.value("version", Json(nullptr));
        const Json count = marker.value("prize_count", Json(-1));
        const Json total = marker.value("prize_total", Json(-1));
        // The type is tested before the conversion because get<double> throws on a non-number.
        if (!version.is_number() || version.get<double>() != portal::PRIZE_SYNC_VERSION)
            return verified;
        if (!count.is_number() || count.get<double>() != cache.count)
            return verified;
        if (!total.is_number() || total.get<double>() != cache.total)
            return verified;
        // An audit list, when present, decides alone: even an empty one returns here, and the
        // signatures below are not consulted.
        const auto audits = marker.find("audit_competitions");
        if (audits != marker.end() && audits->is_array()) {
            for (const auto& audit : *audits) {
                if (audit.is_object() && text_of(audit, "status") == "verified")
                    verified.insert(text_of(audit, "competition_id"));
            }
            return verified;
        }
        // Without an audit list, one status covers the whole file. An absent status passes like
        // "ok", and then each id under result_signatures counts as verified.
        const std::string status = text_of(marker, "audit_status");
        if (!status.empty() && status != "ok")
            return verified;
        const auto signatures = marker.find("result_signatures");
        if (signatures != marker.end() && signatures->is_object())
            for (const auto& [id, signature] : signatures->items())
                verified.insert(id);
    } catch (const std::exception&) {
        // An exception can arrive after some ids were inserted, so the partial set is discarded.
        verified.clear();
    }
    return verified;
}

long long cached_prize_huf(const Json& cache, const std::string& license_no, const std::string& horse_no,
                           const std::string& competition_id)
{
    if (!cache.is_object())
        return 0;
    // Entries are keyed by the trimmed pair, so licence " 123 " and horse "45" look up "123|45".
    const auto entry = cache.find(common::trim(license_no) + "|" + common::trim(horse_no));
    if (entry == cache.end() || !entry->is_object())
        return 0;
    const auto details = entry->find("details");
    if (details == entry->end() || !details->is_object())
        return 0;
    // The found amount is then wrapped in a one-entry map, which lets prize_details_total read
    // either stored form without summing the pair's other competitions.
    const auto detail = details->find(competition_id);
    if (detail == details->end())
        return 0;
    // A map's amount, or an older entry's bare amount.
    const double amount = portal::prize_details_total(Json{{competition_id, *detail}});
    // Ties go to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14.
    return static_cast<long long>(common::round_half_even(amount));
}

// The riders are changed through their pointers, so the caller sees the new times although the
// list itself is const.
void assign_schedule_start_times(const models::RiderList& riders, const Json& schedule)
{
    if (riders.empty())
        return;
    const auto start = clock_minutes(text_of(schedule, "start_time"));
    const auto end = clock_minutes(text_of(schedule, "end_time"));
    if (!start || !end)
        return;
    // From 22:00 to 01:00 the length is 60 + 1440 - 1320 = 180 minutes. Equal times give 0, and
    // then all riders share the start time.
    const int length = *end >= *start ? *end - *start : *end + 24 * 60 - *start;
    // Dividing by the number of riders leaves the last one a full interval before the end. Four
    // riders between 08:00 and 09:00 are 900 seconds apart and start at 08:00, 08:15, 08:30 and
    // 08:45.
    const double interval = length * 60.0 / static_cast<double>(riders.size());
    for (std::size_t i = 0; i < riders.size(); ++i) {
        // An empty slot is skipped but still uses up its interval, because the time comes from the
        // index.
        if (!riders[i])
            continue;
        // The remainder wraps past midnight. With two riders between 23:30 and 00:30, the second
        // falls at 84600 + 1800 = 86400 seconds, which becomes 00:00:00.
        const auto seconds =
            static_cast<long long>(std::floor(*start * 60.0 + static_cast<double>(i) * interval)) %
            (24 * 3600);
        char text[16];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        riders[i]->planned_start_time = text;
    }
}

std::string public_competition_title(const Json& competition, const std::string& fallback)
{
    std::string title = text_of(competition, "title");
    if (title.empty())
        title = common::trim(fallback);
    // The split has to come before the count is appended. A title "3120 cm" with 14 starts becomes
    // "3.) 120 cm" and then "3.) 120 cm(14)", with no space before the bracket.
    title = split_class_number(title);
    static const std::regex counted(R"(\(\s*[0-9]+\s*\)\s*$)");
    if (std::regex_search(title, counted))
        return title;
    // Calling value() on a JSON value that is not an object throws, hence the guard.
    const Json starts = competition.is_object() ? competition.value("starts", Json(nullptr)) : Json(nullptr);
    // Zero, negative or unreadable counts add nothing to the title.
    if (const auto count = whole_number(starts); count && *count > 0)
        return title + "(" + std::to_string(*count) + ")";
    return title;
}

std::vector<StartlistPackage> build_cached_public_startlists(const std::string& event_id,
                                                             const Json& competitions,
                                                             const fs::path& data_dir)
{
    std::vector<StartlistPackage> packages;
    if (common::trim(event_id).empty())
        return packages;
    const auto index = index_competitions(competitions);
    const fs::path event_dir = public_startlists_event_dir(common::trim(event_id), data_dir);
    // With no verified class, no amount would be published, so the cache is not read at all.
    const std::set<std::string> verified = verified_prize_classes(event_dir);
    const Json cache =
        verified.empty() ? Json::object() : portal::read_prize_cache(event_dir / "prizes.json");

    const fs::path folder = event_dir / "startlists";
    std::vector<fs::path> workbooks;
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        for (const auto& item : fs::directory_iterator(folder, error)) {
            const std::string name = item.path().filename().string();
            // The prefix has 12 characters and the extension 5, so a name longer than 17 is
            // certain to contain an id.
            if (name.size() > 17 && name.starts_with("competition-") && name.ends_with(".xlsx") &&
                item.is_regular_file(error))
                workbooks.push_back(item.path());
        }
    }
    // Directory iteration has no guaranteed order, so sorting makes the output repeatable. The
    // comparison is by text, which puts competition-10 before competition-9.
    std::sort(workbooks.begin(), workbooks.end(),
              [](const fs::path& left, const fs::path& right) { return left.string() < right.string(); });

    for (const auto& workbook : workbooks) {
        const std::string name = workbook.filename().string();
        // For "competition-812.xlsx" the length is 20, so 20 - 12 - 5 = 3 characters remain,
        // "812".
        const std::string cid = name.substr(12, name.size() - 12 - 5);
        const auto competition = index.find(cid);
        if (competition == index.end())
            continue;
        const Json& record = competition->second;
        models::RiderList riders;
        excel::StartlistInfo info;
        try {
            std::tie(riders, info) = excel::read_startlist_and_info(workbook);
        } catch (const std::exception&) {
            continue;
        }
        // Times depend on a rider's position in the workbook, so they must be assigned before
        // results reorder the list or repeated start orders are merged.
        assign_schedule_start_times(riders, record);

        // These defaults stand when there is no result PDF; with one, the mode comes from the rule
        // engine.
        std::string result_mode = "faults_time";
        bool complete = false;
        fs::path result_pdf = workbook;
        result_pdf.replace_extension(".results.pdf");
        if (file_exists(result_pdf)) {
            const rules::RuleEngine engine = rule_engine_for(info);
            result_mode = std::string(engine.mode());
            auto [restored, published] = portal::read_published_result_pdf(result_pdf, riders, result_mode);
            // A list counts as complete only when the competition is in state 4, at least one
            // result was restored and the reader returned a list. Otherwise the whole start list
            // is kept and the PDF is read again by the plain reader.
            if (text_of(record, "state") == "4" && restored > 0 && published) {
                complete = true;
                models::RiderList found;
                // Riders missing from the published result are left out of a complete package.
                for (const auto& rider : *published)
                    if (rider && rider->published_result_found)
                        found.push_back(rider);
                riders = competition::sort_by_result(found, engine);
                competition::assign_category_ranks(riders, competition::tie_key_of(engine),
                                                   competition::sort_key_of(engine));
                // The order is renumbered from 1 after sorting, so in a complete package
                // start_order carries the position in the result, not the workbook's start number.
                int position = 0;
                for (const auto& rider : riders)
                    rider->order = ++position;
            } else {
                portal::read_result_pdf(result_pdf, riders, result_mode);
            }
        }
        // Complete lists skip this step because their orders have just been made unique.
        if (!complete)
            riders = one_rider_per_start_order(riders);

        // An unverified class publishes 0 for each rider, and prizes_complete is what tells that
        // apart from a real zero.
        const bool prizes_complete = verified.count(cid) != 0;
        Json rows = Json::array();
        // Null riders were filtered out on both paths above, which the dereference relies on.
        for (const auto& rider : riders)
            rows.push_back(package_row(
                *rider,
                prizes_complete ? cached_prize_huf(cache, rider->license_no, rider->horse_no, cid) : 0));
        packages.push_back(Json{{"competition_external_id", cid},
                                {"competition", public_competition_title(record, cid)},
                                {"day", text_of(record, "day")},
                                {"venue", first_text(record, "venue", "location")},
                                {"kavro", first_text(record, "kavro", "track")},
                                {"adjudication", info.judging.to_text()},
                                {"result_mode", result_mode},
                                {"results_complete", complete},
                                {"prizes_complete", prizes_complete},
                                {"startlist", std::move(rows)}});
    }
    return packages;
}

std::vector<OfficialResultClass>
build_cached_official_result_classes(const std::string& event_id, const Json& competitions,
                                     std::vector<OfficialResultWarning>* warnings, const fs::path& data_dir)
{
    std::vector<OfficialResultClass> classes;
    if (common::trim(event_id).empty() || !competitions.is_array())
        return classes;
    fs::path event_dir;
    // An invalid event id gives an empty list here, whereas build_cached_public_startlists lets
    // the same exception through.
    try {
        event_dir = public_startlists_event_dir(common::trim(event_id), data_dir);
    } catch (const std::exception&) {
        return classes;
    }
    for (const auto& competition : competitions) {
        const std::string cid = text_of(competition, "id");
        if (cid.empty() || text_of(competition, "state") != "4")
            continue;
        const fs::path workbook = event_dir / "startlists" / ("competition-" + cid + ".xlsx");
        const fs::path result_pdf = event_dir / "startlists" / ("competition-" + cid + ".results.pdf");
        // A finished competition without both files is passed over without a warning.
        if (!file_exists(workbook) || !file_exists(result_pdf))
            continue;
        const std::string title = text_of(competition, "title");
        const std::string file = result_pdf.filename().string();
        // Declared outside the try block because the restored count and the rider list are still
        // needed after it.
        portal::PublishedResult published{0, std::nullopt};
        try {
            auto [riders, info] = excel::read_startlist_and_info(workbook);
            const rules::RuleEngine engine = rule_engine_for(info);
            portal::PublishedIssues issues;
            published =
                portal::read_published_result_pdf(result_pdf, riders, std::string(engine.mode()), &issues);
            // The reader answers a PDF it cannot open with no text, which is no list at all.
            if (!published.second)
                throw std::runtime_error("a PDF fájlból nem nyerhető ki szöveg.");
            if (warnings) {
                // Each issue is copied and completed with the competition's details, which the
                // reader was not given.
                for (const auto& issue : issues) {
                    Json warning = issue;
                    warning["competition_id"] = cid;
                    warning["competition_title"] = title;
                    warning["file"] = file;
                    warnings->push_back(std::move(warning));
                }
            }
        } catch (const std::exception& error) {
            // Reading either file may end up here. The failure becomes one warning and the loop
            // moves on, so one damaged file does not stop the other competitions.
            if (warnings)
                warnings->push_back(
                    result_warning(cid, title, file, "result_read_error",
                                   std::string("A hivatalos eredmény nem olvasható: ") + error.what()));
            continue;
        }
        // A list that restored nothing produces no class, but the warnings collected above remain.
        if (published.first <= 0 || !published.second)
            continue;
        OfficialResultClass result_class;
        result_class.id = cid;
        result_class.title = title;
        result_class.day = text_of(competition, "day");
        result_class.authoritative = true;
        for (const auto& rider : *published.second) {
            if (!rider || !rider->published_result_found)
                continue;
            billing::ResultEntry entry;
            entry.license_no = common::trim(rider->license_no);
            entry.rider_name = common::trim(rider->rider_name);
            entry.horse_no = common::trim(rider->horse_no);
            entry.horse_name = common::trim(rider->horse_name);
            entry.club = common::trim(rider->club);
            entry.category = common::trim(rider->category);
            entry.status = common::trim(rider->status);
            entry.start_fee = rider->start_fee;
            result_class.entries.push_back(std::move(entry));
        }
        classes.push_back(std::move(result_class));
    }
    return classes;
}

std::vector<OfficialResultClass> merge_result_classes(const std::vector<OfficialResultClass>& current,
                                                      const std::vector<OfficialResultClass>& official)
{
    std::vector<OfficialResultClass> merged;
    // Maps an id to its index in merged. An index stays valid when the vector grows, where a
    // pointer or reference would not.
    std::map<std::string, std::size_t> position;
    // A repeated id overwrites the earlier item at its old place. Current classes A, B and
    // official classes B, C give A, the official B, then C.
    const auto put = [&](const OfficialResultClass& item) {
        const auto found = position.find(item.id);
        if (found != position.end()) {
            merged[found->second] = item;
        } else {
            position.emplace(item.id, merged.size());
            merged.push_back(item);
        }
    };
    for (const auto& item : current)
        if (!item.id.empty())
            put(item);
    for (const auto& item : official)
        put(item);
    return merged;
}

portal::PrizeSyncSummary perform_event_prize_sync(const std::string& event_id, const fs::path& data_dir,
                                                  const portal::PortalTransport& transport)
{
    // The id is trimmed here as it is in both builders, so the three steps work on the same event.
    return portal::sync_event_prizes(data_dir.empty() ? app::app_data_dir() : data_dir,
                                     common::trim(event_id), 60, transport)
        .second;
}

PrizeSyncResult perform_event_prize_and_startlist_sync(const std::string& event_id, const Json& competitions,
                                                       const fs::path& data_dir,
                                                       const portal::PortalTransport& transport)
{
    PrizeSyncResult result;
    // The refresh comes first because the start lists read the prize files from disk. An exception
    // from it or from the start-list builder leaves this function without a result.
    result.summary = perform_event_prize_sync(event_id, data_dir, transport);
    result.startlists = build_cached_public_startlists(event_id, competitions, data_dir);
    result.result_classes =
        build_cached_official_result_classes(event_id, competitions, &result.result_warnings, data_dir);
    // Appended last, so the warnings from the result classes stay at the front.
    for (const auto& warning : result.summary.warnings)
        result.result_warnings.push_back(warning);
    return result;
}

} // namespace vyx::payments
