/*
 * Gathers what is publicly known at one event about a rider, horse, club or trainer into a single
 * JSON profile. entity_profile loads the event's entries, selects those that match the normalized
 * name, and derives the rows, totals, charts and type-specific details from that selection. For
 * riders it also draws on championship standings and on paid invoices, which can reveal starts
 * that have no entry. The route builds the profile inside a database session and then lets
 * add_official_horse_data fill in a horse's portal data, which relies on the keys and horse
 * numbers that entity_profile has put there.
 */
#include "web/competitions/entity_profile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/text.h"
#include "http/response.h"
#include "web/championship/championship_config.h"
#include "web/championship/championship_reads.h"
#include "web/championship/standings.h"
#include "web/competitions/competition_routes.h"
#include "web/competitions/weekend_statistics.h"
#include "web/live/adjudication.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"

namespace vyx::web
{

namespace http = vyx::http;
using nlohmann::json;

namespace
{

// The keys are also the list of accepted entity types: a type missing here is refused with 400,
// and the final document looks its label up with at().
const std::map<std::string, std::string> LABELS = {
    {"rider", "Lovas"}, {"horse", "Ló"}, {"club", "Egyesület"}, {"trainer", "Edző"}};

bool in(const std::string& status, std::initializer_list<const char*> set)
{
    return std::any_of(set.begin(), set.end(), [&](const char* s) { return status == s; });
}
// Decides which starts count as completed in the summary and may count for wins and placements
// there; "wd" and "dns" stay out.
bool completed(const std::string& s)
{
    return in(s, {"el", "vk", "ret", "finished"});
}
// Unlike completed, this takes in "wd" and "dns". It is used to tell whether a competition has
// results yet.
bool terminal(const std::string& s)
{
    return in(s, {"el", "vk", "wd", "dns", "ret", "finished"});
}
// Includes "running", so a rider still on course already counts as a start although no points are
// credited.
bool started(const std::string& s)
{
    return in(s, {"el", "vk", "ret", "running", "finished"});
}
// The narrowest set: only these statuses earn points in the details, and only these get a computed
// ideal delta.
bool result(const std::string& s)
{
    return in(s, {"finished", "vk"});
}

// The status sets above are written in folded form, so a stored status has to pass through here
// before it is compared with them.
std::string status_of(const Record& entry)
{
    return common::fold_text(entry.text("status"));
}
// Missing and negative points count as zero, so an entry cannot lower a total. The entry rows show
// the stored value instead.
double points_of(const Record& entry)
{
    return std::max(0.0, entry.optional_real("qualification_points").value_or(0.0));
}
// Rounds to two decimals, halves away from zero: 2.346 becomes 2.35.
double round2(double value)
{
    return std::round(value * 100.0) / 100.0;
}
// A missing number becomes null, which keeps it apart from a real zero such as a clear round's
// faults.
json optional_real(const Record& entry, const char* column)
{
    const auto value = entry.optional_real(column);
    return value ? json(*value) : json(nullptr);
}
// The ISO form lets days be sorted as plain text. A competition without a scheduled time gives the
// empty string, which the users of this value handle separately.
std::string day_of(const Record& competition)
{
    const auto at = competition.optional_time("scheduled_at");
    return at ? championship::iso_time(*at).substr(0, 10) : std::string();
}
// A competition whose external id is "live" still qualifies if its name carries a competition
// number.
bool official(const Record& competition)
{
    return common::fold_text(competition.text("external_id")) != "live" ||
           live::competition_number(competition.text("name")).has_value();
}
// Lets a competition on an invoice be matched with one from the start list even when the wording
// differs: two names that both carry number 12 become "number:12". The prefixes keep numbers and
// names from colliding.
std::string competition_identity(const std::string& text)
{
    if (const auto number = live::competition_number(text))
        return "number:" + std::to_string(*number);
    return "name:" + live::normalized_rider_name(text);
}

// Names counted under their key, the first written form kept.
struct Related
{
    // Keys in the order first seen; names holds the written form and the count for each key.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::string, std::int64_t>> names;
    void add(const std::string& name)
    {
        const auto key = live::normalized_rider_name(name);
        if (key.empty())
            return;
        // try_emplace leaves an existing element alone, so a later spelling raises the count but
        // does not replace the name. Two spellings with the same key thus give one name with count
        // 2.
        auto [it, fresh] = names.try_emplace(key, common::collapse_spaces(name), 0);
        if (fresh)
            order.push_back(key);
        ++it->second.second;
    }
    // The most frequent name comes first and equal counts are ordered by key. Keys are unique, so
    // the result does not depend on the order of adding.
    json list() const
    {
        std::vector<std::string> keys = order;
        std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
            if (names.at(a).second != names.at(b).second)
                return names.at(a).second > names.at(b).second;
            return a < b;
        });
        json out = json::array();
        for (const auto& key : keys)
            out.push_back({{"name", names.at(key).first}, {"count", names.at(key).second}});
        return out;
    }
    json names_in_order() const
    {
        json out = json::array();
        for (const auto& item : list())
            out.push_back(item["name"]);
        return out;
    }
};

