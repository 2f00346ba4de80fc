#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/background_task_dispatcher.h"
#include "gui/look/dialog_runner.h"
#include "gui/venue_link/venue_link_services.h"
#include "excel/charges_workbook.h"
#include "net/client/sync_config.h"
#include "payments/payment_download.h"
#include "portal/competition_tree.h"
#include "portal/portal_request.h"
#include "portal/prize_sync.h"

class QMessageBox;
class QWidget;

namespace vyx::net::client
{
class PublicWebClient;
}

namespace vyx::gui::venue_link
{

// The official result list of one class as the payments window takes it, in the keys of the billing
// core's result class and entries, with the class's id: riders who did not start or still ride are left
// out.
nlohmann::json official_result_class(const nlohmann::json& schedule, const models::RiderList& riders,
                                     bool authoritative);

// One prize as the read-back compares it: licence and horse number trimmed, category folded, whole
// forints. A start list's awards come sorted; rows without a prize above 0 give none.
using PrizeAward = std::tuple<std::string, std::string, std::string, long long>;
std::vector<PrizeAward> prize_awards(const nlohmann::json& startlist);

// Builds one start-list package per class of the event from its cached files (event id, class list).
using StartlistBuilder =
    std::function<nlohmann::json(const std::string& event_id, const portal::PortalCompetitionList& classes)>;
// Publishes the event's payment rows (event id, class list, config, event address); gives the snapshot's
// result ({updated, file_name, web_payment_updates}).
using PaymentSnapshotPublisher =
    std::function<nlohmann::json(const std::string& event_id, const portal::PortalCompetitionList& classes,
                                 const net::client::SyncConfig& config, const std::string& event_source)>;
// The riders' birth years of the charge rows, one record per rider with a usable age.
using PaymentDemographics = std::function<nlohmann::json(const std::vector<excel::ChargeRow>& rows)>;
// Downloads the event's charges workbook from the address into its cache folder and reads it (worker
// thread).
using ChargesDownload =
    std::function<payments::DownloadResult(const std::string& url, const std::string& event_id)>;
// Hands downloaded charges to the payments window while it is shown (file, rows).
using PrefetchedChargesHandOff = std::function<void(QWidget* payments_window, const std::string& file_name,
                                                    const std::vector<excel::ChargeRow>& rows)>;

// What one schedule publication works with, copied on the GUI thread.
struct PublicScheduleJob
{
    std::string event_url;
    net::client::SyncConfig config;
    bool publish_payments = false;
    // {competition_external_id, startlist} of the open protocol; nothing outside a protocol.
    std::optional<nlohmann::json> active_protocol_override;
    std::filesystem::path data_dir;
    portal::PortalTransport portal_transport;
    StartlistBuilder build_startlists;
    PaymentSnapshotPublisher publish_payment_snapshot; // null: no payment rows go out
};

struct PublicScheduleSyncResult
{
    int count = 0;
    std::string audit_status = "unknown";
    std::vector<portal::PrizeSyncWarning> warnings;
    // The event and its classes as the portal gave them in this pass.
    std::string event_id;
    portal::PortalCompetitionList competitions = nlohmann::json::array();
};

// The read-back of the prize-complete packages from the public web; warnings for classes it lacks or
// whose awards differ.
std::vector<portal::PrizeSyncWarning> verify_published_prizes(net::client::PublicWebClient& client,
                                                              const std::string& event_id,
                                                              const nlohmann::json& startlists);

// The job body: prizes refreshed from the federation portal, the event reloaded, its start lists
// published and read back, then (without any warning) the payment rows.
PublicScheduleSyncResult perform_public_schedule_sync(const PublicScheduleJob& job);

// What the publishing component takes besides the window.
struct PublicPublishingDeps
{
    std::filesystem::path data_dir; // empty: the application data folder
    portal::PortalTransport portal_transport;
    look::DialogRunner dialog_runner;                  // null: QDialog::exec
    StartlistBuilder build_startlists;                 // null: no schedule is published
    PaymentSnapshotPublisher publish_payment_snapshot; // null: no payment rows go out
    PaymentDemographics payment_demographics;          // null: no birth years go out
    // The job body; null: perform_public_schedule_sync.
    std::function<PublicScheduleSyncResult(const PublicScheduleJob&)> schedule_job;
    ChargesDownload download_charges;                 // null: no charges are fetched ahead
    PrefetchedChargesHandOff hand_to_payments_window; // null: the charges are kept for the next opening
};

// The window's public schedule publishing: when a publication starts (throttle, pending and forced
// re-runs, role), its answer in the journal and the prize warnings shown once per set.
class WindowPublicPublishing : public PublicPublishing
{
public:
    static constexpr double SCHEDULE_THROTTLE_SECONDS = 55.0;
    static constexpr int DELAYED_RERUN_MS = 55000;
    static constexpr double PAYMENT_SNAPSHOT_SPACING_SECONDS = 12.0;

    explicit WindowPublicPublishing(PublicPublishingDeps deps = {});
    ~WindowPublicPublishing() override;

    void attach(VenueLinkHost& host) override { m_host = &host; }

    void schedule_public_event_startlists(bool allow_during_protocol) override;
    bool remember_result_entries(const nlohmann::json& schedule, const models::RiderList& riders,
                                 bool authoritative) override;
    void refresh_payments_after_results() override;
    void schedule_public_payment_snapshot() override;
    void prefetch_payments(const std::string& event_id) override;
    void sync_public_payment_demographics(const std::string& event_id,
                                          const std::vector<excel::ChargeRow>& rows);

    // The publication's callbacks (GUI thread).
    void public_schedule_sync_succeeded(const PublicScheduleSyncResult& result);
    void public_schedule_sync_failed(const std::string& error);
    void public_schedule_sync_finished();

    void show_prize_sync_warning(const std::vector<portal::PrizeSyncWarning>& warnings);
    void clear_prize_sync_warning();

    bool sync_in_flight() const { return m_job.has_value(); }
    bool sync_pending() const { return m_pending; }
    bool sync_pending_immediate() const { return m_pending_immediate; }
    // The prize warning dialog while it runs.
    QMessageBox* prize_sync_warning_dialog() const;
    bool payment_sync_in_flight() const { return m_payment_job.has_value(); }
    bool payment_sync_pending() const { return m_payment_pending; }

private:
    double now() const;

    PublicPublishingDeps m_deps;
    VenueLinkHost* m_host = nullptr;
    std::optional<app::BackgroundTaskHandle> m_job;
    bool m_pending = false;
    bool m_pending_immediate = false;
    std::optional<QStringList> m_last_warning_signature;
    QPointer<QMessageBox> m_warning_dialog;
    std::optional<app::BackgroundTaskHandle> m_payment_job;
    bool m_payment_pending = false;
    double m_last_payment_sync_started_at = 0.0;
    std::string m_prefetch_event_id;
};

} // namespace vyx::gui::venue_link
