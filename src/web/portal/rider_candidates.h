#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::portal
{

inline constexpr int AUTOMATIC_RIDER_LINK_MIN_PERCENT = 96;
inline constexpr std::size_t MAX_SUGGESTIONS = 8;
inline constexpr std::size_t MAX_SEARCH_RESULTS = 20;

// A rider as the start lists and payment rows know him: one per licence number.
struct RiderCandidate
{
    std::string rider_key;
    std::string license_no;
    std::string rider_name;
    std::string club;
    std::int64_t appearances = 0;
    // Filled for suggestions and search results.
    std::string name_key;
    int match_percent = 0;
};

// Case folding, NFKD without marks, every run outside a-z and 0-9 one blank, trimmed.
std::string portal_name_key(std::string_view text);
// "license:" and the licence number without white space, upper-cased.
std::string rider_key(std::string_view license_no);

// Ratcliff/Obershelp over the name keys, also with the words sorted; the larger ratio.
double name_similarity(std::string_view left, std::string_view right);
int match_percent(double similarity);

// Every rider key of the entries and then the payment rows, in the order first met.
struct CandidateMap
{
    std::vector<std::string> order;
    std::map<std::string, RiderCandidate> by_key;
};
CandidateMap all_rider_candidates(Session& session);

// The account's automatic link suggestions (at most 8, at least 96 percent).
std::vector<RiderCandidate> rider_suggestions(Session& session, const Record& account);
std::vector<RiderCandidate> rider_suggestions(const CandidateMap& candidates, const Record& account,
                                              const std::vector<Record>& account_links);
// The manual search (at most 20); empty for a query key shorter than 2 characters.
std::vector<RiderCandidate> rider_search(Session& session, std::string_view query);

nlohmann::ordered_json candidate_payload(const RiderCandidate& candidate, bool scored);
nlohmann::ordered_json link_payload(const Record& link);

} // namespace vyx::web::portal
