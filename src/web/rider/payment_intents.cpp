/*
 * Starts online card payments for unpaid rider invoices, either for a visitor matched by rider
 * data or for a signed-in account matched by its linked licences. Both paths check the event,
 * collect the invoices, work out the amount left after prize compensation and reserve the items.
 * Only an applied reservation leads on to the payment start, which runs under a mutex belonging to
 * that reservation. While the reservation is still undecided the answer is 202 and the client has
 * to ask again.
 */
#include "web/rider/payment_intents.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "common/text.h"
#include "web/accounts/user_accounts.h"
#include "web/live/live_contexts.h"
#include "web/live/names.h"
#include "web/payments/payment_amounts.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/simplepay_client.h"
#include "web/payments/tower_accounting.h"
#include "web/portal/portal_http.h"
#include "web/prize_invoices/prize_payouts.h"
#include "web/receipts/receipt_issuing.h"
#include "web/receipts/szamlazz_receipt.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/rider/rider_lookup.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

namespace http = vyx::http;
using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

namespace
{

const char* const PENDING_MESSAGE = "A bírói torony ellenőrzi és lefoglalja a tételeket…";

// One start per reservation at a time: the reuse check and the SimplePay start of two identical
// requests would otherwise both miss each other and charge twice.
std::shared_ptr<std::mutex> reservation_mutex(const std::string& reservation_id)
{
    static std::mutex guard;
    // Weak pointers, so a mutex lives only while some request holds the pointer returned here; the
    // map does not keep it alive.
    static std::map<std::string, std::weak_ptr<std::mutex>> mutexes;
    const std::lock_guard lock(guard);
    // Each call sweeps out the entries whose mutex is gone, so the map follows the reservations in
    // use and does not grow with every id ever seen.
    for (auto it = mutexes.begin(); it != mutexes.end();)
        it = it->second.expired() ? mutexes.erase(it) : std::next(it);
    auto& slot = mutexes[reservation_id];
    // This lock() turns the weak pointer into an owning one and does not lock the mutex. An empty
    // result means no request holds it, and the guard ensures that two callers cannot both create
    // one for the same id.
    auto held = slot.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        slot = held;
    }
    return held;
}

