/*
 * Derives settlement records and a list of downloadable documents from what was paid or invoiced
 * on the web. online_settlements turns finished SimplePay payments and incoming prize invoices
 * into records of one shape, tied to rider invoice rows through the ids of their items. These
 * records are built anew on each call and not stored, but matching a prize invoice may write: it
 * can bind the invoice to the event. There is no commit here, so keeping that binding is up to the
 * caller. billing_documents reads the bound invoices and so belongs after online_settlements.
 */
#include "web/replication/invoice_settlements.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/accounts/mail.h"
#include "web/platform/record_store.h"
#include "web/prize_invoices/prize_payouts.h"
#include "web/receipts/receipt_issuing.h"
#include "web/replication/invoice_json.h"
#include "web/replication/local_first.h"

namespace vyx::web::replication
{

namespace
{

using Json = nlohmann::json;
using prize_invoices::normalize_tax_number;
using receipts::DOCUMENT_ISSUED;
using receipts::DOCUMENT_SANDBOX_SKIPPED;

// Missing and null give an empty text; a value that is no text gives its JSON form, so a tax
// number sent as the number 12345678 still reads "12345678".
std::string text_of(const Json& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    return common::dumps(*found);
}

std::string iso_or_empty(const std::optional<common::UtcTime>& time)
{
    return time ? common::utc_iso(*time) : std::string();
}

// Blanks removed, upper case: how licence numbers are compared.
std::string licence_key(const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t')
            out.push_back(c);
    return common::to_upper(out);
}

std::string first_digits(const std::string& text, std::size_t count)
{
    const auto digits = normalize_tax_number(text);
    return digits.substr(0, std::min(count, digits.size()));
}

// The settlement item id of a cost item: its desktop id, else the row key, the kind and a suffix.
std::string cost_item_id(const std::string& row_key, const Json& item, const std::string& kind)
{
    const auto desktop_id = text_of(item, "desktop_item_id");
    if (!desktop_id.empty())
        return desktop_id;
    std::string suffix = text_of(item, "label");
    // These ids must come out the same on each run. Row "R1" gives "R1|box|box" for a box, so
    // several boxes of one row share an id, and "R1|start|Cup" for a start in "Cup (2024.05.01)",
    // whose closing date is cut off. A start without competition uses its label.
    if (kind == "box" || kind == "facility") {
        suffix = kind;
    } else if (kind == "start") {
        const auto competition = text_of(item, "competition");
        static const std::regex DATED(R"(\s*\(\d{4}\.\d{2}\.\d{2}\)$)");
        suffix = std::regex_replace(competition.empty() ? suffix : competition, DATED, "");
    }
    return row_key + "|" + kind + "|" + suffix;
}

// One charge of a rider row. document_reference is the payment reference in the item's
// billing_document marker, empty when the item has none.
struct CostItem
{
    std::string id;
    double amount = 0;
    std::string document_reference;
};

std::vector<CostItem> cost_items(const std::vector<const Record*>& rows)
{
    std::vector<CostItem> out;
    for (const auto* row : rows) {
        for (const auto& item : items_of(*row)) {
            if (!item.is_object())
                continue;
            // Amounts are rounded to whole forints here, which lets payment_settlement compare
            // their sums with the paid amount exactly.
            const double amount = amount_of(item.value("amount", Json()));
            std::string kind = text_of(item, "kind");
            if (kind.empty())
                kind = "extra";
            // Prizes are money owed to the rider and are settled through the prize invoices;
            // credits and zero items are no charge either.
            if (amount <= 0 || kind == "prize")
                continue;
            std::string reference;
            if (const auto marker = item.find("billing_document");
                marker != item.end() && marker->is_object())
                reference = text_of(*marker, "reference");
            out.push_back({cost_item_id(row->text("row_key"), item, kind), amount, std::move(reference)});
        }
    }
    return out;
}

std::string mail_sender(const Settings& settings, Session& session)
{
    try {
        if (mail_configured(settings, &session))
            return smtp_configuration(settings, &session).from_email;
    } catch (const std::exception&) {
        // An unreadable mail configuration names no sender.
    }
    return {};
}

Json payment_settlement(const Record& payment, const std::vector<const Record*>& rows,
                        const std::string& sender)
{
    const auto reference = payment.text("reference");
    const bool issued = payment.text("billing_document_status") == DOCUMENT_ISSUED;
    const double paid_amount = static_cast<double>(payment.integer("amount_huf"));
    const auto items = cost_items(rows);
    double claim = 0;
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& item : items) {
        // Once this payment has its document, items marked with another payment's reference belong
        // to that one. Items without a marker still count.
        if (issued && !item.document_reference.empty() && item.document_reference != reference)
            continue;
        // The amount is added even when the id was seen before: two boxes of 5,000 in one row make
        // a claim of 10,000 with a single id.
        claim += item.amount;
        if (seen.insert(item.id).second)
            ids.push_back(item.id);
    }
    // The markers may not fit the payment. With 3,000 unmarked, 2,000 marked for another reference
    // and 5,000 paid, the first pass claims 3,000; all items together match the payment, so all
    // are taken. If that sum does not match either, the first selection stands.
    if (issued && claim != paid_amount) {
        double all = 0;
        for (const auto& item : items)
            all += item.amount;
        if (all == paid_amount) {
            claim = all;
            ids.clear();
            seen.clear();
            for (const auto& item : items)
                if (seen.insert(item.id).second)
                    ids.push_back(item.id);
        }
    }
    const Json billing = map_of(payment, "billing_data_json");
    std::string address;
    // Blank parts are skipped together with their separator, so a missing city leaves no double
    // blank.
    for (const char* key : {"postal_code", "city", "address_line"}) {
        const auto part = common::trim(text_of(billing, key));
        if (part.empty())
            continue;
        if (!address.empty())
            address += ' ';
        address += part;
    }
    auto billing_name = common::trim(text_of(billing, "billing_name"));
    if (billing_name.empty())
        billing_name = "Online fizető";
    const auto paid_at = iso_or_empty(payment.optional_time("paid_at"));
    const auto email = payment.text("customer_email");
    const auto sent_at = iso_or_empty(payment.optional_time("receipt_email_sent_at"));
    const auto receipt_error = payment.text("receipt_error");
    // A sending time outranks an error text left from an earlier try. An error counts as a mail
    // error only if it mentions "e-mail" in any case; with another text the status stays
    // "not_sent".
    std::string email_status = "not_sent";
    if (!sent_at.empty())
        email_status = "sent";
    else if (common::to_lower(receipt_error).find("e-mail") != std::string::npos)
        email_status = "error";
    const bool receipt = payment.text("document_type") == "receipt";
    const auto document_status = payment.text("billing_document_status");
    // The whole sum is the organizer's claim, with nothing to set off, so competitor_pays equals
    // the claim. saved_at is the payment time and not the current time, which keeps it the same
    // from one call to the next.
    Json record{{"reference", reference},
                {"billing_name", billing_name},
                {"billing_address", address},
                {"tax_number", text_of(billing, "tax_number")},
                {"billing_email", email},
                {"contact_name", ""},
                {"contact_phone", ""},
                {"payment_method", "SimplePay online"},
                {"card_payment_status", "successful"},
                {"card_transaction_id", payment.text("provider_transaction_id")},
                {"card_payment_at", paid_at},
                {"saved_at", paid_at},
                {"card_payment_amount", paid_amount},
                {"counter_document_type", ""},
                {"counter_document_number", ""},
                {"organizer_claim", claim},
                {"competitor_claim", 0},
                {"setoff_amount", 0},
                {"competitor_pays", claim},
                {"organizer_pays", 0},
                {"note", "Online fizetés; rendelés: " + reference},
                {"item_ids", ids},
                {"paid", true},
                {"document_kind", receipt ? "receipt" : "invoice"},
                {"online_document_status", document_status},
                {"document_email_recipient", email},
                {"document_email_sender", sender},
                {"document_email_provider", "VYX SMTP"},
                {"document_email_sent_at", sent_at},
                {"document_email_status", email_status},
                {"document_email_error", email_status == "error" ? receipt_error : std::string()}};
    // A sandbox payment has no tax document, so the number and time keys are left out and the note
    // says why. For other payments the document type decides which pair of keys is filled.
    if (document_status == DOCUMENT_SANDBOX_SKIPPED) {
        record["note"] =
            record["note"].get<std::string>() + "; SimplePay tesztüzem – adóügyi bizonylat nem készült";
    } else {
        const auto number = payment.text("billing_document_number");
        const auto issued_at = iso_or_empty(payment.optional_time("billing_document_issued_at"));
        record[receipt ? "receipt_number" : "invoice_number"] = number;
        record[receipt ? "receipt_at" : "invoiced_at"] = issued_at;
    }
    if (const auto company = billing.find("issuer_company"); company != billing.end() && company->is_object())
        record["issuer_company"] = *company;
    return record;
}

// One item billed to the supplier's company is enough. supplier_core must not be empty, since it
// could then equal the core of a party without tax number; the caller checks this.
bool company_linked(const Record& row, const std::string& supplier_core)
{
    for (const auto& item : items_of(row)) {
        if (!item.is_object())
            continue;
        const auto party = item.find("cost_billing_party");
        if (party == item.end() || !party->is_object())
            continue;
        if (first_digits(text_of(*party, "tax_number"), 8) == supplier_core)
            return true;
    }
    return false;
}

// The absolute value lets a prize stored as -50000 count as 50000, comparable with an invoice's
// gross.
double prize_total(const std::vector<const Record*>& rows)
{
    double total = 0;
    for (const auto* row : rows)
        for (const auto& item : items_of(*row))
            if (item.is_object() && text_of(item, "kind") == "prize")
                total += std::abs(amount_of(item.value("amount", Json())));
    return total;
}

// Looks for the rows an incoming invoice pays for, first by the supplier's company and failing
// that by the rider, then collects their prize items. Gives nothing when no such item has a
// desktop id.
std::optional<Json> prize_invoice_settlement(Session& session, Record invoice, const std::string& event_id,
                                             const std::vector<Record>& rows)
{
    // The first eight digits of a Hungarian tax number identify the taxpayer; the VAT and county
    // codes after them may be written differently or left out.
    const auto supplier_core = first_digits(invoice.text("supplier_tax_number"), 8);
    std::vector<const Record*> company;
    if (!supplier_core.empty())
        for (const auto& row : rows)
            if (company_linked(row, supplier_core))
                company.push_back(&row);
    std::set<std::int64_t> linked_ids;
    const auto ids = Json::parse(invoice.text("rider_invoice_ids_json"), nullptr, false);
    if (ids.is_array())
        for (const auto& id : ids)
            if (id.is_number_integer())
                linked_ids.insert(id.get<std::int64_t>());
    // The test for an empty licence matters: without it an invoice lacking one would match every
    // row that lacks one too.
    const auto invoice_licence = licence_key(invoice.text("rider_license_no"));
    auto identity_linked = [&](const Record& row) {
        return linked_ids.count(row.integer("id")) ||
               (!invoice_licence.empty() && licence_key(row.text("license_no")) == invoice_licence);
    };
    std::vector<const Record*> identity;
    for (const auto& row : rows)
        if (identity_linked(row))
            identity.push_back(&row);

    // One company may bill for several riders, so its rows are grouped by licence. Rows without
    // licence each form their own group, under a key with a control character that keeps it apart
    // from real licences.
    if (!company.empty()) {
        std::map<std::string, std::vector<const Record*>> groups;
        std::size_t unnamed = 0;
        for (const auto* row : company) {
            auto key = licence_key(row->text("license_no"));
            groups[key.empty() ? "\x01" + std::to_string(unnamed++) : key].push_back(row);
        }
        // With prize totals of 50,000 for one rider and 30,000 for another, a gross of 30,000
        // picks the second. If no total or more than one fits, a sole group is taken as it is;
        // among several groups only rows that also match the rider remain, possibly none.
        const double gross = static_cast<double>(invoice.integer("gross_huf"));
        std::vector<const std::vector<const Record*>*> matching;
        for (const auto& [key, group] : groups)
            if (prize_total(group) == gross)
                matching.push_back(&group);
        if (matching.size() == 1) {
            company = *matching.front();
        } else if (groups.size() == 1) {
            company = groups.begin()->second;
        } else {
            std::vector<const Record*> both;
            for (const auto* row : company)
                if (identity_linked(*row))
                    both.push_back(row);
            company = std::move(both);
        }
    }
    const auto& linked = company.empty() ? identity : company;
    // Only a company match binds an invoice that has no event yet; a match by rider alone leaves
    // it open to other events. Licence and name are filled in when all matched rows agree on one
    // that is not empty. The binding stands even if no record results below.
    if (!company.empty() && invoice.optional_text("event_id").value_or("").empty()) {
        std::set<std::string> licences, names;
        for (const auto* row : company) {
            licences.insert(row->text("license_no"));
            names.insert(row->text("rider_name"));
        }
        Record change("prize_invoices");
        change.set("id", invoice.value("id")).set("event_id", event_id);
        if (licences.size() == 1 && !licences.begin()->empty())
            change.set("rider_license_no", *licences.begin());
        if (names.size() == 1 && !names.begin()->empty())
            change.set("rider_name", *names.begin());
        update(session, change);
        invoice.set("event_id", event_id);
    }
    std::vector<std::string> item_ids;
    for (const auto* row : linked)
        for (const auto& item : items_of(*row))
            if (item.is_object() && text_of(item, "kind") == "prize") {
                // Unlike cost_item_id there is no substitute id: a prize the desktop has not
                // numbered is left out.
                const auto id = text_of(item, "desktop_item_id");
                if (!id.empty())
                    item_ids.push_back(id);
            }
    if (item_ids.empty())
        return std::nullopt;
    auto name = common::trim(invoice.text("supplier_name"));
    if (name.empty())
        name = invoice.text("rider_name");
    const auto number = invoice.text("invoice_number");
    // The reference is built from the invoice's own id and so stays the same on each call. The
    // claim is the gross amount, while organizer_pays is the amount to transfer, a separate column
    // that may differ.
    return Json{{"reference", "prize-invoice-" + std::to_string(invoice.integer("id"))},
                {"billing_name", name},
                {"payment_method", "NAV bejövő számla"},
                {"counter_document_type", "Bejövő számla"},
                {"counter_document_number", number},
                {"nav_invoice_number", number},
                {"nav_verified", common::to_lower(invoice.text("source")).find("nav") != std::string::npos},
                {"competitor_claim", invoice.integer("gross_huf")},
                {"organizer_claim", 0},
                {"setoff_amount", 0},
                {"competitor_pays", 0},
                {"organizer_pays", invoice.integer("transfer_huf")},
                {"note", "NAV Online Számla rendszerből beolvasva"},
                {"item_ids", item_ids},
                {"paid", invoice.text("status") == "paid"},
                {"saved_at", iso_or_empty(invoice.optional_time("updated_at"))},
                {"document_kind", "incoming_invoice"}};
}

} // namespace

