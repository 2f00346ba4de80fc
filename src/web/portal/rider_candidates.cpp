/*
 * Finds the riders who may belong to an account or a search query by comparing names, and shapes
 * candidates and stored links as JSON. Start entries and invoice rows are merged into one map by
 * normalised licence number, and the riders in it are then scored against a display name or a
 * query. Names are compared as plain ASCII keys, in the given word order and with the words
 * sorted. The overloads that take a session read both tables in full on each call.
 */
#include "web/portal/rider_candidates.h"

#include <algorithm>
#include <functional>
#include <set>

#include "common/rounding.h"
#include "common/text.h"
#include "web/portal/portal_state.h"
#include "web/platform/record_store.h"

namespace vyx::web::portal
{

namespace
{

// Makes names comparable whatever their word order: "kovacs anna" and "anna kovacs" both become
// "anna kovacs".
std::string sorted_words(const std::string& key)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    // start may equal the size after a trailing blank; substr then returns an empty word, which is
    // skipped.
    while (start <= key.size()) {
        const auto end = key.find(' ', start);
        const auto word = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty())
            words.push_back(word);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::sort(words.begin(), words.end());
    std::string out;
    for (const auto& word : words) {
        if (!out.empty())
            out.push_back(' ');
        out += word;
    }
    return out;
}

// Matched characters of Ratcliff/Obershelp: the longest common run (first in a, then first in b),
// then the same on both sides of it. Keys are ASCII, so bytes are characters.
std::size_t matched_characters(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
        return 0;
    std::size_t best = 0, best_i = 0, best_j = 0;
    // current[j] is the length of the common run ending at a[i-1] and b[j-1]. It depends only on
    // the row before, so two rows replace the full table.
    std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
            const auto length = current[j];
            if (length == 0)
                continue;
            const auto start_i = i - length, start_j = j - length;
            if (length > best ||
                (length == best && (start_i < best_i || (start_i == best_i && start_j < best_j)))) {
                best = length;
                best_i = start_i;
                best_j = start_j;
            }
        }
        std::swap(previous, current);
        std::fill(current.begin(), current.end(), 0);
    }
    if (best == 0)
        return 0;
    // Each call leaves out the run just found, at least one character, so the recursion ends. For
    // "abcd" and "bcde" the run "bcd" counts 3 and the rests add nothing, which ratio turns into 2
    // * 3 / 8 = 0.75.
    return best + matched_characters(a.substr(0, best_i), b.substr(0, best_j)) +
           matched_characters(a.substr(best_i + best), b.substr(best_j + best));
}

double ratio(const std::string& a, const std::string& b)
{
    // Two empty texts count as equal, which also avoids dividing zero by zero.
    const auto total = a.size() + b.size();
    if (total == 0)
        return 1.0;
    return 2.0 * static_cast<double>(matched_characters(a, b)) / static_cast<double>(total);
}

std::string folded(const std::string& text)
{
    return common::fold_text(text);
}

void add_row(CandidateMap& map, const std::string& name_raw, const std::string& license_raw,
             const std::string& club)
{
    const auto name = common::trim(name_raw);
    const auto license_no = common::trim(license_raw);
    // A row needs both a name and a licence number. The trimmed copies serve for this test and the
    // key; the candidate keeps the stored spelling.
    if (name.empty() || license_no.empty())
        return;
    const auto key = rider_key(license_no);
    // The first row for a key fixes the shown name and licence number. Later rows only raise the
    // count and fill a club that is still empty, so the order in which rows are added matters.
    auto [it, fresh] = map.by_key.try_emplace(key);
    auto& candidate = it->second;
    if (fresh) {
        map.order.push_back(key);
        candidate.rider_key = key;
        candidate.license_no = license_raw;
        candidate.rider_name = name_raw;
    }
    if (candidate.club.empty() && !common::trim(club).empty())
        candidate.club = club;
    ++candidate.appearances;
}

} // namespace

