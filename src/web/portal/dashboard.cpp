/*
 * Assembles the JSON document behind the portal's dashboard, and also finds a bank account number
 * in invoice text or PDF content. dashboard_text loads the account's rider links once;
 * linked_entries turns them into starts, and linked_billing combines those starts with invoice
 * rows, so entries must be ready before billing. Riders are matched to starts and invoices by
 * normalised licence number. For office accounts the document is extended with pending work and
 * with a billing view that arrives as finished text.
 */
#include "web/portal/dashboard.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "common/errors.h"
#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/accounts/user_accounts.h"
#include "web/live/adjudication.h"
#include "web/payments/payment_amounts.h"
#include "web/payments/payment_configuration.h"
#include "web/portal/account_routes.h"
#include "web/portal/change_requests.h"
#include "web/portal/portal_http.h"
#include "web/portal/portal_state.h"
#include "web/portal/rider_candidates.h"
#include "web/prize_invoices/prize_payouts.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::portal
{

namespace http = vyx::http;
using Json = nlohmann::json;

namespace
{

// The page bound handed to the PDF reader for one invoice.
constexpr std::size_t MAX_PDF_PAGES = 20;

std::int64_t whole(double value)
{
    return static_cast<std::int64_t>(common::round_half_even(value));
}

// Stored items may hold an amount as a number or as text. Anything else, including null and text
// that is not a number, counts as 0, so one bad item does not break the whole bill.
double amount_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return common::number_from_text(value.get<std::string>()).value_or(0.0);
    return 0.0;
}

// Parses with exceptions off; broken text, empty text and JSON that is not an array all give an
// empty list.
Json stored_items(const std::string& text)
{
    auto items = Json::parse(text, nullptr, false);
    return items.is_array() ? items : Json::array();
}

// Null and values of another type read as an empty string. The index is not checked, so it must
// lie within the queried columns.
std::string text_at(const std::vector<Value>& row, std::size_t i)
{
    return std::holds_alternative<std::string>(row[i]) ? std::get<std::string>(row[i]) : std::string();
}

// Raw query rows carry no column definitions, so the JSON type follows from what the value holds.
// Null, and a type not tested here, become JSON null.
OJson value_json(const Value& value)
{
    if (std::holds_alternative<std::int64_t>(value))
        return std::get<std::int64_t>(value);
    if (std::holds_alternative<double>(value))
        return std::get<double>(value);
    if (std::holds_alternative<std::string>(value))
        return std::get<std::string>(value);
    if (std::holds_alternative<common::UtcTime>(value))
        return time_json(std::get<common::UtcTime>(value));
    if (std::holds_alternative<bool>(value))
        return std::get<bool>(value);
    return nullptr;
}

// What a start needs to know about its competition, worked out once per competition by
// linked_entries.
struct CompetitionState
{
    std::string adjudication;
    // Start order of the entry now on course; empty when that is not known.
    std::optional<std::int64_t> current_order;
    bool has_live_state = false;
};

// Follows a chain: the live row, which is keyed by the competition id, names the current entry,
// and that entry gives its start order. If a link of the chain is missing, current_order stays
// empty and no waiting time is shown.
CompetitionState competition_state(Session& session, std::int64_t competition_id)
{
    CompetitionState state;
    if (const auto competition = find(session, "competitions", Value{competition_id}))
        state.adjudication =
            live::normalized_adjudication(live::competition_adjudication(session, *competition));
    if (const auto live_row = find(session, "live_states", Value{competition_id})) {
        state.has_live_state = true;
        if (const auto current = live_row->optional_integer("current_entry_id")) {
            if (const auto entry = find(session, "entries", Value{*current}))
                state.current_order = entry->integer("start_order");
        }
    }
    return state;
}

// Cached once per event. For an event that cannot be found, event stays empty, closed stays false
// and ends_at stays null.
struct EventInfo
{
    std::optional<Record> event;
    bool closed = false;
    OJson ends_at;
};

} // namespace

