/*
 * Keeps an event's prize money in a per-event cache file, prizes.json, where each
 * licence-and-horse pair holds its amounts by class. A sync first tries to answer from a small
 * marker file; otherwise it downloads start lists, result PDFs and prize PDFs into the event
 * folder and hands the class list to the audit. The audit reads those files back from disk, so the
 * downloads have to come first. It replaces a class's cached amounts when its sources agree and
 * leaves them alone when they don't. The marker is written after the cache, because it records the
 * count and total that the next call compares with the cache. A process-wide mutex, a depth
 * counter and one file descriptor form the lock around this work.
 */
#include "portal/prize_sync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "competition/prizes.h"
#include "competition/ranking.h"
#include "excel/startlist_reader.h"
#include "models/rider_status.h"
#include "pdf/pdf_text.h"
#include "portal/event_catalog.h"
#include "portal/event_sources.h"
#include "portal/prize_readers.h"
#include "portal/published_results.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::portal
{

namespace fs = std::filesystem;
using nlohmann::json;

namespace
{

// The mutex is recursive so that a thread already holding the prize lock can take it again. The
// depth and the descriptor below belong to whichever thread holds it.
std::recursive_mutex g_prize_mutex;
int g_prize_depth = 0; // touched only by the thread holding g_prize_mutex
int g_prize_fd = -1;

// An error while looking counts as "not there", and so does a directory of that name.
bool file_exists(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Seconds since the file was last written; nothing when it cannot be read.
std::optional<double> file_age_seconds(const fs::path& path)
{
    std::error_code error;
    const auto written = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return std::chrono::duration<double>(fs::file_time_type::clock::now() - written).count();
}

// Reads an amount from any shape found in schedules and cache details: a bare number, an object
// with an "amount" field, or a text. Whatever else comes, null included, counts as 0.
double amount_of(const json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_object())
        return amount_of(value.value("amount", json(0)));
    if (value.is_string()) {
        std::string text = common::trim(value.get<std::string>());
        // A decimal comma becomes a point, so "1234,5" is read as 1234.5.
        std::replace(text.begin(), text.end(), ',', '.');
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        // The whole text must be a number. For "1 200" strtod stops at the space, so the result is
        // 0 and not 1.
        return !text.empty() && end && *end == '\0' ? number : 0.0;
    }
    return 0.0;
}

// Walks category maps recursively, so {"A": {"1": 0, "2": 5000}} has money through its inner map,
// while {"1": 0} has none.
bool schedule_has_money(const json& schedule)
{
    if (!schedule.is_object())
        return false;
    for (const auto& [key, value] : schedule.items()) {
        if (value.is_object() ? schedule_has_money(value) : amount_of(value) > 0.0)
            return true;
    }
    return false;
}

// Flat means places map straight to amounts; one nested category map is enough to make it false.
// An empty schedule or a value that is no object also counts as flat.
bool schedule_is_flat(const json& schedule)
{
    if (!schedule.is_object())
        return true;
    return std::none_of(schedule.begin(), schedule.end(),
                        [](const json& value) { return value.is_object(); });
}

std::string local_iso_now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The remainder keeps just the part below one second: 1700000000123456 microseconds leave
    // 123456.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros);
}

json sorted_ids(const std::set<std::string>& ids)
{
    // Ids are digit texts: sorted as numbers, then as text.
    std::vector<std::string> list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        // A shorter digit text is the smaller number, so "9" comes before "10"; plain text order
        // would put "10" first.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return list;
}

// The cache key of a licence and horse pair, such as "123|7". Both parts are trimmed so that stray
// spaces don't split one pair into two entries. The same pair in several classes shares this key.
std::string pair_key(const models::Rider& rider)
{
    return common::trim(rider.license_no) + "|" + common::trim(rider.horse_no);
}

// Common form for awards from the official list and for calculated ones. The rank isn't stored
// here; it is read from the rider when the cache entry is written.
struct Award
{
    models::RiderPtr rider;
    double amount = 0.0;
};

} // namespace

