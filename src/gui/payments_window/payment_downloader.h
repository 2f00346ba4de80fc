#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QTimer>

#include "excel/charges_workbook.h"
#include "portal/portal_request.h"

class QWidget;

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::payments
{
class PaymentBook;
}

namespace vyx::gui::payments_window
{

// The payments window's charges refresh: the payment_download task, its 120 s timer, the remembered
// address and the operator's boxes, over the window's payment book.
class PaymentDownloader
{
public:
    static constexpr int REFRESH_INTERVAL_MS = 120000;
    static constexpr const char* TASK_KEY = "payment_download";

    struct Hooks
    {
        std::function<bool()> closing;
        std::function<bool()> prize_sync_running;
        std::function<void(bool)> online_status_changed;
        // After every download, success or failure (the window starts its prize synchronisation).
        std::function<void()> finished;
    };

    PaymentDownloader(payments::PaymentBook& book, app::BackgroundTaskDispatcher& dispatcher,
                      app::SettingsStore& settings, look::Prompter& prompter, QWidget* parent,
                      portal::PortalTransport transport = {});

    Hooks hooks;

    void set_address(std::string url) { m_address = std::move(url); }
    const std::string& address() const { return m_address; }

    // Starts a background refresh, or remembers it while the prize synchronisation runs.
    void download_from_url(bool silent = false);
    // The end of the prize synchronisation starts the remembered request.
    void start_pending_download();
    QTimer& refresh_timer() { return m_refresh_timer; }
    // A finished download; the charges prefetched before the window opened take the same road.
    void succeeded(std::string file_name, std::vector<excel::ChargeRow> rows);

private:
    void failed(const std::string& error);
    void finished();

    payments::PaymentBook& m_book;
    app::BackgroundTaskDispatcher& m_dispatcher;
    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    QWidget* m_parent;
    portal::PortalTransport m_transport;
    std::string m_address;
    QTimer m_refresh_timer;
};

} // namespace vyx::gui::payments_window
