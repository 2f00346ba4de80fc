/*
 * Downloads an event's payment list in the background, on request and then repeatedly by timer,
 * and hands the rows to the payment book. The book decides whether a request starts, waits or is
 * dropped. Each started download must end in one download_finished call, made by finished() or,
 * when the dispatcher takes no task, directly.
 */
#include "gui/payments_window/payment_downloader.h"

#include <QDateTime>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "gui/look/prompter.h"
#include "payments/payment_book.h"
#include "payments/payment_download.h"

namespace vyx::gui::payments_window
{

PaymentDownloader::PaymentDownloader(payments::PaymentBook& book, app::BackgroundTaskDispatcher& dispatcher,
                                     app::SettingsStore& settings, look::Prompter& prompter, QWidget* parent,
                                     portal::PortalTransport transport)
    : m_book(book), m_dispatcher(dispatcher), m_settings(settings), m_prompter(prompter), m_parent(parent),
      m_transport(std::move(transport))
{
    // Only the interval is set here; the timer starts with the first download the book accepts.
    m_refresh_timer.setInterval(REFRESH_INTERVAL_MS);
    QObject::connect(&m_refresh_timer, &QTimer::timeout, [this] { download_from_url(true); });
}

// A silent request, as the timer makes, gives no message when the address is missing.
void PaymentDownloader::download_from_url(bool silent)
{
    const bool closing = hooks.closing && hooks.closing();
    if (closing)
        return;
    const bool prize_sync = hooks.prize_sync_running && hooks.prize_sync_running();
    switch (m_book.request_download(m_address, silent, closing, prize_sync)) {
    case payments::DownloadStart::no_address:
        if (!silent)
            m_prompter.information(m_parent, QStringLiteral("Letöltés"),
                                   QStringLiteral("Adj meg egy Excel letöltési linket."));
        return;
    case payments::DownloadStart::dropped:
    case payments::DownloadStart::pending:
        return;
    case payments::DownloadStart::start:
        break;
    }
    m_settings.set_value(QString::fromStdString(payments::payment_url_setting_key(m_book.event_id())),
                         QString::fromStdString(m_address));
    // Restarts the countdown, so a manual download also postpones the next automatic one.
    m_refresh_timer.start();

    // The work gets copies and no access to this object, so later changes to the members do not
    // affect a running download.
    const std::string url = m_address;
    const auto folder = payments::payment_download_dir(m_book.event_id());
    const portal::PortalTransport transport = m_transport;
    const auto handle = m_dispatcher.submit(
        TASK_KEY,
        [url, folder, transport] { return payments::perform_payment_download(url, folder, transport); },
        false,
        [this](payments::DownloadResult result) {
            succeeded(std::move(result.file_name), std::move(result.rows));
        },
        [this](const std::string& error) { failed(error); }, [this] { finished(); });
    if (!handle)
        m_book.download_finished();
}

void PaymentDownloader::start_pending_download()
{
    // Tests whether a request was waiting, not its value: a waiting request that is not silent
    // holds false and still runs.
    if (const auto silent = m_book.take_pending_download())
        download_from_url(*silent);
}

void PaymentDownloader::succeeded(std::string file_name, std::vector<excel::ChargeRow> rows)
{
    const std::string now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    const auto warning = m_book.download_succeeded(file_name, std::move(rows), now);
    // The status is passed on before the warning, so it is current while the message is shown.
    if (hooks.online_status_changed)
        hooks.online_status_changed(m_book.payments_online);
    if (warning)
        m_prompter.warning(m_parent, QStringLiteral("Letöltés"), QString::fromStdString(*warning));
}

void PaymentDownloader::failed(const std::string& error)
{
    const auto warning = m_book.download_failed(error);
    if (hooks.online_status_changed)
        hooks.online_status_changed(false);
    if (warning)
        m_prompter.warning(m_parent, QStringLiteral("Letöltés"), QString::fromStdString(*warning));
}

void PaymentDownloader::finished()
{
    // The book is released first, so a hook that asks for another download does not find this one
    // still running.
    m_book.download_finished();
    if (hooks.finished)
        hooks.finished();
}

} // namespace vyx::gui::payments_window
