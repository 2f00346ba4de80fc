#include "web/prize_invoices/payout_batches.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>
#include <zip.h>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/user_accounts.h"
#include "web/prize_invoices/prize_payouts.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/settings_store.h"
#include "web/platform/value.h"
#include "web/platform/web_app.h"

namespace vyx::web::prize_invoices
{

namespace http = vyx::http;

namespace
{

constexpr const char* NOT_READY = "Csak automatikusan ellenőrzött, kifizetésre kész számlák exportálhatók.";
constexpr const char* DEBTOR_INVALID =
    "Az MBH terhelendő számla neve vagy számlaszáma nincs megfelelően beállítva.";
constexpr const char* CREDITOR_INVALID = "Valamelyik kedvezményezett bankszámlaszáma hibás.";
constexpr const char* OFFICE_ONLY = "Ehhez versenyirodai jogosultság szükséges.";
constexpr const char* INVOICE_MISSING = "Valamelyik számla nem található.";
constexpr const char* PDF_MISSING = "Az utalási csomag csak a csatolt PDF-számlákkal készíthető el.";
constexpr const char* BATCH_MISSING = "Az MBH utalási csomag nem található.";

void account_block(pugi::xml_node parent, const std::string& account)
{
    auto id = parent.append_child("Id");
    const auto number = normalize_account_number(account);
    if (number.rfind("HU", 0) == 0)
        id.append_child("IBAN").text() = number.c_str();
    else
        id.append_child("Othr").append_child("Id").text() = number.c_str();
}

void text_child(pugi::xml_node parent, const char* name, const std::string& value)
{
    parent.append_child(name).text() = value.c_str();
}

std::string date_digits(common::UtcTime now)
{
    auto day = format_date(Date{std::chrono::floor<std::chrono::days>(now)});
    day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
    return day;
}

Record office_account(const http::Request& request, Session& session)
{
    auto account = require_account(request, session);
    const auto role = account.text("role");
    if (role != "admin" && role != "operator")
        throw HttpError(403, OFFICE_ONLY);
    return account;
}

struct PrizePayoutExportIn : RequestModel
{
    std::vector<Json> invoice_ids;

