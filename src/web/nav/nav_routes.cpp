/*
 * Runs the inbound NAV invoice synchronisation, either from an administrator's request or from a
 * background loop, and serves the invoices it stored. Both paths read the configuration first,
 * refuse or skip when it is disabled or not ready, and build a new client for the run. The run
 * commits its own result; on failure the caller rolls back and then stores the error text, in that
 * order. The list route gives each invoice download addresses that lead to the XML and PDF routes,
 * which look the record up again by id.
 */
#include "web/nav/nav_routes.h"

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/nav/nav_online.h"
#include "web/platform/settings.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/value.h"
#include "web/platform/web_app.h"

namespace vyx::web::nav
{

namespace http = vyx::http;

namespace
{

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* SYNC_DISABLED = "A NAV bejövőszámla-szinkron nincs bekapcsolva.";
constexpr const char* NO_XML = "A NAV számlaadat nem érhető el.";
constexpr const char* NO_PDF = "Ehhez a számlához nincs eltárolt PDF.";

// The error_code overload makes a missing or unreadable path count as no document instead of
// throwing, so one bad path cannot break the whole invoice list.
bool document_exists(const Record& invoice)
{
    const auto path = invoice.text("document_path");
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

OrderedJson admin_row(const Record& invoice)
{
    const auto id = std::to_string(invoice.integer("id"));
    // A date that is not set becomes JSON null rather than an empty string.
    const auto date = [&](const char* column) -> OrderedJson {
        const auto value = invoice.optional_date(column);
        return value ? OrderedJson(format_date(*value)) : OrderedJson(nullptr);
    };
    const bool has_pdf = document_exists(invoice);
    OrderedJson row;
    row["id"] = invoice.integer("id");
    row["invoice_number"] = invoice.text("invoice_number");
    row["supplier_name"] = invoice.text("supplier_name");
    row["supplier_tax_number"] = invoice.text("supplier_tax_number");
    row["gross_huf"] = invoice.integer("gross_huf");
    row["currency"] = invoice.text("currency");
    row["issued_on"] = date("issued_on");
    row["fulfilled_on"] = date("fulfilled_on");
    row["status"] = invoice.text("status");
    row["is_cancelled"] = invoice.boolean("is_cancelled");
    row["has_pdf"] = has_pdf;
    row["xml_download_url"] = "/api/admin/nav/invoices/" + id + "/xml";
    // Without a stored file the address is an empty string, matching has_pdf. The XML address is
    // unconditional because latest_batch passes in only invoices that have XML.
    row["pdf_download_url"] = has_pdf ? "/api/admin/nav/invoices/" + id + "/pdf" : std::string();
    return row;
}

// Prefers the ids saved under SYNC_RESULT_IDS_KEY; when they yield no invoice with XML, it falls
// back to the most recently updated ones.
OrderedJson latest_batch(Session& session)
{
    std::vector<std::int64_t> ids;
    // Parsing without exceptions turns empty or broken text into a discarded value, which is not
    // an array, so ids stays empty and the fallback below takes over.
    const auto stored = Json::parse(setting_text(session, SYNC_RESULT_IDS_KEY, ""), nullptr, false);
    if (stored.is_array())
        for (const auto& item : stored)
            if (item.is_number_integer())
                ids.push_back(item.get<std::int64_t>());
    OrderedJson out = OrderedJson::array();
    // Walks the ids backwards: stored [4, 9, 7] is listed as 7, 9, 4. Ids whose record is gone or
    // has no XML are left out.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const auto invoice = find(session, "prize_invoices", Value{*id});
        if (invoice && !invoice->text("source_xml").empty())
            out.push_back(admin_row(*invoice));
    }
    if (!out.empty())
        return out;
    const auto rows = session.query("SELECT MAX(updated_at) FROM prize_invoices WHERE source_xml <> ''", {},
                                    {ColumnKind::timestamp});
    // MAX over no matching rows still returns one row holding null, so the type check is needed as
    // well as the empty check.
    const auto* newest = rows.empty() ? nullptr : std::get_if<common::UtcTime>(&rows.front().front());
    if (!newest)
        return out;
    // The batch is approximated by time: with the newest update at 10:05:00, everything updated
    // from 10:03:00 on is listed.
    const auto since = *newest - std::chrono::minutes(2);
    const auto recent = session.query("SELECT id FROM prize_invoices WHERE source_xml <> '' AND updated_at "
                                      ">= :p0 ORDER BY updated_at DESC, id "
                                      "DESC",
                                      {Value{since}}, {ColumnKind::integer});
    for (const auto& row : recent) {
        // The cap of 100 applies to this fallback only, not to the stored ids above.
        if (out.size() >= 100)
            break;
        if (const auto invoice = find(session, "prize_invoices", row.front()))
            out.push_back(admin_row(*invoice));
    }
    return out;
}

std::optional<Record> invoice_of(Session& session, const std::string& id_text)
{
    // Accepting only digits, and at most 18 of them, keeps stoll from throwing, since every
    // 18-digit number fits in 64 bits. A malformed id gives the same empty result as an unknown
    // one.
    if (id_text.empty() || id_text.size() > 18 ||
        !std::all_of(id_text.begin(), id_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return find(session, "prize_invoices", Value{static_cast<std::int64_t>(std::stoll(id_text))});
}

// A stored file name came from an upload: quotes, backslashes and control characters never reach the header.
std::string disposition(const std::string& name)
{
    std::string safe;
    // The unsigned cast lets the bytes of accented UTF-8 letters through; as signed values they
    // would be negative and be dropped as control characters.
    for (const char c : name)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            safe += c;
    return "attachment; filename=\"" + safe + "\"";
}

} // namespace

void run_automatic_sync(App& app)
{
    auto session = app.database().session();
    try {
        const auto config = nav_configuration(app.settings(), session);
        if (!config["enabled"].get<bool>() || !config["ready"].get<bool>())
            return;
        NavClient client(app.settings(), app.database().clock());
        sync_inbound_invoices(app.settings(), session, client);
    } catch (const std::exception& error) {
        // The failed run's pending changes are dropped first, and the error is written through a
        // separate session, so the commit in store_sync_error cannot carry half-finished work.
        session.rollback();
        auto record = app.database().session();
        store_sync_error(record, error.what());
    }
}

void register_nav_routes(App& app)
{
    app.post("/api/admin/nav/sync",
             [&app](const http::Request& request) {
                 require_admin(app, request);
                 auto session = app.database().request_session();
                 const auto config = nav_configuration(app.settings(), session);
                 if (!config["enabled"].get<bool>())
                     throw HttpError(409, SYNC_DISABLED);
                 if (!config["ready"].get<bool>())
                     throw HttpError(409, SYNC_INCOMPLETE);
                 NavClient client(app.settings(), app.database().clock());
                 try {
                     // No commit follows here, because the synchronisation commits its result
                     // itself.
                     return http::json_text_response(
                         common::dumps(sync_inbound_invoices(app.settings(), session, client)));
                 } catch (const NavOnlineError& error) {
                     // The rollback must come before store_sync_error, which commits this same
                     // session and would otherwise keep the changes of the failed run.
                     session.rollback();
                     store_sync_error(session, error.what());
                     throw HttpError(502, error.what());
                 } catch (const NavWindowError& error) {
                     session.rollback();
                     store_sync_error(session, error.what());
                     throw HttpError(400, error.what());
                 }
             })
        .summary("Run Nav Invoice Sync");
    app.get("/api/admin/nav/invoices",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                return http::json_text_response(common::dumps(latest_batch(session)));
            })
        .summary("List Nav Invoices");
    app.get("/api/admin/nav/invoices/{invoice_id}/xml",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                const auto invoice = invoice_of(session, request.param("invoice_id"));
                // A malformed id, an unknown invoice and an invoice without XML all get the same
                // 404.
                if (!invoice || invoice->text("source_xml").empty())
                    throw HttpError(404, NO_XML);
                http::Response response(200, invoice->text("source_xml"), "application/xml");
                response.header("Content-Disposition",
                                disposition(download_name(invoice->text("invoice_number"), "xml")));
                response.header("Cache-Control", "private, no-store");
                return response;
            })
        .summary("Download Nav Invoice Xml");
    app.get("/api/admin/nav/invoices/{invoice_id}/pdf",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                const auto invoice = invoice_of(session, request.param("invoice_id"));
                if (!invoice || !document_exists(*invoice))
                    throw HttpError(404, NO_PDF);
                const auto content = common::read_file(invoice->text("document_path"));
                // The file can disappear between the existence check and the read, so a failed
                // read is answered like a missing document.
                if (!content)
                    throw HttpError(404, NO_PDF);
                // The stored original name is preferred; a blank one is replaced by a name built
                // from the invoice number.
                auto name = common::trim(invoice->text("original_filename"));
                if (name.empty())
                    name = download_name(invoice->text("invoice_number"), "pdf");
                http::Response response(200, *content, "application/pdf");
                response.header("Content-Disposition", disposition(name));
                response.header("Cache-Control", "private, no-store");
                return response;
            })
        .summary("Download Nav Invoice Pdf");
}

NavLoopTiming nav_loop_timing(const Settings& settings)
{
    // Fractions of a second survive down to the millisecond: 0.25 becomes 250 ms, while -3 becomes
    // 0.
    const auto millis = [](double seconds) {
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, seconds) * 1000.0));
    };
    return {millis(settings.nav_sync_first_delay_seconds), millis(settings.nav_sync_period_seconds)};
}

void register_nav_loop(App& app, NavLoopTiming timing)
{
    // The task keeps a reference to app, so app must outlive it; timing is copied.
    app.add_background_task("nav_inbound_sync", [&app, timing](std::stop_token stop) {
        if (!wait_or_stop(stop, timing.first_run))
            return;
        while (!stop.stop_requested()) {
            run_automatic_sync(app);
            // The pause starts after the run has returned, so runs of this loop never overlap, and
            // a stop request during the wait ends the task.
            if (!wait_or_stop(stop, timing.pause))
                return;
        }
    });
}

} // namespace vyx::web::nav