// Ascending ids, so that two sets of invoices compare equal whatever order they were read in; the
// reuse check compares the result with stored_ids.
std::vector<std::int64_t> sorted_ids(const std::vector<Record>& invoices)
{
    std::vector<std::int64_t> ids;
    for (const auto& invoice : invoices)
        ids.push_back(invoice.integer("id"));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The invoice ids saved with a transaction, in the order sorted_ids uses. Entries that are not
// integers are skipped: [12, "x", 7] gives 7, 12.
std::vector<std::int64_t> stored_ids(const Record& transaction)
{
    std::vector<std::int64_t> ids;
    // The last argument turns parse exceptions off: broken text gives a discarded value, which is
    // not an array, so the list stays empty.
    const auto parsed = Json::parse(transaction.text("invoice_ids_json"), nullptr, false);
    if (parsed.is_array())
        for (const auto& id : parsed)
            if (id.is_number_integer())
                ids.push_back(id.get<std::int64_t>());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The same fields as started_answer, read from a stored transaction. The status can be fixed
// because the caller selects only INIT rows.
OJson answer_of(const Record& transaction, const std::string& provider)
{
    const auto url = transaction.text("checkout_url");
    return OJson{{"reference", transaction.text("reference")},
                 {"amount_huf", transaction.integer("amount_huf")},
                 {"status", "INIT"},
                 {"checkout_url", url},
                 {"available", !url.empty()},
                 {"provider", provider}};
}

// A start that brought no checkout url is answered with an empty one and available set to false.
OJson started_answer(const payments::StartedPayment& started, const std::string& provider)
{
    const auto url = started.intent.checkout_url.value_or("");
    return OJson{{"reference", started.intent.reference},
                 {"amount_huf", started.intent.amount_huf},
                 {"status", "INIT"},
                 {"checkout_url", url},
                 {"available", !url.empty()},
                 {"provider", provider}};
}

http::Response pending_answer(const payments::ItemReservationState& state)
{
    return portal::json_answer(OJson{{"pending", true},
                                     {"tower_status", state.status},
                                     {"reservation_id", state.reservation_id},
                                     {"retry_after_ms", 1200},
                                     {"message", PENDING_MESSAGE}},
                               202);
}

std::string licence_key(const std::string& text)
{
    return live::normalized_license(common::trim(text));
}

// A rider confirmed by rider_lookup, with the keys that belongs_to compares. The name and licence
// keys come from the lookup's answer, the birth year from the request.
struct VerifiedRider
{
    std::string name_key;
    std::optional<std::int64_t> birth_year;
    std::string licence_key;
    OJson lookup;
};

// The normalised name must match in every case; after that the birth year or, if the invoice has
// none, the licence decides.
bool belongs_to(const Record& invoice, const VerifiedRider& rider)
{
    if (live::normalized_rider_name(invoice.text("rider_name")) != rider.name_key)
        return false;
    // A birth year on the invoice settles the matter alone: an invoice with 2001 matches a rider
    // with 2001 even if the licences differ, and fails for a rider who gave no year.
    if (const auto year = invoice.optional_integer("birth_year"))
        return rider.birth_year && *year == *rider.birth_year;
    const auto key = licence_key(invoice.text("license_no"));
    // Reached only for an invoice without a birth year. A licence missing on either side does not
    // rule the match out; two different ones do.
    return key.empty() || rider.licence_key.empty() || key == rider.licence_key;
}

// The states in which a transaction no longer ties up its prize invoice. Any other status, an
// unknown one included, still does.
bool closed_status(const std::string& status)
{
    static const std::set<std::string> closed{"REFUND", "REVERSED", "CANCELLED", "TIMEOUT"};
    return closed.count(status) > 0;
}

} // namespace

// Starts a payment for a caller known only by rider data. The checks run before the reservation,
// so a request that fails one of them reserves nothing; the search for a reusable checkout comes
// after it, under the reservation's mutex.
http::Response create_rider_payment_intent(App& app, const RiderPaymentIntentIn& body)
{
    const auto event_id = common::trim(body.event_id);
    if (event_id.empty())
        throw HttpError(400, "A verseny megadása kötelező.");
    auto session = app.database().request_session();
    const auto& settings = app.settings();
    const auto event = find(session, "events", Value{event_id});
    // A missing event and one that is not public both become empty here and so get the same
    // refusal. The later uses of event rely on the window check failing for an empty value.
    const auto public_event = event && event->boolean("is_public") ? event : std::nullopt;
    if (!live::payment_event_window_open(public_event, session.clock().now_utc()))
        throw HttpError(403, "A verseny online fizetési időablaka jelenleg nem aktív.");
    if (!event->boolean("online_payments_enabled"))
        throw HttpError(403, "Ezen a versenyen, most nem lehetséges az online fizetés.");
    const auto configuration = payments::read_payment_configuration(settings, session);
    if (!configuration.available)
        throw HttpError(503, "Az online bankkártyás fizetés jelenleg nem érhető el.");
    if (!body.consent)
        throw HttpError(400, "A fizetéshez el kell fogadnod az ÁSZF-et és az adattovábbítási nyilatkozatot.");
    // Either field alone makes it a receipt, which needs no billing address.
    const bool receipt = body.document_type == "receipt" || body.receipt_requested;
    if (!receipt && (common::trim(body.postal_code).empty() || common::trim(body.city).empty() ||
                     common::trim(body.address_line).empty()))
        throw HttpError(400, "Számlához a teljes számlázási cím megadása kötelező.");
    auto country_code = common::to_upper(common::trim(body.country_code));
    // A tax number that points to a foreign country overrides the country code sent by the client.
    // An invoice then also needs its language named as de, en or hu; a receipt does not.
    const auto [foreign_country, region] = receipts::foreign_company_tax_region(body.tax_number);
    if (!foreign_country.empty()) {
        if (!receipt && body.invoice_language != "de" && body.invoice_language != "en" &&
            body.invoice_language != "hu")
            throw HttpError(400, "Külföldi céges számlához válaszd ki a számla nyelvét.");
        country_code = foreign_country;
    }
    // The main rider goes in first, and riders.front() below depends on that order.
    std::vector<RiderLookup> wanted{static_cast<const RiderLookup&>(body)};
    for (const auto& extra : body.additional_riders) {
        // An additional rider may leave the event out; naming a different one is refused.
        if (!common::trim(extra.event_id).empty() && common::trim(extra.event_id) != event_id)
            throw HttpError(400, "Az összevont lovasoknak ugyanahhoz a versenyhez kell tartozniuk.");
        wanted.push_back(extra);
    }
    std::vector<VerifiedRider> riders;
    for (auto rider : wanted) {
        // Replaces whatever was sent with the trimmed id already checked, so each lookup runs on
        // the same event.
        rider.event_id = event_id;
        auto lookup = rider_lookup(session, settings, rider);
        // Braced initialisers are evaluated from left to right, so the name and licence are read
        // before lookup is moved from. Putting the lookup member first would read from an emptied
        // object.
        VerifiedRider verified{live::normalized_rider_name(lookup["rider_name"].get<std::string>()),
                               rider.birth_year, licence_key(lookup["license_no"].get<std::string>()),
                               std::move(lookup)};
        // A rider named twice is kept once. This matters for compensation, which is refused for
        // more than one rider: a main rider repeated among the additional ones still counts as
        // one.
        const bool repeated = std::any_of(riders.begin(), riders.end(), [&](const VerifiedRider& earlier) {
            return earlier.name_key == verified.name_key && earlier.birth_year == verified.birth_year &&
                   earlier.licence_key == verified.licence_key;
        });
        if (!repeated)
            riders.push_back(std::move(verified));
    }
    // The first rider has no earlier one to repeat, so the list is never empty. The reference
    // stays valid because riders is not changed from here on.
    const auto& main = riders.front();

    std::vector<Record> invoices;
    for (auto& invoice : select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        if (invoice.boolean("paid"))
            continue;
        // Asking whether any rider matches adds an invoice once, even if it fits two of them, so
        // its cost is not summed twice.
        if (std::any_of(riders.begin(), riders.end(),
                        [&](const VerifiedRider& rider) { return belongs_to(invoice, rider); }))
            invoices.push_back(std::move(invoice));
    }
    const auto cost_total = payments::online_payment_amount(invoices, false);
    // The prize according to the lookup just made; the stored prize invoice is held against it
    // below.
    const auto expected_prize = public_settlement_amounts(main.lookup["settlement"]).second;
    std::int64_t amount = cost_total;
    std::optional<std::int64_t> prize_invoice_id;
    if (body.use_compensation) {
        if (riders.size() > 1)
            throw HttpError(409, "Több lovas összevont fizetésénél a nyereménykompenzáció nem használható.");
        if (!payments::web_compensation_enabled(session) || expected_prize <= 0)
            throw HttpError(409, "Ehhez a fizetéshez nem választható kompenzáció.");
        if (!body.compensation_declaration)
            throw HttpError(400, "A kompenzációs nyilatkozat elfogadása kötelező.");
        if (!body.prize_invoice_id)
            throw HttpError(409, "A fizetés előtt töltsd fel és ellenőrizd a nyereményszámla PDF-jét.");
        // The prize invoice must be ready and agree with this event, rider name, birth year and
        // the prize as it stands now. If the settlement changed after the upload,
        // expected_prize_huf differs and the invoice is refused.
        const auto prize = find(session, "prize_invoices", Value{*body.prize_invoice_id});
        if (!prize || prize->text("status") != "ready" ||
            prize->optional_text("event_id").value_or("") != event_id ||
            live::normalized_rider_name(prize->text("rider_name")) != main.name_key ||
            prize->optional_integer("rider_birth_year") != body.birth_year ||
            prize->integer("expected_prize_huf") != expected_prize)
            throw HttpError(409, "A nyereményszámla ellenőrzése lejárt vagy nem ehhez a lovashoz tartozik.");
        // One prize invoice serves one payment at a time. A cancelled or timed-out payment frees
        // it for another attempt.
        for (const auto& transaction :
             select(session, "simplepay_transactions", {{"prize_invoice_id", Value{*body.prize_invoice_id}}}))
            if (!closed_status(transaction.text("status")))
                throw HttpError(409, "Ehhez a nyereményszámlához már tartozik fizetés.");
        // Deducts the smallest of the three sums. With costs of 50000, 30000 compensated and a
        // prize of 40000 the card pays 20000; if the other two both reach 60000, the costs are the
        // smallest and 0 is left.
        amount = cost_total - std::min({prize->integer("compensated_huf"), expected_prize, cost_total});
        amount = std::max<std::int64_t>(0, amount);
        prize_invoice_id = *body.prize_invoice_id;
    }
    // Catches both an empty match and costs fully covered by the prize, since neither leaves
    // anything to charge to a card.
    if (invoices.empty() || amount <= 0)
        throw HttpError(409, body.use_compensation
                                 ? "A NAV-ellenőrzött kompenzáció teljesen fedezi a költségeket; "
                                   "nincs bankkártyával fizetendő összeg."
                                 : "Nincs online fizetendő egyenleg.");
    // Asked with the full costs and not the reduced amount, and before the reservation, so a
    // payment that could not get its document holds no items.
    if (!receipts::receipt_can_cover(session, settings, invoices, cost_total))
        throw HttpError(409,
                        "Ehhez a fizetéshez jelenleg nem állítható ki automatikus Számlázz.hu bizonylat.");

    // Lower case makes a repeated request pass the same string to the reservation however the
    // customer typed the address.
    const auto email = common::to_lower(common::trim(body.customer_email));
    const auto reservation =
        payments::ensure_item_reservation(session, *event, invoices, email + "|" + main.licence_key);
    if (reservation.status == "unavailable")
        throw HttpError(503, reservation.error);
    if (reservation.status == "conflict" || reservation.status == "rejected")
        throw HttpError(409, "A kiválasztott tételeket közben másik fizetés vagy elszámolás lefoglalta.");
    // Whatever is neither refused above nor applied is still undecided. Only applied may go on to
    // the payment start.
    if (reservation.status != "applied")
        return pending_answer(reservation);

    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // unlocked before this pointer lets go of it.
    const auto held = reservation_mutex(reservation.reservation_id);
    const std::lock_guard start_lock(*held);
    // What another request committed while this one waited must be visible to the reuse check.
    session.commit();
    const auto wanted_ids = sorted_ids(invoices);
    // A checkout older than the SimplePay timeout is not handed out again; such a request gets a
    // new start.
    const auto since =
        session.clock().now_utc() - std::chrono::minutes(payments::SIMPLEPAY_CHECKOUT_TIMEOUT_MINUTES);
    for (const auto& transaction :
         select(session, "simplepay_transactions",
                {{"event_id", Value{event_id}}, {"status", Value{std::string("INIT")}}},
                {{"created_at", true}, {"id", true}})) {
        // Transactions of signed-in accounts are passed over, so a visitor is not given the
        // checkout of an account.
        if (transaction.optional_integer("account_id") || transaction.time("created_at") < since)
            continue;
        // Reuse needs the same set of invoices, the same document choice and the same prize
        // invoice. Stored ids [12, 7] match a request for 7 and 12, but not one for 7 alone.
        if (stored_ids(transaction) != wanted_ids || transaction.boolean("receipt_requested") != receipt ||
            transaction.text("document_type") != body.document_type ||
            transaction.optional_integer("prize_invoice_id") != prize_invoice_id)
            continue;
        return portal::json_answer(answer_of(transaction, configuration.provider));
    }

    OJson invoice_map = OJson::object();
    const auto billing_name = common::trim(body.billing_name);
    // For a receipt the map stays an empty object. For an invoice, a tax number decides whether
    // the billing name goes in as company or as name.
    if (!receipt) {
        invoice_map["country"] = country_code;
        invoice_map["city"] = common::trim(body.city);
        invoice_map["zip"] = common::trim(body.postal_code);
        invoice_map["address"] = common::trim(body.address_line);
        invoice_map[common::trim(body.tax_number).empty() ? "name" : "company"] = billing_name;
    }
    // Filled for receipts too, unlike invoice_map; country_code may already be the one taken from
    // the tax number.
    const OJson billing{{"billing_name", billing_name},
                        {"postal_code", common::trim(body.postal_code)},
                        {"city", common::trim(body.city)},
                        {"address_line", common::trim(body.address_line)},
                        {"tax_number", common::trim(body.tax_number)},
                        {"country_code", country_code},
                        {"invoice_language", body.invoice_language}};
    payments::ReservedStart reserved{event->optional_text("server_id").value_or(""),
                                     reservation.reservation_id, reservation.expires_at};
    // The reservation's mutex is still held, so an identical request waits until this start has
    // finished before it looks for a checkout to reuse. Only provider errors become 502; other
    // exceptions pass through.
    try {
        auto started = payments::create_public_payment(
            settings, session, event_id, invoices, amount, billing_name, email, invoice_map, receipt,
            prize_invoice_id, body.document_type, billing, reserved);
        auto out = started_answer(started, configuration.provider);
        out["receipt_requested"] = receipt;
        return portal::json_answer(out);
    } catch (const payments::PaymentProviderError& failure) {
        throw HttpError(502, failure.what());
    }
}

// Starts a payment for a signed-in account. The request names the event, document and profile, but
// the invoices follow from the account's linked licences and the billing data from a saved
// profile.
http::Response app_payment_intent(App& app, const http::Request& request)
{
    const auto body = portal::object_body(request);
    // A missing field and one of another type both read as empty text, so the checks below answer
    // them alike.
    const auto text_of = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    const auto document_type = text_of("document_type");
    const auto event_id = text_of("event_id");
    const auto invoice_language = text_of("invoice_language");
    std::optional<std::int64_t> profile_id;
    if (body.contains("billing_profile_id") && body["billing_profile_id"].is_number_integer())
        profile_id = body["billing_profile_id"].get<std::int64_t>();
    auto session = app.database().request_session();
    const auto account = require_account(request, session);
    const auto& settings = app.settings();
    if (document_type != "invoice" && document_type != "receipt")
        throw HttpError(400, "Válaszd ki, hogy számlát vagy nyugtát kérsz a költségekről.");
    // Licences in upper case without spaces. The invoice loop below must bring its side to the
    // same form: a link with "ab 12" and an invoice with "AB12" meet as AB12.
    std::set<std::string> licences;
    for (const auto& link :
         select(session, "account_rider_links", {{"account_id", Value{account.integer("id")}}}))
        if (link.text("status") == "active") {
            auto licence = common::to_upper(common::collapse_spaces(link.text("license_no")));
            licence.erase(std::remove(licence.begin(), licence.end(), ' '), licence.end());
            if (!licence.empty())
                licences.insert(licence);
        }
    const auto event = find(session, "events", Value{event_id});
    if (!event)
        throw HttpError(404, "A verseny nem található.");
    if (!event->boolean("online_payments_enabled"))
        throw HttpError(403, "Ezen a versenyen, most nem lehetséges az online fizetés.");
    std::optional<Record> profile;
    if (profile_id) {
        // An id from the request may name any profile, so ownership is tested below, after both
        // branches. A profile of another account gets the same refusal as none at all.
        profile = find(session, "billing_profiles", Value{*profile_id});
    } else {
        auto profiles = select(session, "billing_profiles", {{"account_id", Value{account.integer("id")}}},
                               {{"is_default", true}, {"id"}}, 1);
        if (!profiles.empty())
            profile = std::move(profiles.front());
    }
    if (!profile || profile->integer("account_id") != account.integer("id"))
        throw HttpError(400, "Válassz mentett számlázási adatot a fizetéshez.");
    if (document_type == "invoice" &&
        !receipts::foreign_company_tax_region(profile->text("tax_number")).first.empty() &&
        invoice_language != "de" && invoice_language != "en" && invoice_language != "hu")
        throw HttpError(400, "Külföldi céges számlához válaszd ki a számla nyelvét.");
    std::vector<Record> invoices;
    for (auto& invoice : select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        if (invoice.boolean("paid"))
            continue;
        auto licence = invoice.text("license_no");
        // The parameter is unsigned char because isspace is undefined for negative values, which
        // bytes of accented letters can be as plain char.
        licence.erase(std::remove_if(licence.begin(), licence.end(),
                                     [](unsigned char c) { return std::isspace(c) != 0; }),
                      licence.end());
        licence = common::to_upper(licence);
        // An invoice without a licence is left out here, while belongs_to can still match one by
        // name.
        if (!licence.empty() && licences.count(licence))
            invoices.push_back(std::move(invoice));
    }
    auto amount = payments::online_payment_amount(invoices, false);
    // Compensation needs no choice in the request on this path: if it is enabled, the verified sum
    // is deducted. Costs of 40000 against 55000 give 0 and not a negative amount, and the next
    // check refuses that.
    if (payments::web_compensation_enabled(session))
        amount = std::max<std::int64_t>(
            0, amount - prize_invoices::verified_compensation_huf(session, account.integer("id"), event_id));
    if (amount <= 0)
        throw HttpError(409, "Nincs online fizetendő egyenleg.");
    // The account id identifies the payer here, as in "account:42", where the visitor path uses
    // email and licence.
    const auto reservation = payments::ensure_item_reservation(
        session, *event, invoices, "account:" + std::to_string(account.integer("id")));
    if (reservation.status == "unavailable")
        throw HttpError(503, reservation.error);
    if (reservation.status == "conflict" || reservation.status == "rejected")
        throw HttpError(409, "A tételeket közben másik fizetés vagy elszámolás lefoglalta.");
    if (reservation.status != "applied")
        return pending_answer(reservation);
    const auto configuration = payments::read_payment_configuration(settings, session);
    // A provider that is not available gives a normal answer here, with the amount and no url,
    // where create_rider_payment_intent throws 503.
    if (!configuration.available)
        return portal::json_answer(OJson{{"reference", ""},
                                         {"amount_huf", amount},
                                         {"status", "not_configured"},
                                         {"checkout_url", nullptr},
                                         {"available", false},
                                         {"provider", configuration.provider},
                                         {"billing_profile_id", profile->integer("id")}});
    payments::ReservedStart reserved{event->optional_text("server_id").value_or(""),
                                     reservation.reservation_id, reservation.expires_at};
    // The same mutexes serve both paths, so starts for one reservation run one after another
    // whichever path they come from.
    const auto held = reservation_mutex(reservation.reservation_id);
    const std::lock_guard start_lock(*held);
    try {
        // The profile was checked above to be present, so the pointer into the optional is valid;
        // it must outlive this call.
        auto started = payments::create_payment(settings, session, account, event_id, &*profile, invoices,
                                                amount, document_type, invoice_language, reserved);
        auto out = started_answer(started, configuration.provider);
        out["billing_profile_id"] = profile->integer("id");
        return portal::json_answer(out);
    } catch (const payments::PaymentProviderError& failure) {
        throw HttpError(502, failure.what());
    }
}

} // namespace vyx::web::rider