    static const Model<PrizePayoutExportIn>& model()
    {
        using M = PrizePayoutExportIn;
        static const Model<M> m = std::move(
            Model<M>("PrizePayoutExportIn").any_list("invoice_ids", &M::invoice_ids).length(1, 500));
        return m;
    }
};

std::vector<std::int64_t> distinct_ids(const PrizePayoutExportIn& body)
{
    std::vector<std::int64_t> ids;
    Json errors = Json::array();
    for (std::size_t i = 0; i < body.invoice_ids.size(); ++i) {
        const auto& item = body.invoice_ids[i];
        if (!item.is_number_integer()) {
            errors.push_back({{"type", "int_type"},
                              {"loc", Json::array({"body", "invoice_ids", i})},
                              {"msg", "Egész számot kell megadni."},
                              {"input", item}});
            continue;
        }
        const auto id = item.get<std::int64_t>();
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    if (!errors.empty())
        throw RequestValidationError(std::move(errors));
    return ids;
}

std::string safe_pdf_name(const Record& invoice)
{
    auto name = invoice.text("original_filename");
    if (common::trim(name).empty())
        name = "szamla-" + std::to_string(invoice.integer("id")) + ".pdf";
    return common::safe_ascii_name(name, "szamla.pdf");
}

} // namespace

std::pair<Record, std::string> create_mbh_batch(Session& session, std::vector<Record>& invoices,
                                                const std::string& debtor_name,
                                                const std::string& debtor_account,
                                                std::int64_t created_by_account_id)
{
    if (invoices.empty())
        throw PrizeInvoiceError(NOT_READY);
    for (const auto& invoice : invoices)
        if (invoice.text("status") != "ready" || invoice.integer("transfer_huf") <= 0)
            throw PrizeInvoiceError(NOT_READY);
    const auto debtor = common::trim(debtor_name);
    if (debtor.empty() || !valid_account_number(debtor_account))
        throw PrizeInvoiceError(DEBTOR_INVALID);
    for (const auto& invoice : invoices)
        if (!valid_account_number(invoice.text("bank_account")))
            throw PrizeInvoiceError(CREDITOR_INVALID);

    const auto now = session.clock().now_utc();
    const auto reference = "VYX-" + date_digits(now) + "-" + common::to_upper(common::random_hex(3));
    std::int64_t total = 0;
    for (const auto& invoice : invoices)
        total += invoice.integer("transfer_huf");
    const auto count = std::to_string(invoices.size());
    const auto sum = std::to_string(total);
    auto created = common::utc_iso(std::chrono::floor<std::chrono::seconds>(now));
    // utc_iso writes milliseconds; the batch header takes whole seconds.
    const auto dot = created.find('.');
    if (dot != std::string::npos)
        created = created.substr(0, dot) + "+00:00";

    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto root = document.append_child("Document");
    root.append_attribute("xmlns") = PAIN_NS;
    auto initiation = root.append_child("CstmrCdtTrfInitn");
    auto header = initiation.append_child("GrpHdr");
    text_child(header, "MsgId", reference);
    text_child(header, "CreDtTm", created);
    text_child(header, "NbOfTxs", count);
    text_child(header, "CtrlSum", sum);
    text_child(header.append_child("InitgPty"), "Nm", common::utf8_prefix(debtor, 70));
    auto payment = initiation.append_child("PmtInf");
    text_child(payment, "PmtInfId", reference);
    text_child(payment, "PmtMtd", "TRF");
    text_child(payment, "BtchBookg", "true");
    text_child(payment, "NbOfTxs", count);
    text_child(payment, "CtrlSum", sum);
    text_child(payment, "ReqdExctnDt", format_date(Date{std::chrono::floor<std::chrono::days>(now)}));
    text_child(payment.append_child("Dbtr"), "Nm", common::utf8_prefix(debtor, 70));
    account_block(payment.append_child("DbtrAcct"), debtor_account);
    text_child(payment.append_child("DbtrAgt").append_child("FinInstnId").append_child("Othr"), "Id",
               "NOTPROVIDED");
    for (const auto& invoice : invoices) {
        const auto number = invoice.text("invoice_number");
        auto transaction = payment.append_child("CdtTrfTxInf");
        text_child(transaction.append_child("PmtId"), "EndToEndId",
                   common::utf8_prefix("VYX-" + std::to_string(invoice.integer("id")) + "-" + number, 35));
        auto amount = transaction.append_child("Amt").append_child("InstdAmt");
        amount.append_attribute("Ccy") = "HUF";
        amount.text() = std::to_string(invoice.integer("transfer_huf")).c_str();
        const auto supplier = invoice.text("supplier_name");
        text_child(transaction.append_child("Cdtr"), "Nm",
                   common::utf8_prefix(supplier.empty() ? number : supplier, 70));
        account_block(transaction.append_child("CdtrAcct"), invoice.text("bank_account"));
        text_child(transaction.append_child("RmtInf"), "Ustrd",
                   common::utf8_prefix("Nyeremény különbözet " + number, 140));
    }
    std::ostringstream out;
    document.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    const auto bytes = out.str();

    std::vector<std::int64_t> ids;
    for (const auto& invoice : invoices)
        ids.push_back(invoice.integer("id"));
    Record batch("prize_payout_batches");
    batch.set("reference", reference)
        .set("format", "MBH-pain.001.001.03")
        .set("debtor_name", debtor)
        .set("debtor_account", normalize_account_number(debtor_account))
        .set("total_huf", total)
        .set("invoice_ids_json", common::dumps(Json(ids)))
        .set("xml_sha256", common::sha256_hex(bytes))
        .set("created_by_account_id", created_by_account_id);
    batch = insert(session, batch);
    for (auto& invoice : invoices) {
        invoice.set("status", "exported")
            .set("payout_batch_reference", reference)
            .set("approved_by_account_id", created_by_account_id)
            .set("approved_at", Value{now})
            .set("exported_at", Value{now});
        update(session, invoice);
    }
    return {batch, bytes};
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target)
        throw std::runtime_error("zip");
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(target);
        throw std::runtime_error("zip");
    }
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const auto index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 ||
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
            if (source && index < 0)
                zip_source_free(source);
            zip_discard(archive);
            zip_source_free(target);
            throw std::runtime_error("zip");
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(target);
        throw std::runtime_error("zip");
    }
    std::string bytes;
    if (zip_source_open(target) == 0) {
        zip_source_seek(target, 0, SEEK_END);
        const auto size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        bytes.resize(static_cast<std::size_t>(std::max<zip_int64_t>(0, size)));
        if (!bytes.empty() && zip_source_read(target, bytes.data(), bytes.size()) != size)
            bytes.clear();
        zip_source_close(target);
    }
    zip_source_free(target);
    if (bytes.empty())
        throw std::runtime_error("zip");
    return bytes;
}

