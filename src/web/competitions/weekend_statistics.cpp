/*
 * Builds the public rider list and the weekend statistics of one event from its entries and
 * invoices. weekend_statistics walks the entries once and adds each to the tally of its rider, its
 * horse and its trainers. It then derives the demographic counts and totals from those tallies and
 * has weekend_rank order the lists. Invoices supply the box count and the birth years that entries
 * lack. Nothing is written to the database, and both routes answer 404 for an event that is not
 * public.
 */
#include "web/competitions/weekend_statistics.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "common/text.h"
#include "http/response.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"

namespace vyx::web
{

namespace http = vyx::http;
using nlohmann::json;

namespace
{

constexpr const char* EVENT_NOT_FOUND = "A verseny nem található";

// Names are compared with words of a normalized rider name, so an addition has to be in the same
// plain lower-case form without accents. The set is built on the first call and shared from then
// on.
const std::set<std::string>& female_names()
{
    static const std::set<std::string> names = {
        "adrienn",   "agnes",    "aisha",     "alexa",     "alexandra", "aliz",     "amina",   "andrea",
        "anna",      "anett",    "anita",     "barbara",   "barborka",  "beata",    "beatrix", "benigna",
        "bettina",   "bianka",   "biborka",   "blanka",    "boglarka",  "borbala",  "borka",   "brigitta",
        "cintia",    "csenge",   "daniela",   "diana",     "dorina",    "dora",     "dorka",   "edit",
        "eliska",    "ema",      "emese",     "emma",      "eniko",     "eszter",   "eva",     "evelin",
        "fanni",     "flora",    "fruzsina",  "gabriella", "greta",     "hajnalka", "hanga",   "hanna",
        "hedi",      "helena",   "henrietta", "hetti",     "ildiko",    "inez",     "ivett",   "izabella",
        "jazmin",    "johanna",  "judit",     "julia",     "kamilla",   "karolina", "kata",    "katalin",
        "katarina",  "kinga",    "kitti",     "krisztina", "lara",      "laura",    "lea",     "lena",
        "lili",      "lilla",    "linett",    "livia",     "luca",      "maja",     "maria",   "melinda",
        "mercedesz", "michaela", "michelle",  "mira",      "molli",     "monika",   "nelli",   "nikolett",
        "nikoletta", "noemi",    "nora",      "odett",     "olivia",    "orsolya",  "panna",   "patricia",
        "petra",     "rebeka",   "reka",      "renata",    "rita",      "romana",   "roni",    "sara",
        "szabina",   "szandra",  "szonja",    "stefania",  "stella",    "tamara",   "tekla",   "timea",
        "vanessa",   "veronika", "viktoria",  "vivien",    "virag",     "yuliia",   "zoe",     "zora",
        "zsanett",   "zsofi",    "zsofia",    "zuzana"};
    return names;
}

const std::set<std::string>& male_names()
{
    static const std::set<std::string> names = {
        "adam",     "akos",     "alex",   "aliaksandr", "andras",   "antal",   "attila",  "balint",
        "balazs",   "barnabas", "bela",   "benedek",    "benjamin", "botond",  "csaba",   "daniel",
        "david",    "denes",    "dezso",  "dominik",    "ferenc",   "gabor",   "gergely", "gergo",
        "geza",     "gyorgy",   "gyula",  "hugo",       "istvan",   "janos",   "jozsef",  "kristof",
        "laszlo",   "levente",  "lorant", "marcell",    "mark",     "marton",  "mate",    "matyas",
        "miklos",   "norbert",  "oliver", "pal",        "peter",    "richard", "robert",  "sandor",
        "szabolcs", "tamas",    "tibor",  "vendel",     "vendelin", "vince",   "viktor",  "vilmos",
        "zoltan",   "zsolt",    "zsombor"};
    return names;
}

// Runs of letters and digits (any byte of a multi-byte character counts as a letter).
std::vector<std::string> words_of(std::string_view text, bool digits)
{
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters; without that test "sárga"
        // would break into "s" and "rga". The cast to unsigned char matters too, as std::isalpha
        // is undefined for negative values.
        if (std::isalpha(byte) || byte >= 0x80 || (digits && std::isdigit(byte))) {
            current += c;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            current.clear();
        }
    }
    // The last word has no separator after it to push it out.
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

// Both conditions have to hold: a competition with the external id "live" is a real one as soon as
// its name carries a competition number.
bool is_placeholder(const Record& competition)
{
    return common::fold_text(competition.text("external_id")) == "live" &&
           !live::competition_number(competition.text("name"));
}

// An event that is not public gets the same answer as one that does not exist.
Record public_event_or_404(Session& session, const std::string& event_id)
{
    auto event = find(session, "events", Value{event_id});
    if (!event || !event->boolean("is_public"))
        throw HttpError(404, EVENT_NOT_FOUND);
    return *event;
}

// A missing or non-numeric figure ranks as 0 and does not throw.
double metric_of(const json& row, const std::string& metric)
{
    const auto found = row.find(metric);
    return found != row.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::int64_t count_of(const json& row, const char* key)
{
    const auto found = row.find(key);
    return found != row.end() && found->is_number() ? found->get<std::int64_t>() : 0;
}

// Whether the invoice reserves a box: yes or no, not how many. Item text that is not valid JSON,
// or not a list, counts as no box.
bool has_box(const Record& invoice)
{
    json items;
    try {
        items = json::parse(invoice.text("items_json"));
    } catch (const json::exception&) {
        return false;
    }
    if (!items.is_array())
        return false;
    for (const auto& item : items) {
        if (!item.is_object())
            continue;
        const auto kind = item.find("kind");
        if (kind != item.end() && kind->is_string() && kind->get<std::string>() == "box")
            return true;
        // Items without the "box" kind are recognized by their label. Both sides are folded, so
        // case makes no difference, and text may follow the prefix.
        const auto label = item.find("label");
        if (label != item.end() && label->is_string() &&
            common::fold_text(label->get<std::string>()).starts_with(common::fold_text("boxdíj")))
            return true;
    }
    return false;
}

// Running figures of one rider, horse or trainer. `row` is what gets published; the other fields
// serve the demographics. For horses `gender` holds the sex, and `riders` is filled for trainers
// alone.
struct Tally
{
    json row;
    std::optional<int> birth_year;
    std::string gender;
    std::string rider_name;
    std::set<std::string> riders;
};

// The row needs its figures preset to numbers: operator[] would create a missing key as null, and
// reading null as a number throws. "entries" is preset for riders only, hence the flag.
void add_figures(json& row, double points, bool completed, bool evaluated, bool win, bool with_entries)
{
    row["qualification_points"] = row["qualification_points"].get<double>() + points;
    row["starts"] = row["starts"].get<std::int64_t>() + (completed ? 1 : 0);
    row["results"] = row["results"].get<std::int64_t>() + (evaluated ? 1 : 0);
    row["wins"] = row["wins"].get<std::int64_t>() + (win ? 1 : 0);
    if (with_entries)
        row["entries"] = row["entries"].get<std::int64_t>() + 1;
}

// `first` and `second` are the highest ages still in their group. With 17 and 39, a rider of 17 is
// "youth", 18 to 39 is "adult" and 40 is "senior". A birth year after the reference year counts as
// age 0.
std::string age_group(std::optional<int> birth_year, int reference_year, int first, int second,
                      const char* young, const char* middle, const char* old)
{
    if (!birth_year)
        return "unknown";
    const int age = std::max(0, reference_year - *birth_year);
    return age <= first ? young : age <= second ? middle : old;
}

} // namespace

void weekend_rank(std::vector<json>& rows, const std::string& metric)
{
    // The higher metric comes first, then more wins, then more starts, then the folded name.
    std::stable_sort(rows.begin(), rows.end(), [&](const json& a, const json& b) {
        const double am = metric_of(a, metric), bm = metric_of(b, metric);
        if (am != bm)
            return am > bm;
        if (count_of(a, "wins") != count_of(b, "wins"))
            return count_of(a, "wins") > count_of(b, "wins");
        if (count_of(a, "starts") != count_of(b, "starts"))
            return count_of(a, "starts") > count_of(b, "starts");
        return common::fold_text(a.value("name", "")) < common::fold_text(b.value("name", ""));
    });
    std::int64_t rank = 0;
    std::optional<double> previous;
    // Equal values of the metric share a rank and the next value takes the following number: 10,
    // 10, 7 rank as 1, 1, 2. Wins and starts decide the order within a tie, not the rank.
    for (auto& row : rows) {
        const double value = metric_of(row, metric);
        if (!previous || *previous != value)
            ++rank;
        previous = value;
        row["rank"] = rank;
    }
}

// The stored value decides if there is one; the name is consulted only when it is blank.
std::string weekend_gender(std::string_view stored, std::string_view rider_name)
{
    const auto value = live::normalized_rider_name(stored);
    if (value == "m" || value == "fiu" || value == "male" || value == "ferfi")
        return "male";
    if (value == "f" || value == "no" || value == "lany" || value == "female")
        return "female";
    // A value that is present but not recognized is "other"; it does not fall through to the name.
    if (!value.empty())
        return "other";
    // Searched from the last word, because a Hungarian name ends with the given name. In "peter
    // anna" the word anna is met first and gives "female", although peter is in the male list.
    const auto words = words_of(live::normalized_rider_name(rider_name), false);
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        if (female_names().count(*it))
            return "female";
        if (male_names().count(*it))
            return "male";
    }
    return "unknown";
}

// Splits a trainer field at commas and semicolons and drops repeats: "Kiss Éva; 12, Kiss Éva"
// gives one name.
std::vector<std::string> weekend_trainer_names(std::string_view trainer)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string part;
    const auto flush = [&] {
        auto name = common::collapse_spaces(part);
        part.clear();
        const auto key = live::normalized_rider_name(name);
        // A part that is blank or nothing but digits is no name and is dropped.
        if (key.empty() || std::all_of(key.begin(), key.end(),
                                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return;
        // Compared by normalized name; the first spelling is the one returned.
        if (seen.insert(key).second)
            out.push_back(std::move(name));
    };
    for (const char c : trainer) {
        if (c == ',' || c == ';')
            flush();
        else
            part += c;
    }
    // The last name has no separator behind it.
    flush();
    return out;
}

HorseDemographics weekend_horse_demographics(std::string_view details, int reference_year)
{
    HorseDemographics out;
    const auto words = words_of(common::fold_text(details), true);
    for (const auto& word : words) {
        // The first four-digit word starting with 19 or 20 is taken as the birth year. With 2025
        // as the reference, "sárga kanca 2015" gives 2015, an age of 10.
        if (word.size() == 4 &&
            std::all_of(word.begin(), word.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
            (word.starts_with("19") || word.starts_with("20"))) {
            const int year = std::stoi(word);
            const int age = reference_year - year;
            // An age outside 0 to 40 leaves the year empty. The search stops here all the same, so
            // a later number in the text is not tried.
            if (age >= 0 && age <= 40)
                out.birth_year = year;
            break;
        }
    }
    // Whole words are compared, so "men" inside a longer word does not count.
    const std::set<std::string> set(words.begin(), words.end());
    if (set.count("kanca"))
        out.sex = "mare";
    else if (set.count("herélt") || set.count("herelt"))
        out.sex = "gelding";
    else if (set.count("mén") || set.count("men"))
        out.sex = "stallion";
    else
        out.sex = "unknown";
    return out;
}

// The riders of an event, merged by normalized name from invoices and entries, with a flag that
// tells whether a birth year is asked for.
json event_riders(Session& session, const std::string& event_id)
{
    std::map<std::string, std::string> spelling;
    std::vector<std::string> keys;
    std::map<std::string, std::set<std::int64_t>> years;
    // Registers a name and returns its key, also for a rider already known. The first spelling
    // seen is kept, and a blank name gives no key.
    const auto note = [&](const std::string& name) -> std::optional<std::string> {
        auto key = live::normalized_rider_name(name);
        if (key.empty())
            return std::nullopt;
        if (spelling.emplace(key, common::trim(name)).second)
            keys.push_back(key);
        return key;
    };
    // Invoices are read before the entries, so their spelling of a name wins.
    for (const auto& invoice :
         select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"rider_name"}, {"id"}})) {
        if (const auto key = note(invoice.text("rider_name"))) {
            if (const auto year = invoice.optional_integer("birth_year"))
                years[*key].insert(*year);
        }
    }
    for (const auto& competition : event_competitions(session, event_id)) {
        for (const auto& entry : competition_entries(session, competition.integer("id")))
            note(entry.text("rider_name"));
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
        return common::fold_text(spelling[a]) < common::fold_text(spelling[b]);
    });
    json out = json::array();
    // The flag is set when the invoices agree on exactly one birth year; with none, or with two
    // different ones, it is false. The year itself is not published.
    for (const auto& key : keys)
        out.push_back({{"rider_name", spelling[key]},
                       {"identity_key", key},
                       {"birth_year_required", years[key].size() == 1}});
    return out;
}