// Lists the starts of the linked riders in two passes: first matching ids by licence number, then
// the full rows of those ids. The result is also the input of linked_billing, which reads
// event_id, competition_name, horse_name, rank and prize_huf from it.
OJson linked_entries(Session& session, const std::vector<Record>& links)
{
    auto out = OJson::array();
    // Without links nothing can match, so the scan over all entries is skipped.
    if (links.empty())
        return out;
    // Runs parallel to links: position i holds the key of links[i]. The lookup further down turns
    // a position here back into a link, so this list must not be sorted, filtered or deduplicated.
    std::vector<std::string> link_keys;
    for (const auto& link : links)
        link_keys.push_back(license_key(link.text("license_no")));
    // Only the licence numbers of every start are read; the matching starts are then read in full.
    std::vector<Value> matched;
    // The comparison uses the normalised key, which license_key computes in C++, so it is done
    // here and not in a WHERE clause.
    for (const auto& row : session.query("SELECT en.id, en.license_no FROM entries en", {},
                                         {ColumnKind::integer, ColumnKind::text})) {
        const auto key = license_key(text_at(row, 1));
        // An empty key is refused explicitly; otherwise a link without a licence would match every
        // start without one.
        if (!key.empty() && std::find(link_keys.begin(), link_keys.end(), key) != link_keys.end())
            matched.push_back(row[0]);
    }
    std::vector<std::vector<Value>> rows;
    // Databases limit the number of bound parameters in a statement, so the ids go in portions:
    // 1200 matches make queries of 500, 500 and 200.
    constexpr std::size_t CHUNK = 500;
    for (std::size_t from = 0; from < matched.size(); from += CHUNK) {
        const auto to = std::min(matched.size(), from + CHUNK);
        std::string marks;
        std::vector<Value> params(matched.begin() + static_cast<long>(from),
                                  matched.begin() + static_cast<long>(to));
        // Builds only placeholder names, ":p0, :p1, :p2" for three ids; the ids themselves are
        // bound. The number in each name is the position in params.
        for (std::size_t i = 0; i < params.size(); ++i)
            marks += (i ? ", :p" : ":p") + std::to_string(i);
        // The code below reads these columns by position, for example 6 for the schedule, 7 for
        // the start order, 19 for the prize and 20 for the event. The select list, the list of
        // kinds and those indexes must change together.
        auto part = session.query(
            "SELECT en.id, en.license_no, c.id, c.name, c.external_id, c.result_mode, c.scheduled_at, "
            "en.start_order, en.planned_start_time, en.rider_name, en.horse_no, en.horse_name, en.category, "
            "en.status, en.rank, en.exam_result, en.faults, en.time_seconds, en.qualification_points, "
            "en.prize_huf, "
            "c.event_id FROM entries en JOIN competitions c ON c.id = en.competition_id WHERE en.id IN (" +
                marks + ")",
            params, {ColumnKind::integer, ColumnKind::text, ColumnKind::integer,   ColumnKind::text,
                     ColumnKind::text,    ColumnKind::text, ColumnKind::timestamp, ColumnKind::integer,
                     ColumnKind::text,    ColumnKind::text, ColumnKind::text,      ColumnKind::text,
                     ColumnKind::text,    ColumnKind::text, ColumnKind::integer,   ColumnKind::text,
                     ColumnKind::real,    ColumnKind::real, ColumnKind::real,      ColumnKind::integer,
                     ColumnKind::text});
        // Rows of all portions are collected before sorting, because an ORDER BY in the query
        // would order only its own portion.
        for (auto& row : part)
            rows.push_back(std::move(row));
    }
    // By the competition's schedule (unscheduled first), then the start order.
    std::sort(rows.begin(), rows.end(), [](const std::vector<Value>& a, const std::vector<Value>& b) {
        // get_if gives a null pointer for an unscheduled competition, so the pointers show whether
        // there is a time at all before two times are compared.
        const auto* time_a = std::get_if<common::UtcTime>(&a[6]);
        const auto* time_b = std::get_if<common::UtcTime>(&b[6]);
        if ((time_a == nullptr) != (time_b == nullptr))
            return time_a == nullptr;
        if (time_a && *time_a != *time_b)
            return *time_a < *time_b;
        // std::get throws on another type, so a start order has to be present in each row.
        if (std::get<std::int64_t>(a[7]) != std::get<std::int64_t>(b[7]))
            return std::get<std::int64_t>(a[7]) < std::get<std::int64_t>(b[7]);
        // The entry id settles the remaining ties, so the order is the same on each load.
        return std::get<std::int64_t>(a[0]) < std::get<std::int64_t>(b[0]);
    });
    // Many starts share an event or a competition, so both are looked up once and reused for the
    // later rows.
    std::map<std::string, EventInfo> events;
    std::map<std::int64_t, CompetitionState> competitions;
    for (const auto& row : rows) {
        const auto key = license_key(text_at(row, 1));
        if (key.empty())
            continue;
        // Finds which link the start belongs to. If two links have the same licence, the start is
        // listed once, under the earlier link.
        const auto match = std::find(link_keys.begin(), link_keys.end(), key);
        if (match == link_keys.end())
            continue;
        const auto& link = links[static_cast<std::size_t>(match - link_keys.begin())];
        const auto event_id = text_at(row, 20);
        auto [event_it, fresh_event] = events.try_emplace(event_id);
        // Decided by whether the key is new, not by whether an event was found, so a missing event
        // is not searched for again on each row.
        if (fresh_event) {
            event_it->second.event = find(session, "events", Value{event_id});
            if (event_it->second.event) {
                event_it->second.closed = event_is_closed(session, *event_it->second.event);
                event_it->second.ends_at = time_json(event_end_at(session, *event_it->second.event));
            }
        }
        const auto& info = event_it->second;
        const auto competition_id = std::get<std::int64_t>(row[2]);
        auto [state_it, fresh_state] = competitions.try_emplace(competition_id);
        if (fresh_state)
            state_it->second = competition_state(session, competition_id);
        const auto& state = state_it->second;
        const auto start_order = std::get<std::int64_t>(row[7]);
        OJson item;
        item["entry_id"] = std::get<std::int64_t>(row[0]);
        item["rider_link_id"] = link.integer("id");
        item["event_id"] = event_id;
        // A missing event shows its id as the name, and an empty venue.
        item["event_name"] = info.event ? info.event->text("name") : event_id;
        item["event_venue"] = info.event ? text_or_empty(*info.event, "venue") : std::string();
        item["event_starts_at"] =
            info.event ? time_json(info.event->optional_time("starts_at")) : OJson(nullptr);
        item["event_ends_at"] = info.ends_at;
        item["event_closed"] = info.closed;
        item["competition_id"] = competition_id;
        item["competition_name"] = text_at(row, 3);
        item["competition_external_id"] = text_at(row, 4);
        item["adjudication"] = state.adjudication;
        item["result_mode"] = text_at(row, 5);
        item["scheduled_at"] = value_json(row[6]);
        item["start_order"] = start_order;
        item["planned_start_time"] = text_at(row, 8);
        // Counts two minutes per start ahead. With 12 on course, start 17 has 5 ahead and 10
        // minutes to wait. With 20 on course the difference is -3, which is raised to 0 because
        // that rider's turn has passed.
        if (state.current_order) {
            const auto ahead = std::max<std::int64_t>(0, start_order - *state.current_order);
            item["starts_ahead"] = ahead;
            item["estimated_minutes"] = ahead * 2;
        } else {
            // Null means that nobody is known to be on course; 0 would wrongly say that it is the
            // rider's turn.
            item["starts_ahead"] = nullptr;
            item["estimated_minutes"] = nullptr;
        }
        item["rider_name"] = text_at(row, 9);
        item["license_no"] = text_at(row, 1);
        item["horse_no"] = text_at(row, 10);
        item["horse_name"] = text_at(row, 11);
        item["category"] = text_at(row, 12);
        item["status"] = text_at(row, 13);
        // Result numbers keep their null, so a start without a result differs from one with rank
        // or faults 0.
        item["rank"] = value_json(row[14]);
        item["exam_result"] = text_at(row, 15);
        item["faults"] = value_json(row[16]);
        item["time_seconds"] = value_json(row[17]);
        item["qualification_points"] = value_json(row[18]);
        // A null prize is turned into 0 here, because linked_billing reads this field as a number
        // and the JSON library throws when converting null.
        item["prize_huf"] =
            std::holds_alternative<std::int64_t>(row[19]) ? std::get<std::int64_t>(row[19]) : 0;
        out.push_back(std::move(item));
    }
    return out;
}

