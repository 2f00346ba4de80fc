/*
 * Publishes an event's payment invoices from a fresh download, without an open payment window.
 * publish_continuous_payment_snapshot runs the chain: it downloads the charge rows, loads them
 * into a PublicPaymentSnapshot, lays the venue server's rows over them, sends out the invoices and
 * then processes the answer. The order matters, because apply_central_rows must change the rows
 * before invoices() reads them. The fee hooks, transfer items and invoices of a snapshot all work
 * on its one m_book. public_payment_demographics stands apart and only reads the rows it is given.
 */
#include "payments/closed_window_publication.h"

#include <set>
#include <utility>

#include "billing/billing_companies.h"
#include "common/text.h"
#include "payments/fee_rules.h"
#include "payments/item_transfers.h"
#include "payments/payment_download.h"
#include "payments/payment_sync_state.h"
#include "payments/payment_text.h"
#include "payments/public_invoice_rows.h"
#include "portal/event_sources.h"

namespace vyx::payments
{
namespace
{
using Json = common::Json;

std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return {};
}

std::optional<long long> whole_of(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    // The cast cuts toward zero, so 3.9 becomes 3. Anything but a number gives nullopt, which
    // stays distinct from a real 0.
    if (value.is_number())
        return static_cast<long long>(value.get<double>());
    return std::nullopt;
}

billing::VatDefaults vat_defaults_of(const billing::BillingSettings& settings)
{
    billing::VatDefaults defaults;
    // Held in a named variable because items() only refers to the object it walks. Codes that are
    // not strings are left out.
    const Json map = billing::settings_json(settings, billing::VAT_DEFAULTS_KEY, Json::object());
    for (const auto& [key, code] : map.items())
        if (code.is_string())
            defaults[key] = code.get<std::string>();
    return defaults;
}

} // namespace

// Members are initialised in declaration order, so m_event_id has to be declared before m_book,
// which is built from it. A blank legacy rate becomes "27"; any other text is kept as given.
PublicPaymentSnapshot::PublicPaymentSnapshot(std::string event_id, std::string file_name,
                                             std::vector<excel::ChargeRow> rows,
                                             billing::VatDefaults invoice_vat_rates,
                                             std::string legacy_vat_rate,
                                             std::vector<billing::ResultClass> result_classes,
                                             std::vector<billing::OfficialCompetition> competitions)
    : m_event_id(std::move(event_id)), m_file_name(std::move(file_name)),
      m_vat_rates(std::move(invoice_vat_rates)),
      m_legacy_vat(common::trim(legacy_vat_rate).empty() ? std::string("27") : std::move(legacy_vat_rate)),
      m_book(m_event_id)
{
    m_book.result_classes = std::move(result_classes);
    m_book.competitions = std::move(competitions);
    // Both hooks capture this, so a copied or moved snapshot would keep calling the object it came
    // from. They are in place before the rows are loaded and read m_book.settings at the time of
    // each call, so they follow settings that change later.
    m_book.item_options.box_fee = [this](const PaymentRow& row) { return box_fee(row); };
    m_book.item_options.facility_fee = [this](const PaymentRow& row) { return facility_fee(row); };
    // The window's own pipeline: local state, reconciliation, cached prizes. No settlements are read
    // here: the state file already holds what they made of the rows.
    m_book.apply_loaded_rows(m_file_name, std::move(rows));
    m_book.item_options.facility_automatic_without_box = m_book.settings.facility_fee_automatic_without_box;
}

// A row the server does not list keeps its local values, whereas a listed row without an object
// payload gets an empty payload applied. If server_rows is not an object, nothing is changed or
// restored.
void PublicPaymentSnapshot::apply_central_rows(const Json& server_rows)
{
    if (!server_rows.is_object())
        return;
    for (auto& row : m_book.rows) {
        const auto found = server_rows.find(row_key(row));
        if (found == server_rows.end())
            continue;
        const auto payload = found->is_object() ? found->find("payload") : found->end();
        apply_network_payload(row, found->is_object() && payload != found->end() && payload->is_object()
                                       ? *payload
                                       : Json::object());
    }
    // Rows another desk made (a rider-only row, a restored row) are published as the venue server holds
    // them, as an open window takes them in: a publication without them would take them off the web.
    restore_server_rows(m_book.rows, server_rows);
}

double PublicPaymentSnapshot::box_fee(const excel::ChargeRow& charge) const
{
    return payments::box_fee(charge, m_book.settings);
}

double PublicPaymentSnapshot::facility_fee(const excel::ChargeRow& charge) const
{
    return payments::facility_fee(charge, m_book.settings);
}

std::vector<billing::PaymentItem> PublicPaymentSnapshot::transfer_items()
{
    return m_book.transfer_items();
}

// Built from the current rows on each call, so central rows have to be applied first. Extra labels
// are passed on only when their entry is marked as carrying VAT.
std::vector<nlohmann::ordered_json> PublicPaymentSnapshot::invoices(std::optional<int> current_year)
{
    PublicInvoiceOptions options;
    options.box_vat_on = m_book.settings.box_vat_on();
    options.facility_vat_rate = m_book.settings.facility_vat_rate;
    for (const auto& [label, with_vat] : m_book.settings.extra_vat.entries())
        if (with_vat)
            options.extra_labels_with_vat.insert(label);
    options.vat_defaults = m_vat_rates;
    options.legacy_vat = m_legacy_vat;
    options.billing_parties = false;
    options.current_year = current_year;
    return public_invoice_rows(m_book.rows, transfer_items(), Json::array(), options);
}