// A missing key and a value of another type both give the empty string, so callers need no check
// of their own.
std::string json_text(const championship::Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool json_flag(const championship::Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The value crosses from one JSON type to the other by way of its text. Numbers and nulls keep
// their kind, and a missing key becomes null.
json json_copy(const championship::Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? json(nullptr) : json::parse(found->dump());
}

// The empty list is static because a reference is returned. Otherwise the reference points into
// the object passed in, so that object must outlive its use.
const championship::Json& json_list(const championship::Json& object, const char* key)
{
    static const championship::Json empty = championship::Json::array();
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

// The licence number is preferred, so two riders who share a name but hold different licences stay
// apart; the name serves only when no licence is recorded. The prefixes keep the two kinds of key
// distinct.
std::string rider_key(const Record& entry)
{
    const auto license = live::normalized_license(entry.text("license_no"));
    return license.empty() ? "name:" + live::normalized_rider_name(entry.text("rider_name"))
                           : "license:" + license;
}

} // namespace

json entity_profile(Session& session, const std::string& event_id, const std::string& entity_type,
                    const std::string& value)
{
    // 1.
    const auto event = find(session, "events", Value{event_id});
    if (!event || !event->boolean("is_public"))
        throw HttpError(404, "A verseny nem található");
    const auto type = common::fold_text(common::trim(entity_type));
    if (!LABELS.count(type))
        throw HttpError(400, "Ismeretlen adattípus");
    const auto target = live::normalized_rider_name(value);
    if (target.empty())
        throw HttpError(400, "Az adatlap neve kötelező");

    // 2.
    auto competitions = event_competitions(session, event_id);
    // One official competition is enough to drop all the others; if there is none, the whole list
    // stays. This has to happen before pointers into the vector are taken below.
    if (std::any_of(competitions.begin(), competitions.end(), official))
        std::erase_if(competitions, [](const Record& c) { return !official(c); });
    // The pointers refer to elements of competitions, so that vector must not change from here on.
    std::map<std::int64_t, const Record*> competition_of;
    std::map<std::int64_t, std::vector<Record>> by_competition;
    std::vector<Record> all;
    for (const auto& competition : competitions) {
        competition_of[competition.integer("id")] = &competition;
        for (auto& entry : competition_entries(session, competition.integer("id")))
            all.push_back(std::move(entry));
    }
    // Entries were collected competition by competition. Sorting by id makes the first match the
    // one with the lowest id, and that entry later decides the displayed name and the club on
    // payment rows.
    std::stable_sort(all.begin(), all.end(),
                     [](const Record& a, const Record& b) { return a.integer("id") < b.integer("id"); });
    // These are copies of the entries, grouped so that a whole competition can be examined, not
    // just the matching starts.
    for (const auto& entry : all)
        by_competition[entry.integer("competition_id")].push_back(entry);

    // 3.-4.
    const auto matches = [&](const Record& entry) {
        if (type == "rider")
            return live::normalized_rider_name(entry.text("rider_name")) == target;
        if (type == "horse")
            return live::normalized_rider_name(entry.text("horse_name")) == target;
        if (type == "club")
            return live::normalized_rider_name(entry.text("club")) == target;
        // The trainer field may name several people, and one matching name is enough.
        for (const auto& name : weekend_trainer_names(entry.text("trainer"))) {
            if (live::normalized_rider_name(name) == target)
                return true;
        }
        return false;
    };
    // Holds pointers into all, which must therefore not grow or be reordered any more.
    std::vector<const Record*> matched;
    for (const auto& entry : all) {
        if (matches(entry))
            matched.push_back(&entry);
    }
    // A rider is selected in two passes. The name match collects licence numbers, then the
    // selection is rebuilt from them, which adds starts under another spelling of the name.
    // Nothing from the first pass is lost: a matched entry either has a collected licence or has
    // none and matches by name again.
    std::set<std::string> licence_keys;
    if (type == "rider") {
        for (const auto* entry : matched) {
            if (auto key = live::normalized_license(entry->text("license_no")); !key.empty())
                licence_keys.insert(key);
        }
        if (!licence_keys.empty()) {
            matched.clear();
            for (const auto& entry : all) {
                const auto key = live::normalized_license(entry.text("license_no"));
                if ((!key.empty() && licence_keys.count(key)) ||
                    (key.empty() && live::normalized_rider_name(entry.text("rider_name")) == target))
                    matched.push_back(&entry);
            }
        }
    }
    // 5. A rider's public championship standings, newest championship first; the first row of the
    // rider's name gives the identity a name known only from the standings is found by.
    std::vector<championship::Json> standings;
    // A copy of the row and not a pointer, because standings keeps growing while the search goes
    // on.
    std::optional<championship::Json> identity;
    if (type == "rider") {
        for (const auto& championship : championship::public_championships(session)) {
            standings.push_back(championship::standings(session, championship));
            // Only the search is skipped once the rider is found. The remaining tables are still
            // computed, since the championship rows at the end need all of them.
            if (identity)
                continue;
            for (const auto& category : json_list(standings.back(), "categories")) {
                for (const auto& row : json_list(category, "rows")) {
                    // The loops run on after a hit, so this test is what keeps the first row
                    // found.
                    if (!identity && live::normalized_rider_name(json_text(row, "rider")) == target)
                        identity = row;
                }
            }
        }
    }
    const auto identity_text = [&](const char* key) {
        return identity ? json_text(*identity, key) : std::string();
    };
    // 6.
    if (matched.empty() && !identity)
        throw HttpError(404, "Ehhez a névhez nincs nyilvános versenyadat");

    // 7.
    std::string display = common::trim(value);
    // The stored spelling is preferred to the one in the request. Only a rider can get here
    // without a matching entry, through the standings, so the other types may take the first match
    // without testing for one.
    if (type == "rider")
        display = common::trim(!matched.empty()                  ? matched.front()->text("rider_name")
                               : !identity_text("rider").empty() ? identity_text("rider")
                                                                 : value);
    else if (type == "horse")
        display = common::trim(matched.front()->text("horse_name"));
    else if (type == "club")
        display = common::trim(matched.front()->text("club"));
    else {
        // Takes the single matching name out of the first trainer field that has it, so other
        // trainers in the same field do not end up in the title.
        for (const auto* entry : matched) {
            bool found = false;
            for (const auto& name : weekend_trainer_names(entry->text("trainer"))) {
                if (live::normalized_rider_name(name) == target) {
                    display = common::trim(name);
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }

    Related riders, horses, clubs, trainers;
    for (const auto* entry : matched) {
        riders.add(entry->text("rider_name"));
        horses.add(entry->text("horse_name"));
        clubs.add(entry->text("club"));
        for (const auto& name : weekend_trainer_names(entry->text("trainer")))
            trainers.add(name);
    }
    // Gives a rider known only from the standings a club as well. An empty club is ignored by add.
    if (identity)
        clubs.add(identity_text("club"));

    // Entry rows.
    std::map<std::int64_t, std::optional<double>> ideal;
    // The sort keys stand beside the document, so ordering the rows does not involve reading
    // values back out of JSON.
    struct Row
    {
        json document;
        std::string day;
        std::int64_t number;
        std::int64_t order;
    };
    std::vector<Row> rows;
    // Pairs of horse and competition that already have a row, so that a paid start is not listed a
    // second time.
    std::set<std::pair<std::string, std::string>> known_starts;
    for (const auto* entry : matched) {
        const auto& competition = *competition_of.at(entry->integer("competition_id"));
        const auto cid = competition.integer("id");
        const auto& siblings = by_competition[cid];
        // Looks at every entry of the competition, so a rider yet to start still sees that results
        // exist.
        const bool has_results = std::any_of(siblings.begin(), siblings.end(),
                                             [](const Record& e) { return terminal(status_of(e)); });
        json row = {{"competition_id", cid},
                    {"competition", live::normalized_competition_name(competition.text("name"))},
                    {"competition_day", day_of(competition)},
                    {"competition_has_results", has_results},
                    {"result_mode", competition.text("result_mode").empty()
                                        ? "faults_time"
                                        : competition.text("result_mode")},
                    {"adjudication", live::competition_adjudication(session, competition)},
                    {"start_order", entry->integer("start_order")},
                    {"planned_start_time", entry->text("planned_start_time")},
                    {"rider_name", entry->text("rider_name")},
                    {"horse_name", entry->text("horse_name")},
                    {"horse_no", entry->text("horse_no")},
                    {"horse_details", entry->text("horse_details")},
                    {"club", entry->text("club")},
                    {"category", entry->text("category")},
                    {"trainers", weekend_trainer_names(entry->text("trainer"))},
                    {"status", entry->text("status")},
                    {"time_seconds", optional_real(*entry, "time_seconds")},
                    {"faults", optional_real(*entry, "faults")},
                    {"rank", entry->optional_integer("rank") ? json(*entry->optional_integer("rank"))
                                                             : json(nullptr)},
                    {"exam_result", entry->text("exam_result")},
                    {"adjusted_time", optional_real(*entry, "adjusted_time")},
                    {"style_total", optional_real(*entry, "style_total")},
                    {"ideal_delta", optional_real(*entry, "ideal_delta")},
                    {"qualification_points", optional_real(*entry, "qualification_points")}};
        // A stored delta takes precedence. Otherwise it is the distance from the inferred ideal
        // time in either direction: 62.35 s or 57.65 s against 60 s both give 2.35.
        if (competition.text("result_mode") == "ideal_time" && !entry->optional_real("ideal_delta") &&
            result(status_of(*entry)) && entry->optional_real("time_seconds")) {
            // Tests for the key and not for a value, so a failed inference is remembered too. The
            // search over all candidate times therefore runs at most once per competition.
            if (!ideal.count(cid))
                ideal[cid] = infer_ideal_time_from_ranked_entries(siblings);
            if (const auto time = ideal[cid])
                row["ideal_delta"] = round2(std::fabs(*entry->optional_real("time_seconds") - *time));
        }
        known_starts.insert({live::normalized_rider_name(entry->text("horse_name")),
                             competition_identity(competition.text("name"))});
        // Competitions without a number take 100000 and so follow the numbered ones of the same
        // day.
        rows.push_back({std::move(row), day_of(competition),
                        live::competition_number(competition.text("name")).value_or(100000),
                        entry->integer("start_order")});
    }

    // Starts known only from payments, and the box reservation.
    bool box = false;
    // The licence from the standings helps to find invoices below. It is added after the entries
    // were selected, so it does not widen that selection.
    if (const auto key = live::normalized_license(identity_text("license_no")); !key.empty())
        licence_keys.insert(key);
    const std::string payment_club = !matched.empty() ? matched.front()->text("club") : identity_text("club");
    if (type == "rider") {
        for (const auto& invoice :
             select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
            // An invoice with a licence number is judged by that number alone, and the name counts
            // only when there is none. Another rider of the same name is thus kept out when the
            // licences differ.
            const auto key = live::normalized_license(invoice.text("license_no"));
            const bool belongs = key.empty()
                                     ? live::normalized_rider_name(invoice.text("rider_name")) == target
                                     : licence_keys.count(key) != 0;
            if (!belongs)
                continue;
            json items;
            try {
                // Unreadable items cost only this invoice its rows; the following ones are still
                // processed.
                items = json::parse(invoice.text("items_json"));
            } catch (const json::exception&) {
                continue;
            }
            if (!items.is_array())
                continue;
            // The placeholder also enters the duplicate check, so two invoices without a horse
            // name for the same competition give one row.
            auto horse = common::trim(invoice.text("horse_name"));
            if (horse.empty())
                horse = "Ismeretlen ló";
            for (const auto& item : items) {
                if (!item.is_object())
                    continue;
                const auto text_at = [&](const char* k) {
                    const auto f = item.find(k);
                    return f != item.end() && f->is_string() ? common::trim(f->get<std::string>())
                                                             : std::string();
                };
                // The competition text is preferred, and the label stands in when it is empty or
                // missing.
                auto text = text_at("competition");
                if (text.empty())
                    text = text_at("label");
                const auto kind = text_at("kind");
                const auto folded = common::fold_text(text);
                // Either sign suffices: the kind or the beginning of the text. Both sides of the
                // text comparison are folded, so they meet in the same form.
                if (kind == "box" || folded.starts_with(common::fold_text("boxdíj")))
                    box = true;
                std::string name;
                // An item of this kind is a start whatever its text says; without the kind, only
                // the prefix makes it one. "Startdíj: 12. versenyszám" leaves "12. versenyszám"
                // after trimming. The cut is made at the colon of the unfolded text, because
                // folding may change the length.
                if (kind == "start") {
                    name = text;
                    if (folded.starts_with(common::fold_text("startdíj:")))
                        name = text.substr(text.find(':') + 1);
                } else if (folded.starts_with(common::fold_text("startdíj:"))) {
                    name = text.substr(text.find(':') + 1);
                }
                name = common::trim(name);
                // The insertion both checks and records the pair, so a start paid twice, or one
                // that already has an entry row, is skipped. The empty name is tested first and so
                // is not recorded.
                if (name.empty() ||
                    !known_starts.insert({live::normalized_rider_name(horse), competition_identity(name)})
                         .second)
                    continue;
                // There is no entry behind such a row, so results and start order are null. It is
                // added to rows and not to matched, which keeps it out of the summary, the charts
                // and the details.
                json row = {{"competition_id", nullptr},
                            {"competition", name},
                            {"competition_day", ""},
                            {"result_mode", "faults_time"},
                            {"adjudication", ""},
                            {"start_order", nullptr},
                            {"planned_start_time", ""},
                            {"rider_name", display},
                            {"horse_name", horse},
                            {"horse_no", ""},
                            {"horse_details", ""},
                            {"club", payment_club},
                            {"category", ""},
                            {"trainers", json::array()},
                            {"status", "payment_start"},
                            {"time_seconds", nullptr},
                            {"faults", nullptr},
                            {"rank", nullptr},
                            {"adjusted_time", nullptr},
                            {"style_total", nullptr},
                            {"ideal_delta", nullptr},
                            {"qualification_points", nullptr}};
                rows.push_back({std::move(row), "", live::competition_number(name).value_or(100000), 100000});
            }
        }
    }
    // An empty day would sort before every date, so a far-off day replaces it and undated rows
    // come last, payment rows among them. The stable sort keeps entry id order among equals.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const auto ad = a.day.empty() ? std::string("9999-12-31") : a.day;
        const auto bd = b.day.empty() ? std::string("9999-12-31") : b.day;
        return std::tie(ad, a.number, a.order) < std::tie(bd, b.number, b.order);
    });

    // Summary and charts.
    std::int64_t done = 0, wins = 0, podiums = 0, placements = 0;
    double points = 0;
    std::map<std::string, std::pair<std::int64_t, double>> per_day;
    for (const auto* entry : matched) {
        const auto status = status_of(*entry);
        const auto rank = entry->optional_integer("rank").value_or(0);
        // Ranks count only for completed starts, and a missing rank is 0, which falls outside each
        // range. The figures overlap: rank 1 raises all three, rank 5 only the placements.
        if (completed(status)) {
            ++done;
            wins += rank == 1;
            podiums += rank >= 1 && rank <= 3;
            placements += rank >= 1 && rank <= 6;
        }
        // Points are summed here whatever the status, while the details below take them only from
        // finished and "vk" starts, so the two totals can differ.
        points += points_of(*entry);
        auto day = day_of(*competition_of.at(entry->integer("competition_id")));
        // Undated starts share one slot. The map sorts its labels as text, which puts the ISO days
        // in order and this label after them.
        auto& slot = per_day[day.empty() ? "További" : day];
        ++slot.first;
        slot.second += points_of(*entry);
    }
    json starts_by_day = json::array(), points_by_day = json::array();
    for (const auto& [label, figures] : per_day) {
        starts_by_day.push_back({{"label", label}, {"value", figures.first}});
        points_by_day.push_back({{"label", label}, {"value", round2(figures.second)}});
    }
    const auto matched_count = static_cast<std::int64_t>(matched.size());

    // Details by kind.
    json details = json::object();
    if (type == "rider") {
        // A set, so each written form appears once and in text order. The normalized forms
        // collected below serve for comparison only.
        std::set<std::string> numbers;
        for (const auto* entry : matched) {
            if (auto number = common::trim(entry->text("license_no")); !number.empty())
                numbers.insert(number);
        }
        if (const auto own = common::trim(identity_text("license_no")); !own.empty())
            numbers.insert(own);
        json license_numbers = json::array();
        std::set<std::string> folded_numbers;
        for (const auto& number : numbers) {
            license_numbers.push_back(number);
            folded_numbers.insert(live::normalized_license(number));
        }
        double result_points = 0;
        std::int64_t total_starts = 0;
        // Totals per horse, built up directly in the JSON objects that are returned. best_order
        // lists the keys so that they can be sorted separately from the map.
        std::map<std::string, json> best;
        std::vector<std::string> best_order;
        for (const auto* entry : matched) {
            const auto status = status_of(*entry);
            // Counted before the status filter, so eliminated, retired and running starts are
            // included although they bring no points.
            total_starts += started(status);
            if (!result(status))
                continue;
            result_points += points_of(*entry);
            const auto key = live::normalized_rider_name(entry->text("horse_name"));
            auto [it, fresh] =
                best.try_emplace(key, json{{"name", common::collapse_spaces(entry->text("horse_name"))},
                                           {"qualification_points", 0.0},
                                           {"starts", 0},
                                           {"best_rank", nullptr},
                                           {"profile_event_id", event_id}});
            if (fresh)
                best_order.push_back(key);
            it->second["qualification_points"] =
                it->second["qualification_points"].get<double>() + points_of(*entry);
            it->second["starts"] = it->second["starts"].get<std::int64_t>() + 1;
            // The first rank found replaces the null; after that only a smaller one does. Starts
            // without a rank leave the value as it is.
            if (const auto rank = entry->optional_integer("rank");
                rank &&
                (it->second["best_rank"].is_null() || *rank < it->second["best_rank"].get<std::int64_t>()))
                it->second["best_rank"] = *rank;
        }
        // Most points first, then the better best rank, then more starts, and finally the name
        // key. The negated values turn "more" into "earlier", and 100000 places a horse without a
        // rank behind a ranked one with equal points.
        std::stable_sort(
            best_order.begin(), best_order.end(), [&](const std::string& a, const std::string& b) {
                const auto& x = best.at(a);
                const auto& y = best.at(b);
                const auto xr = x["best_rank"].is_null() ? 100000 : x["best_rank"].get<std::int64_t>();
                const auto yr = y["best_rank"].is_null() ? 100000 : y["best_rank"].get<std::int64_t>();
                return std::make_tuple(-x["qualification_points"].get<double>(), xr,
                                       -x["starts"].get<std::int64_t>(),
                                       a) < std::make_tuple(-y["qualification_points"].get<double>(), yr,
                                                            -y["starts"].get<std::int64_t>(), b);
            });
        json best_horses = json::array();
        // Points are rounded only now, after sorting, so tiny differences still decide the order.
        // The rank is the position in the list, so horses with equal figures do not share one.
        for (std::size_t i = 0; i < best_order.size() && i < 3; ++i) {
            auto row = best.at(best_order[i]);
            row["qualification_points"] = round2(row["qualification_points"].get<double>());
            row["rank"] = i + 1;
            best_horses.push_back(std::move(row));
        }
        // The weekend ranking over every started entry of the event.
        std::map<std::string, json> ranked;
        // Built from all entries and not from the matched ones, because a rider's place depends on
        // the whole field.
        std::vector<std::string> ranked_order;
        for (const auto& entry : all) {
            const auto status = status_of(entry);
            if (!started(status))
                continue;
            const auto key = rider_key(entry);
            auto [it, fresh] = ranked.try_emplace(key, json{{"name", entry.text("rider_name")},
                                                            {"license_no", entry.text("license_no")},
                                                            {"qualification_points", 0.0},
                                                            {"starts", 0},
                                                            {"wins", 0}});
            if (fresh)
                ranked_order.push_back(key);
            it->second["starts"] = it->second["starts"].get<std::int64_t>() + 1;
            // A start that is still running or ended without a result counts as a start only.
            // Comparing an empty optional rank with 1 gives false, so an unranked entry adds no
            // win.
            if (result(status)) {
                it->second["qualification_points"] =
                    it->second["qualification_points"].get<double>() + points_of(entry);
                it->second["wins"] =
                    it->second["wins"].get<std::int64_t>() + (entry.optional_integer("rank") == 1);
            }
        }
        std::vector<json> ranked_rows;
        for (const auto& key : ranked_order)
            ranked_rows.push_back(ranked.at(key));
        weekend_rank(ranked_rows, "qualification_points");
        json own_rank = nullptr;
        for (const auto& row : ranked_rows) {
            // With a known licence only the licence decides, otherwise the name does. The first
            // matching row gives the rank, and a rider without a started entry keeps null.
            const bool own = folded_numbers.empty()
                                 ? live::normalized_rider_name(row["name"].get<std::string>()) == target
                                 : folded_numbers.count(
                                       live::normalized_license(row["license_no"].get<std::string>())) != 0;
            if (own) {
                own_rank = row["rank"];
                break;
            }
        }
        details = {{"license_numbers", license_numbers},
                   {"clubs", clubs.names_in_order()},
                   {"trainers", trainers.names_in_order()},
                   {"qualification_points", round2(result_points)},
                   {"total_starts", total_starts},
                   {"best_horses", best_horses},
                   {"weekend_rank", own_rank},
                   {"ranked_riders", ranked_rows.size()},
                   {"box_reservation", box}};
    } else if (type == "horse") {
        // The set sorts the numbers as text. The first of them is the one add_official_horse_data
        // later asks the portal about.
        std::set<std::string> numbers;
        json texts = json::array();
        std::set<std::string> seen_texts;
        std::optional<std::int64_t> best_rank;
        for (const auto* entry : matched) {
            if (auto number = common::trim(entry->text("horse_no")); !number.empty())
                numbers.insert(number);
            // The set filters repeats while the array keeps the order in which the texts first
            // appeared.
            if (auto text = common::collapse_spaces(entry->text("horse_details"));
                !text.empty() && seen_texts.insert(text).second)
                texts.push_back(text);
            const auto rank = entry->optional_integer("rank");
            // A rank on a start that is not completed is ignored.
            if (completed(status_of(*entry)) && rank && (!best_rank || *rank < *best_rank))
                best_rank = rank;
        }
        details = {{"horse_numbers", json(std::vector<std::string>(numbers.begin(), numbers.end()))},
                   {"horse_details", texts},
                   {"riders", riders.order.size()},
                   {"clubs", clubs.order.size()},
                   {"trainers", trainers.order.size()},
                   {"best_rank", best_rank ? json(*best_rank) : json(nullptr)}};
        // Empty until add_official_horse_data fills them.
        for (const auto& key : official_horse_keys())
            details[key] = "";
    } else if (type == "club") {
        // One object per rider of the club, under the same key as the weekend ranking. The club's
        // own totals are added up in the same loop and under the same conditions, so they equal
        // the sums over its riders before rounding.
        std::map<std::string, json> people;
        std::vector<std::string> order;
        double club_points = 0;
        std::int64_t club_wins = 0, club_placements = 0, club_starts = 0;
        for (const auto* entry : matched) {
            const auto status = status_of(*entry);
            const auto rank = entry->optional_integer("rank").value_or(0);
            const auto key = rider_key(*entry);
            auto [it, fresh] = people.try_emplace(key, json{{"name", entry->text("rider_name")},
                                                            {"license_no", entry->text("license_no")},
                                                            {"entries", 0},
                                                            {"starts", 0},
                                                            {"wins", 0},
                                                            {"placements", 0},
                                                            {"qualification_points", 0.0}});
            if (fresh)
                order.push_back(key);
            auto& p = it->second;
            // Counts every matching entry, whereas starts leaves out those that have not begun;
            // the flag added there is worth 0 or 1.
            p["entries"] = p["entries"].get<std::int64_t>() + 1;
            p["starts"] = p["starts"].get<std::int64_t>() + started(status);
            club_starts += started(status);
            if (result(status)) {
                p["wins"] = p["wins"].get<std::int64_t>() + (rank == 1);
                p["placements"] = p["placements"].get<std::int64_t>() + (rank >= 1 && rank <= 6);
                p["qualification_points"] = p["qualification_points"].get<double>() + points_of(*entry);
                club_wins += rank == 1;
                club_placements += rank >= 1 && rank <= 6;
                club_points += points_of(*entry);
            }
        }
        const auto name_key = [&](const std::string& key) {
            return live::normalized_rider_name(people.at(key)["name"].get<std::string>());
        };
        // Compared from left to right: points first, then wins, placements and starts. The same
        // tuple defines the order and decides who shares a rank, so both must go on using it.
        const auto tuple = [&](const std::string& key) {
            const auto& p = people.at(key);
            return std::make_tuple(p["qualification_points"].get<double>(), p["wins"].get<std::int64_t>(),
                                   p["placements"].get<std::int64_t>(), p["starts"].get<std::int64_t>());
        };
        std::vector<std::string> top;
        // Riders without a single start stay in the full list but are left out of the ranking, and
        // so get no rank key.
        for (const auto& key : order) {
            if (people.at(key)["starts"].get<std::int64_t>() > 0)
                top.push_back(key);
        }
        std::stable_sort(top.begin(), top.end(), [&](const std::string& a, const std::string& b) {
            if (tuple(a) != tuple(b))
                return tuple(a) > tuple(b);
            return name_key(a) < name_key(b);
        });
        std::int64_t rank = 0;
        std::optional<decltype(tuple(""))> previous;
        for (const auto& key : top) {
            // Equal figures share a rank and the next differing rider takes the following number:
            // three riders of whom the first two are equal get 1, 1 and 2.
            if (!previous || *previous != tuple(key))
                ++rank;
            previous = tuple(key);
            people.at(key)["rank"] = rank;
        }
        // Must come after the ranking. Rounded earlier, 10.001 and 10.004 would both be 10 and
        // could share a rank.
        for (auto& [key, p] : people)
            p["qualification_points"] = round2(p["qualification_points"].get<double>());
        // The full list is ordered by name. The top list already has its own order and is not
        // affected.
        std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
            return name_key(a) < name_key(b);
        });
        json all_riders = json::array(), top_riders = json::array();
        for (const auto& key : order)
            all_riders.push_back(people.at(key));
        for (const auto& key : top)
            top_riders.push_back(people.at(key));
        details = {{"riders", all_riders},
                   {"top_riders", top_riders},
                   {"wins", club_wins},
                   {"placements", club_placements},
                   {"qualification_points", round2(club_points)},
                   {"total_starts", club_starts}};
    }

    // The rider's rows in every public championship, by licence number or by name.
    json championship_rows = json::array();
    if (type == "rider") {
        // Relies on the rider branch above having filled license_numbers, including the number
        // taken from the standings.
        std::set<std::string> own_numbers;
        for (const auto& number : details["license_numbers"])
            own_numbers.insert(common::fold_text(common::trim(number.get<std::string>())));
        const auto& text_of = json_text;
        const auto& flag_of = json_flag;
        for (const auto& table : standings) {
            for (const auto& category : json_list(table, "categories")) {
                for (const auto& row : json_list(category, "rows")) {
                    const auto number = common::fold_text(common::trim(text_of(row, "license_no")));
                    // A row is accepted when either the licence or the name matches, so unlike
                    // with invoices a differing licence does not exclude a row bearing the same
                    // name.
                    if (!(!number.empty() && own_numbers.count(number)) &&
                        live::normalized_rider_name(text_of(row, "rider")) != target)
                        continue;
                    // The category's own name comes first and the row's category fills in when it
                    // is empty. A row without a scoring text is reported as "faults_sum".
                    const auto category_name = text_of(category, "name");
                    const auto scoring = text_of(row, "scoring");
                    championship_rows.push_back(
                        {{"id", text_of(table, "id")},
                         {"name", text_of(table, "name")},
                         {"subtitle", text_of(table, "subtitle")},
                         {"status", text_of(table, "status")},
                         {"complete", flag_of(table, "complete")},
                         {"category", category_name.empty() ? text_of(row, "category") : category_name},
                         {"category_complete", flag_of(category, "complete")},
                         {"scoring", scoring.empty() ? std::string("faults_sum") : scoring},
                         {"rank", json_copy(row, "rank")},
                         {"total", json_copy(row, "total")},
                         {"eligible", flag_of(row, "eligible")},
                         {"horse", text_of(row, "horse")},
                         {"club", text_of(row, "club")},
                         {"tie", flag_of(row, "tie")}});
                }
            }
        }
    }

    json entries = json::array();
    // The documents are moved out, so rows must not be read after this loop.
    for (auto& row : rows)
        entries.push_back(std::move(row.document));
    // The outcomes split the matched entries into four parts. With 10 entries, 7 completed, 4
    // placements and 1 win they are 1, 3, 3 and 3, which add up to 10 again.
    return {{"event",
             {{"id", event->text("id")}, {"name", event->text("name")}, {"venue", event->text("venue")}}},
            {"entity", {{"type", type}, {"label", LABELS.at(type)}, {"name", display}}},
            {"summary",
             {{"entries", matched_count},
              {"completed_starts", done},
              {"wins", wins},
              {"podiums", podiums},
              {"placements", placements},
              {"qualification_points", points}}},
            {"profile_details", details},
            {"charts",
             {{"starts_by_day", starts_by_day},
              {"points_by_day", points_by_day},
              {"outcomes",
               {{"wins", wins},
                {"other_placements", std::max<std::int64_t>(0, placements - wins)},
                {"other_completed", std::max<std::int64_t>(0, done - placements)},
                {"not_completed", std::max<std::int64_t>(0, matched_count - done)}}}}},
            {"related",
             {{"riders", riders.list()},
              {"horses", horses.list()},
              {"clubs", clubs.list()},
              {"trainers", trainers.list()}}},
            {"championships", championship_rows},
            {"entries", entries}};
}

// Changes the profile in place and leaves it as it is for other types. Only the first horse number
// is looked up, even if the entries carry several.
void add_official_horse_data(json& profile, const OfficialPortal& portal)
{
    if (profile["entity"]["type"] != "horse")
        return;
    auto& details = profile["profile_details"];
    const auto& numbers = details["horse_numbers"];
    // The shape is checked before the first element is read; a horse without a recorded number
    // keeps its empty fields.
    if (!numbers.is_array() || numbers.empty() || !numbers[0].is_string())
        return;
    // The horse page never fails a profile: without official data its keys stay empty.
    const auto official = official_horse_contacts(portal, numbers[0].get<std::string>());
    // Runs over the expected keys and not over the answer, so unexpected data does not reach the
    // profile and each expected key is present.
    for (const auto& key : official_horse_keys()) {
        const auto found = official.find(key);
        details[key] = found == official.end() ? std::string() : found->second;
    }
}

void register_entity_profile_routes(App& app)
{
    app.get("/api/events/{event_id}/entity-profile",
            [&app](const http::Request& request) {
                const auto type = request.query_param("entity_type");
                const auto value = request.query_param("value");
                if (!type || !value) {
                    json errors = json::array();
                    // Both parameters are examined before the error is thrown, so a request
                    // lacking both learns of them in one answer. A parameter that is present but
                    // empty passes here and is refused by entity_profile.
                    for (const auto& [name, present] : {std::pair{"entity_type", type.has_value()},
                                                        std::pair{"value", value.has_value()}}) {
                        if (!present)
                            errors.push_back({{"type", "missing"},
                                              {"loc", json::array({"query", name})},
                                              {"msg", "Kötelező mező."},
                                              {"input", nullptr}});
                    }
                    throw RequestValidationError(std::move(errors));
                }
                // Declared outside the block so that the result outlives the session that produced
                // it.
                json profile;
                {
                    auto session = app.database().request_session();
                    profile = entity_profile(session, request.param("event_id"), *type, *value);
                }
                // The portal is asked with the database connection already given back.
                add_official_horse_data(profile, official_portal(app.settings()));
                return http::json_response(profile);
            })
        .summary("Entity Profile");
}

} // namespace vyx::web