// The details key is left out when there are no source issues, and from_json turns the missing key
// back into null.
void to_json(json& out, const PrizeSyncWarning& warning)
{
    out = {{"competition_id", warning.competition_id},
           {"competition_title", warning.competition_title},
           {"kind", warning.kind},
           {"reason", warning.reason}};
    if (!warning.details.is_null())
        out["details"] = warning.details;
}

// Lenient, since it reads back warnings stored in the marker: input that is no object leaves the
// warning with its defaults.
void from_json(const json& in, PrizeSyncWarning& warning)
{
    if (!in.is_object())
        return;
    // A missing field or one that isn't text gives an empty string, which also replaces the
    // default of kind.
    const auto text = [&](const char* key) {
        const auto found = in.find(key);
        return found != in.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    warning.competition_id = text("competition_id");
    warning.competition_title = text("competition_title");
    warning.kind = text("kind");
    warning.reason = text("reason");
    warning.details = in.value("details", json());
}

void to_json(json& out, const PrizeClassAudit& audit)
{
    out = {{"competition_id", audit.competition_id},
           {"competition_title", audit.competition_title},
           {"status", audit.status},
           {"restored_results", audit.restored_results},
           {"awards", audit.awards},
           {"total", audit.total},
           {"source", audit.source}};
}

// Stricter than the warning reader: value() supplies a default for a missing key, but throws when
// the input is no object or a field has an incompatible type.
void from_json(const json& in, PrizeClassAudit& audit)
{
    audit.competition_id = in.value("competition_id", "");
    audit.competition_title = in.value("competition_title", "");
    audit.status = in.value("status", "");
    audit.restored_results = in.value("restored_results", 0);
    audit.awards = in.value("awards", 0);
    audit.total = in.value("total", 0.0);
    audit.source = in.value("source", "");
}

// Takes the mutex first, then the file lock, but the file lock only at the outermost level. flock
// belongs to the open file, so opening prizes.lock a second time in the same process would
// conflict with the process's own lock. Inner levels therefore just raise the depth.
PrizeFileLock::PrizeFileLock(const fs::path& data_dir, bool blocking)
{
    if (blocking)
        g_prize_mutex.lock();
    else if (!g_prize_mutex.try_lock())
        return;
    if (g_prize_depth == 0) {
        std::error_code ignored;
        fs::create_directories(data_dir, ignored);
        const fs::path lock_path = data_dir / "prizes.lock";
        const int fd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A constructor that throws gets no destructor call, so the mutex has to be released
            // here by hand.
            g_prize_mutex.unlock();
            throw UserError("A pénzdíjzár nem nyitható meg: " + lock_path.string());
        }
        int result = 0;
        // A signal can interrupt the wait with EINTR, which says nothing about the lock, so the
        // call is repeated.
        do
            result = ::flock(fd, blocking ? LOCK_EX : LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd);
            // The file lock wasn't obtained: everything taken so far is undone and m_taken stays
            // false, which makes the destructor do nothing.
            g_prize_mutex.unlock();
            return;
        }
        g_prize_fd = fd;
    }
    // Reached by nested locks too. Each raise is matched by one decrease in the destructor, which
    // is why m_taken is set together with it.
    ++g_prize_depth;
    m_taken = true;
}

PrizeFileLock::~PrizeFileLock()
{
    if (!m_taken)
        return;
    // Only the outermost holder gives up the file lock; with a depth of 2, the inner object leaves
    // 1 and the file stays locked.
    if (--g_prize_depth == 0) {
        ::flock(g_prize_fd, LOCK_UN);
        ::close(g_prize_fd);
        g_prize_fd = -1;
    }
    // Released last, because the depth and the descriptor above may be changed only while the
    // mutex is held. A recursive mutex needs one unlock for each lock, so this runs at every
    // level.
    g_prize_mutex.unlock();
}