// Missing fields do not drop an entry: texts become empty and counts stay nullopt. Only entries
// that are not objects are skipped, so [{"title": "A"}, 5] gives one competition.
std::vector<billing::OfficialCompetition> official_competitions(const Json& competitions)
{
    std::vector<billing::OfficialCompetition> list;
    if (!competitions.is_array())
        return list;
    for (const auto& entry : competitions) {
        if (!entry.is_object())
            continue;
        billing::OfficialCompetition competition;
        competition.title = text_of(entry.value("title", Json()));
        competition.competition = text_of(entry.value("competition", Json()));
        competition.day = text_of(entry.value("day", Json()));
        competition.starts = whole_of(entry.value("starts", Json()));
        competition.entries = whole_of(entry.value("entries", Json()));
        list.push_back(std::move(competition));
    }
    return list;
}

Json publish_continuous_payment_snapshot(PaymentSyncPeers& peers, const ClosedWindowPublication& publication)
{
    const std::string& event_id = publication.event_id;
    const std::string source = common::trim(publication.event_source);
    // The optional holds a view into source, so source must stay alive for the call. A blank
    // source is passed as no source.
    const std::string url = portal::payment_url_for_event(
        event_id, source.empty() ? std::nullopt : std::optional<std::string_view>(source),
        publication.program_key);
    if (url.empty())
        return Json{{"updated", 0}, {"skipped", "no_payment_url"}};

    DownloadResult download =
        perform_payment_download(url, payment_download_dir(event_id), publication.transport);
    std::vector<billing::ResultClass> classes;
    if (publication.result_classes)
        classes = publication.result_classes(event_id, publication.competitions);

    billing::VatDefaults vat_rates;
    std::string legacy_vat = "27";
    bool web_compensation = true;
    if (publication.settings) {
        vat_rates = vat_defaults_of(*publication.settings);
        legacy_vat = publication.settings->text(billing::LEGACY_VAT_KEY, "27");
        web_compensation = publication.settings->flag(billing::WEB_COMPENSATION_SETTING, true);
    }
    PublicPaymentSnapshot snapshot(event_id, download.file_name, std::move(download.rows),
                                   std::move(vat_rates), legacy_vat, std::move(classes),
                                   official_competitions(publication.competitions));

    // Nothing goes out without the venue server's rows. Only office and server machines may write
    // rows; the others read them.
    const bool writer = payment_rows_role(publication.role);
    // Exceptions from this call are not caught here, so a failure ends the run before anything is
    // published.
    Json venue = writer ? peers.sync_payment_rows(event_id, Json::array()) : peers.payment_rows(event_id);
    // Gives venue a rows object in any case, as it is indexed below and the whole venue goes to
    // apply_public_payment_updates later.
    if (!venue.is_object())
        venue = Json::object();
    if (!venue.contains("rows") || !venue["rows"].is_object())
        venue["rows"] = Json::object();
    std::string server_id;
    // The server id is optional: a failed health call leaves it empty and publishing goes on.
    try {
        server_id = text_of(peers.venue_health().value("server_id", Json()));
    } catch (const std::exception&) {
        server_id.clear();
    }
    snapshot.apply_central_rows(venue["rows"]);

    Json invoices = Json::array();
    for (auto& invoice : snapshot.invoices())
        invoices.push_back(Json(std::move(invoice)));
    // Counted before the call, as the fallback for an answer that reports no updated number.
    const auto published = invoices.size();
    Json answer = peers.publish_invoices(event_id, invoices, Json::array(), Json(), web_compensation,
                                         snapshot.web_operator_extras_enabled(), server_id);
    if (!answer.is_object())
        answer = Json::object();

    // documents is a copy, so it is put back into answer, which is later handed on whole to
    // apply_public_payment_updates.
    Json documents = answer.value("billing_documents", Json::object());
    answer["saved_billing_documents"] = save_accounting_documents(peers, event_id, documents);
    answer["billing_documents"] = documents;
    answer["imported_online_settlements"] =
        merge_online_settlements(event_id, answer.value("online_settlements", Json::array()), documents);

    long long written_back = 0;
    // Payment updates from the answer are applied only in a role that may write rows; in other
    // roles web_payment_updates is reported as 0.
    if (writer) {
        const Json back = apply_public_payment_updates(peers, event_id, venue, answer);
        if (const auto count = back.find("web_payment_updates"); count != back.end())
            written_back = whole_of(*count).value_or(0);
    }
    const auto updated = whole_of(answer.value("updated", Json()));
    return Json{{"updated", updated ? *updated : static_cast<long long>(published)},
                {"file_name", snapshot.file_name()},
                {"web_payment_updates", written_back}};
}

Json public_payment_demographics(const std::vector<excel::ChargeRow>& rows, std::optional<int> current_year)
{
    Json records = Json::array();
    std::set<std::string> seen;
    for (const auto& row : rows) {
        // Checked before the key is recorded, so a row without a usable age does not take the
        // person's place: a later row with the same licence and an age still gives the record.
        const auto year = birth_year_from_age(row.age, current_year);
        if (!year)
            continue;
        const std::string licence = common::trim(row.license_no);
        std::string key;
        if (!licence.empty()) {
            // The prefixes keep the two kinds of key apart, so licence "12" and a rider named "12"
            // do not collide. Someone with a licence in one row and none in another gets two
            // records.
            key = "license:" + common::fold_text(licence);
        } else {
            const std::string name = normalized_search_text(row.rider_name);
            if (name.empty())
                continue;
            key = "name:" + name;
        }
        if (!seen.insert(key).second)
            continue;
        records.push_back(Json{
            {"license_no", licence}, {"rider_name", common::trim(row.rider_name)}, {"birth_year", *year}});
    }
    return records;
}

} // namespace vyx::payments
