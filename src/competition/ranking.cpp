#include "competition/ranking.h"

#include <algorithm>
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
        const auto found = m_facts.find(category);
        if (found != m_facts.end()) {
            m_last = &*found;
            return found->second;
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
    std::unordered_map<std::string, CategoryFacts> m_facts;
    std::unordered_map<std::string, std::size_t> m_folded_ids;
    const std::pair<const std::string, CategoryFacts>* m_last = nullptr;
};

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

    for (const models::RiderPtr& pointer : sorted_riders) {
        Rider& rider = *pointer;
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
    std::vector<std::size_t> positions(rankable.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    if (overall_sort_key) {
        std::vector<rules::ResultSortKey> keys;
        keys.reserve(rankable.size());
        for (const Rankable& entry : rankable) {
            keys.push_back(overall_sort_key(*entry.rider));
        }
        std::stable_sort(positions.begin(), positions.end(),
                         [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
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

template <typename Key, typename MakeKey, typename Finish>
RiderList stable_sorted(const RiderList& riders, MakeKey&& make_key, Finish&& finish)
{
    std::vector<Key> keys;
    keys.reserve(riders.size());
    for (const models::RiderPtr& rider : riders) {
        keys.push_back(make_key(*rider));
    }
    finish(keys);
    std::vector<std::size_t> positions(riders.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    std::stable_sort(positions.begin(), positions.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    RiderList sorted;
    sorted.reserve(riders.size());
    for (std::size_t position : positions) {
        sorted.push_back(riders[position]);
    }
    return sorted;
}

struct CategoryResultKey
{
    const CategoryFacts* category = nullptr;
    std::size_t block_order = 0; // copied from category once every category is numbered
    rules::ResultSortKey result;

    bool operator<(const CategoryResultKey& other) const
    {
        if (block_order != other.block_order) {
            return block_order < other.block_order;
        }
        return result < other.result;
    }
};

} // namespace

RiderList sort_by_result(const RiderList& riders, const rules::RuleEngine& engine, bool jump_off_active)
{
    return stable_sorted<rules::ResultSortKey>(
        riders, [&](const Rider& rider) { return engine.result_sort_key(rider, jump_off_active); },
        [](std::vector<rules::ResultSortKey>&) {});
}

RiderList sort_by_category_and_result(const RiderList& riders, const rules::RuleEngine& engine,
                                      bool jump_off_active)
{
    CategoryCache categories;
    return stable_sorted<CategoryResultKey>(
        riders,
        [&](const Rider& rider) {
            return CategoryResultKey{&categories.facts(rider.category), 0,
                                     engine.result_sort_key(rider, jump_off_active)};
        },
        [&](std::vector<CategoryResultKey>& keys) {
            categories.number_in_block_order();
            for (CategoryResultKey& key : keys) {
                key.block_order = key.category->block_order;
            }
        });
}

} // namespace vyx::competition
