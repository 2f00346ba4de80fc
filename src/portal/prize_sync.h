#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal/competition_tree.h"
#include "portal/portal_request.h"

namespace vyx::portal
{

inline constexpr int PRIZE_SYNC_VERSION = 7;

// One rejected class of an audit (or of the main window's read-back of published prizes).
struct PrizeSyncWarning
{
    std::string competition_id;
    std::string competition_title;
    std::string kind = "prize_audit_rejected";
    std::string reason;
    nlohmann::json details; // the class's source issues; null when there are none
};
void to_json(nlohmann::json& out, const PrizeSyncWarning& warning);
void from_json(const nlohmann::json& in, PrizeSyncWarning& warning);

// One audited class.
struct PrizeClassAudit
{
    std::string competition_id;
    std::string competition_title;
    std::string status; // "verified" or "rejected"
    int restored_results = 0;
    int awards = 0;
    double total = 0.0;
    std::string source; // "official_prize_pdf" or "calculated"
};
void to_json(nlohmann::json& out, const PrizeClassAudit& audit);
void from_json(const nlohmann::json& in, PrizeClassAudit& audit);

struct PrizeAudit
{
    std::string status = "ok"; // ok, warning, not_run
    std::vector<PrizeSyncWarning> warnings;
    std::vector<PrizeClassAudit> competitions;
};

struct PrizeSyncSummary
{
    int count = 0;
    double total = 0.0;
    std::string audit_status = "unknown";
    std::vector<PrizeSyncWarning> warnings;
};

struct PrizeFileSummary
{
    int count = 0;
    double total = 0.0;
};

// The prize lock: re-entrant within the process and a file lock (<data_dir>/prizes.lock) across
// processes, since the public web's championship import writes the same event folders. Held for the
// object's life when taken; without blocking it is not taken while another thread or process holds it.
class PrizeFileLock
{
public:
    explicit PrizeFileLock(const std::filesystem::path& data_dir, bool blocking = true);
    ~PrizeFileLock();
    PrizeFileLock(const PrizeFileLock&) = delete;
    PrizeFileLock& operator=(const PrizeFileLock&) = delete;
    bool taken() const { return m_taken; }
    explicit operator bool() const { return m_taken; }

private:
    bool m_taken = false;
};
inline PrizeFileLock prize_file_lock(const std::filesystem::path& data_dir, bool blocking = true)
{
    return PrizeFileLock(data_dir, blocking);
}

// The prize cache file as an object: a missing or unreadable file or content that is no object reads as
// empty.
nlohmann::json read_prize_cache(const std::filesystem::path& path);
// Sum of the amounts of an entry's details; a bare number counts with its value.
double prize_details_total(const nlohmann::json& details);
// Written whole through a temporary file beside it, non-ASCII kept, indented by 2.
void write_prize_cache(const std::filesystem::path& path, const nlohmann::json& cache);

// Number of details and sum of their amounts in a prize cache file; 0 and 0 when unreadable.
PrizeFileSummary prize_file_summary(const std::filesystem::path& path);

// Ids of the completed classes (state 4 or results above 0) and their signatures "<state>:<results>".
std::pair<std::set<std::string>, std::map<std::string, std::string>>
result_pdf_refresh_plan(const PortalCompetitionList& competitions);

// Rebuilds the prizes of the listed classes from their cached files into prizes.json (written whole
// through prizes.tmp). A rejected class keeps its entries. The caller holds the prize lock.
PrizeAudit rebuild_cached_prizes(const std::filesystem::path& data_dir, const std::string& event_id,
                                 const PortalCompetitionList& competitions,
                                 const std::set<std::string>& competition_ids);

// Synchronises the event's prizes from its portal under the prize lock; answered from the marker
// while it is younger than max_age_seconds and matches the cache. event_url may be a bare event id.
std::pair<std::string, PrizeSyncSummary> sync_event_prizes(const std::filesystem::path& data_dir,
                                                           const std::string& event_url,
                                                           int max_age_seconds = 300,
                                                           const PortalTransport& transport = {});

// Building blocks shared with the event download.
// A class's id as text, digits only ("" when it has none or another).
std::string competition_id_of(const PortalCompetition& competition);
// A temporary folder with the prefix, removed with its contents when the object goes.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace vyx::portal