// linked_billing places this object in its answer and also takes compensation_enabled from it, so
// the figures and the reported setting come from the same reading.
OJson payment_summary(const Settings& settings, Session& session)
{
    const auto configuration = payments::read_payment_configuration(settings, session);
    OJson out;
    out["enabled"] = configuration.enabled;
    out["available"] = configuration.available;
    out["provider"] = configuration.provider;
    out["environment"] = configuration.environment;
    out["compensation_enabled"] = payments::web_compensation_enabled(session);
    return out;
}

// The amount that linked_billing takes off the payable sum of this account at this event.
std::int64_t verified_compensation(Session& session, std::int64_t account_id, const std::string& event_id)
{
    return prize_invoices::verified_compensation_huf(session, account_id, event_id);
}

namespace
{

// Prize invoices as the prize-invoice module presents them, newest first.
OJson prize_invoice_list(Session& session, std::vector<Filter> filters, std::optional<std::size_t> limit)
{
    // The limit is optional: the account's own list filters by account without a limit, while the
    // office list has no filter and stops at 250.
    auto out = OJson::array();
    for (const auto& invoice :
         select(session, "prize_invoices", filters, {{"created_at", true}, {"id", true}}, limit))
        out.push_back(prize_invoices::invoice_payload(invoice));
    return out;
}

} // namespace

