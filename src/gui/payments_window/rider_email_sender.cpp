#include "gui/payments_window/rider_email_sender.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <set>
#include <utility>

#include <QPointer>

#include "app/background_task_dispatcher.h"
#include "common/ids.h"
#include "common/text.h"
#include "gui/look/dialog_runner.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/client/public_web_client.h"
#include "payments/checkout_rules.h"
#include "payments/checkout_settlements.h"
#include "payments/payment_state.h"
#include "billing/payment_summary.h"
#include "payments/payment_text.h"

namespace vyx::gui::payments_window
{
namespace
{

using payments::RiderEmailLogRecord;
using payments::RiderEmailPayload;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A value of an answer as text, empty when it is missing or null.
std::string answer_text(const nlohmann::json& answer, const char* key)
{
    if (!answer.is_object())
        return {};
    const auto it = answer.find(key);
    if (it == answer.end())
        return {};
    return payments::json_text(*it);
}

} // namespace

std::map<std::string, std::vector<std::string>>
rider_email_address_map(const std::vector<payments::PaymentRow>& rows)
{
    std::map<std::string, std::vector<std::string>> addresses;
    std::map<std::string, std::set<std::string>> seen;
    for (const auto& row : rows) {
        const std::string rider = common::fold_text(common::trim(row.rider_name));
        auto& list = addresses[rider];
        auto& known = seen[rider];
        for (auto& address : payments::charge_email_addresses(row))
            if (known.insert(address).second)
                list.push_back(std::move(address));
    }
    return addresses;
}

std::map<std::string, common::Json> covering_settlements(const std::vector<common::Json>& settlements)
{
    std::map<std::string, common::Json> covering;
    for (const auto& settlement : settlements) {
        if (!payments::settlement_is_active(settlement, true))
            continue;
        const auto ids = settlement.find("item_ids");
        if (ids == settlement.end() || !ids->is_array())
            continue;
        // A later settlement of the file replaces an earlier one.
        for (const auto& id : *ids)
            if (id.is_string())
                covering[id.get<std::string>()] = settlement;
    }
    return covering;
}

std::vector<common::Json> rider_email_recipient_rows(PaymentsWindow& window)
{
    const auto& items = window.checkout_payment_items(true);
    if (items.empty())
        return {};
    const auto covering = covering_settlements(window.read_settlements());
    std::vector<common::Json> copies;
    std::vector<std::string> paid_ids;
    copies.reserve(items.size());
    for (const auto& item : items) {
        common::Json copy = vyx::billing::to_json(item);
        const auto settlement = covering.find(item.id);
        if (settlement != covering.end()) {
            copy["_email_settlement"] = settlement->second;
            paid_ids.push_back(item.id);
        } else {
            copy["_email_settlement"] = common::Json::object();
        }
        copies.push_back(std::move(copy));
    }
    return payments::rider_email_recipients(copies, paid_ids, rider_email_address_map(window.payment_rows()));
}

std::filesystem::path rider_email_history_path(const std::optional<std::string>& event_id)
{
    return payments::payments_base_dir(event_id) / "payments" / "email_notifications.json";
}

std::string local_iso_microseconds(common::UtcTime time)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
    auto seconds_part = duration_cast<seconds>(since_epoch);
    auto micros = since_epoch - seconds_part;
    if (micros.count() < 0) {
        micros += seconds(1);
        seconds_part -= seconds(1);
    }
    const std::time_t whole = static_cast<std::time_t>(seconds_part.count());
    std::tm local{};
    localtime_r(&whole, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const int offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[96];
    std::snprintf(text, sizeof text, "%s.%06d%c%02d:%02d", stamp, static_cast<int>(micros.count()),
                  offset_minutes < 0 ? '-' : '+', magnitude / 60 % 100, magnitude % 60);
    return text;
}

std::vector<RiderEmailLogRecord> send_rider_email_payloads(const RiderEmailBatch& batch)
{
    const common::Clock& clock = batch.clock ? *batch.clock : common::SystemClock::instance();
    net::client::PublicWebClient client(batch.public_url, batch.token, RIDER_EMAIL_TIMEOUT_SECONDS);
    std::vector<RiderEmailLogRecord> records;
    records.reserve(batch.payloads.size());
    for (const auto& payload : batch.payloads) {
        RiderEmailLogRecord record;
        record.id = payload.id.empty() ? common::uuid4() : payload.id;
        record.event_id = batch.event_id;
        record.rider = payload.rider_name;
        record.recipient = payload.recipient;
        record.message_type = payload.message_type.empty() ? std::string("general") : payload.message_type;
        record.subject = payload.subject;
        record.item_ids = payload.item_ids;
        record.attempted_at = local_iso_microseconds(clock.now_utc());
        const nlohmann::json request{{"recipient", payload.recipient},
                                     {"subject", payload.subject},
                                     {"text", payload.text},
                                     {"html", payload.html},
                                     {"event_id", payload.event_id},
                                     {"rider_name", payload.rider_name},
                                     {"message_type", payload.message_type}};
        try {
            const auto answer = client.send_rider_email(request);
            record.status = "sent";
            record.sent_at = answer_text(answer, "sent_at");
            if (record.sent_at.empty())
                record.sent_at = record.attempted_at;
            record.sender = answer_text(answer, "sender");
            if (record.sender.empty())
                record.sender = RIDER_EMAIL_DEFAULT_SENDER;
        } catch (const std::exception& error) {
            // One refused address does not hold back the others; nothing is retried.
            record.status = "failed";
            record.error = error.what();
        }
        records.push_back(std::move(record));
    }
    return records;
}

void send_rider_email_batch(PaymentsWindow& window, const std::vector<RiderEmailPayload>& payloads,
                            checkout::RiderEmailDialog& dialog)
{
    const auto config = startup::network_config(window.settings_store(), window.secret_store());
    RiderEmailBatch batch;
    batch.payloads = payloads;
    batch.public_url = config.normalized_public_url();
    batch.token = config.public_admin_token;
    batch.event_id = window.event_id.value_or(std::string());
    batch.clock = window.clock();

    QPointer<checkout::RiderEmailDialog> target(&dialog);
    look::Prompter* prompter = &window.prompter();
    // The operator may close the centre while the batch sends: its results are then still logged (so
    // the riders are not mailed twice) and reported over the payments window.
    const std::filesystem::path history = rider_email_history_path(window.event_id);
    QWidget* owner = &window;
    // A key of its own per batch, so that a batch never waits for another one's key.
    const auto handle = window.dispatcher().submit(
        RIDER_EMAIL_TASK_PREFIX + common::uuid4(),
        [batch = std::move(batch)] { return send_rider_email_payloads(batch); }, true,
        [target, prompter, history, owner](std::vector<RiderEmailLogRecord> records) {
            if (target) {
                target->apply_send_results(records);
                return;
            }
            const QString log_error = checkout::RiderEmailDialog::log_send_results(history, records);
            checkout::RiderEmailDialog::report_send_results(*prompter, owner, records, log_error);
        },
        [target, prompter, owner](const std::string& error) {
            if (target)
                target->set_busy(false);
            prompter->critical(target ? static_cast<QWidget*>(target.data()) : owner,
                               q(RIDER_EMAIL_ERROR_TITLE), q(error));
        });
    if (!handle) {
        dialog.set_busy(false);
        prompter->warning(&dialog, q(RIDER_EMAIL_REFUSED_TITLE), q(RIDER_EMAIL_REFUSED));
    }
}

void PaymentsWindow::open_rider_email_dialog(QWidget* parent)
{
    auto recipients = rider_email_recipient_rows(*this);
    if (recipients.empty()) {
        prompter().information(this, q(RIDER_EMAIL_TITLE), q(RIDER_EMAIL_NOTHING));
        return;
    }
    QWidget* dialog_parent = parent ? parent : this;
    const auto config = startup::network_config(settings_store(), secret_store());
    const std::string event = event_id.value_or(std::string());
    const QString link = q(payments::rider_lookup_url(config.normalized_public_url(), event,
                                                      net::client::DEFAULT_PUBLIC_WEB_URL));
    // Each recipient's statement is the itemized report of its items, as the checkout prints it.
    const auto report_builder = [this](const std::vector<common::Json>& rows) {
        std::vector<CheckoutReportRow> report_rows;
        report_rows.reserve(rows.size());
        for (const auto& row : rows) {
            const auto settlement = row.find("settlement");
            report_rows.push_back(
                {payments::CheckoutItem(
                     vyx::billing::payment_item_from_json(row.value("item", common::Json::object()))),
                 row.value("paid", false),
                 settlement != row.end() && settlement->is_object() ? *settlement : common::Json::object()});
        }
        return checkout_itemized_report_html(report_rows);
    };
    checkout::RiderEmailDialog dialog(std::move(recipients), q(event_name), q(event),
                                      rider_email_history_path(event_id), report_builder, link,
                                      settings_store(), prompter(), screens(), dialog_parent);
    dialog.set_dialog_runner(dialog_runner());
    connect(&dialog, &checkout::RiderEmailDialog::send_requested, this,
            [this, &dialog](const std::vector<RiderEmailPayload>& payloads) {
                send_rider_email_batch(*this, payloads, dialog);
            });
    rider_email_dialog = &dialog;
    look::run_dialog(dialog_runner(), dialog);
    rider_email_dialog = nullptr;
}

} // namespace vyx::gui::payments_window
