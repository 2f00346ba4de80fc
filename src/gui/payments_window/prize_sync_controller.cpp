#include "gui/payments_window/prize_sync_controller.h"

#include <cmath>
#include <utility>

#include <QLabel>
#include <QTimer>

#include "app/background_task_dispatcher.h"
#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/payment_downloader.h"
#include "gui/payments_window/payments_window.h"
#include "payments/payment_book.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;

std::string field(const Json& warning, const char* key)
{
    if (!warning.is_object())
        return {};
    const auto found = warning.find(key);
    if (found == warning.end() || found->is_null())
        return {};
    return common::trim(found->is_string() ? found->get<std::string>() : found->dump());
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

std::string official_result_warning_text(const payments::OfficialResultWarning& warning)
{
    const std::string title = field(warning, "competition_title");
    std::string id = field(warning, "competition_id");
    if (id.empty())
        id = "?";
    std::string text =
        title.empty() ? "Versenyszám: " + id : "Versenyszám: " + title + " [belső azonosító: " + id + "]";
    const std::string rider = field(warning, "rider_name");
    const std::string license = field(warning, "license_no");
    const std::string horse = field(warning, "horse_name");
    const std::string horse_no = field(warning, "horse_no");
    if (!rider.empty() || !license.empty() || !horse.empty() || !horse_no.empty()) {
        const auto part = [](const std::string& value) { return value.empty() ? std::string("-") : value; };
        text += "\n  Adat: " + part(rider) + " (" + part(license) + ") / " + part(horse) + " (" +
                part(horse_no) + ")";
    }
    std::string reason = field(warning, "reason");
    if (reason.empty())
        reason = "Ismeretlen adatfeldolgozási hiba.";
    return text + "\n  Probléma: " + reason;
}

PrizeSyncController::PrizeSyncController(PaymentsWindow& window) : m_window(window)
{
    worker = [transport = window.portal_transport()](const std::string& event_id, const Json& competitions) {
        return payments::perform_event_prize_and_startlist_sync(event_id, competitions, {}, transport);
    };
}

bool PrizeSyncController::running() const
{
    return m_window.dispatcher().is_running(TASK_KEY);
}

void PrizeSyncController::start_prize_sync()
{
    if (m_window.closing() || running() || !m_window.event_id)
        return;
    // Every finished download starts one, so the request is served then.
    if (m_window.book().download_running())
        return;
    const Worker task = worker;
    const std::string event_id = *m_window.event_id;
    const Json competitions = m_window.competitions;
    m_window.dispatcher().submit(
        TASK_KEY, [task, event_id, competitions] { return task(event_id, competitions); }, false,
        [this](payments::PrizeSyncResult result) { prize_sync_succeeded(result); }, {},
        [this] { prize_sync_finished(); });
}

void PrizeSyncController::prize_sync_succeeded(const payments::PrizeSyncResult& result)
{
    if (m_window.closing())
        return;
    m_window.public_startlists = Json::array();
    for (const auto& package : result.startlists)
        m_window.public_startlists.push_back(package);

    const std::string before = payments::result_classes_refresh_signature(m_window.result_classes);
    const auto merged = payments::merge_result_classes(
        payments::result_classes_from_json(m_window.result_classes), result.result_classes);
    m_window.result_classes = payments::result_classes_json(merged);
    m_window.book().result_classes = merged;
    const bool changed = payments::result_classes_refresh_signature(m_window.result_classes) != before;

    show_official_result_warnings(result.result_warnings);

    auto& book = m_window.book();
    if (changed && !book.loaded_file_name.empty() && !book.raw_rows.empty())
        book.apply_loaded_rows(book.loaded_file_name, book.raw_rows);

    if (m_window.status_label) {
        const std::string tail = " | Nyeremények: " + std::to_string(result.summary.count) + " tétel, " +
                                 vyx::billing::money_text(std::abs(result.summary.total));
        m_window.status_label->setText(m_window.status_label->text() + q(tail));
    }
    QTimer::singleShot(0, &m_window, [window = &m_window] {
        if (!window->closing())
            window->start_network_sync();
    });
}

void PrizeSyncController::prize_sync_finished()
{
    if (m_window.closing())
        return;
    m_window.downloader().start_pending_download();
}

void PrizeSyncController::show_official_result_warnings(
    const std::vector<payments::OfficialResultWarning>& warnings)
{
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& warning : warnings) {
        std::string text = official_result_warning_text(warning);
        if (!m_reported.insert(text).second)
            continue;
        texts.push_back(std::move(text));
        std::string label = field(warning, "competition_title");
        if (label.empty())
            label = field(warning, "competition_id");
        if (label.empty())
            label = "Ismeretlen versenyszám";
        auto found =
            std::find_if(counts.begin(), counts.end(), [&](const auto& item) { return item.first == label; });
        if (found == counts.end())
            counts.emplace_back(label, 1);
        else
            ++found->second;
    }
    if (texts.empty())
        return;
    QStringList lines;
    for (const auto& [label, count] : counts)
        lines << QStringLiteral("• %1: %2 problémás adat").arg(q(label)).arg(count);
    QStringList details;
    for (const auto& text : texts)
        details << q(text);
    m_window.prompter().detailed_warning(
        &m_window, QString::fromUtf8(WARNING_TITLE),
        QStringLiteral(
            "Az elszámolási ablak megnyílt, de néhány adatot nem lehetett biztonságosan beolvasni."),
        lines.join(QStringLiteral("\n")) +
            QStringLiteral(
                "\n\nA bizonytalan új adatokat a program nem alkalmazta. Ahol volt korábbi ellenőrzött "
                "nyereményadat, azt megtartotta. A lovas- és lóazonosítók a Részletek gombbal "
                "nézhetők meg."),
        details.join(QStringLiteral("\n\n")));
}

} // namespace vyx::gui::payments_window