// Builds a bill per event from two sources: stored invoice rows give the costs and the paid state,
// and the prizes in entries give the winnings. entries must come from linked_entries for the same
// links.
OJson linked_billing(const Settings& settings, Session& session, std::int64_t account_id,
                     const std::vector<Record>& links, const OJson& entries)
{
    std::map<std::string, std::vector<Record>> rows_by_event;
    std::vector<std::string> event_ids;
    // Collects each event once, whether an invoice or a prize brings it in, so an event with only
    // a prize also gets a bill.
    auto note_event = [&](const std::string& id) {
        if (std::find(event_ids.begin(), event_ids.end(), id) == event_ids.end())
            event_ids.push_back(id);
    };
    if (!links.empty()) {
        // Licence numbers first; only the matching rows are read whole.
        std::vector<std::string> link_keys;
        for (const auto& link : links)
            link_keys.push_back(license_key(link.text("license_no")));
        for (const auto& hit :
             session.query("SELECT id, license_no FROM rider_invoices ORDER BY event_id, id", {},
                           {ColumnKind::integer, ColumnKind::text})) {
            const auto key = license_key(text_at(hit, 1));
            if (key.empty() || std::find(link_keys.begin(), link_keys.end(), key) == link_keys.end())
                continue;
            auto row = find(session, "rider_invoices", hit[0]);
            // The row was found by an earlier query; if it has gone in the meantime, it is
            // skipped.
            if (!row)
                continue;
            const auto event_id = row->text("event_id");
            note_event(event_id);
            rows_by_event[event_id].push_back(std::move(*row));
        }
    }
    // Holds pointers into entries, so entries must not be moved or changed while this function
    // runs. dashboard_text moves it into the answer only afterwards.
    std::map<std::string, std::vector<const OJson*>> prizes_by_event;
    for (const auto& entry : entries) {
        if (entry.value("prize_huf", 0) > 0) {
            const auto event_id = entry["event_id"].get<std::string>();
            note_event(event_id);
            prizes_by_event[event_id].push_back(&entry);
        }
    }
    const auto summary = payment_summary(settings, session);
    const bool compensation = summary["compensation_enabled"].get<bool>();

    // An event with its start time kept beside it, so that sorting does not read the record again
    // on each comparison.
    struct Ordered
    {
        std::string id;
        std::optional<Record> event;
        std::optional<common::UtcTime> starts_at;
    };
    std::vector<Ordered> ordered;
    for (const auto& id : event_ids) {
        auto event = find(session, "events", Value{id});
        // Must be read before the next statement moves the event away.
        const auto starts = event ? event->optional_time("starts_at") : std::nullopt;
        ordered.push_back({id, std::move(event), starts});
    }
    // Latest event first. Events without a start time, or without a row, go last, and equal times
    // fall back to the id in descending order.
    std::sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
        if (a.starts_at != b.starts_at) {
            if (!a.starts_at || !b.starts_at)
                return a.starts_at.has_value();
            return *a.starts_at > *b.starts_at;
        }
        return a.id > b.id;
    });

    auto events = OJson::array();
    std::int64_t all_costs = 0, all_prizes = 0;
    for (const auto& item : ordered) {
        const auto& rows = rows_by_event[item.id];
        auto cost_items = OJson::array(), row_prizes = OJson::array(), result_prizes = OJson::array();
        // Starts as false when there are no invoice rows, so an event that has only prizes is not
        // reported as paid.
        bool all_paid = !rows.empty();
        double unpaid_costs = 0;
        for (const auto& row : rows) {
            // A null paid flag counts as unpaid.
            const bool paid = !is_null(row.value("paid")) && row.boolean("paid");
            all_paid = all_paid && paid;
            // The payable sum rests on the invoice cost computed by the payments module, not on
            // the items listed below. Paid rows add nothing to it, though their items are still
            // listed.
            if (!paid)
                unpaid_costs += static_cast<double>(payments::invoice_cost_total(row));
            const auto horse = text_or_empty(row, "horse_name");
            for (const auto& stored : stored_items(text_or_empty(row, "items_json"))) {
                if (!stored.is_object())
                    continue;
                const auto label = common::get_string(stored, "label");
                const auto kind = common::get_string(stored, "kind");
                const auto amount = whole(amount_of(stored.value("amount", Json())));
                OJson billing_item;
                billing_item["horse_name"] = horse.empty() ? std::string("Ismeretlen ló") : horse;
                billing_item["label"] = label.empty() ? std::string("Költségtétel") : label;
                billing_item["kind"] = kind.empty() ? std::string("extra") : kind;
                billing_item["amount_huf"] = amount;
                billing_item["paid"] = paid;
                // A negative amount marks a prize whatever its kind says. Cost items therefore
                // never hold a negative amount.
                if (amount < 0 || common::fold_text(kind) == "prize")
                    row_prizes.push_back(std::move(billing_item));
                else
                    cost_items.push_back(std::move(billing_item));
            }
        }
        for (const auto* entry : prizes_by_event[item.id]) {
            std::string label = "Pénznyeremény: " + (*entry)["competition_name"].get<std::string>();
            const auto& rank = (*entry)["rank"];
            // The place is added only when there is one: rank 1 in class C1 gives "Pénznyeremény:
            // C1 (1. hely)", while a null or 0 rank leaves just the class.
            if (rank.is_number_integer() && rank.get<std::int64_t>() != 0)
                label += " (" + std::to_string(rank.get<std::int64_t>()) + ". hely)";
            OJson prize;
            prize["horse_name"] = (*entry)["horse_name"];
            prize["label"] = label;
            prize["kind"] = "prize";
            // Prizes are listed as negative amounts, so a prize of 20000 appears as -20000 beside
            // the positive costs.
            prize["amount_huf"] = -(*entry)["prize_huf"].get<std::int64_t>();
            result_prizes.push_back(std::move(prize));
        }
        // Prizes from the results replace those from the invoice rows and are not added to them,
        // since the same win can appear in both. A row prize of -20000 and a result prize of 20000
        // give 20000, not 40000.
        const auto& prize_items = result_prizes.empty() ? row_prizes : result_prizes;
        std::int64_t costs = 0, prizes = 0;
        for (const auto& cost : cost_items) {
            const auto amount = cost["amount_huf"].get<std::int64_t>();
            if (amount > 0)
                costs += amount;
        }
        for (const auto& prize : prize_items) {
            const auto amount = prize["amount_huf"].get<std::int64_t>();
            // An item of kind "prize" with a positive amount stays in the list but does not count
            // as a winning.
            if (amount < 0)
                prizes += -amount;
        }
        // With compensation switched off the amount is 0 and is not looked up.
        const auto granted = compensation ? verified_compensation(session, account_id, item.id) : 0;
        auto items = cost_items;
        for (const auto& prize : prize_items)
            items.push_back(prize);
        OJson event;
        event["event_id"] = item.id;
        event["event_name"] = item.event ? item.event->text("name") : item.id;
        // An event without a row is reported as open to online payment.
        event["online_payments_enabled"] = item.event ? item.event->boolean("online_payments_enabled") : true;
        event["items"] = std::move(items);
        event["costs_huf"] = costs;
        event["prizes_huf"] = prizes;
        event["balance_huf"] = costs - prizes;
        event["paid"] = all_paid;
        // A prize lowers the balance, but only verified compensation lowers what is payable. With
        // unpaid costs of 30000, a prize of 20000 and nothing verified, the balance is 10000 and
        // 30000 is payable; once 20000 is verified, 10000 is. The result does not go below 0.
        event["payable_huf"] = std::max<std::int64_t>(0, whole(unpaid_costs) - granted);
        event["verified_compensation_huf"] = granted;
        all_costs += costs;
        all_prizes += prizes;
        events.push_back(std::move(event));
    }
    OJson out;
    out["events"] = std::move(events);
    out["costs_huf"] = all_costs;
    out["prizes_huf"] = all_prizes;
    out["balance_huf"] = all_costs - all_prizes;
    out["payment"] = summary;
    return out;
}

