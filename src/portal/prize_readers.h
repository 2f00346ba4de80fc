#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "competition/prizes.h"
#include "models/rider.h"

namespace vyx::portal
{

// One anomaly of a class's prize sources; the prize audit rejects a class that has any.
struct PrizeSourceIssue
{
    std::string kind;
    std::string reason;
    std::string license_no; // pair kinds only
    std::string horse_no;
};

void to_json(nlohmann::json& out, const PrizeSourceIssue& issue);

inline constexpr const char* ISSUE_PRIZE_PDF_UNREADABLE = "official_prize_pdf_unreadable";
inline constexpr const char* ISSUE_PAIR_NOT_IN_STARTLIST = "official_prize_pair_not_in_startlist";
inline constexpr const char* ISSUE_DUPLICATE_PAIR = "duplicate_official_prize_pair";
inline constexpr const char* ISSUE_PRIZE_ROWS_UNREADABLE = "official_prize_rows_unreadable";

struct OfficialPrize
{
    models::RiderPtr rider;
    double amount = 0.0;
};

// The official prize list (a PDF) matched to the start list by licence and horse number: the awards
// in list order; each awarded rider's rank is set; anomalies go to issues.
std::vector<OfficialPrize> read_official_prize_pdf(const std::filesystem::path& path,
                                                   const models::RiderList& riders,
                                                   std::vector<PrizeSourceIssue>& issues);

// The same on the PDF's flat text (empty text: unreadable).
std::vector<OfficialPrize> read_official_prize_text(std::string_view text, const models::RiderList& riders,
                                                    std::vector<PrizeSourceIssue>& issues);

// The prize schedule of an Event/CompetitionInfo page: places ("1", "2", ...) to forints, or category
// names to such maps; an empty object when the page has none. Never fails.
competition::PrizeSchedule parse_prize_schedule(std::string_view info_html);

} // namespace vyx::portal