TemporaryFolder::TemporaryFolder(const std::string& prefix)
{
    // mkdtemp replaces the six X characters in place with a unique ending, so it needs a writable
    // string, which afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw UserError("Az ideiglenes mappa nem hozható létre.");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The overload with an error code keeps the destructor from throwing over a failed removal;
    // whatever couldn't be deleted then stays behind.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string competition_id_of(const PortalCompetition& competition)
{
    const auto id = competition.find("id");
    if (id == competition.end() || id->is_null())
        return {};
    // Ids may arrive as text or as numbers: " 42 " is trimmed and 42 is dumped, and both give
    // "42". A number such as -5 dumps with its sign and ends up as an empty id.
    auto text = id->is_string() ? common::trim(id->get<std::string>()) : id->dump();
    // Cached lists were written before ids were checked; a path is only ever built from digits.
    return common::is_digits_id(text) ? text : std::string{};
}

json read_prize_cache(const fs::path& path)
{
    json cache = common::read_json_or_empty(path);
    return cache.is_object() ? cache : json::object();
}

double prize_details_total(const json& details)
{
    double total = 0.0;
    if (details.is_object())
        for (const auto& [key, detail] : details.items())
            total += amount_of(detail);
    return total;
}

void write_prize_cache(const fs::path& path, const json& cache)
{
    common::write_json_atomic(path, cache, common::DumpOptions{.spaced = true, .indent = 2});
}

// Counts details, not pairs: one pair with 50000 in class 10 and 20000 in class 11 gives a count
// of 2 and a total of 70000. The stored "total" fields are ignored.
PrizeFileSummary prize_file_summary(const fs::path& path)
{
    PrizeFileSummary summary;
    const json cache = common::read_json_or_empty(path);
    if (!cache.is_object())
        return summary;
    for (const auto& [key, pair] : cache.items()) {
        // The contains test has to come before the indexing, because reading a missing key from a
        // const JSON object is undefined.
        if (!pair.is_object() || !pair.contains("details") || !pair["details"].is_object())
            continue;
        for (const auto& [cid, detail] : pair["details"].items()) {
            ++summary.count;
            summary.total += amount_of(detail);
        }
    }
    return summary;
}

std::pair<std::set<std::string>, std::map<std::string, std::string>>
result_pdf_refresh_plan(const PortalCompetitionList& competitions)
{
    std::set<std::string> ids;
    std::map<std::string, std::string> signatures;
    if (!competitions.is_array())
        return {ids, signatures};
    for (const auto& competition : competitions) {
        const std::string id = competition_id_of(competition);
        // A missing state or result count is taken as 0, which doesn't make a class completed.
        const long long state = json_whole_number(competition.value("state", json()), 0);
        const long long results = json_whole_number(competition.value("results", json()), 0);
        // State 4 qualifies even with no results, and any positive result count qualifies in any
        // state. State 4 with 12 results gives the signature "4:12"; state 2 with none is skipped.
        if (id.empty() || (state != 4 && results <= 0))
            continue;
        ids.insert(id);
        signatures[id] = std::to_string(state) + ":" + std::to_string(results);
    }
    return {ids, signatures};
}

// Works class by class: choose a source, collect awards and issues, judge them, then either record
// a rejection or swap the class's details in the cache held in memory. Nothing is downloaded here.
PrizeAudit rebuild_cached_prizes(const fs::path& data_dir, const std::string& event_id,
                                 const PortalCompetitionList& competitions, const std::set<std::string>& ids)
{
    const fs::path folder = event_storage_dir(data_dir, event_id);
    const fs::path cache_path = folder / "prizes.json";
    json cache = read_prize_cache(cache_path);
    PrizeAudit audit;
    for (const auto& competition : competitions.is_array() ? competitions : json::array()) {
        const std::string cid = competition_id_of(competition);
        if (cid.empty() || !ids.contains(cid))
            continue;
        const std::string title = competition.value("title", "");
        const fs::path startlists = folder / "startlists";
        const fs::path workbook = startlists / ("competition-" + cid + ".xlsx");
        const fs::path results_pdf = startlists / ("competition-" + cid + ".results.pdf");
        const fs::path prizes_pdf = startlists / ("competition-" + cid + ".prizes.pdf");
        // The sync stores the schedule it has just parsed in the competition object, and this is
        // where it is picked up.
        const json schedule = competition.value("prize_schedule", json::object());
        const bool has_schedule = schedule.is_object() && !schedule.empty();
        // The start list is needed to identify riders, plus either the official prize PDF or a
        // schedule together with the result PDF. A class lacking these gets no audit entry, and
        // its cached amounts stay.
        if (!file_exists(workbook) ||
            !(file_exists(prizes_pdf) || (has_schedule && file_exists(results_pdf))))
            continue;
        // The official prize PDF wins whenever it exists, even if the amounts could also be
        // calculated.
        const bool official = file_exists(prizes_pdf);

        json issues = json::array();
        std::vector<Award> awards;
        int restored = 0;
        std::optional<rules::RuleEngine> engine;
        // Declared outside the try block because the ranking and the checks below still need the
        // riders.
        models::RiderList riders;
        try {
            auto [read_riders, info] = excel::read_startlist_and_info(workbook);
            riders = std::move(read_riders);
            if (official) {
                std::vector<PrizeSourceIssue> source_issues;
                for (auto& prize : read_official_prize_pdf(prizes_pdf, riders, source_issues))
                    awards.push_back({prize.rider, prize.amount});
                // For an official list the restored rows are simply its awards; no ranking or
                // schedule lookup follows.
                restored = static_cast<int>(awards.size());
                for (const auto& issue : source_issues)
                    issues.push_back(issue);
            } else {
                // The start list's judging text selects the rule profile. The engine built from it
                // supplies the mode for reading the result PDF and later the sort keys for
                // ranking.
                const auto match = rules::find_rule_profile(info.judging.to_text());
                engine.emplace(match ? std::optional<std::string>(match->code) : std::nullopt,
                               match ? match->profile : std::nullopt);
                PublishedIssues published_issues;
                restored =
                    read_result_pdf(results_pdf, riders, std::string(engine->mode()), &published_issues);
                for (const auto& issue : published_issues)
                    issues.push_back(issue);
            }
        } catch (const std::exception& error) {
            // Awards gathered before the failure are dropped, so a half-read source never counts.
            // The added issue leads to the rejection of this class, while the loop goes on with
            // the others.
            restored = 0;
            awards.clear();
            issues.push_back(
                {{"kind", "prize_source_read_error"},
                 {"reason", std::string("A nyeremény forrásadata nem olvasható: ") + error.what()}});
        }

        if (!official && restored > 0 && engine) {
            models::RiderList ranked;
            for (const auto& rider : riders)
                if (rider->status == models::STATUS_FINISHED)
                    ranked.push_back(rider);
            // A missing rank counts as 0, so a single finished rider without one makes this false.
            const bool ranks_restored = std::all_of(
                ranked.begin(), ranked.end(), [](const auto& rider) { return rider->rank.value_or(0) > 0; });
            // Published ranks are kept only when each finished rider has one and the schedule has
            // no category maps. In the other cases the riders are sorted by result and their ranks
            // assigned anew.
            if (schedule_is_flat(schedule) && ranks_restored) {
                std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
                    // Reading the optional ranks directly is valid because ranks_restored has
                    // shown that each holds a positive value.
                    if (*a->rank != *b->rank)
                        return *a->rank < *b->rank;
                    // Riders sharing a place, such as the two seconds in 1, 2, 2, are ordered by
                    // result; those still equal keep their start list order thanks to the stable
                    // sort.
                    return engine->result_sort_key(*a) < engine->result_sort_key(*b);
                });
            } else {
                ranked = competition::sort_by_result(ranked, *engine);
                competition::assign_category_ranks(ranked, competition::tie_key_of(*engine),
                                                   competition::sort_key_of(*engine));
            }
            // The lookup gets the complete ranked list as well as the rider. A zero amount creates
            // no award, so unpaid places don't reach the cache.
            for (const auto& rider : ranked)
                if (const double amount = competition::prize_amount(schedule, *rider, ranked); amount > 0.0)
                    awards.push_back({rider, amount});
        }

        // Starts out as verified and is changed below if a reason turns up. The award count and
        // total are filled in either way, so a rejected class still reports what was found.
        PrizeClassAudit entry{cid,
                              title,
                              "verified",
                              restored,
                              static_cast<int>(awards.size()),
                              0.0,
                              official ? "official_prize_pdf" : "calculated"};
        for (const auto& award : awards)
            entry.total += award.amount;

        std::vector<std::string> reasons;
        const auto add_reason = [&](const std::string& reason) {
            if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
                reasons.push_back(reason);
        };
        // Any issue rejects the class, a read error included. The text is the same for all of
        // them; the specific kinds travel in the warning's details.
        if (!issues.empty())
            add_reason("A hivatalos eredményben lovas–ló párosítási eltérés van.");
        // Money is on offer but no result row could be matched, so an empty award list would prove
        // nothing. Official lists are exempt, since their amounts don't come from the schedule.
        if (!official && schedule_has_money(schedule) && restored == 0)
            add_reason("A díjazási tábla tartalmaz összeget, de egyetlen hivatalos eredménysor sem volt "
                       "azonosítható.");
        // The counterpart of the check above: rows were restored and someone finished, yet the
        // schedule paid nobody. Without a finished rider an empty award list is acceptable.
        if (!official && schedule_has_money(schedule) && awards.empty() && restored > 0 &&
            std::any_of(riders.begin(), riders.end(),
                        [](const auto& rider) { return rider->status == models::STATUS_FINISHED; }))
            add_reason("Vannak helyezett eredmények és pénzdíjak, de egyik helyezéshez sem sikerült összeget "
                       "rendelni.");

        if (!reasons.empty()) {
            entry.status = "rejected";
            PrizeSyncWarning warning;
            warning.competition_id = cid;
            warning.competition_title = title;
            std::string reason;
            for (const auto& text : reasons)
                reason += (reason.empty() ? "" : " ") + text;
            warning.reason = reason;
            if (!issues.empty())
                warning.details = issues;
            audit.warnings.push_back(std::move(warning));
            // One rejected class turns the whole audit into a warning. The continue below skips
            // the cache update, so amounts from an earlier run survive.
            audit.status = "warning";
            audit.competitions.push_back(std::move(entry));
            continue;
        }

        // Verified: the class's own details are replaced, every other class's stay.
        for (auto pair = cache.begin(); pair != cache.end();) {
            if (pair->is_object() && pair->contains("details") && (*pair)["details"].is_object()) {
                json& details = (*pair)["details"];
                // Removing the class everywhere first makes a pair that no longer wins lose its
                // old amount; writing only the new awards would leave it behind.
                details.erase(cid);
                if (details.empty()) {
                    // erase returns the next entry, so the loop continues without the increment,
                    // which would otherwise skip one.
                    pair = cache.erase(pair);
                    continue;
                }
                (*pair)["total"] = prize_details_total(details);
            }
            ++pair;
        }
        for (const auto& award : awards) {
            const int rank = award.rider->rank.value_or(0);
            // Indexing creates a null entry for a pair that is new to the cache; the check below
            // turns it into an object before it is filled.
            json& pair = cache[pair_key(*award.rider)];
            if (!pair.is_object())
                pair = json::object();
            // Details are keyed by class id, so a pair holds at most one amount per class.
            pair["details"][cid] = {{"name", competition::prize_detail_name(cid, title, rank)},
                                    {"amount", award.amount},
                                    {"rank", rank}};
            // Summed afresh from the details instead of added to the old total, so repeating the
            // audit with the same files gives the same total.
            pair["total"] = prize_details_total(pair["details"]);
        }
        audit.competitions.push_back(std::move(entry));
    }
    // Written once, after all classes. An exception that escapes the loop leaves the previous file
    // as it was.
    write_prize_cache(cache_path, cache);
    return audit;
}

