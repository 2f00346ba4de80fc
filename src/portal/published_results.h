#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::portal
{

// A published pair whose licence and horse markers are split by another identifier.
struct PublishedResultIssue
{
    std::string kind = "stale_rider_horse_pair";
    std::string rider_name;
    std::string license_no;
    std::string horse_name;
    std::string horse_no;
    std::string intervening_identifier;
    std::string reason =
        "A startlistában szereplő lovas–ló pár nem található együtt a hivatalos eredményben.";
};
void to_json(nlohmann::json& out, const PublishedResultIssue& issue);

using PublishedIssues = std::vector<PublishedResultIssue>;

// One published row found for a pair; positions are UTF-16 offsets into the text.
struct ResultOccurrence
{
    models::RiderPtr template_rider;
    int license_pos = 0;
    int horse_pos = 0;
    std::string license_marker;
    std::string horse_marker;
    int end = 0;
    std::string category;
};

// (count, published riders); the list is null when the PDF is missing or holds no text.
using PublishedResult = std::pair<int, std::optional<models::RiderList>>;

// A deep copy of the start list with the result fields reset and the published list restored into it,
// extended by clones for extra published starts. startlist_riders is not changed.
PublishedResult read_published_result_pdf(const std::filesystem::path& pdf_file,
                                          const models::RiderList& startlist_riders,
                                          const std::string& mode = "faults_time",
                                          PublishedIssues* issues = nullptr);
PublishedResult published_result_riders_from_text(std::string_view text,
                                                  const models::RiderList& startlist_riders,
                                                  const std::string& mode = "faults_time",
                                                  PublishedIssues* issues = nullptr);
// Restores straight into riders (clones appended); 0 for a missing PDF or one without text.
int read_result_pdf(const std::filesystem::path& pdf_file, models::RiderList& riders,
                    const std::string& mode = "faults_time", PublishedIssues* issues = nullptr);
int restore_result_occurrences(std::string_view text, models::RiderList& riders, const std::string& mode,
                               PublishedIssues* issues);

// True when deleting the rider's local protocol row could lose work.
bool protocol_row_has_data(const models::Rider& rider);
// Marks and removes the start-list rows the published list leaves out and that hold no data; returns
// the removed rows. Both lists change in place and are numbered from 1 again.
models::RiderList remove_unlisted_empty_protocol_rows(models::RiderList& riders,
                                                      models::RiderList& published_riders,
                                                      bool allow_protocol_roster_change = true);

// Building blocks.
std::vector<ResultOccurrence> find_result_occurrences(std::string_view text, const models::RiderList& riders,
                                                      PublishedIssues* issues);
bool restore_result_occurrence(std::string_view text, const ResultOccurrence& occurrence,
                               models::Rider& rider, const std::string& mode);
// The published time is the ranking time with the penalty in it: 3 s for every complete 4 faults.
void apply_published_table_c_result(models::Rider& rider, std::optional<double> published_time,
                                    std::optional<double> faults);
void apply_published_progressive_result(models::Rider& rider, std::optional<double> published_time,
                                        std::optional<double> score);
std::pair<std::string, std::string> result_pair_key(const models::Rider& rider);
// The pair key and the category (white space collapsed, case-folded).
std::string result_occurrence_key(const models::Rider& rider, std::string_view category);
models::RiderPtr clone_result_rider(const models::Rider& template_rider, const std::string& category);

} // namespace vyx::portal