// Returns the first acceptable account number without separators and in capitals, or an empty
// string. The test covers form and length only; check digits are not calculated.
std::string bank_account_from_text(const std::string& text)
{
    // "HU", two digits and 24 more, with spaces or hyphens allowed between them. The regex flavour
    // has no lookbehind, so the character before the number is matched outside the capture, and
    // only group 1 is the number.
    static const std::regex iban(R"((?:^|[^A-Za-z0-9_])(HU\s*\d{2}(?:[\s-]*\d){24})(?![A-Za-z0-9_]))",
                                 std::regex::icase);
    // Two or three groups of eight digits. The groups must be separated by at least one space or
    // hyphen, so an unbroken run of 16 digits does not match.
    static const std::regex domestic(R"((?:^|[^A-Za-z0-9_])(\d{8}(?:[\s-]+\d{8}){1,2})(?![A-Za-z0-9_]))");
    std::vector<std::string> found;
    // The IBAN pattern runs first, so an IBAN anywhere in the text is preferred to a domestic
    // number that stands before it.
    for (const auto* pattern : {&iban, &domestic}) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern); it != std::sregex_iterator();
             ++it)
            found.push_back((*it)[1].str());
    }
    for (const auto& match : found) {
        std::string account;
        // Drops the separators and raises letters to capitals, so "12345678-12345678" becomes 16
        // plain digits and "hu" becomes "HU".
        for (char c : match) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                account.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        }
        // Skips the two country letters if they are there; everything after them must be a digit.
        const bool digits_after = std::all_of(account.begin() + (account.rfind("HU", 0) == 0 ? 2 : 0),
                                              account.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits_after)
            continue;
        // An IBAN has 28 characters here (2 letters and 26 digits), a domestic number 16 or 24
        // digits.
        if (account.rfind("HU", 0) == 0 ? account.size() == 28
                                        : (account.size() == 16 || account.size() == 24))
            return account;
    }
    return {};
}