Json online_settlements(const Settings& settings, Session& session, const std::string& event_id,
                        const std::vector<Record>& rows_before,
                        const std::optional<common::UtcTime>& reset_at)
{
    Json records = Json::array();
    const auto sender = mail_sender(settings, session);
    for (const auto& payment :
         select(session, "simplepay_transactions",
                {{"event_id", Value{event_id}}, {"status", Value{"FINISHED"}}}, {{"id"}})) {
        const auto type = payment.text("document_type");
        const auto paid_at = payment.optional_time("paid_at");
        if ((type != "invoice" && type != "receipt") || !paid_at ||
            !happened_after(Json(common::utc_iso(*paid_at)), reset_at))
            continue;
        // If the id list is unreadable or matches no row, the payment still yields a record, with
        // a claim of 0 and no item ids.
        std::set<std::int64_t> ids;
        const auto listed = Json::parse(payment.text("invoice_ids_json"), nullptr, false);
        if (listed.is_array())
            for (const auto& id : listed)
                if (id.is_number_integer())
                    ids.insert(id.get<std::int64_t>());
        std::vector<const Record*> rows;
        for (const auto& row : rows_before)
            if (ids.count(row.integer("id")))
                rows.push_back(&row);
        records.push_back(payment_settlement(payment, rows, sender));
    }
    // Prize invoices are matched against rows read here, not against rows_before, which the caller
    // read and which serves the payments above.
    const auto rows = select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}});
    // Selected without an event filter because an unbound invoice may turn out to belong here.
    // Those without number, cancelled or bound to another event are passed over.
    for (auto& invoice : select(session, "prize_invoices", {}, {{"id"}})) {
        const auto bound = invoice.optional_text("event_id").value_or("");
        if (invoice.text("invoice_number").empty() || invoice.boolean("is_cancelled") ||
            (!bound.empty() && bound != event_id))
            continue;
        if (auto record = prize_invoice_settlement(session, std::move(invoice), event_id, rows))
            records.push_back(std::move(*record));
    }
    return records;
}