void register_payout_routes(App& app)
{
    app.add(RouteGroup::portal, "POST", "/api/app/operator/prize-payouts/mbh-export",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto account = office_account(request, session);
                const auto body = parse_body<PrizePayoutExportIn>(request.body_text());
                auto ids = distinct_ids(body);
                std::sort(ids.begin(), ids.end());
                std::vector<Record> invoices;
                for (const auto id : ids)
                    if (auto invoice = find(session, "prize_invoices", Value{id}))
                        invoices.push_back(std::move(*invoice));
                if (invoices.size() < ids.size())
                    throw HttpError(404, INVOICE_MISSING);
                std::vector<std::pair<std::string, std::string>> entries(1);
                for (const auto& invoice : invoices) {
                    const auto path = invoice.text("document_path");
                    const auto content = path.empty() ? std::nullopt : common::read_file(path);
                    if (!content)
                        throw HttpError(409, PDF_MISSING);
                    entries.emplace_back("szamlak/" + std::to_string(invoice.integer("id")) + "-" +
                                             safe_pdf_name(invoice),
                                         *content);
                }
                const auto debtor_name = setting_text(session, "mbh_debtor_name", "");
                const auto debtor_account = setting_text(session, "mbh_debtor_account", "");
                std::string reference;
                try {
                    for (const auto& invoice : invoices)
                        settle_event_costs(session, invoice,
                                           "Kompenzáció a(z) " + invoice.text("invoice_number") +
                                               " nyereményszámlával");
                    auto [batch, document] = create_mbh_batch(session, invoices, debtor_name, debtor_account,
                                                              account.integer("id"));
                    reference = batch.text("reference");
                    entries.front() = {reference + ".xml", document};
                } catch (const PrizeInvoiceError& error) {
                    session.rollback();
                    throw HttpError(409, error.what());
                }
                // The archive is made before the commit, so nothing is kept when it cannot be made.
                auto archive = zip_archive(entries);
                session.commit();
                http::Response response(200, std::move(archive), "application/zip");
                response.header("Content-Disposition", "attachment; filename=\"" + reference + ".zip\"");
                return response;
            })
        .summary("Export Mbh Prize Payouts")
        .body(PrizePayoutExportIn::model());
    app.add(RouteGroup::portal, "POST", "/api/app/operator/prize-payouts/{reference}/mark-paid",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                office_account(request, session);
                const auto reference = request.param("reference");
                auto batches =
                    select(session, "prize_payout_batches", {{"reference", Value{reference}}}, {}, 1);
                if (batches.empty())
                    throw HttpError(404, BATCH_MISSING);
                const auto now = session.clock().now_utc();
                Record batch("prize_payout_batches");
                batch.set("id", batches.front().value("id")).set("paid_at", Value{now});
                update(session, batch);
                for (auto& invoice :
                     select(session, "prize_invoices", {{"payout_batch_reference", Value{reference}}})) {
                    invoice.set("status", "paid").set("paid_at", Value{now});
                    update(session, invoice);
                }
                session.commit();
                nlohmann::ordered_json out;
                out["reference"] = reference;
                out["status"] = "paid";
                out["paid_at"] = common::utc_iso(now);
                return http::json_text_response(common::dumps(out));
            })
        .summary("Mark Prize Payout Paid");
}

} // namespace vyx::web::prize_invoices
