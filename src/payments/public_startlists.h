#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "billing/payment_reconciliation.h"
#include "common/json.h"
#include "models/rider.h"
#include "portal/portal_request.h"
#include "portal/prize_sync.h"

namespace vyx::payments
{

// One finished competition's published result, the payment truth about who started.
using OfficialResultClass = billing::ResultClass;
// One competition's public start list: competition_external_id, competition, day, venue, kavro,
// adjudication, result_mode, results_complete, prizes_complete and startlist (rows).
using StartlistPackage = common::Json;
// One doubtful item of the official data: competition_id, competition_title, file, kind, reason and
// the reader's rider fields.
using OfficialResultWarning = common::Json;

common::Json result_class_json(const OfficialResultClass& result_class);
// Missing keys read as empty; a class without `authoritative` counts as authoritative.
OfficialResultClass result_class_from_json(const common::Json& value);
common::Json result_classes_json(const std::vector<OfficialResultClass>& classes);
std::vector<OfficialResultClass> result_classes_from_json(const common::Json& value);

// The event folder's files, read from data_dir/events/<event id>; an empty data_dir stands for the
// application data folder. An event id that is not digits only throws.
std::filesystem::path public_startlists_event_dir(const std::string& event_id,
                                                  const std::filesystem::path& data_dir = {});

// The competition ids whose prizes may be published: only when prizes.json matches its marker
// prizes-sync.json exactly (version, count and total), then the audit's verified classes.
std::set<std::string> verified_prize_classes(const std::filesystem::path& event_dir);

// The cache's amount for the pair in the competition, rounded half to even; 0 when absent.
long long cached_prize_huf(const common::Json& cache, const std::string& license_no,
                           const std::string& horse_no, const std::string& competition_id);

// Spreads the schedule's start_time..end_time ("HH:MM", an earlier end is the next day) evenly over
// the riders as "HH:MM:SS"; nothing changes without both times or without riders.
void assign_schedule_start_times(const models::RiderList& riders, const common::Json& schedule);

// The competition's title as the public web shows it: the portal's run-together "3120 cm" split into
// "3.) 120 cm", and the start count appended as "(14)" unless the title already ends with one.
std::string public_competition_title(const common::Json& competition, const std::string& fallback);

// One package per cached start-list workbook (startlists/competition-<id>.xlsx) whose id is among the
// competitions, in file-name order. An unreadable workbook is skipped; other errors propagate.
std::vector<StartlistPackage> build_cached_public_startlists(const std::string& event_id,
                                                             const common::Json& competitions,
                                                             const std::filesystem::path& data_dir = {});

// The finished competitions (state 4) whose cached result list restored results. Problems of one
// competition become warnings (appended when a list is given) and never propagate.
std::vector<OfficialResultClass>
build_cached_official_result_classes(const std::string& event_id, const common::Json& competitions,
                                     std::vector<OfficialResultWarning>* warnings = nullptr,
                                     const std::filesystem::path& data_dir = {});

// current's classes with an id, keyed by id in place, then official's replacing in place or appended.
std::vector<OfficialResultClass> merge_result_classes(const std::vector<OfficialResultClass>& current,
                                                      const std::vector<OfficialResultClass>& official);

// Refreshes the event's prize cache from the portal's main site (reused while younger than 60 s).
portal::PrizeSyncSummary perform_event_prize_sync(const std::string& event_id,
                                                  const std::filesystem::path& data_dir = {},
                                                  const portal::PortalTransport& transport = {});

struct PrizeSyncResult
{
    portal::PrizeSyncSummary summary;
    std::vector<StartlistPackage> startlists;
    std::vector<OfficialResultClass> result_classes;
    // The result-class build's warnings, then the summary's.
    std::vector<OfficialResultWarning> result_warnings;
};

// The prize synchronisation task: the prize refresh, then both builders over the fresh cache.
PrizeSyncResult perform_event_prize_and_startlist_sync(const std::string& event_id,
                                                       const common::Json& competitions,
                                                       const std::filesystem::path& data_dir = {},
                                                       const portal::PortalTransport& transport = {});

} // namespace vyx::payments
