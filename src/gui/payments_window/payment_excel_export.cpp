#include "gui/payments_window/payment_excel_export.h"

#include <exception>
#include <memory>

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/paths.h"
#include "excel/new_workbook.h"
#include "gui/payments_window/payments_window.h"
#include "payments/fee_rules.h"

namespace vyx::gui::payments_window
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

excel::AmountList amounts(const excel::OrderedMap<double>& values)
{
    return excel::AmountList(values.begin(), values.end());
}

std::string event_label(const std::optional<std::string>& event_id)
{
    return event_id && !event_id->empty() ? *event_id : std::string("local");
}

} // namespace

std::filesystem::path payment_excel_path(const std::optional<std::string>& event_id)
{
    return app::payments_dir(event_id) / "fizetesek.xlsx";
}

PaymentExcelExporter default_payment_excel_exporter()
{
    return [](const std::filesystem::path& target, const std::string& event,
              const std::vector<excel::PaymentWorkbookRow>& rows,
              const std::vector<nlohmann::json>& settlements) {
        excel::export_payment_workbook(target, event, rows, settlements);
    };
}

PaymentExcelOutcome run_payment_excel_export(const PaymentExcelExporter& exporter,
                                             const std::filesystem::path& target, const std::string& event,
                                             const std::vector<excel::PaymentWorkbookRow>& rows,
                                             const std::vector<nlohmann::json>& settlements)
{
    PaymentExcelOutcome outcome;
    try {
        exporter(target, event, rows, settlements);
        outcome.written = true;
    } catch (const excel::WorkbookFileError& error) {
        outcome.file_error = true;
        outcome.error = error.what();
    } catch (const std::filesystem::filesystem_error& error) {
        outcome.file_error = true;
        outcome.error = error.what();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

std::filesystem::path PaymentsWindow::payment_excel_path() const
{
    return payments_window::payment_excel_path(event_id);
}

void PaymentsWindow::wire_payment_excel()
{
    payment_excel_exporter = default_payment_excel_exporter();
    payment_excel_save_dirty = false;
    payment_excel_timer.setSingleShot(true);
    payment_excel_timer.setInterval(PAYMENT_EXCEL_DELAY_MS);
    connect(&payment_excel_timer, &QTimer::timeout, this, [this] { start_payment_excel_export(); });
    m_book.hooks().schedule_export = [this] { save_payment_excel(); };
}

bool PaymentsWindow::save_payment_excel()
{
    if (m_book.loaded_file_name.empty())
        return false;
    payment_excel_save_dirty = true;
    payment_excel_timer.start(PAYMENT_EXCEL_DELAY_MS);
    return true;
}

std::vector<excel::PaymentWorkbookRow> PaymentsWindow::payment_excel_snapshot() const
{
    std::vector<excel::PaymentWorkbookRow> snapshot;
    snapshot.reserve(m_book.rows.size());
    for (const payments::PaymentRow& row : m_book.rows) {
        excel::PaymentWorkbookRow record;
        record.rider_name = row.rider_name;
        record.license_no = row.license_no;
        record.payer = row.payer;
        record.horse_name = row.horse_name;
        record.horse_no = row.horse_no;
        record.club = row.club;
        record.box_fee = box_fee(row);
        record.facility_fee = facility_fee(row);
        record.entry_fees = amounts(row.entry_fees);
        record.starts = amounts(row.starts);
        record.extras = amounts(row.extras);
        record.prize_total = row.prize_total();
        record.total = charge_total(row);
        record.paid = row.paid;
        record.payment_method = row.payment_method;
        record.paid_at = row.paid_at;
        record.payment_note = row.payment_note;
        snapshot.push_back(std::move(record));
    }
    return snapshot;
}

namespace
{

// An unreadable settlements file exports the payments with an empty settlements sheet.
std::vector<nlohmann::json> readable_settlements(const PaymentsWindow& window)
{
    try {
        return window.read_settlements();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

void PaymentsWindow::start_payment_excel_export()
{
    if (_closing || !payment_excel_save_dirty)
        return;
    if (m_dispatcher->is_running(PAYMENT_EXCEL_TASK_KEY)) {
        payment_excel_timer.start(PAYMENT_EXCEL_DELAY_MS);
        return;
    }
    if (m_book.loaded_file_name.empty())
        return;
    auto rows = std::make_shared<const std::vector<excel::PaymentWorkbookRow>>(payment_excel_snapshot());
    auto settlements = std::make_shared<const std::vector<nlohmann::json>>(readable_settlements(*this));
    const std::filesystem::path target = payment_excel_path();
    payment_excel_save_dirty = false;
    const auto handle = m_dispatcher->submit(
        PAYMENT_EXCEL_TASK_KEY,
        [exporter = payment_excel_exporter, target, event = event_label(event_id), rows, settlements] {
            return run_payment_excel_export(exporter, target, event, *rows, *settlements);
        },
        false, std::function<void(PaymentExcelOutcome)>([this, target](const PaymentExcelOutcome& outcome) {
            if (!outcome.written)
                payment_excel_failed(target, outcome.error, true);
        }),
        {},
        [this] {
            if (payment_excel_save_dirty && !_closing)
                payment_excel_timer.start(PAYMENT_EXCEL_FOLLOW_UP_MS);
        });
    if (!handle) {
        payment_excel_save_dirty = true;
        payment_excel_timer.start(PAYMENT_EXCEL_DELAY_MS);
    }
}

void PaymentsWindow::payment_excel_failed(const std::filesystem::path& file, const std::string& error,
                                          bool tell_operator)
{
    app::log_activity("Fizetés", "Fizetési Excel automatikus mentési hiba", file.string() + " | " + error);
    if (tell_operator)
        set_status(QStringLiteral("A fizetési Excel nem frissíthető. Zárd be, ha meg van nyitva: %1")
                       .arg(q(file.filename().string())));
}

bool PaymentsWindow::save_payment_excel_now(std::optional<std::vector<excel::PaymentWorkbookRow>> snapshot,
                                            std::optional<std::vector<nlohmann::json>> settlements)
{
    if (m_book.loaded_file_name.empty())
        return false;
    const std::filesystem::path target = payment_excel_path();
    const PaymentExcelOutcome outcome =
        run_payment_excel_export(payment_excel_exporter, target, event_label(event_id),
                                 snapshot ? *snapshot : payment_excel_snapshot(),
                                 settlements ? *settlements : readable_settlements(*this));
    if (!outcome.written)
        payment_excel_failed(target, outcome.error, outcome.file_error);
    return outcome.written;
}

void PaymentsWindow::flush_pending_payment_excel()
{
    payment_excel_timer.stop();
    if (!payment_excel_save_dirty || m_dispatcher->is_running(PAYMENT_EXCEL_TASK_KEY))
        return;
    payment_excel_save_dirty = false;
    save_payment_excel_now();
}

} // namespace vyx::gui::payments_window
