/*
 * Builds the ordered results list and gives out places within each category. One pass over the
 * riders looks up their categories and picks the listed ones; the distinct category keys then get
 * ordinals, so the sort compares those numbers before it compares results. The sort works on
 * positions, and riders are copied into the answer once the order is known. A compact published
 * result on any listed rider switches the whole list to the places already stored and ends the
 * work before a rank is touched.
 */
#include "competition/result_places.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "competition/categories.h"
#include "competition/exam_results.h"
#include "competition/ranking.h"
#include "models/rider_status.h"

namespace vyx::competition
{

namespace
{

// Raises only a-z on the left side, so `capitals` must already be upper case. Texts of different
// length are unequal.
bool equals_in_capitals(std::string_view status, std::string_view capitals)
{
    return std::equal(status.begin(), status.end(), capitals.begin(), capitals.end(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

struct CategoryOrder
{
    CategorySortKey key;
    bool rev_exam = false;
    // Position of the key among the field's distinct keys, so that sorting compares numbers.
    int ordinal = 0;
};

// A field has few distinct category texts: fold each once.
class CategoryOrders
{
public:
    // The returned reference stays valid while more categories are added, because a rehash of
    // unordered_map does not move its elements; place_results holds such pointers until its sort
    // is done. The ordinal means nothing until number_keys has run.
    const CategoryOrder& of(const Rider& rider)
    {
        const auto found = m_orders.find(rider.category);
        if (found != m_orders.end()) {
            return found->second;
        }
        CategoryOrder order{category_sort_key(rider), is_rev_practical_exam(rider.category)};
        return m_orders.emplace(rider.category, std::move(order)).first->second;
    }

    // Numbers the distinct keys in order; equal keys of different texts share a number.
    void number_keys()
    {
        // Pointers into the map, so the ordinals written below land in the stored entries that
        // riders already refer to.
        std::vector<CategoryOrder*> orders;
        orders.reserve(m_orders.size());
        for (auto& entry : m_orders) {
            orders.push_back(&entry.second);
        }
        std::sort(orders.begin(), orders.end(),
                  [](const CategoryOrder* a, const CategoryOrder* b) { return a->key < b->key; });
        int ordinal = 0;
        for (std::size_t i = 0; i < orders.size(); ++i) {
            // After the sort a neighbour that is not less must be equal, so the number rises only
            // at a new key: keys A, A, B get 0, 0, 1.
            if (i > 0 && orders[i - 1]->key < orders[i]->key) {
                ++ordinal;
            }
            orders[i]->ordinal = ordinal;
        }
    }

private:
    std::unordered_map<std::string, CategoryOrder> m_orders;
};

// Riders without a usable start order sort last: order 7 gives 7.0, while 0 or a negative order
// gives 1000000000.0.
double order_or_missing(const Rider& rider)
{
    return rider.order > 0 ? static_cast<double>(rider.order) : MISSING_PLACE_OR_ORDER;
}

// Sort key of one listed rider. `category` points into a CategoryOrders object, which must outlive
// the key and must have its ordinals set before two keys are compared.
struct ListedKey
{
    const CategoryOrder* category = nullptr;
    rules::ResultSortKey within;

    bool operator<(const ListedKey& other) const
    {
        if (category->ordinal != other.category->ordinal) {
            return category->ordinal < other.category->ordinal;
        }
        return within < other.within;
    }
};

} // namespace

bool is_listed_result(const Rider& rider)
{
    const std::string_view status = rider.status;
    return equals_in_capitals(status, models::STATUS_FINISHED) ||
           equals_in_capitals(status, models::STATUS_EL) || equals_in_capitals(status, models::STATUS_RET) ||
           equals_in_capitals(status, models::STATUS_WD) || equals_in_capitals(status, models::STATUS_DNS) ||
           equals_in_capitals(status, models::STATUS_VK);
}

PlacedResults place_results(const RiderList& riders, const rules::RuleEngine& engine, bool jump_off_active)
{
    PlacedResults placed;
    CategoryOrders categories;

    // One category lookup per rider: the listed riders' keys reuse it.
    // Positions in `riders`: no shared pointer is copied before the final order is known.
    std::vector<std::size_t> listed;
    std::vector<const CategoryOrder*> listed_categories;
    listed.reserve(riders.size());
    listed_categories.reserve(riders.size());
    // Starts false for an empty field, and the loop tests unlisted riders as well as listed ones.
    bool rev_only = !riders.empty();
    for (std::size_t index = 0; index < riders.size(); ++index) {
        const models::RiderPtr& rider = riders[index];
        const CategoryOrder& category = categories.of(*rider);
        rev_only = rev_only && category.rev_exam;
        if (is_listed_result(*rider)) {
            listed.push_back(index);
            listed_categories.push_back(&category);
            // Settled only when the whole field has been seen, which is why the sort keys are
            // built in a second loop.
            placed.published_compact = placed.published_compact || rider->published_result_compact;
        }
    }
    placed.rev_only = rev_only;
    categories.number_keys();

    std::vector<ListedKey> keys;
    keys.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Rider& rider = *riders[listed[i]];
        const CategoryOrder& category = *listed_categories[i];
        if (placed.published_compact) {
            const bool has_place = rider.rank.has_value();
            // The leading 0 or 1 puts riders with a place ahead of those without: place 2 at order
            // 7 gives {0, 2, 7}, no place at order 7 gives {1, 1000000000, 7}.
            keys.push_back({&category,
                            {has_place ? 0.0 : 1.0,
                             has_place ? static_cast<double>(*rider.rank) : MISSING_PLACE_OR_ORDER,
                             order_or_missing(rider)}});
        } else if (category.rev_exam) {
            keys.push_back({&category, {order_or_missing(rider)}});
        } else {
            keys.push_back({&category, engine.result_sort_key(rider, jump_off_active)});
        }
    }
    std::vector<std::size_t> positions(listed.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    // Riders with equal keys keep their order from the input, since the positions start out
    // ascending.
    std::stable_sort(positions.begin(), positions.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    placed.riders.reserve(listed.size());
    for (std::size_t position : positions) {
        placed.riders.push_back(riders[listed[position]]);
    }

    if (placed.published_compact) {
        return placed;
    }
    // Unlisted riders are cleared too, so a rank from an earlier run cannot survive on a rider who
    // has dropped off the list.
    for (const models::RiderPtr& rider : riders) {
        rider->rank.reset();
    }
    RiderList rankable;
    rankable.reserve(placed.riders.size());
    // Riders with an incomplete result stay on the list but without a rank. `rankable` keeps the
    // sorted order and shares the rider objects, so ranks set through it show up in
    // `placed.riders` and in the caller's list.
    for (const models::RiderPtr& rider : placed.riders) {
        if (engine.result_is_complete(*rider)) {
            rankable.push_back(rider);
        }
    }
    assign_category_ranks(rankable, tie_key_of(engine, jump_off_active),
                          sort_key_of(engine, jump_off_active));
    return placed;
}

} // namespace vyx::competition
