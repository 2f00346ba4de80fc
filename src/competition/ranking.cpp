#include "competition/ranking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "competition/categories.h"
#include "competition/exam_results.h"
#include "models/rider_status.h"

namespace vyx::competition
{

namespace
{

bool status_in_capitals_is(std::string_view status, std::string_view capitals)
{
    return std::equal(status.begin(), status.end(), capitals.begin(), capitals.end(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

// What the ranking needs to know of one category text. A field has few distinct categories, so
// each text is folded once per call.
struct CategoryFacts
{
    std::string folded;
    std::string compact;
    int block = 5;
    bool out_of_competition = false;
    // The folded category, not the compact one: "2. Start" keeps its full stop and is rankable.
    bool second_start = false;
    bool keeps_field_place = false;
    bool rev_exam = false;
    // Numbers the distinct folded texts of one cache from 0, so counters sit in a vector.
    std::size_t folded_id = 0;
    // Place of (block, compact) among the categories of one cache; set by number_in_block_order.
    std::size_t block_order = 0;
};

class CategoryCache
{
public:
    const CategoryFacts& facts(const std::string& category)
    {
        // Riders of one category tend to come together: the last text answers most lookups.
        if (m_last != nullptr && m_last->first == category) {
            return m_last->second;
        }
        // A field has a handful of categories: comparing a few texts is cheaper than hashing one.
        if (m_facts.size() <= SCAN_LIMIT) {
            for (const auto* entry : m_entries) {
                if (entry->first == category) {
                    m_last = entry;
                    return entry->second;
                }
            }
        } else {
            const auto found = m_facts.find(category);
            if (found != m_facts.end()) {
                m_last = &*found;
                return found->second;
            }
        }
        CategoryFacts facts;
        Rider probe;
        probe.category = category;
        facts.folded = normalized_category(probe);
        facts.compact = compact_category(facts.folded);
        facts.block = category_block(facts.compact);
        facts.out_of_competition = facts.folded == "vk";
        facts.second_start = names_second_start(facts.folded);
        facts.keeps_field_place = category_keeps_field_place(facts.compact);
        facts.rev_exam = is_rev_practical_exam(category);
        facts.folded_id = m_folded_ids.emplace(facts.folded, m_folded_ids.size()).first->second;
        m_last = &*m_facts.emplace(category, std::move(facts)).first;
        m_entries.push_back(m_last);
        return m_last->second;
    }

    std::size_t folded_count() const { return m_folded_ids.size(); }

    // Numbers every category so that comparing the numbers compares (block, compact text).
    void number_in_block_order()
    {
        std::vector<CategoryFacts*> all;
        all.reserve(m_facts.size());
        for (auto& [text, facts] : m_facts) {
            all.push_back(&facts);
        }
        const auto before = [](const CategoryFacts* a, const CategoryFacts* b) {
            return a->block != b->block ? a->block < b->block : a->compact < b->compact;
        };
        std::sort(all.begin(), all.end(), before);
        std::size_t order = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i > 0 && before(all[i - 1], all[i])) {
                ++order;
            }
            all[i]->block_order = order;
        }
    }

private:
    static constexpr std::size_t SCAN_LIMIT = 8;

    std::unordered_map<std::string, CategoryFacts> m_facts;
    // The entries of m_facts in insertion order (node addresses stay valid as the map grows).
    std::vector<const std::pair<const std::string, CategoryFacts>*> m_entries;
    std::unordered_map<std::string, std::size_t> m_folded_ids;
    const std::pair<const std::string, CategoryFacts>* m_last = nullptr;
};

// A sort key as unsigned words compared in turn: the leading word holds an order that goes
// before the result (the category block), then one word per component. A component's word
// orders as the number does (-0 and +0 alike); a missing component is 0, below every real one,
// so of two keys equal as far as the shorter goes the shorter comes first, as with the keys.
struct PackedKey
{
    static constexpr std::size_t WORDS = rules::ResultSortKey::CAPACITY + 1;
    std::array<std::uint64_t, WORDS> words{};
};

std::uint64_t ordered_word(double value)
{
    constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
    if (std::isnan(value)) {
        // Results hold no NaN; one still gets a fixed place (last) rather than breaking the sort.
        return ~std::uint64_t{0};
    }
    if (value == 0.0) {
        value = 0.0; // -0 orders as +0
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & SIGN) != 0 ? ~bits : bits | SIGN;
}

PackedKey packed(const rules::ResultSortKey& key, std::uint64_t lead)
{
    PackedKey result;
    result.words[0] = lead;
    for (std::size_t i = 0; i < key.size(); ++i) {
        result.words[i + 1] = ordered_word(key[i]);
    }
    return result;
}

// Positions 0..n-1 in the stable order of packed keys, by a least-significant-byte-first radix
// sort: each pass deals the positions by one byte, keeping their order, and bytes that are the
// same in every key are skipped. A field in start order needs a dozen linear passes instead of
// n log n comparisons of several numbers each.
std::vector<std::uint32_t> positions_in_packed_order(const std::vector<PackedKey>& keys)
{
    std::vector<std::uint32_t> positions(keys.size());
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    if (keys.size() < 2) {
        return positions;
    }
    std::array<std::uint64_t, PackedKey::WORDS> varying{};
    for (std::size_t w = 0; w < PackedKey::WORDS; ++w) {
        std::uint64_t all_ones = ~std::uint64_t{0};
        std::uint64_t any_ones = 0;
        for (const PackedKey& key : keys) {
            all_ones &= key.words[w];
            any_ones |= key.words[w];
        }
        varying[w] = all_ones ^ any_ones;
    }
    // The counts of every varying byte in one sequential read of the keys; each pass then
    // only deals.
    struct Pass
    {
        std::size_t word = 0;
        unsigned shift = 0;
        std::array<std::uint32_t, 256> starts{};
    };
    std::vector<Pass> passes;
    for (std::size_t w = PackedKey::WORDS; w-- > 0;) {
        for (unsigned shift = 0; shift < 64; shift += 8) {
            if (((varying[w] >> shift) & 0xFF) != 0) {
                passes.push_back({w, shift, {}});
            }
        }
    }
    for (const PackedKey& key : keys) {
        for (Pass& pass : passes) {
            ++pass.starts[(key.words[pass.word] >> pass.shift) & 0xFF];
        }
    }
    std::vector<std::uint32_t> dealt(keys.size());
    for (Pass& pass : passes) {
        std::uint32_t next = 0;
        for (std::uint32_t& start : pass.starts) {
            const std::uint32_t count = start;
            start = next;
            next += count;
        }
        const std::size_t w = pass.word;
        const unsigned shift = pass.shift;
        for (std::uint32_t position : positions) {
            dealt[pass.starts[(keys[position].words[w] >> shift) & 0xFF]++] = position;
        }
        positions.swap(dealt);
    }
    return positions;
}

// Positions 0..n-1 in the stable order of their keys. Riders mostly come in runs already in
// order (one run per category when a category-sorted field is ranked as a whole), so the runs
// are found first and merged pairwise: a field of k runs costs about n log k comparisons
// instead of n log n. Merging keeps the earlier run first on equal keys, so the result is the
// one a stable sort gives.
template <typename Key>
std::vector<std::uint32_t> positions_in_key_order(const std::vector<Key>& keys)
{
    const auto before = [&keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
    std::vector<std::uint32_t> positions(keys.size());
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    std::vector<std::size_t> run_starts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || before(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1))) {
            run_starts.push_back(i);
        }
    }
    // Many short runs mean no useful order: sort outright.
    if (run_starts.size() > 64 && run_starts.size() * 8 > keys.size()) {
        std::stable_sort(positions.begin(), positions.end(), before);
        return positions;
    }
    run_starts.push_back(keys.size());
    std::vector<std::uint32_t> merged(keys.size());
    while (run_starts.size() > 2) {
        std::vector<std::size_t> next_starts;
        next_starts.reserve(run_starts.size() / 2 + 2);
        std::size_t r = 0;
        for (; r + 2 < run_starts.size(); r += 2) {
            std::merge(positions.begin() + run_starts[r], positions.begin() + run_starts[r + 1],
                       positions.begin() + run_starts[r + 1], positions.begin() + run_starts[r + 2],
                       merged.begin() + run_starts[r], before);
            next_starts.push_back(run_starts[r]);
        }
        if (r + 1 < run_starts.size()) {
            // An odd run left over moves on unmerged.
            std::copy(positions.begin() + run_starts[r], positions.begin() + run_starts[r + 1],
                      merged.begin() + run_starts[r]);
            next_starts.push_back(run_starts[r]);
        }
        next_starts.push_back(keys.size());
        positions.swap(merged);
        run_starts.swap(next_starts);
    }
    return positions;
}

// Ranking reads a dozen members spread over each rider's record, and a sorted field visits the
// records out of memory order: asking for the next riders' members ahead keeps the loops from
// waiting on memory one rider at a time.
constexpr std::size_t PREFETCH_AHEAD = 8;

void prefetch_ranked_members(const Rider& rider)
{
    for (const void* member :
         {static_cast<const void*>(&rider.category), static_cast<const void*>(&rider.second_start),
          static_cast<const void*>(&rider.total_faults), static_cast<const void*>(&rider.ideal_time),
          static_cast<const void*>(&rider.style_total_score), static_cast<const void*>(&rider.jump_off_time),
          static_cast<const void*>(&rider.jump_off_status), static_cast<const void*>(&rider.status),
          static_cast<const void*>(&rider.rank)}) {
        __builtin_prefetch(member);
    }
}

void prefetch_ahead(const RiderList& riders, std::size_t index)
{
    if (index + PREFETCH_AHEAD < riders.size()) {
        prefetch_ranked_members(*riders[index + PREFETCH_AHEAD]);
    }
}

struct Rankable
{
    Rider* rider = nullptr;
    std::optional<rules::ResultRankKey> tie;
    bool overall = false;
};

struct CategoryCounter
{
    int count = 0;
    int last_rank = 0;
    std::optional<rules::ResultRankKey> last_tie;
};

} // namespace

