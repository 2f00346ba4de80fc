#include "web/replication/payment_reset.h"

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/platform/audit_log.h"
#include "web/championship/championship_config.h"
#include "web/events_admin/finance_access.h"
#include "web/live/live_memory.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web::replication
{

namespace http = vyx::http;

namespace
{

using Json = nlohmann::json;

constexpr const char* RESET_REASON = "A gyári visszaállítás törölte a korábbi fizetési parancsot.";
const std::vector<std::string> PAYMENT_KINDS = {"payments.sync", "payments.settlement.commit",
                                                "payments.online.commit", "payments.items.reserve"};
const std::vector<std::string> TERMINAL = {"el", "vk", "wd", "dns", "ret", "finished"};
const std::vector<std::string> RESULT_VALUES = {"time_seconds",  "faults",      "rank",
                                                "adjusted_time", "style_score", "style_deduction",
                                                "style_total",   "ideal_delta", "qualification_points"};

struct RowCounts
{
    std::int64_t reset_rows = 0;
    std::int64_t invoice_rows = 0;
    std::int64_t removed_extra_items = 0;
};

RowCounts reset_payment_rows(Session& session, const std::string& event_id)
{
    RowCounts counts;
    for (auto& row : select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        ++counts.invoice_rows;
        const bool had_state =
            row.boolean("paid") || !row.text("payment_method").empty() || !row.text("payment_note").empty() ||
            !row.text("paid_at").empty() || !row.text("billing_document_type").empty() ||
            !row.text("billing_document_number").empty() || !row.text("billing_document_reference").empty() ||
            !row.text("billing_document_issued_at").empty();
        if (had_state)
            ++counts.reset_rows;
        Record change("rider_invoices");
        change.set("id", row.value("id")).set("paid", Value{false});
        for (const char* column :
             {"payment_method", "payment_note", "paid_at", "billing_document_type", "billing_document_number",
              "billing_document_reference", "billing_document_issued_at"})
            change.set(column, "");
        auto items = Json::parse(row.text("items_json"), nullptr, false);
        if (items.is_discarded())
            items = Json::array();
        if (items.is_array()) {
            Json kept = Json::array();
            double total = 0;
            for (auto item : items) {
                if (item.is_object()) {
                    const auto kind = item.value("kind", Json());
                    if (kind.is_string() && common::ascii_lower(kind.get<std::string>()) == "extra") {
                        ++counts.removed_extra_items;
                        continue;
                    }
                    item.erase("billing_document");
                    const auto amount = item.value("amount", Json());
                    if (amount.is_number())
                        total += amount.get<double>();
                    else if (amount.is_string())
                        if (const auto number = common::number_from_text(amount.get<std::string>()))
                            total += *number;
                }
                kept.push_back(std::move(item));
            }
            change.set_json("items_json", kept).set("total_huf", Value{total});
        }
        update(session, change);
    }
    return counts;
}

bool has_result(const Record& entry)
{
    const auto status = common::ascii_lower(common::trim(entry.text("status")));
    if (std::find(TERMINAL.begin(), TERMINAL.end(), status) != TERMINAL.end())
        return true;
    for (const auto& column : RESULT_VALUES)
        if (!is_null(entry.value(column)))
            return true;
    return !entry.text("result_source").empty();
}

Json reset_event_payments(App& app, Session& session, const SyncIdentity& identity, const std::string& raw_id)
{
    const auto event_id = common::trim(raw_id);
    if (session.dialect() == Dialect::sqlite) {
        session.take_sqlite_write_lock();
    } else {
        session.query("SELECT id FROM events WHERE id = :p0 FOR UPDATE", {Value{event_id}},
                      {ColumnKind::text});
    }
    auto event = find(session, "events", Value{event_id});
    if (!event)
        throw HttpError(404, "A verseny nem található");
    require_event_owner(session, event, identity, UnownedEvent::claim);
    const auto now = session.clock().now_utc();

    const auto rows = reset_payment_rows(session, event_id);
    const auto extras = count(session, "operator_extra_operations", {{"event_id", Value{event_id}}});
    remove_where(session, "operator_extra_operations", {{"event_id", Value{event_id}}});
    const auto catalog_key = "extra_catalog:" + event_id;
    const bool had_catalog = find(session, tables::SYSTEM_SETTINGS, Value{catalog_key}).has_value();
    remove(session, tables::SYSTEM_SETTINGS, Value{catalog_key});

    std::int64_t live_results = 0;
    std::int64_t live_states = 0;
    for (const auto& competition : event_competitions(session, event_id)) {
        const auto competition_id = competition.integer("id");
        for (const auto& entry : competition_entries(session, competition_id)) {
            if (has_result(entry))
                ++live_results;
            Record change("entries");
            change.set("id", entry.value("id"))
                .set("status", "not_started")
                .set("result_source", "")
                .set("prize_huf", 0);
            for (const auto& column : RESULT_VALUES)
                change.set_null(column);
            update(session, change);
        }
        live_states += remove_where(session, "live_states", {{"competition_id", Value{competition_id}}});
    }

    std::int64_t tie_breaks = 0;
    for (const auto& championship : select(session, "championships")) {
        if (!championship::references_event(championship, event_id))
            continue;
        tie_breaks +=
            remove_where(session, "championship_tie_breaks", {{"championship_id", championship.value("id")}});
    }

    live::live_memory(app).remove_desktop(event_id);
    const auto reset_at = common::utc_iso(now);
    set_setting_text(session, "payment_factory_reset_at:" + event_id, reset_at);

    const auto replicas =
        session.execute("DELETE FROM local_first_replicas WHERE event_id = :p0 AND entity_type "
                        "IN ('payment_row', 'accounting_settlement')",
                        {Value{event_id}});
    std::int64_t rejected = 0;
    for (const auto& command :
         select(session, "local_first_commands",
                {{"event_id", Value{event_id}}, {"status", Value{std::string("pending")}}})) {
        if (std::find(PAYMENT_KINDS.begin(), PAYMENT_KINDS.end(), command.text("kind")) ==
            PAYMENT_KINDS.end())
            continue;
        Record change("local_first_commands");
        change.set("id", command.value("id"))
            .set("status", "rejected")
            .set_json("result_json", Json{{"skipped", true}, {"reason", RESET_REASON}})
            .set("applied_at", Value{now});
        update(session, change);
        ++rejected;
    }

    audit_event(session, "event.payments_factory_reset", "event", event_id,
                Json{{"invoice_rows", rows.invoice_rows},
                     {"paid_rows", rows.reset_rows},
                     {"pending_extra_operations", extras},
                     {"removed_extra_items", rows.removed_extra_items},
                     {"removed_extra_catalog", had_catalog},
                     {"live_results_reset", live_results},
                     {"cleared_live_states", live_states},
                     {"cleared_championship_tie_breaks", tie_breaks},
                     {"removed_local_first_replicas", replicas},
                     {"rejected_pending_payment_commands", rejected},
                     {"financial_history_retained", true}});
    session.commit();
    app.invalidate_public_response_cache(event_id);
    app.hub().publish(event_id, RealtimeMessage::factory_reset(live_results));
    return Json{{"event_id", event_id},
                {"reset_rows", rows.reset_rows},
                {"invoice_rows", rows.invoice_rows},
                {"pending_extra_operations", extras},
                {"removed_extra_items", rows.removed_extra_items},
                {"removed_extra_catalog", had_catalog},
                {"live_results_reset", live_results},
                {"cleared_live_states", live_states},
                {"cleared_championship_tie_breaks", tie_breaks},
                {"financial_history_retained", true},
                {"reset_at", reset_at}};
}

} // namespace

void register_payment_reset_routes(App& app)
{
    app.post("/api/admin/events/{event_id}/factory-reset-payments",
             [&app](const http::Request& request) {
                 auto session = app.database().request_session();
                 const auto identity = sync_access(app, request, session);
                 return http::json_response(
                     reset_event_payments(app, session, identity, request.param("event_id")));
             })
        .summary("Factory Reset Event Payments");
}

} // namespace vyx::web::replication