std::string portal_name_key(std::string_view text)
{
    const auto decomposed = common::strip_accents(common::fold_text(text));
    std::string out;
    // The blank is held back until another kept character follows, so the key has none at either
    // end: " Kis-Nagy  Anna " becomes "kis nagy anna".
    bool gap = false;
    for (char c : decomposed) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

std::string rider_key(std::string_view license_no)
{
    return "license:" + license_key(license_no);
}

namespace
{

// The similarity of two name keys, the sorted-word forms given.
double key_similarity(const std::string& a, const std::string& a_sorted, const std::string& b,
                      const std::string& b_sorted)
{
    // Names without a usable character must score 0 here, because ratio would rate two empty keys
    // as a perfect match.
    if (a.empty() || b.empty())
        return 0.0;
    if (a == b)
        return 1.0;
    return std::max(ratio(a, b), ratio(a_sorted, b_sorted));
}

} // namespace

double name_similarity(std::string_view left, std::string_view right)
{
    const auto a = portal_name_key(left);
    const auto b = portal_name_key(right);
    return key_similarity(a, sorted_words(a), b, sorted_words(b));
}

int match_percent(double similarity)
{
    // An exact half goes to the even neighbour: 0.625 gives 62.5 and so 62.
    return static_cast<int>(common::round_half_even(similarity * 100.0));
}

CandidateMap all_rider_candidates(Session& session)
{
    CandidateMap map;
    // Reading by id keeps the first-met order and the chosen spelling stable. Entries come before
    // invoices, so a rider in both tables keeps the name from the entry.
    for (const auto& row : session.query("SELECT rider_name, license_no, club FROM entries ORDER BY id", {},
                                         {ColumnKind::text, ColumnKind::text, ColumnKind::text})) {
        // A NULL column reads as empty text: add_row then skips the row for a missing name or
        // licence, or leaves the club open.
        auto text = [&](std::size_t i) {
            return std::holds_alternative<std::string>(row[i]) ? std::get<std::string>(row[i])
                                                               : std::string();
        };
        add_row(map, text(0), text(1), text(2));
    }
    for (const auto& row : session.query("SELECT rider_name, license_no FROM rider_invoices ORDER BY id", {},
                                         {ColumnKind::text, ColumnKind::text})) {
        auto text = [&](std::size_t i) {
            return std::holds_alternative<std::string>(row[i]) ? std::get<std::string>(row[i])
                                                               : std::string();
        };
        // Invoice rows bring no club but still count as appearances.
        add_row(map, text(0), text(1), "");
    }
    return map;
}

std::vector<RiderCandidate> rider_suggestions(const CandidateMap& candidates, const Record& account,
                                              const std::vector<Record>& account_links)
{
    // Links of any status block a suggestion, so a rider whose link is still pending is not
    // offered again. The caller must therefore pass the account's links unfiltered.
    std::set<std::string> linked;
    for (const auto& link : account_links)
        linked.insert(link.text("rider_key"));
    const auto own = portal_name_key(account.text("display_name"));
    const auto own_sorted = sorted_words(own);
    std::vector<RiderCandidate> out;
    for (const auto& key : candidates.order) {
        if (linked.count(key))
            continue;
        const auto& found = candidates.by_key.at(key);
        const auto name_key = portal_name_key(found.rider_name);
        // The limit applies to the rounded percentage, so a similarity of 0.956 becomes 96 and
        // passes. A display name with an empty key scores 0 and gets no suggestions.
        const auto percent = match_percent(key_similarity(own, own_sorted, name_key, sorted_words(name_key)));
        if (percent < AUTOMATIC_RIDER_LINK_MIN_PERCENT)
            continue;
        auto candidate = found;
        candidate.match_percent = percent;
        candidate.name_key = name_key;
        out.push_back(std::move(candidate));
    }
    // Better matches come first, then riders seen more often, then names in folded order. The sort
    // is stable, so full ties stay in first-met order.
    std::stable_sort(out.begin(), out.end(), [](const RiderCandidate& a, const RiderCandidate& b) {
        if (a.match_percent != b.match_percent)
            return a.match_percent > b.match_percent;
        if (a.appearances != b.appearances)
            return a.appearances > b.appearances;
        return folded(a.rider_name) < folded(b.rider_name);
    });
    if (out.size() > MAX_SUGGESTIONS)
        out.resize(MAX_SUGGESTIONS);
    return out;
}

std::vector<RiderCandidate> rider_suggestions(Session& session, const Record& account)
{
    const auto links = select(session, "account_rider_links", {{"account_id", Value{account.integer("id")}}});
    return rider_suggestions(all_rider_candidates(session), account, links);
}

std::vector<RiderCandidate> rider_search(Session& session, std::string_view query)
{
    // The length is measured on the key, not on the typed text: "a!" has two characters but the
    // key "a", and finds nothing.
    const auto q = portal_name_key(query);
    if (q.size() < 2)
        return {};
    const auto q_sorted = sorted_words(q);
    const auto candidates = all_rider_candidates(session);
    struct Hit
    {
        RiderCandidate candidate;
        bool exact;
    };
    std::vector<Hit> hits;
    for (const auto& key : candidates.order) {
        auto candidate = candidates.by_key.at(key);
        candidate.name_key = portal_name_key(candidate.rider_name);
        const auto similarity =
            key_similarity(q, q_sorted, candidate.name_key, sorted_words(candidate.name_key));
        // The substring test saves short queries: "anna" against "kovacs anna" scores 2 * 4 / 15,
        // about 0.53, which the limit alone would drop.
        if (candidate.name_key.find(q) == std::string::npos && similarity < 0.55)
            continue;
        candidate.match_percent = match_percent(similarity);
        const bool exact = candidate.name_key == q;
        hits.push_back({std::move(candidate), exact});
    }
    // Exact keys need their own rank because swapped words also reach 100 percent: "anna kovacs"
    // scores 1.0 against "kovacs anna" without being equal.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.exact != b.exact)
            return a.exact;
        if (a.candidate.match_percent != b.candidate.match_percent)
            return a.candidate.match_percent > b.candidate.match_percent;
        if (a.candidate.appearances != b.candidate.appearances)
            return a.candidate.appearances > b.candidate.appearances;
        const auto name_a = folded(a.candidate.rider_name), name_b = folded(b.candidate.rider_name);
        if (name_a != name_b)
            return name_a < name_b;
        return folded(a.candidate.license_no) < folded(b.candidate.license_no);
    });
    std::vector<RiderCandidate> out;
    // The cut comes after sorting, so the limit drops the weakest hits.
    for (auto& hit : hits) {
        if (out.size() == MAX_SEARCH_RESULTS)
            break;
        out.push_back(std::move(hit.candidate));
    }
    return out;
}

nlohmann::ordered_json candidate_payload(const RiderCandidate& candidate, bool scored)
{
    nlohmann::ordered_json out;
    out["rider_key"] = candidate.rider_key;
    out["license_no"] = candidate.license_no;
    out["rider_name"] = candidate.rider_name;
    out["club"] = candidate.club;
    out["appearances"] = candidate.appearances;
    // Candidates straight from all_rider_candidates still have an empty name key and 0 percent;
    // scored false keeps those defaults out of the answer.
    if (scored) {
        out["name_key"] = candidate.name_key;
        out["match_percent"] = candidate.match_percent;
    }
    return out;
}

nlohmann::ordered_json link_payload(const Record& link)
{
    nlohmann::ordered_json out;
    out["id"] = link.integer("id");
    out["rider_key"] = link.text("rider_key");
    out["license_no"] = link.text("license_no");
    out["rider_name"] = link.text("rider_name");
    // Computed afresh from the stored name, so it follows the current key rules and not the
    // normalized_name saved with the link.
    out["name_key"] = portal_name_key(link.text("rider_name"));
    out["status"] = link.text("status");
    out["source"] = link.text("source");
    return out;
}

} // namespace vyx::web::portal