// Keeps two outcomes apart: an unreadable PDF throws a UserError, while a readable one without an
// account number gives an empty string.
std::string bank_account_from_pdf(const PdfReading& reading, std::string_view content)
{
    const auto pages = untrusted_pdf_pages(reading, content, MAX_PDF_PAGES);
    if (!pages)
        throw UserError("A feltöltött PDF-számla nem olvasható.");
    std::string text;
    // Pages are joined by a line break, which the patterns accept as a separator, so digits do not
    // run together across pages.
    for (std::size_t i = 0; i < pages->size(); ++i)
        text += (i ? "\n" : "") + (*pages)[i];
    return bank_account_from_text(text);
}

// Returns text rather than a JSON object because the office part is appended to the finished text
// at the end.
std::string dashboard_text(const Settings& settings, Session& session, const Record& account)
{
    const auto account_id = account.integer("id");
    const bool office = is_office(account);
    const auto links = dashboard_links(session, account_id);
    OJson out;
    OJson account_json;
    account_json["id"] = account_id;
    account_json["email"] = account.text("email");
    account_json["display_name"] = account.text("display_name");
    account_json["role"] = account.text("role");
    account_json["phone"] = text_or_empty(account, "phone");
    account_json["birth_date"] = date_json(account.optional_date("birth_date"));
    // The office role decides first, so an office account that has rider links is still labelled
    // as staff.
    account_json["profile_label"] = office          ? "Staff"
                                    : links.empty() ? "Regisztrált vendég"
                                                    : "Regisztrált lovas";
    out["account"] = std::move(account_json);
    // There are only two modes: a rider with links is also "guest", and only profile_label tells
    // the two apart.
    out["mode"] = office ? "office" : "guest";
    auto link_list = OJson::array();
    // Counts different riders rather than links: two links whose names give the same key count as
    // one.
    std::set<std::string> name_keys;
    for (const auto& link : links) {
        link_list.push_back(link_payload(link));
        name_keys.insert(portal_name_key(link.text("rider_name")));
    }
    out["rider_links"] = std::move(link_list);
    out["linked_rider_count"] = name_keys.size();
    auto suggestions = OJson::array();
    for (const auto& candidate : rider_suggestions(session, account))
        suggestions.push_back(candidate_payload(candidate, true));
    out["rider_suggestions"] = std::move(suggestions);
    // The order of the next three statements matters: billing reads entries by reference, and only
    // after that is entries moved into the answer.
    auto entries = linked_entries(session, links);
    out["billing"] = linked_billing(settings, session, account_id, links, entries);
    out["entries"] = std::move(entries);
    const auto current = current_event_id(session);
    out["current_event_id"] = current ? OJson(*current) : OJson(nullptr);
    out["billing_profiles"] = billing_profiles_payload(session, account_id);
    auto requests = OJson::array();
    // The account's own requests in any status, the newest 50; claims below are limited to pending
    // ones.
    for (const auto& request : select(session, "entry_change_requests", {{"account_id", Value{account_id}}},
                                      {{"created_at", true}, {"id", true}}, 50))
        requests.push_back(request_payload(session, request));
    out["my_requests"] = std::move(requests);
    auto claims = OJson::array();
    for (const auto& claim :
         select(session, "rider_profile_claims",
                {{"account_id", Value{account_id}}, {"status", Value{std::string("pending")}}},
                {{"created_at", true}, {"id", true}}, 20))
        claims.push_back(profile_claim_payload(session, claim));
    out["my_profile_claims"] = std::move(claims);
    out["prize_invoices"] = prize_invoice_list(session, {{"account_id", Value{account_id}}}, std::nullopt);
    auto messages = OJson::array();
    // Messages run oldest first, like a conversation, unlike the newest-first lists above.
    for (const auto& message :
         select(session, "user_messages", {{"account_id", Value{account_id}}}, {{"created_at"}, {"id"}}))
        messages.push_back(message_payload(message));
    out["messages"] = std::move(messages);

    auto competitions = OJson::array();
    // Competitions of public events for any account, linked or not, with the latest event first
    // and each event's competitions by schedule.
    const auto rows = session.query(
        "SELECT c.id, c.external_id, c.name, c.scheduled_at, c.event_id FROM competitions c JOIN events e ON "
        "e.id = "
        "c.event_id WHERE e.is_public = :p0 ORDER BY e.starts_at DESC, e.id, c.scheduled_at, c.external_id",
        {Value{true}},
        {ColumnKind::integer, ColumnKind::text, ColumnKind::text, ColumnKind::timestamp, ColumnKind::text});
    // Name and closed state per event, so an event with 30 competitions is read once.
    std::map<std::string, std::pair<std::string, bool>> event_info;
    for (const auto& row : rows) {
        const auto event_id = text_at(row, 4);
        auto [it, fresh] = event_info.try_emplace(event_id);
        if (fresh) {
            const auto event = find(session, "events", Value{event_id});
            // The closed state is asked only when the event was found; a missing one counts as
            // open.
            it->second = {event ? event->text("name") : event_id, event && event_is_closed(session, *event)};
        }
        OJson item;
        item["id"] = std::get<std::int64_t>(row[0]);
        item["external_id"] = text_at(row, 1);
        item["name"] = text_at(row, 2);
        item["scheduled_at"] = value_json(row[3]);
        item["event_id"] = event_id;
        item["event_name"] = it->second.first;
        item["event_closed"] = it->second.second;
        competitions.push_back(std::move(item));
    }
    out["available_competitions"] = std::move(competitions);

    // These keys are absent, not empty, for accounts outside the office, as they cover the
    // requests and claims of all accounts.
    if (office) {
        auto pending_requests = OJson::array();
        for (const auto& request :
             select(session, "entry_change_requests", {{"status", Value{std::string("pending")}}},
                    {{"created_at", true}, {"id", true}}, 100))
            pending_requests.push_back(request_payload(session, request));
        auto pending_claims = OJson::array();
        for (const auto& claim :
             select(session, "rider_profile_claims", {{"status", Value{std::string("pending")}}},
                    {{"created_at", true}, {"id", true}}, 100))
            pending_claims.push_back(profile_claim_payload(session, claim));
        // Taken before the lists are moved into the answer, since a moved-from array no longer has
        // a dependable size. They count the listed rows, so each stops at 100.
        const auto request_count = pending_requests.size(), claim_count = pending_claims.size();
        out["pending_requests"] = std::move(pending_requests);
        out["pending_profile_claims"] = std::move(pending_claims);
        out["pending_change_request_count"] = request_count;
        out["pending_profile_claim_count"] = claim_count;
        out["pending_request_count"] = request_count + claim_count;
    }
    auto text = common::dumps(out);
    if (office) {
        // The billing view comes as text; it and the last list close the answer.
        text.pop_back();
        // The closing brace has just been removed, so each addition starts with a comma and the
        // brace is put back at the end: {"a":1} becomes {"a":1,"operator_billing":...}. This works
        // only because the object already has keys.
        text += ",\"operator_billing\":";
        text += operator_billing_text(session);
        text += ",\"operator_prize_invoices\":";
        // An empty filter takes in the prize invoices of all accounts, the newest 250.
        text += common::dumps(prize_invoice_list(session, {}, 250));
        text += '}';
    }
    return text;
}

// The handler keeps a reference to app, so app must outlive the route.
void register_dashboard_routes(App& app)
{
    app.add(RouteGroup::portal, "GET", "/api/app/dashboard",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                // The text is already complete JSON, so it is sent as it is instead of being
                // serialised again.
                return http::json_text_response(dashboard_text(app.settings(), session, account));
            })
        .summary("Portal Dashboard");
}

} // namespace vyx::web::portal