void assign_category_ranks(const RiderList& sorted_riders, const TieKeyFunction& tie_key,
                           const SortKeyFunction& overall_sort_key)
{
    CategoryCache categories;
    std::vector<Rankable> rankable;
    rankable.reserve(sorted_riders.size());
    std::vector<CategoryCounter> counters;
    bool any_overall = false;

    for (std::size_t index = 0; index < sorted_riders.size(); ++index) {
        prefetch_ahead(sorted_riders, index);
        Rider& rider = *sorted_riders[index];
        rider.rank.reset();
        const bool status_vk = status_in_capitals_is(rider.status, models::STATUS_VK);
        if (!status_vk && !status_in_capitals_is(rider.status, models::STATUS_FINISHED)) {
            continue;
        }
        const CategoryFacts& category = categories.facts(rider.category);
        if (status_vk || category.out_of_competition || rider.second_start || category.second_start) {
            continue;
        }
        if (category.rev_exam) {
            // Exam riders are placed by their outcome and move no counter.
            if (normalize_exam_result(rider.exam_result) == PASSED) {
                rider.rank = 1;
            }
            continue;
        }
        Rankable entry{&rider, std::nullopt, category.keeps_field_place};
        if (tie_key) {
            entry.tie = tie_key(rider);
        }
        if (counters.size() < categories.folded_count()) {
            counters.resize(categories.folded_count());
        }
        CategoryCounter& counter = counters[category.folded_id];
        counter.count += 1;
        if (entry.tie.has_value() && counter.last_tie.has_value() && *counter.last_tie == *entry.tie) {
            rider.rank = counter.last_rank;
        } else {
            rider.rank = counter.count;
        }
        counter.last_rank = *rider.rank;
        counter.last_tie = entry.tie;
        any_overall = any_overall || entry.overall;
        rankable.push_back(entry);
    }
    if (!any_overall) {
        return;
    }

    // The whole field of rankable riders, in overall order.
    std::vector<std::uint32_t> positions;
    if (overall_sort_key) {
        std::vector<rules::ResultSortKey> keys;
        keys.reserve(rankable.size());
        for (const Rankable& entry : rankable) {
            keys.push_back(overall_sort_key(*entry.rider));
        }
        positions = positions_in_key_order(keys);
    } else {
        positions.resize(rankable.size());
        std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    }
    int previous_place = 0;
    const std::optional<rules::ResultRankKey>* previous_tie = nullptr;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Rankable& entry = rankable[positions[i]];
        int place = static_cast<int>(i) + 1;
        if (entry.tie.has_value() && previous_tie != nullptr && previous_tie->has_value() &&
            **previous_tie == *entry.tie) {
            place = previous_place;
        }
        previous_place = place;
        previous_tie = &entry.tie;
        if (entry.overall) {
            entry.rider->rank = place;
        }
    }
}