// Runs in this order: resolve the event id, try the marker, download, audit, write the marker. An
// exception on the way leaves the old marker in place.
std::pair<std::string, PrizeSyncSummary> sync_event_prizes(const fs::path& data_dir,
                                                           const std::string& event_url, int max_age_seconds,
                                                           const PortalTransport& transport)
{
    const PrizeFileLock lock(data_dir);
    const std::string argument = common::trim(event_url);
    std::string event_id;
    if (!argument.empty() &&
        std::all_of(argument.begin(), argument.end(), [](char c) { return c >= '0' && c <= '9'; }))
        event_id = argument;
    else if (auto id = event_id_from_url(argument))
        event_id = *id;
    else
        throw UserError("A linkből nem olvasható ki az eventId.");
    const EventSource source = event_source(argument);

    const fs::path folder = event_storage_dir(data_dir, event_id);
    const fs::path cache_path = folder / "prizes.json";
    const fs::path marker_path = folder / "prizes-sync.json";
    json marker = common::read_json_or_empty(marker_path);
    if (!marker.is_object())
        marker = json::object();

    // A max age of 0 or less skips this shortcut and forces a full sync. So does a marker with a
    // different version number, or a missing cache file.
    if (max_age_seconds > 0 && marker.value("version", json()) == PRIZE_SYNC_VERSION &&
        file_exists(cache_path)) {
        const auto age = file_age_seconds(marker_path);
        const PrizeFileSummary current = prize_file_summary(cache_path);
        // Youth alone isn't enough: if the marker says 12 amounts and the cache holds 13, the
        // cache has changed since and a full sync follows. The totals can be compared exactly
        // because both come from the same summing function and JSON output preserves doubles.
        if (age && *age < max_age_seconds && marker.value("prize_count", json()) == current.count &&
            marker.contains("prize_total") && marker["prize_total"].is_number() &&
            marker["prize_total"].get<double>() == current.total) {
            PrizeSyncSummary summary{current.count, current.total, marker.value("audit_status", ""), {}};
            if (summary.audit_status.empty())
                summary.audit_status = "unknown";
            for (const auto& warning : marker.value("audit_warnings", json::array()))
                summary.warnings.push_back(warning.get<PrizeSyncWarning>());
            return {event_id, summary};
        }
    }

    // Classes that earlier syncs recorded as having prizes; the set is updated below and stored in
    // the new marker.
    std::set<std::string> known;
    for (const auto& id : marker.value("competition_ids", json::array()))
        if (id.is_string())
            known.insert(id.get<std::string>());
    std::set<std::string> cached_startlists;
    PortalCompetitionList competitions;
    std::map<std::string, std::string> signatures;
    std::set<std::string> refresh;
    {
        // The folder lives only for this block, so the session's files are gone before the audit
        // starts.
        TemporaryFolder temporary("vyx-prizes-");
        const PortalSession session = open_portal_session(source, temporary.path(), transport);
        const std::string tree_text =
            run_curl(requests::competition_tree(session, event_id), true, transport);
        const auto tree = parse_portal_json(tree_text);
        if (!tree)
            throw UserError("A versenyszámok listája nem olvasható.");
        competitions = competition_list(*tree);

        const fs::path startlists = folder / "startlists";
        fs::create_directories(startlists);
        auto [completed, plan_signatures] = result_pdf_refresh_plan(competitions);
        signatures = std::move(plan_signatures);
        refresh = completed;
        // Known classes join the audit even if the portal no longer lists them as completed. They
        // get no fresh PDFs then and are judged from files already on disk.
        refresh.insert(known.begin(), known.end());

        // Taken by reference, because the schedule parsed below has to end up in the list that is
        // passed to the audit.
        for (auto& competition : competitions) {
            const std::string cid = competition_id_of(competition);
            if (cid.empty())
                continue;
            const long long state = json_whole_number(competition.value("state", json()), 0);
            const fs::path workbook = startlists / ("competition-" + cid + ".xlsx");
            if (json_whole_number(competition.value("starts", json()), 0) > 0) {
                const bool cached = file_exists(workbook);
                const auto age = file_age_seconds(workbook);
                // A cached start list is reused in state 4, and in state 0 while it is under 300
                // seconds old; at exactly 300 it is fetched again. Any other state fetches it on
                // every sync.
                if (!cached || (state != 0 && state != 4) || (state == 0 && (!age || *age >= 300)))
                    download_event_file(requests::entry_xls(session, event_id, cid, source.base_url),
                                        workbook, "PK", transport);
                if (file_exists(workbook))
                    cached_startlists.insert(cid);
            }
            if (!completed.contains(cid) || !refresh.contains(cid))
                continue;
            competition["prize_schedule"] = parse_prize_schedule(
                run_curl(requests::competition_info(session, event_id, cid), true, transport));
            const fs::path prizes_pdf = startlists / ("competition-" + cid + ".prizes.pdf");
            download_event_file(requests::result_pdf(session, event_id, cid, source.base_url),
                                startlists / ("competition-" + cid + ".results.pdf"), "%PDF", transport);
            download_event_file(requests::prize_pdf(session, event_id, cid, source.base_url), prizes_pdf,
                                "%PDF", transport);
            const json& schedule = competition["prize_schedule"];
            // A class is forgotten only when both signs of money are missing: no schedule and no
            // "HUF" in the prize PDF's text. The refresh set was filled earlier, so the class is
            // still passed to this run's audit.
            if ((!schedule.is_object() || schedule.empty()) &&
                pdf::extract_pdf_text(prizes_pdf).find("HUF") == std::string::npos)
                known.erase(cid);
            else
                known.insert(cid);
            download_event_file(requests::entry_xls(session, event_id, cid, event_url), workbook, "PK",
                                transport);
            cached_startlists.insert(cid);
        }
    }

    PrizeAudit audit;
    // Replaces the default "ok", so an event with nothing to refresh isn't reported as audited.
    audit.status = "not_run";
    if (!refresh.empty())
        audit = rebuild_cached_prizes(data_dir, event_id, competitions, refresh);

    // Counted from the file and not from the audit, so it includes the kept amounts of rejected
    // classes and of classes this run didn't touch.
    const PrizeFileSummary current = prize_file_summary(cache_path);
    PrizeSyncSummary summary{current.count, current.total, audit.status.empty() ? "unknown" : audit.status,
                             audit.warnings};
    json written = {
        {"version", PRIZE_SYNC_VERSION},        {"updated_at", local_iso_now()},
        {"competition_ids", sorted_ids(known)}, {"startlist_competition_ids", sorted_ids(cached_startlists)},
        {"result_signatures", signatures},      {"prize_count", summary.count},
        {"prize_total", summary.total},         {"audit_status", summary.audit_status},
        {"audit_warnings", audit.warnings},     {"audit_competitions", audit.competitions}};
    // The marker is written in place: its age is its file's modification time.
    std::ofstream out(marker_path, std::ios::binary | std::ios::trunc);
    out << written.dump(2);
    // Flushing before the check brings buffered write errors to light here; otherwise they would
    // surface only when the stream closes, unnoticed.
    out.flush();
    if (!out)
        throw UserError("A pénzdíj-szinkron jelzőfájlja nem írható: " + marker_path.string());
    return {event_id, summary};
}

} // namespace vyx::portal
