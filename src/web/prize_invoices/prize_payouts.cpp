/*
 * Turns a Számlázz.hu callback into a stored prize invoice, checks it against the prize money and
 * unpaid costs in the database, and splits its gross amount into compensation and transfer. The
 * main path is upsert_szamlazz_invoice: it parses the XML, finds or starts the row, looks for the
 * account and event, stores the PDF and hands the record to verify_invoice, which sets the amounts
 * and status. verify_public_rider_invoice runs a similar set of checks on rider data given by the
 * caller instead of account links. Prizes and costs are found by licence, so both sides of such a
 * comparison go through licence_key. settle_event_costs is a separate step that nothing here
 * calls.
 */
#include "web/prize_invoices/prize_payouts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <pugixml.hpp>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "common/rounding.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "portal/portal_request.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/value.h"

namespace vyx::web::prize_invoices
{

namespace
{

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* DOCUMENT_SIZE = "A számlafájl üres vagy nagyobb a megengedett méretnél.";
constexpr const char* DOCUMENT_NOT_PDF = "A feltöltött dokumentum nem érvényes PDF-fájl.";
constexpr const char* CALLBACK_IDENTITY =
    "A Számlázz.hu üzenetből hiányzik az azonosító, számlaszám vagy adószám.";
constexpr const char* NOT_LINKED = "A számla nincs lovashoz és versenyhez kapcsolva.";

// Statuses that verify_invoice must not overwrite: a later check may refresh the amounts and the
// verification document, but it cannot move such an invoice back to ready or needs_review.
bool final_status(const std::string& status)
{
    return status == "paid" || status == "exported" || status == "rejected";
}

// The comparison form of a licence: " ab 12 " and "AB12" both give "AB12". A licence compared
// without this step would miss rows that differ in blanks or case.
std::string licence_key(std::string_view licence)
{
    std::string out;
    // The cast matters: isspace is undefined for negative char values, which non-ASCII bytes can
    // be.
    for (const char c : licence)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return common::to_upper(out);
}

// Child by child from node, by local name; texts trimmed, missing ones empty.
std::string local_name(const pugi::xml_node& node)
{
    // A namespace prefix is cut off, so "x:alap" and "alap" are the same element to the callers.
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The first matching element wins, and text or comment nodes between elements are skipped. A miss
// gives an empty node, which tests false.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name)
{
    for (auto item = node.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element && local_name(item) == name)
            return item;
    return {};
}

// The path starts below the given node: for {"alap", "id"} the root element itself is not named. A
// missing step ends the walk early, so callers cannot tell an absent element from an empty one.
std::string path_text(pugi::xml_node node, std::initializer_list<std::string_view> path)
{
    for (const auto& name : path) {
        node = child(node, name);
        if (!node)
            return {};
    }
    return common::trim(node.child_value());
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int64_t whole(double value)
{
    return static_cast<std::int64_t>(common::round_half_even(value));
}

// An amount of a stored item or total: rounded half to even, negative counted as 0.
std::optional<std::int64_t> cost_amount(const Json& value)
{
    const auto number = common::lenient_number(value);
    if (!number)
        return std::nullopt;
    return std::max<std::int64_t>(0, whole(*number));
}

// What one rider invoice costs the rider, prize lines left out. The stored total serves only when
// there is no usable item list; a list holding nothing but prize items therefore costs 0 and does
// not fall back to the total.
std::int64_t rider_invoice_cost(const Record& row)
{
    // Parsing with exceptions off gives a discarded value for bad JSON. That is not an array, so
    // unreadable items lead to the total below.
    const auto items = Json::parse(row.text("items_json"), nullptr, false);
    if (items.is_array() && !items.empty()) {
        std::int64_t sum = 0;
        for (const auto& item : items) {
            if (!item.is_object())
                continue;
            const auto kind = item.contains("kind") && item["kind"].is_string()
                                  ? common::fold_text(item["kind"].get<std::string>())
                                  : std::string();
            // Prize money is income, not cost. With items of 12000 and 3000 and a prize item of
            // 40000 the sum is 15000.
            if (kind == "prize")
                continue;
            // An item without a readable amount adds nothing, and a negative one counts as 0, so a
            // credit line does not lower the other costs.
            if (const auto amount = item.contains("amount") ? cost_amount(item["amount"]) : std::nullopt)
                sum += *amount;
        }
        return sum;
    }
    return cost_amount(Json(row.real("total_huf"))).value_or(0);
}

// The shared source of rows for event_cost_huf and settle_event_costs, so the rows that are
// counted and the rows that are marked paid follow the same rule.
std::vector<Record> unpaid_linked_rider_invoices(Session& session, std::int64_t account_id,
                                                 const std::string& event_id)
{
    const auto licences = linked_licences(session, account_id);
    std::vector<Record> out;
    if (licences.empty())
        return out;
    // The licence is compared here and not in the query, because the stored text has to pass
    // through licence_key first.
    for (auto& row : select(session, "rider_invoices",
                            {{"event_id", Value{event_id}}, {"paid", Value{false}}}, {{"id", false}}))
        if (licences.count(licence_key(row.text("license_no"))) > 0)
            out.push_back(std::move(row));
    return out;
}

// Both fields are filled by upsert_szamlazz_invoice from the callback. When either is missing,
// verify_invoice gives the status waiting_external, unless the status is already final.
bool official_verified(const Record& invoice)
{
    return !common::trim(invoice.text("external_id")).empty() && !invoice.text("source_xml").empty();
}

// The invoice has to be addressed to the organisation whose tax number is in the settings. If that
// setting holds fewer than 8 digits, the check fails for every invoice.
bool buyer_tax_matches(Session& session, const Record& invoice)
{
    return tax_numbers_match(invoice.text("buyer_tax_number"), setting_text(session, "legal_tax_number", ""));
}

// Names compare equal regardless of the folding and repeated blanks, so a retyped name still
// matches the stored one.
std::string names_key(std::string_view name)
{
    return common::fold_text(common::collapse_spaces(name));
}

// A missing or unreadable date clears the column, so a repeated callback does not leave an older
// date standing.
void put_date(Record& invoice, const char* column, const Json& value)
{
    const auto parsed = value.is_string() ? parse_date(value.get<std::string>()) : std::nullopt;
    if (parsed)
        invoice.set(column, Value{*parsed});
    else
        invoice.set_null(column);
}

} // namespace

std::string normalize_tax_number(std::string_view value)
{
    std::string out;
    for (const char c : value)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// "12345678-2-41" becomes 12345678241 and matches a bare "12345678", since only the first 8 digits
// are compared. The length test keeps two empty or short numbers from matching each other.
bool tax_numbers_match(std::string_view left, std::string_view right)
{
    const auto a = normalize_tax_number(left);
    const auto b = normalize_tax_number(right);
    return a.size() >= 8 && b.size() >= 8 && a.compare(0, 8, b, 0, 8) == 0;
}

std::string normalize_account_number(std::string_view value)
{
    std::string out;
    for (const char c : value)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Separators are dropped before the length is judged: "12345678-12345678" has 16 digits and
// passes, while "12345678-1234" has 12 and does not. Lower-case "hu" works too, as the normalised
// text is upper case.
bool valid_account_number(std::string_view value)
{
    const auto number = normalize_account_number(value);
    const auto all_digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (number.rfind("HU", 0) == 0)
        return number.size() == 28 && all_digits(std::string_view(number).substr(2));
    return (number.size() == 16 || number.size() == 24) && all_digits(number);
}

// "12 345,50" becomes "12345.50" and rounds to 12346, while "12 344,50" rounds to 12344.
// "1.234,50" holds two points after the comma is replaced, so it counts as unreadable and gives 0.
std::int64_t amount_from_text(std::string_view text)
{
    std::string cleaned;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        cleaned += c == ',' ? '.' : c;
    }
    // A plain decimal number only: no exponent, no hexadecimal, no infinity.
    std::size_t i = cleaned.empty() || (cleaned[0] != '-' && cleaned[0] != '+') ? 0 : 1;
    bool digits = false;
    bool point = false;
    for (; i < cleaned.size(); ++i) {
        if (cleaned[i] >= '0' && cleaned[i] <= '9')
            digits = true;
        else if (cleaned[i] == '.' && !point)
            point = true;
        else
            return 0;
    }
    // Catches texts such as "", "-" or ".", which pass the loop above without a single digit.
    if (!digits)
        return 0;
    const auto number = common::number_from_text(cleaned);
    return number ? whole(*number) : 0;
}

// Cutting to 10 characters drops a time part: "2024-05-06T10:00:00" is read as 2024-05-06.
std::optional<std::string> date_from_text(std::string_view text)
{
    const auto parsed = parse_date(std::string(common::trim(text)).substr(0, 10));
    if (!parsed)
        return std::nullopt;
    return format_date(*parsed);
}

Json parse_szamlazz_incoming_xml(std::string_view raw)
{
    pugi::xml_document document;
    // The encoding is fixed to UTF-8, so pugixml does not work it out from the bytes or from the
    // XML declaration.
    const auto parsed =
        document.load_buffer(raw.data(), raw.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !document.document_element())
        throw std::invalid_argument(std::string("XML: ") + parsed.description());
    const auto root = document.document_element();
    // The lambda turns a missing or unreadable date into JSON null, which put_date later stores as
    // a null column.
    const auto date = [&](std::initializer_list<std::string_view> path) -> Json {
        const auto value = date_from_text(path_text(root, path));
        return value ? Json(*value) : Json(nullptr);
    };
    Json out;
    out["external_id"] = path_text(root, {"alap", "id"});
    out["invoice_number"] = path_text(root, {"alap", "szamlaszam"});
    out["issued_on"] = date({"alap", "kelt"});
    out["fulfilled_on"] = date({"alap", "telj"});
    out["due_on"] = date({"alap", "fizh"});
    auto currency = common::to_upper(path_text(root, {"alap", "devizanem"}));
    // An absent currency counts as HUF, so it does not fail the currency check later on.
    out["currency"] = currency.empty() ? "HUF" : currency;
    const auto cancelled = common::to_lower(path_text(root, {"alap", "sztornozott"}));
    out["is_cancelled"] = cancelled == "1" || cancelled == "igen" || cancelled == "true";
    out["supplier_name"] = path_text(root, {"szallito", "nev"});
    // Only digits are kept, because upsert_szamlazz_invoice uses this value as half of the key by
    // which it finds an existing invoice. Changing the form would make repeated callbacks miss
    // their row.
    out["supplier_tax_number"] = normalize_tax_number(path_text(root, {"szallito", "adoszam"}));
    out["bank_account"] = path_text(root, {"szallito", "bank", "bankszamla"});
    out["buyer_name"] = path_text(root, {"vevo", "nev"});
    out["buyer_tax_number"] = normalize_tax_number(path_text(root, {"vevo", "adoszam"}));
    out["gross_huf"] = amount_from_text(path_text(root, {"osszegek", "totalossz", "brutto"}));
    out["order_reference"] = path_text(root, {"alap", "rendelesszam"});
    out["comment"] = path_text(root, {"alap", "megjegyzes"});
    out["pdf_base64"] = path_text(root, {"pdf"});
    // The supplier test runs on the normalised number, so a tax number text without any digit is
    // refused as missing too.
    if (out["external_id"].get<std::string>().empty() || out["invoice_number"].get<std::string>().empty() ||
        out["supplier_tax_number"].get<std::string>().empty())
        throw PrizeInvoiceError(CALLBACK_IDENTITY);
    return out;
}

StoredDocument save_document(const Settings& settings, const common::Clock& clock, std::string_view content,
                             std::string_view original_filename, std::string_view suffix,
                             std::string_view folder)
{
    (void)original_filename;
    // Content of exactly the permitted size is still accepted; one byte more is refused.
    if (content.empty() || static_cast<std::int64_t>(content.size()) > settings.max_prize_invoice_bytes)
        throw PrizeInvoiceError(DOCUMENT_SIZE);
    // The suffix is lowered before the test, so ".PDF" gets the same signature check and the
    // stored files end in lower case.
    const auto lower_suffix = common::ascii_lower(suffix);
    if (lower_suffix == ".pdf" && content.substr(0, 4) != "%PDF")
        throw PrizeInvoiceError(DOCUMENT_NOT_PDF);
    std::filesystem::path target = settings.prize_invoices_dir;
    // The caller's sub-folder text never leaves the folder: every component is reduced to a plain name.
    std::string component;
    // Adds one finished component to the target and empties the buffer. Empty, "." and ".."
    // components vanish, so "a//../b" ends up as a/b.
    const auto add_component = [&]() {
        if (component.empty() || component == "." || component == "..") {
            component.clear();
            return;
        }
        auto name = common::safe_ascii_name(component, "");
        name = name.substr(0, 80);
        // A component with no usable character left still gets a folder of its own name here, so
        // its files do not land one level higher.
        target /= name.empty() ? std::string("ismeretlen") : name;
        component.clear();
    };
    // A backslash separates as well, so a path in Windows style is split into components on every
    // platform.
    for (const char c : folder) {
        if (c == '/' || c == '\\')
            add_component();
        else
            component += c;
    }
    // The last component has no separator after it, so the loop leaves it in the buffer.
    add_component();
    std::filesystem::create_directories(target);
    const auto day = format_date(Date{std::chrono::floor<std::chrono::days>(clock.now_utc())});
    std::string stamp;
    for (const char c : day)
        if (c != '-')
            stamp += c;
    // The date prefix keeps files sortable by day, 2024-05-06 becoming 20240506, and the random
    // part keeps two documents of the same day apart.
    target /= stamp + "-" + common::random_hex(12) + lower_suffix;
    common::write_file_atomic(target, content);
    return {target, common::sha256_hex(content)};
}

std::set<std::string> linked_licences(Session& session, std::int64_t account_id)
{
    std::set<std::string> out;
    for (const auto& link : select(session, "account_rider_links",
                                   {{"account_id", Value{account_id}}, {"status", Value{"active"}}})) {
        auto key = licence_key(link.text("license_no"));
        // A link whose licence is blank must not enter the set, or it would match every row that
        // has a blank licence.
        if (!key.empty())
            out.insert(std::move(key));
    }
    return out;
}

// Sums the prizes of all competitions of the event. With linked licences A1 and B2 and prizes of
// 30000 and 20000 the result is 50000; an account without active links gets 0.
std::int64_t expected_prize_huf(Session& session, std::int64_t account_id, const std::string& event_id)
{
    const auto licences = linked_licences(session, account_id);
    if (licences.empty())
        return 0;
    const auto rows = session.query("SELECT e.license_no, e.prize_huf FROM entries e JOIN competitions c ON "
                                    "c.id = e.competition_id WHERE c.event_id = :p0 AND e.prize_huf > 0",
                                    {Value{event_id}}, {ColumnKind::text, ColumnKind::integer});
    std::int64_t sum = 0;
    for (const auto& row : rows) {
        const auto* licence = std::get_if<std::string>(&row[0]);
        const auto* prize = std::get_if<std::int64_t>(&row[1]);
        // A null column does not hold the expected type, so get_if gives a null pointer and the
        // row is skipped.
        if (licence && prize && licences.count(licence_key(*licence)) > 0)
            sum += *prize;
    }
    return sum;
}

std::int64_t event_cost_huf(Session& session, std::int64_t account_id, const std::string& event_id)
{
    std::int64_t sum = 0;
    for (const auto& row : unpaid_linked_rider_invoices(session, account_id, event_id))
        sum += rider_invoice_cost(row);
    return sum;
}

// A single event named in the hints is tried first, but it still has to fit the amount. If it does
// not, or if several are named, the search goes over all events by amount alone.
std::optional<std::string> match_prize_event(Session& session, std::int64_t account_id, std::int64_t amount,
                                             const std::string& hints)
{
    const auto events = select(session, "events", {}, {{"id", false}});
    const auto folded_hints = common::to_lower(hints);
    std::vector<std::string> hinted;
    for (const auto& event : events) {
        const auto id = event.text("id");
        if (!id.empty() && folded_hints.find(common::to_lower(id)) != std::string::npos)
            hinted.push_back(id);
    }
    if (hinted.size() == 1 && expected_prize_huf(session, account_id, hinted.front()) == amount)
        return hinted.front();
    // An event where the account won nothing has an expected prize of 0, so without this line a
    // zero amount would match all such events in the search below.
    if (amount <= 0)
        return std::nullopt;
    std::vector<std::string> matching;
    for (const auto& event : events)
        if (expected_prize_huf(session, account_id, event.text("id")) == amount)
            matching.push_back(event.text("id"));
    // A tie is left undecided: if two events both expect 50000, nothing is returned and the
    // invoice stays without an event.
    if (matching.size() == 1)
        return matching.front();
    return std::nullopt;
}

std::optional<std::int64_t> account_for_supplier(Session& session, const std::string& supplier_tax_number,
                                                 bool core_only)
{
    auto wanted = normalize_tax_number(supplier_tax_number);
    if (core_only)
        wanted = wanted.substr(0, 8);
    if (wanted.empty())
        return std::nullopt;
    // A set, so several profiles of one account count once. Only different accounts sharing the
    // number make the result ambiguous, and then none is chosen.
    std::set<std::int64_t> accounts;
    for (const auto& profile : select(session, "billing_profiles")) {
        auto digits = normalize_tax_number(profile.text("tax_number"));
        if (core_only)
            digits = digits.substr(0, 8);
        if (digits == wanted)
            accounts.insert(profile.integer("account_id"));
    }
    if (accounts.size() == 1)
        return *accounts.begin();
    return std::nullopt;
}

// Changes the record in memory only; the caller has to write it afterwards.
void store_verification(Record& invoice, const VerificationResult& result)
{
    OrderedJson document;
    document["checks"] = result.checks;
    document["errors"] = result.errors;
    invoice.set("verification_json", common::dumps(document));
}

VerificationResult verify_invoice(Session& session, Record& invoice)
{
    // A new record takes its column defaults first.
    if (!invoice.is_set("id"))
        invoice = insert(session, invoice);
    const auto account = invoice.optional_integer("account_id");
    const auto event = invoice.optional_text("event_id");
    // Without both links there is nothing to add up, so expected prize and costs are 0 and the
    // amount check fails.
    const bool linked = account && event && !event->empty();
    const std::int64_t expected = linked ? expected_prize_huf(session, *account, *event) : 0;
    const std::int64_t costs = linked ? event_cost_huf(session, *account, *event) : 0;
    const std::int64_t gross = invoice.integer("gross_huf");
    // With a gross of 100000 and costs of 30000, 30000 is compensated and 70000 transferred. With
    // costs of 120000, 100000 is compensated and the transfer stops at 0. A negative gross
    // compensates nothing.
    invoice.set("expected_prize_huf", expected)
        .set("cost_total_huf", costs)
        .set("compensated_huf", std::min(costs, std::max<std::int64_t>(0, gross)))
        .set("transfer_huf", std::max<std::int64_t>(0, gross - costs));

    bool supplier_matches = false;
    // One matching billing profile is enough when the account has several.
    if (account)
        for (const auto& profile : select(session, "billing_profiles", {{"account_id", Value{*account}}}))
            supplier_matches = supplier_matches || tax_numbers_match(profile.text("tax_number"),
                                                                     invoice.text("supplier_tax_number"));
    bool not_already_paid = true;
    if (linked) {
        // Looks for another invoice of the same account and event that was already exported or
        // paid, so one prize is not paid out twice. The invoice itself is skipped, otherwise its
        // own exported status would count against it.
        for (const auto& other : select(session, "prize_invoices",
                                        {{"account_id", Value{*account}}, {"event_id", Value{*event}}})) {
            const bool same = invoice.is_set("id") && other.integer("id") == invoice.integer("id");
            const auto status = other.text("status");
            if (!same && (status == "exported" || status == "paid"))
                not_already_paid = false;
        }
    }
    VerificationResult result;
    // Each check lands in the result under its name, and a failed one also in errors, which is
    // what passed() looks at.
    const auto check = [&](const char* name, bool passed) {
        result.checks[name] = passed;
        if (!passed)
            result.errors.emplace_back(name);
    };
    check("official_invoice_verified", official_verified(invoice));
    check("account_matched", account.has_value());
    check("event_matched", event && !event->empty());
    check("buyer_tax_matches", buyer_tax_matches(session, invoice));
    check("supplier_tax_matches", supplier_matches);
    // The amounts must agree to the forint. The test for a positive prize stops a zero invoice
    // from matching an event without a prize.
    check("amount_matches", expected > 0 && gross == expected);
    check("currency_huf", common::to_upper(invoice.text("currency")) == "HUF");
    check("not_cancelled", !invoice.boolean("is_cancelled"));
    check("bank_account_valid", valid_account_number(invoice.text("bank_account")));
    check("not_already_paid", not_already_paid);
    store_verification(invoice, result);
    if (!final_status(invoice.text("status"))) {
        std::string status = "ready";
        if (!result.passed()) {
            // The first open question decides: no official data comes before no account, and that
            // before all other failures. The names must be the same as in the checks above, since
            // reading a key that was not set would throw.
            if (!result.checks["official_invoice_verified"].get<bool>())
                status = "waiting_external";
            else if (!result.checks["account_matched"].get<bool>())
                status = "unmatched";
            else
                status = "needs_review";
        }
        invoice.set("status", status);
    }
    if (invoice.is_set("id"))
        update(session, invoice);
    else
        invoice = insert(session, invoice);
    return result;
}

// On a failed check the caller gets the reasons in the result, and the rider, event and amount
// fields are not filled in.
VerificationResult verify_public_rider_invoice(Session& session, Record& invoice, const RiderBinding& rider)
{
    if (!invoice.is_set("id"))
        invoice = insert(session, invoice);
    const std::int64_t gross = invoice.integer("gross_huf");
    const auto stored_name = invoice.text("rider_name");
    const auto stored_licence = licence_key(invoice.text("rider_license_no"));
    const auto given_licence = licence_key(rider.rider_license_no);
    const auto stored_year = invoice.optional_integer("rider_birth_year");
    // A field the invoice does not have yet cannot contradict the rider. A licence is compared
    // only when both sides have one, but a stored birth year also fails when the rider gives none.
    const bool identity =
        (stored_name.empty() || names_key(stored_name) == names_key(rider.rider_name)) &&
        (stored_licence.empty() || given_licence.empty() || stored_licence == given_licence) &&
        (!stored_year || stored_year == rider.rider_birth_year);
    const auto stored_event = invoice.optional_text("event_id").value_or("");
    bool not_used = invoice.text("status") != "paid" && invoice.text("status") != "exported";
    // A payment that refers to this invoice keeps it occupied unless it was refunded, reversed,
    // cancelled or timed out. A payment in any other state, including one still under way, blocks
    // a second use.
    if (invoice.is_set("id"))
        for (const auto& payment :
             select(session, "simplepay_transactions", {{"prize_invoice_id", invoice.value("id")}})) {
            const auto status = payment.text("status");
            if (status != "REFUND" && status != "REVERSED" && status != "CANCELLED" && status != "TIMEOUT")
                not_used = false;
        }
    VerificationResult result;
    const auto check = [&](const char* name, bool passed) {
        result.checks[name] = passed;
        if (!passed)
            result.errors.emplace_back(name);
    };
    check("official_invoice_verified", official_verified(invoice));
    check("buyer_tax_matches", buyer_tax_matches(session, invoice));
    check("amount_matches", rider.expected_prize_huf > 0 && gross == rider.expected_prize_huf);
    check("currency_huf", common::to_upper(invoice.text("currency")) == "HUF");
    check("not_cancelled", !invoice.boolean("is_cancelled"));
    check("bank_account_valid", valid_account_number(invoice.text("bank_account")));
    check("identity_available", identity);
    // An invoice already tied to an event can only be used for that event; one without an event
    // takes the rider's below.
    check("event_available", stored_event.empty() || stored_event == rider.event_id);
    check("not_already_used", not_used);
    if (!result.passed())
        return result;
    // The set sorts the ids and drops repeats, so 7, 3, 7 is stored as [3,7].
    std::set<std::int64_t> ids(rider.rider_invoice_ids.begin(), rider.rider_invoice_ids.end());
    const std::int64_t costs = std::max<std::int64_t>(0, rider.cost_total_huf);
    // The gross needs no lower limit here, because amount_matches has passed and it equals a
    // positive prize. A gross of 50000 against costs of 20000 gives 20000 compensated and 30000
    // transferred.
    invoice.set("event_id", rider.event_id)
        .set("rider_name", common::collapse_spaces(rider.rider_name))
        .set("rider_license_no", common::trim(rider.rider_license_no))
        .set("rider_birth_year", rider.rider_birth_year ? Value{*rider.rider_birth_year} : Value{})
        .set("rider_invoice_ids_json", common::dumps(Json(std::vector<std::int64_t>(ids.begin(), ids.end()))))
        .set("expected_prize_huf", rider.expected_prize_huf)
        .set("cost_total_huf", costs)
        .set("compensated_huf", std::min(gross, costs))
        .set("transfer_huf", std::max<std::int64_t>(0, gross - costs))
        .set("status", "ready");
    store_verification(invoice, result);
    if (invoice.is_set("id"))
        update(session, invoice);
    else
        invoice = insert(session, invoice);
    return result;
}

Record upsert_szamlazz_invoice(Session& session, const Settings& settings, std::string_view raw)
{
    const auto data = parse_szamlazz_incoming_xml(raw);
    const auto supplier = data["supplier_tax_number"].get<std::string>();
    const auto number = data["invoice_number"].get<std::string>();
    // Supplier number and invoice number together identify an invoice, so a repeated callback
    // updates the row it made before.
    auto found = select(session, "prize_invoices",
                        {{"supplier_tax_number", Value{supplier}}, {"invoice_number", Value{number}}}, {}, 1);
    Record invoice("prize_invoices");
    if (!found.empty())
        invoice = std::move(found.front());
    else
        invoice.set("supplier_tax_number", supplier).set("invoice_number", number).set("source", "szamlazz");
    // An account or event already on the row is kept. Only a missing one is looked up, so a link
    // made earlier survives new callbacks.
    auto account = invoice.optional_integer("account_id");
    if (!account)
        account = account_for_supplier(session, supplier, false);
    // The event search needs the account, since the expected prize depends on its licences; this
    // is why the account is settled first.
    auto event = invoice.optional_text("event_id");
    if ((!event || event->empty()) && account)
        event = match_prize_event(session, *account, data["gross_huf"].get<std::int64_t>(),
                                  data["order_reference"].get<std::string>() + " " +
                                      data["comment"].get<std::string>());
    invoice.set("external_id", data["external_id"].get<std::string>())
        .set("supplier_name", data["supplier_name"].get<std::string>())
        .set("buyer_name", data["buyer_name"].get<std::string>())
        .set("buyer_tax_number", data["buyer_tax_number"].get<std::string>())
        .set("bank_account", data["bank_account"].get<std::string>())
        .set("currency", data["currency"].get<std::string>())
        .set("gross_huf", data["gross_huf"].get<std::int64_t>())
        .set("is_cancelled", Value{data["is_cancelled"].get<bool>()});
    put_date(invoice, "issued_on", data["issued_on"]);
    put_date(invoice, "fulfilled_on", data["fulfilled_on"]);
    put_date(invoice, "due_on", data["due_on"]);
    invoice.set("account_id", account ? Value{*account} : Value{});
    invoice.set("event_id", event && !event->empty() ? Value{*event} : Value{});
    const bool was_upload = invoice.is_set("source") && invoice.text("source") == "upload";
    invoice.set("source", was_upload ? "upload+szamlazz" : "szamlazz");
    // Has to be set before verify_invoice runs, because a non-empty source_xml is one of the two
    // conditions of official_verified.
    invoice.set("source_xml", portal::decode_utf8_replacing(raw));
    const auto pdf = data["pdf_base64"].get<std::string>();
    // A document that is already attached is kept, so repeated callbacks do not store the PDF
    // again.
    const bool has_document = invoice.is_set("document_path") && !invoice.text("document_path").empty();
    if (!pdf.empty() && !has_document) {
        try {
            const auto bytes = common::base64_decode(pdf);
            const auto stored =
                save_document(settings, session.clock(),
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              number + ".pdf", ".pdf");
            // These fields are set only after the file was written, so a failed decode or save
            // leaves none of them half filled.
            invoice.set("document_path", stored.path.string())
                .set("document_sha256", stored.sha256)
                .set("original_filename", (number + ".pdf").substr(0, 240));
        } catch (const std::exception&) {
            // The invoice is kept without its document.
        }
    }
    if (!invoice.is_set("id"))
        invoice = insert(session, invoice);
    // Comes last because the checks read the fields set above. It also writes them to the
    // database, which is why no update is needed here.
    verify_invoice(session, invoice);
    return invoice;
}

OrderedJson invoice_payload(const Record& invoice)
{
    const auto time_or_null = [&](const char* column) -> OrderedJson {
        const auto value = invoice.optional_time(column);
        return value ? OrderedJson(common::utc_iso(*value)) : OrderedJson(nullptr);
    };
    OrderedJson out;
    out["id"] = invoice.integer("id");
    const auto event = invoice.optional_text("event_id");
    out["event_id"] = event ? OrderedJson(*event) : OrderedJson(nullptr);
    out["source"] = invoice.text("source");
    out["status"] = invoice.text("status");
    out["invoice_number"] = invoice.text("invoice_number");
    out["rider_name"] = invoice.text("rider_name");
    out["rider_license_no"] = invoice.text("rider_license_no");
    const auto year = invoice.optional_integer("rider_birth_year");
    out["rider_birth_year"] = year ? OrderedJson(*year) : OrderedJson(nullptr);
    // Unreadable stored JSON does not throw here; the client gets an empty list, and further below
    // an empty object for the verification.
    auto ids = OrderedJson::parse(invoice.text("rider_invoice_ids_json"), nullptr, false);
    out["rider_invoice_ids"] = ids.is_array() ? ids : OrderedJson::array();
    out["supplier_name"] = invoice.text("supplier_name");
    out["supplier_tax_number"] = invoice.text("supplier_tax_number");
    out["bank_account"] = invoice.text("bank_account");
    const auto gross = invoice.integer("gross_huf");
    const auto costs = invoice.integer("cost_total_huf");
    out["gross_huf"] = gross;
    out["expected_prize_huf"] = invoice.integer("expected_prize_huf");
    out["cost_total_huf"] = costs;
    out["compensated_huf"] = invoice.integer("compensated_huf");
    // The part of the costs the prize does not cover: costs of 120000 against a gross of 100000
    // leave 20000 to pay. It is worked out on each call and not stored.
    out["rider_payable_huf"] = std::max<std::int64_t>(0, costs - gross);
    out["transfer_huf"] = invoice.integer("transfer_huf");
    auto verification = OrderedJson::parse(invoice.text("verification_json"), nullptr, false);
    out["verification"] = verification.is_object() ? verification : OrderedJson::object();
    out["has_document"] = !invoice.text("document_path").empty();
    out["payout_batch_reference"] = invoice.text("payout_batch_reference");
    out["exported_at"] = time_or_null("exported_at");
    out["paid_at"] = time_or_null("paid_at");
    out["created_at"] = time_or_null("created_at");
    return out;
}

std::int64_t verified_compensation_huf(Session& session, std::int64_t account_id, const std::string& event_id)
{
    // Goes from the newest invoice to the oldest and stops at the first one that is ready,
    // exported or paid. Newer invoices in another status are passed over, and older ones are not
    // added to the sum.
    for (const auto& invoice :
         select(session, "prize_invoices", {{"account_id", Value{account_id}}, {"event_id", Value{event_id}}},
                {{"id", true}})) {
        const auto status = invoice.text("status");
        // The compensation is capped by the gross, so the invoice never sets off more than it is
        // worth.
        if (status == "ready" || status == "exported" || status == "paid")
            return std::min(invoice.integer("compensated_huf"), invoice.integer("gross_huf"));
    }
    return 0;
}

// Needs an invoice with both account and event and throws before any change otherwise. Only unpaid
// rows are picked, so a second call leaves the payment data of rows settled earlier as it is.
void settle_event_costs(Session& session, const Record& invoice, const std::string& note)
{
    const auto account = invoice.optional_integer("account_id");
    const auto event = invoice.optional_text("event_id");
    if (!account || !event || event->empty())
        throw PrizeInvoiceError(NOT_LINKED);
    // Taken once before the loop, so all rows of one settlement carry the same time.
    const auto paid_at = common::utc_iso(session.clock().now_utc());
    for (auto& row : unpaid_linked_rider_invoices(session, *account, *event)) {
        // A fresh record with the id and the payment columns, so the other columns of the loaded
        // row are not part of the update.
        Record change("rider_invoices");
        change.set("id", row.value("id"))
            .set("paid", Value{true})
            .set("payment_method", "Számlás kompenzáció")
            .set("payment_note", note)
            .set("paid_at", paid_at);
        update(session, change);
    }
}

} // namespace vyx::web::prize_invoices