TieKeyFunction tie_key_of(const rules::RuleEngine& engine, bool jump_off_active)
{
    return [&engine, jump_off_active](const Rider& rider) {
        return engine.result_rank_key(rider, jump_off_active);
    };
}

SortKeyFunction sort_key_of(const rules::RuleEngine& engine, bool jump_off_active)
{
    return [&engine, jump_off_active](const Rider& rider) {
        return engine.result_sort_key(rider, jump_off_active);
    };
}

namespace
{

// The riders in the order of their keys (one key per rider).
RiderList in_key_order(const RiderList& riders, const std::vector<PackedKey>& keys)
{
    RiderList sorted;
    sorted.reserve(riders.size());
    for (std::uint32_t position : positions_in_packed_order(keys)) {
        sorted.push_back(riders[position]);
    }
    return sorted;
}

} // namespace

RiderList sort_by_result(const RiderList& riders, const rules::RuleEngine& engine, bool jump_off_active)
{
    std::vector<PackedKey> keys;
    keys.reserve(riders.size());
    for (const models::RiderPtr& rider : riders) {
        keys.push_back(packed(engine.result_sort_key(*rider, jump_off_active), 0));
    }
    return in_key_order(riders, keys);
}

RiderList sort_by_category_and_result(const RiderList& riders, const rules::RuleEngine& engine,
                                      bool jump_off_active)
{
    CategoryCache categories;
    std::vector<const CategoryFacts*> category_of;
    category_of.reserve(riders.size());
    std::vector<PackedKey> keys;
    keys.reserve(riders.size());
    for (std::size_t index = 0; index < riders.size(); ++index) {
        prefetch_ahead(riders, index);
        const models::RiderPtr& rider = riders[index];
        category_of.push_back(&categories.facts(rider->category));
        keys.push_back(packed(engine.result_sort_key(*rider, jump_off_active), 0));
    }
    // The block order is known once every category has been seen.
    categories.number_in_block_order();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i].words[0] = category_of[i]->block_order;
    }
    return in_key_order(riders, keys);
}

} // namespace vyx::competition