Json billing_documents(Session& session, const std::string& event_id,
                       const std::optional<common::UtcTime>& reset_at)
{
    Json outgoing = Json::array();
    for (const auto& payment :
         select(session, "simplepay_transactions",
                {{"event_id", Value{event_id}}, {"billing_document_status", Value{DOCUMENT_ISSUED}}},
                {{"id"}})) {
        // The same time test as in online_settlements, so a payment from before the reset shows up
        // neither as a settlement nor as a document.
        const auto paid_at = payment.optional_time("paid_at");
        if (!paid_at || !happened_after(Json(common::utc_iso(*paid_at)), reset_at))
            continue;
        const auto reference = payment.text("reference");
        outgoing.push_back(Json{{"type", payment.text("document_type")},
                                {"number", payment.text("billing_document_number")},
                                {"reference", reference},
                                {"download_url", "/api/admin/billing-documents/outgoing/" + reference}});
    }
    Json incoming = Json::array();
    // Matches bound invoices only; one that online_settlements has just bound in this session is
    // included.
    for (const auto& invoice : select(session, "prize_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        // Without a stored document there is nothing to download. The path itself is not sent,
        // just an address made from the id.
        if (common::trim(invoice.text("document_path")).empty())
            continue;
        const auto id = std::to_string(invoice.integer("id"));
        incoming.push_back(Json{{"id", invoice.integer("id")},
                                {"number", invoice.text("invoice_number")},
                                {"supplier", invoice.text("supplier_name")},
                                {"download_url", "/api/admin/billing-documents/incoming/" + id}});
    }
    return Json{{"outgoing", outgoing}, {"incoming", incoming}};
}

} // namespace vyx::web::replication