// Three passes: birth years and boxes from the invoices, tallies from the entries, then counts and
// ranked lists from the tallies.
json weekend_statistics(Session& session, const std::string& event_id)
{
    const auto event = find(session, "events", Value{event_id});
    // Ages refer to the year the event starts in; without a start time, or without the event, the
    // current time is used.
    const auto reference = event && event->optional_time("starts_at") ? *event->optional_time("starts_at")
                                                                      : session.clock().now_utc();
    const int reference_year = static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(reference)).year());

    auto competitions = event_competitions(session, event_id);
    // Placeholders are dropped once a real competition exists. If the event has nothing else, they
    // stay and their entries are counted.
    if (std::any_of(competitions.begin(), competitions.end(),
                    [](const Record& c) { return !is_placeholder(c); }))
        std::erase_if(competitions, is_placeholder);
    const auto invoices = select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}});

    std::int64_t boxes = 0;
    std::map<std::string, int> year_by_license, year_by_name;
    for (const auto& invoice : invoices) {
        boxes += has_box(invoice) ? 1 : 0;
        // emplace keeps the year of the first invoice, by id, when several share a license or a
        // name.
        if (const auto year = invoice.optional_integer("birth_year")) {
            if (auto key = live::normalized_license(invoice.text("license_no")); !key.empty())
                year_by_license.emplace(key, static_cast<int>(*year));
            if (auto key = live::normalized_rider_name(invoice.text("rider_name")); !key.empty())
                year_by_name.emplace(key, static_cast<int>(*year));
        }
    }

    std::map<std::string, Tally> riders, horses, trainers;
    // The maps are sorted by key, so these lists remember the order of first appearance. The
    // stable sorts in weekend_rank fall back on it when two rows tie in everything.
    std::vector<std::string> rider_order, horse_order, trainer_order;
    std::int64_t total_starts = 0;
    for (const auto& competition : competitions) {
        for (const auto& entry : competition_entries(session, competition.integer("id"))) {
            ++total_starts;
            const auto status = common::fold_text(entry.text("status"));
            // Starts that took place. Withdrawn, absent and waiting entries count toward
            // total_starts but not here.
            const bool completed =
                status == "el" || status == "vk" || status == "ret" || status == "finished";
            // Narrower than completed: "el" and "ret" are starts without a result.
            const bool evaluated = status == "vk" || status == "finished";
            // Negative or missing points count as 0, so an entry cannot lower a tally.
            const double points =
                evaluated ? std::max(0.0, entry.optional_real("qualification_points").value_or(0.0)) : 0.0;
            const bool win = completed && entry.optional_integer("rank") == 1;

            const auto license = live::normalized_license(entry.text("license_no"));
            const auto name_key = live::normalized_rider_name(entry.text("rider_name"));
            // The prefix keeps a license and a name that read alike from becoming one rider.
            // Entries of the same person with and without a license are tallied apart.
            const auto rider_key = !license.empty() ? "license:" + license : "name:" + name_key;
            std::optional<int> birth_year;
            // The entry's own year comes first, then the invoice with the same license, then the
            // one with the same name.
            if (const auto year = entry.optional_integer("birth_year"))
                birth_year = static_cast<int>(*year);
            else if (const auto found = year_by_license.find(license);
                     !license.empty() && found != year_by_license.end())
                birth_year = found->second;
            else if (const auto by_name = year_by_name.find(name_key);
                     !name_key.empty() && by_name != year_by_name.end())
                birth_year = by_name->second;
            auto [rider, new_rider] = riders.try_emplace(rider_key);
            if (new_rider) {
                rider_order.push_back(rider_key);
                // Name, license and club come from the rider's first entry. The figures start as
                // numbers because add_figures reads them before adding.
                rider->second.row = {{"name", common::trim(entry.text("rider_name"))},
                                     {"license_no", entry.text("license_no")},
                                     {"club", entry.text("club")},
                                     {"qualification_points", 0.0},
                                     {"starts", 0},
                                     {"results", 0},
                                     {"entries", 0},
                                     {"wins", 0}};
                rider->second.rider_name = entry.text("rider_name");
            }
            auto& r = rider->second;
            // Later entries fill in what earlier ones lacked; a value once found is not replaced.
            if (!r.birth_year)
                r.birth_year = birth_year;
            if (r.gender.empty())
                r.gender = common::trim(entry.text("gender"));
            add_figures(r.row, points, completed, evaluated, win, true);

            const auto horse_no = live::normalized_license(entry.text("horse_no"));
            // Keyed like riders: by number if there is one, else by normalized name.
            const auto horse_key = !horse_no.empty()
                                       ? "number:" + horse_no
                                       : "name:" + live::normalized_rider_name(entry.text("horse_name"));
            const auto horse_data = weekend_horse_demographics(entry.text("horse_details"), reference_year);
            auto [horse, new_horse] = horses.try_emplace(horse_key);
            if (new_horse) {
                horse_order.push_back(horse_key);
                horse->second.row = {{"name", common::trim(entry.text("horse_name"))},
                                     {"horse_no", entry.text("horse_no")},
                                     {"qualification_points", 0.0},
                                     {"starts", 0},
                                     {"results", 0},
                                     {"wins", 0}};
                horse->second.gender = horse_data.sex;
            }
            auto& h = horse->second;
            if (!h.birth_year)
                h.birth_year = horse_data.birth_year;
            // "unknown" is what the parser returns when no word matched, so a later entry with
            // fuller details may still settle the sex.
            if (h.gender == "unknown")
                h.gender = horse_data.sex;
            add_figures(h.row, points, completed, evaluated, win, false);

            // Each trainer named on an entry gets its full figures. An entry with two trainers and
            // 5 points adds 5 to both, so trainer figures cannot be summed to a total.
            for (const auto& trainer_name : weekend_trainer_names(entry.text("trainer"))) {
                const auto key = live::normalized_rider_name(trainer_name);
                auto [trainer, new_trainer] = trainers.try_emplace(key);
                if (new_trainer) {
                    trainer_order.push_back(key);
                    trainer->second.row = {{"name", trainer_name},
                                           {"qualification_points", 0.0},
                                           {"starts", 0},
                                           {"results", 0},
                                           {"wins", 0}};
                }
                add_figures(trainer->second.row, points, completed, evaluated, win, false);
                // A set, so a rider with several entries counts once for the trainer.
                trainer->second.riders.insert(rider_key);
            }
        }
    }

    // The groups are preset, so an empty one appears in the answer as 0, and the increments below
    // find a number to read.
    json gender = {{"male", 0}, {"female", 0}, {"other", 0}, {"unknown", 0}};
    json ages = {{"youth", 0}, {"adult", 0}, {"senior", 0}, {"unknown", 0}};
    std::int64_t completed_sum = 0, evaluated_sum = 0;
    double points_sum = 0;
    std::vector<json> rider_rows;
    // Each rider enters the demographics and the totals, but those without an evaluated result are
    // left out of the ranked list.
    for (const auto& key : rider_order) {
        const auto& r = riders.at(key);
        const auto g = weekend_gender(r.gender, r.rider_name);
        gender[g] = gender[g].get<std::int64_t>() + 1;
        const auto a = age_group(r.birth_year, reference_year, 17, 39, "youth", "adult", "senior");
        ages[a] = ages[a].get<std::int64_t>() + 1;
        // Totals are summed over riders because an entry belongs to exactly one of them, so
        // nothing is counted twice.
        completed_sum += r.row["starts"].get<std::int64_t>();
        evaluated_sum += r.row["results"].get<std::int64_t>();
        points_sum += r.row["qualification_points"].get<double>();
        if (r.row["results"].get<std::int64_t>() > 0)
            rider_rows.push_back(r.row);
    }
    json horse_gender = {{"mare", 0}, {"stallion", 0}, {"gelding", 0}, {"unknown", 0}};
    json horse_ages = {{"young", 0}, {"prime", 0}, {"senior", 0}, {"unknown", 0}};
    std::vector<json> horse_rows;
    for (const auto& key : horse_order) {
        const auto& h = horses.at(key);
        const auto sex = h.gender.empty() ? std::string("unknown") : h.gender;
        horse_gender[sex] = horse_gender[sex].get<std::int64_t>() + 1;
        // For horses, up to 6 years is "young", 7 to 12 is "prime" and 13 or more is "senior".
        const auto a = age_group(h.birth_year, reference_year, 6, 12, "young", "prime", "senior");
        horse_ages[a] = horse_ages[a].get<std::int64_t>() + 1;
        if (h.row["results"].get<std::int64_t>() > 0)
            horse_rows.push_back(h.row);
    }
    std::vector<json> trainer_rows;
    for (const auto& key : trainer_order) {
        auto row = trainers.at(key).row;
        // Set on a copy of the row once the tally is complete, as the number of distinct riders is
        // not known earlier.
        row["riders"] = trainers.at(key).riders.size();
        if (row["results"].get<std::int64_t>() > 0)
            trainer_rows.push_back(std::move(row));
    }
    weekend_rank(rider_rows, "qualification_points");
    weekend_rank(horse_rows, "qualification_points");
    weekend_rank(trainer_rows, "qualification_points");
    // A copy, because ranking by starts rewrites "rank" and the order; `rider_rows` keeps its
    // places by points. Riders without an evaluated result are missing here too.
    auto most_starts = rider_rows;
    weekend_rank(most_starts, "starts");

    json out = json::object();
    out["event_id"] = event_id;
    out["reference_year"] = reference_year;
    // These sizes cover all riders and horses tallied, so they can exceed the length of the lists
    // below.
    out["summary"] = {{"riders", riders.size()},           {"horses", horses.size()},
                      {"total_starts", total_starts},      {"reserved_boxes", boxes},
                      {"completed_starts", completed_sum}, {"evaluated_results", evaluated_sum},
                      {"qualification_points", points_sum}};
    out["riders"] = rider_rows;
    out["horses"] = horse_rows;
    out["trainers"] = trainer_rows;
    out["most_starts"] = most_starts;
    out["demographics"] = {{"gender", gender}, {"age_groups", ages}};
    out["horse_demographics"] = {{"gender", horse_gender}, {"age_groups", horse_ages}};
    return out;
}

void register_weekend_routes(App& app)
{
    app.get("/api/events/{event_id}/riders",
            [&app](const http::Request& request) {
                const auto event_id = request.param("event_id");
                auto session = app.database().request_session();
                // Called for its 404 alone; the event it returns is not needed.
                public_event_or_404(session, event_id);
                return http::json_response(event_riders(session, event_id));
            })
        .summary("Event Riders");
    app.get("/api/events/{event_id}/weekend-statistics",
            [&app](const http::Request& request) {
                const auto event_id = request.param("event_id");
                auto session = app.database().request_session();
                // The check belongs here, since weekend_statistics itself does not look at
                // is_public and also answers for an unknown event.
                public_event_or_404(session, event_id);
                return http::json_response(weekend_statistics(session, event_id));
            })
        .summary("Weekend Statistics");
}

} // namespace vyx::web
