/*
 * Runs the payments dialog from opening to closing: it wires the row book, the downloader, the
 * synchronisation controllers, the customer display and the timers, chooses how the first rows
 * arrive, and keeps the frame on a screen. Loaded rows go into m_book, whose hooks call back into
 * the window for status, table, settlements and signals. The constructor's order matters, since
 * later steps use the dispatcher, the hooks and the widgets made by earlier ones. Closing goes
 * through closeEvent or done; both reach finish_closing, which sets _closing, the flag that
 * deferred callbacks test before they touch the window.
 */
#include "gui/payments_window/payments_window.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/crash_reporter.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/safe_names.h"
#include "gui/checkout/operator_profile_dialog.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/theme.h"
#include "gui/look/window_placement.h"
#include "gui/network/activity_log_window.h"
#include "gui/network/kavro_audit_source.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/payment_downloader.h"
#include "gui/payments_window/payment_files.h"
#include "gui/payments_window/payment_sync_controller.h"
#include "gui/payments_window/payments_owner.h"
#include "gui/payments_window/prize_sync_controller.h"
#include "gui/startup/network_config.h"
#include "payments/closed_window_publication.h"
#include "payments/payment_download.h"
#include "payments/public_startlists.h"
#include "portal/event_sources.h"

namespace vyx::gui::payments_window
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Reads a text from the first competition only. An empty list, a missing key and a value that is
// not text all give an empty string, which the constructor takes as the sign to try its next
// fallback.
std::string first_competition_text(const nlohmann::json& competitions, const char* key)
{
    if (!competitions.is_array() || competitions.empty() || !competitions.front().is_object())
        return {};
    const auto found = competitions.front().find(key);
    return found != competitions.front().end() && found->is_string() ? found->get<std::string>()
                                                                     : std::string();
}

// A kept id is digits only; anything else counts as no event.
std::optional<std::string> usable_event_id(const std::optional<std::string>& event_id)
{
    // Code that finds the id set can therefore use it without testing for an empty text again.
    if (!event_id || event_id->empty() || !common::is_digits_id(*event_id))
        return std::nullopt;
    return event_id;
}

// The journal's line on a closed window, in words: the event, the rows and the work still running.
std::string closed_window_details(const std::optional<std::string>& event_id, std::size_t rows,
                                  const std::vector<std::string>& workers)
{
    // The keys are the names running_workers returns, not the dispatcher's task keys. A name
    // without an entry is written as it stands, so a new worker still shows up in the journal.
    static const std::map<std::string, std::string> WORKER_NAMES = {
        {"download", "letöltés"}, {"prize_sync", "nyereményszinkron"}, {"network_sync", "fizetési szinkron"}};
    std::string text =
        event_id && !event_id->empty() ? "Verseny: " + *event_id : std::string("Verseny nélkül");
    text += " · " + std::to_string(rows) + " fizetési sor · ";
    if (workers.empty())
        return text + "nem futott háttérfeladat";
    text += "még futott: ";
    for (std::size_t i = 0; i < workers.size(); ++i) {
        // For event 4711 with 12 rows and the workers download and network_sync, the line reads
        // "Verseny: 4711 · 12 fizetési sor · még futott: letöltés, fizetési szinkron".
        const auto name = WORKER_NAMES.find(workers[i]);
        text += (i ? ", " : "") + (name == WORKER_NAMES.end() ? workers[i] : name->second);
    }
    return text;
}

} // namespace

PaymentsWindow::PaymentsWindow(PaymentsWindowDeps deps, PaymentsOwner* owner, QWidget* parent,
                               std::optional<std::string> event_id_value,
                               std::optional<PrefetchedCharges> prefetched, nlohmann::json competitions_value,
                               nlohmann::json result_classes_value, bool startlist_online_value,
                               bool initial_refresh_value)
    : QDialog(parent), m_deps(std::move(deps)), m_settings(*m_deps.settings), m_owner(owner)
{
    // A prompter passed in is borrowed and must outlive the window; otherwise the window makes and
    // owns one. The rest of the code uses m_prompter in both cases. The screen provider follows
    // the same pattern.
    if (m_deps.prompter) {
        m_prompter = m_deps.prompter;
    } else {
        m_own_prompter = std::make_unique<look::WidgetPrompter>();
        m_prompter = m_own_prompter.get();
    }
    if (m_deps.screens) {
        m_screens = m_deps.screens;
    } else {
        m_own_screens = std::make_unique<look::ApplicationScreenProvider>();
        m_screens = m_own_screens.get();
    }

    // 1. The dispatcher first: everything later may submit to it.
    m_dispatcher = new app::BackgroundTaskDispatcher(this, 20, m_deps.executor);
    _closing = false;

    // 2. A top-level window with its own buttons.
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // 3. The event context.
    event_id = usable_event_id(event_id_value);
    event_source = m_owner ? m_owner->current_event_source() : std::string();
    if (event_source.empty())
        event_source = "dijugratas";
    // Anything but an array becomes an empty array, so later code can walk it without checking. It
    // is set before the name and the notice, which fall back on it.
    competitions = competitions_value.is_array() ? std::move(competitions_value) : nlohmann::json::array();
    result_classes =
        result_classes_value.is_array() ? std::move(result_classes_value) : nlohmann::json::array();
    startlist_online = startlist_online_value;
    initial_refresh = initial_refresh_value;
    // The name comes from the owner, then the first competition, then the number, then a general
    // label. With no owner, no competitions and id 4711 it becomes "Verseny #4711".
    event_name = m_owner ? m_owner->current_event_name() : std::string();
    if (event_name.empty())
        event_name = first_competition_text(competitions, "event_name");
    if (event_name.empty())
        event_name = event_id ? "Verseny #" + *event_id : std::string("Aktuális verseny");
    event_information = m_owner ? m_owner->current_event_information() : std::string();
    if (event_information.empty())
        event_information = first_competition_text(competitions, "event_information");

    // 4. Title and size.
    online_payments_enabled = settings_online_payments_default();
    setWindowTitle(QStringLiteral("Elszámolások"));
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    setSizeGripEnabled(true);

    // 5. No rows yet.
    m_book.set_event_id(event_id);
    app::update_diagnostic_context(
        "payments",
        {{"state", "open"}, {"event_id", event_id.value_or("")}, {"prefetched", prefetched.has_value()}});

    // 6. Download state and the customer display.
    payments::PaymentBookHooks& hooks = m_book.hooks();
    // The hooks capture this and are set before any rows are loaded; rows loaded earlier would
    // reach neither the table nor the settlements.
    hooks.status = [this](const std::string& text) { set_status(q(text)); };
    hooks.rebuild_view = [this] { populate_table(); };
    // Loaded rows take their payment from the saved settlements; the load saves and syncs itself.
    hooks.apply_settlements = [this](std::vector<payments::PaymentRow>&, const nlohmann::json& settlements) {
        apply_settlements_to_payment_rows(std::vector<nlohmann::json>(settlements.begin(), settlements.end()),
                                          false);
    };
    hooks.rows_refreshed = [this](const std::vector<payments::PaymentRow>& rows) {
        emit payment_rows_refreshed(rows);
    };
    // Waits for the next turn of the event loop, so the size is checked after the running load has
    // returned.
    hooks.keep_on_screen = [this] { QTimer::singleShot(0, this, [this] { keep_window_on_screen(); }); };
    hooks.refresh_info = [this](const std::string& at, std::size_t changes) {
        set_refresh_info(at, changes);
    };
    wire_payment_excel();
    // The downloader works on the window's own book, dispatcher, settings and prompter, which is
    // why all of them are ready by now.
    m_downloader = std::make_unique<PaymentDownloader>(m_book, *m_dispatcher, m_settings, *m_prompter, this,
                                                       m_deps.portal_transport);
    m_downloader->hooks.closing = [this] { return _closing; };
    m_downloader->hooks.prize_sync_running = [this] { return m_dispatcher->is_running("prize_sync"); };
    m_downloader->hooks.online_status_changed = [this](bool online) {
        update_online_badge();
        emit online_status_changed(online);
    };

    // A display kept by the owner is reused. A new one gets the opener as its Qt parent when there
    // is one, so that destroying this window does not destroy a display the owner still points to.
    customer_display = m_owner ? m_owner->payment_customer_display() : nullptr;
    if (!customer_display) {
        customer_display =
            new checkout::PaymentCustomerDisplay(m_settings, *m_screens, parent ? parent : this);
        if (m_owner)
            m_owner->keep_payment_customer_display(customer_display);
    }
    if (m_deps.dialog_runner)
        customer_display->set_dialog_runner(m_deps.dialog_runner);
    // With this window as the context, the connections end with it. That matters because a kept
    // display can live on and emit after the window is gone.
    connect(customer_display, &checkout::PaymentCustomerDisplay::visibility_changed, this,
            [this](bool enabled) { sync_customer_display_controls(enabled); });
    connect(customer_display, &checkout::PaymentCustomerDisplay::settings_changed, this,
            [this] { refresh_customer_display(); });

    // 7. Timers; the charges refresh timer is the downloader's.
    server_poll_timer.setInterval(SERVER_POLL_MS);
    wire_payment_sync();
    // Single shot: starting the timer again while it waits postpones the update instead of adding
    // a second one. The customer display timer below works the same way.
    checkout_summary_timer.setSingleShot(true);
    checkout_summary_timer.setInterval(CHECKOUT_SUMMARY_MS);
    connect(&checkout_summary_timer, &QTimer::timeout, this, [this] { update_checkout_summary(); });
    checkout_display_timer.setSingleShot(true);
    checkout_display_timer.setInterval(CUSTOMER_DISPLAY_MS);
    connect(&checkout_display_timer, &QTimer::timeout, this, [this] { refresh_customer_display(); });

    // 8. The layout, with the accounting workspace over it.
    build_modern_ui();
    wire_extra_items();
    refresh_operator_button();

    // 9. Next turn: the display shows itself when configured.
    QTimer::singleShot(0, this, [this] {
        if (!_closing && customer_display)
            customer_display->auto_show_if_configured(this);
    });

    // The web's state of the online-payment switch, read once the window runs.
    if (event_id)
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                refresh_event_online_payments();
        });

    // 10. The first prize synchronisation.
    prize_sync_timer.setSingleShot(true);
    // Fires once, and only for a known event; later runs come from the finished hook of the
    // downloader.
    prize_sync_timer.setInterval(FIRST_PRIZE_SYNC_MS);
    connect(&prize_sync_timer, &QTimer::timeout, this, [this] { start_prize_sync(); });
    if (event_id)
        prize_sync_timer.start();

    // The official result classes of the cached files over the main window's; every finished download
    // is followed by a prize synchronisation.
    m_prize_sync = std::make_unique<PrizeSyncController>(*this);
    if (event_id)
        result_classes = payments::result_classes_json(
            payments::merge_result_classes(payments::result_classes_from_json(result_classes),
                                           payments::build_cached_official_result_classes(
                                               *event_id, competitions, &official_result_warnings)));
    // Taken after the merge, so the book works with the combined classes and not just with those
    // the main window passed in.
    m_book.result_classes = payments::result_classes_from_json(result_classes);
    // The classes' days date the start items; the organiser summary counts the official starts.
    m_book.competitions = payments::official_competitions(competitions);
    // Deferred by one turn, so the synchronisation starts after the downloader has left its own
    // callback.
    m_downloader->hooks.finished = [this] {
        if (event_id)
            QTimer::singleShot(0, this, [this] { start_prize_sync(); });
    };
    if (!official_result_warnings.empty())
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                m_prize_sync->show_official_result_warnings(official_result_warnings);
        });

    // 11.
    choose_start_up_path(std::move(prefetched));
}

PaymentsWindow::~PaymentsWindow()
{
    // The dispatcher closes while the workspace still exists, and the workspace goes while the
    // window's other members are still alive. After a normal close the dispatcher was already
    // closed by finish_closing, so this is a second call.
    m_dispatcher->close();
    m_workspace.reset();
}

void PaymentsWindow::start_prize_sync()
{
    if (m_prize_sync)
        m_prize_sync->start_prize_sync();
}

QTimer& PaymentsWindow::refresh_timer()
{
    // The timer belongs to the downloader, so this may be called only once m_downloader has been
    // made.
    return m_downloader->refresh_timer();
}

app::SettingsStore* PaymentsWindow::settings()
{
    return &m_settings;
}

std::optional<std::string> PaymentsWindow::row_key(const payments::PaymentRow& row) const
{
    return payments::row_key(row);
}

// Picks the first source that applies: prefetched rows, then a saved file, then a download, then
// waiting for the main window's prefetch. Prefetched rows win even when no address is stored. A
// saved file counts only together with an address; without one the window just says that no link
// is saved.
void PaymentsWindow::choose_start_up_path(std::optional<PrefetchedCharges> prefetched)
{
    // Reads the address field directly, so the layout must be built before this is called.
    const bool has_address = !url_input->text().isEmpty();
    if (prefetched) {
        set_status(QStringLiteral("Fizetési adatok betöltése…"));
        refresh_timer().start();
        // The rows are moved into the callback and out again, which is sound because a single shot
        // runs it once. The wait lets the constructor finish before the table is filled.
        QTimer::singleShot(0, this, [this, data = std::move(*prefetched)]() mutable {
            if (!_closing)
                m_downloader->succeeded(std::move(data.file_name), std::move(data.rows));
        });
        return;
    }
    if (has_address && payments::cached_payment_file(event_id)) {
        set_status(QStringLiteral("Mentett fizetési adatok azonnali betöltése…"));
        refresh_timer().start();
        QTimer::singleShot(0, this, [this] {
            if (_closing)
                return;
            // Both branches show the saved rows; initial_refresh decides only whether a download
            // follows at once.
            if (initial_refresh)
                load_cached_then_refresh();
            else
                load_cached_only();
        });
        return;
    }
    if (has_address && initial_refresh) {
        set_status(QStringLiteral("Fizetési adatok betöltése a háttérben…"));
        refresh_timer().start();
        QTimer::singleShot(0, this, [this] { download_from_url(true); });
        return;
    }
    if (has_address) {
        // The main window's prefetch hands its result over through accept_prefetched_data.
        set_status(QStringLiteral("A fizetési adatok előtöltése folyamatban…"));
        refresh_timer().start();
        return;
    }
    QTimer::singleShot(0, this, [this] {
        set_status(QStringLiteral("Ehhez a versenyhez még nincs mentett fizetési link."));
    });
}

void PaymentsWindow::download_from_url(bool silent)
{
    m_downloader->download_from_url(silent);
}

void PaymentsWindow::load_cached_only()
{
    const auto cache = payments::cached_payment_file(event_id);
    if (!cache)
        return;
    try {
        // The file is read in full before the book is touched, so a read that throws leaves the
        // present rows as they were and only the status changes.
        m_book.apply_loaded_rows(cache->string(), excel::read_charges_file(*cache));
        set_status(QStringLiteral("Mentett adatok betöltve: %1 sor | automatikus frissítés: 120 mp")
                       .arg(m_book.rows.size()));
        keep_window_on_screen();
    } catch (const std::exception& error) {
        set_status(QStringLiteral("A mentett fizetési adatok nem tölthetők be: %1").arg(q(error.what())));
    }
}

void PaymentsWindow::load_cached_then_refresh()
{
    // The saved file is only a quick first view: whether it is missing, unreadable or shown, the
    // download below starts all the same.
    if (const auto cache = payments::cached_payment_file(event_id)) {
        try {
            m_book.apply_loaded_rows(cache->string(), excel::read_charges_file(*cache));
            set_status(QStringLiteral("Mentett adatok betöltve: %1 sor | frissítés a háttérben…")
                           .arg(m_book.rows.size()));
            keep_window_on_screen();
        } catch (const std::exception&) {
            // The download that follows brings the rows or says why not.
        }
    }
    download_from_url(true);
}

void PaymentsWindow::accept_prefetched_data(const std::string& file_name, std::vector<excel::ChargeRow> rows)
{
    // The main window's prefetch can end after this window was closed; its rows are then dropped.
    if (_closing)
        return;
    m_book.apply_loaded_rows(file_name, std::move(rows));
    // Set before the badge is updated, because the badge reads this flag from the book.
    m_book.payments_online = true;
    update_online_badge();
    emit online_status_changed(true);
    // Starting a running QTimer restarts its interval, so the next refresh is a full period away
    // from these rows.
    refresh_timer().start();
    set_status(QStringLiteral("Betöltve: %1 | %2 sor | automatikus frissítés: 120 mp")
                   .arg(q(file_name))
                   .arg(m_book.rows.size()));
    QTimer::singleShot(0, this, [this] { keep_window_on_screen(); });
}

void PaymentsWindow::set_status(const QString& text)
{
    if (status_label)
        status_label->setText(text);
}

void PaymentsWindow::update_online_badge()
{
    // The badge may not exist yet when a state change arrives; it shows the start list's state and
    // the payments' state as one.
    if (!online_badge)
        return;
    const payments::OnlineBadge badge = payments::online_badge(startlist_online, m_book.payments_online);
    online_badge->setText(q(badge.text));
    online_badge->setToolTip(QString::fromUtf8(payments::ONLINE_BADGE_TOOLTIP));
    look::set_style_property(online_badge, "syncState", q(badge.state));
}

std::vector<std::string> PaymentsWindow::running_workers() const
{
    std::vector<std::string> names;
    // Pairs each dispatcher key with the name used in the journal, so payment_state_sync is
    // reported as network_sync. Tasks under other keys are not listed.
    const std::pair<const char*, const char*> workers[] = {
        {PaymentDownloader::TASK_KEY, "download"},
        {"prize_sync", "prize_sync"},
        {"payment_state_sync", "network_sync"},
    };
    for (const auto& [key, name] : workers) {
        if (m_dispatcher->is_running(key))
            names.emplace_back(name);
    }
    return names;
}

void PaymentsWindow::finish_closing()
{
    // Set before anything is stopped, so a callback already queued sees it and leaves the window
    // alone. The pending Excel work is flushed while the dispatcher is still open. The customer
    // display is shut down but not deleted, since the owner may keep it for the next opening.
    _closing = true;
    server_poll_timer.stop();
    refresh_timer().stop();
    prize_sync_timer.stop();
    flush_pending_payment_excel();
    m_dispatcher->close();
    if (customer_display)
        customer_display->shutdown();
}

void PaymentsWindow::closeEvent(QCloseEvent* event)
{
    // A settlement commit waiting on this thread still needs the window.
    if (tower_commit_waiting()) {
        event->ignore();
        return;
    }
    // The workspace can refuse, which keeps the window open with nothing stopped. Its shutdown
    // comes only after it has agreed, because there is no way back from there.
    if (!_closing && m_workspace) {
        if (!m_workspace->can_close()) {
            event->ignore();
            return;
        }
        m_workspace->shutdown();
    }
    // A repeated close event goes straight to Qt, so the journal gets one line and finish_closing
    // runs once.
    if (_closing) {
        QDialog::closeEvent(event);
        return;
    }
    // Gathered before finish_closing, while the dispatcher still knows which tasks are running.
    // The spontaneous flag is true when the window system sent the event, as with the title bar
    // button, and false when the program called close.
    const nlohmann::json record = {{"state", "closed"},
                                   {"event_id", event_id.value_or("")},
                                   {"row_count", m_book.rows.size()},
                                   {"running_workers", running_workers()},
                                   {"spontaneous", event->spontaneous()}};
    app::update_diagnostic_context("payments", record);
    app::log_activity("Fizetés", "Fizetési ablak bezárva",
                      closed_window_details(event_id, m_book.rows.size(), running_workers()));
    finish_closing();
    QDialog::closeEvent(event);
}

// Accept, reject and the Escape key end here without a close event of their own, so the same
// questions are asked again. QDialog::closeEvent also arrives here through reject; _closing is
// then already true and only the last call runs.
void PaymentsWindow::done(int result)
{
    if (tower_commit_waiting())
        return;
    if (m_workspace && !_closing) {
        if (!m_workspace->can_close())
            return;
        m_workspace->shutdown();
    }
    if (!_closing)
        finish_closing();
    QDialog::done(result);
}

void PaymentsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_first_show_done) {
        m_first_show_done = true;
        // The first fit waits a turn because the frame's real borders are known only once the
        // window is shown. Later shows keep the user's size and only bring the window back onto a
        // screen.
        QTimer::singleShot(0, this, [this] { fit_initial_window_to_content(); });
    } else {
        QTimer::singleShot(0, this, [this] { keep_window_on_screen(); });
    }
}

std::optional<QRect> PaymentsWindow::available_area() const
{
    const QList<look::ScreenInfo> screens = m_screens->screens();
    if (screens.isEmpty())
        return std::nullopt;
    // Looks the point up in the full screen geometry but returns the available part, which leaves
    // out areas such as the taskbar. With two screens 1920 wide side by side, a centre at x = 2000
    // gives the second one's area.
    const auto containing = [&screens](const QPoint& point) -> std::optional<QRect> {
        for (const look::ScreenInfo& screen : screens) {
            if (screen.geometry.contains(point))
                return screen.available_geometry;
        }
        return std::nullopt;
    };
    // Tries the window's own screen, then the parent's, then the primary one. A hidden window is
    // skipped because its position says nothing yet about where it will appear. A centre that lies
    // on no screen, as after a monitor is unplugged, falls through to the next choice.
    if (isVisible()) {
        if (const auto own = containing(frameGeometry().center()))
            return own;
    }
    if (const QWidget* owner = parentWidget(); owner && owner->isVisible()) {
        if (const auto theirs = containing(owner->frameGeometry().center()))
            return theirs;
    }
    const auto primary = m_screens->primary();
    return primary ? std::optional<QRect>(primary->available_geometry) : std::nullopt;
}

// The largest inner size whose frame fits the area with 8 pixels free on each side. An area of
// 1920 x 1040 shrinks to 1904 x 1024; borders of 16 and 39 pixels leave 1888 x 985. The result is
// for resize, which does not count the frame.
QSize PaymentsWindow::usable_size(const QRect& available) const
{
    const int extra_width = std::max(1, frameGeometry().width() - width());
    const int extra_height = std::max(1, frameGeometry().height() - height());
    const QRect inner = available.adjusted(8, 8, -8, -8);
    return {inner.width() - extra_width, inner.height() - extra_height};
}

void PaymentsWindow::fit_initial_window_to_content()
{
    if (isMaximized() || isFullScreen())
        return;
    const auto available = available_area();
    if (!available)
        return;
    const QSize usable = usable_size(*available);
    const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize hint = payment_workspace->sizeHint();
    // Room for a scroll bar is added in both directions, so that a bar along one edge does not
    // force a second one along the other.
    const int wanted_width = std::max(payment_workspace->minimumWidth(), hint.width()) + scroll_bar;
    const int wanted_height = hint.height() + scroll_bar;
    // One side too large is enough to maximise. With 1888 x 985 usable, a hint of 1400 x 1000 and
    // a 17 pixel bar, the width of 1417 fits but the height of 1017 does not.
    if (wanted_width > usable.width() || wanted_height > usable.height()) {
        showMaximized();
        return;
    }
    resize(wanted_width, wanted_height);
    // Read after the resize, so the new size is what gets centred.
    QRect frame = frameGeometry();
    frame.moveCenter(available->center());
    move(frame.topLeft());
    keep_window_on_screen();
}

void PaymentsWindow::keep_window_on_screen()
{
    if (isMaximized() || isFullScreen())
        return;
    const auto available = available_area();
    if (!available)
        return;
    const QSize usable = usable_size(*available);
    // Only ever shrinks, each side by itself: 2000 x 900 against 1888 x 985 becomes 1888 x 900.
    if (width() > usable.width() || height() > usable.height())
        resize(std::min(width(), usable.width()), std::min(height(), usable.height()));
    // Measured after a possible resize, or the correction would be worked out for the old size.
    // The frame is used because move places the frame's corner, not the inner area's.
    const QRect frame = frameGeometry();
    const QPoint shift = look::frame_position_correction(frame, *available);
    // The left and top edges win when the frame is larger than the area (a minimum size).
    const int x = std::max(frame.x() + shift.x(), available->left());
    const int y = std::max(frame.y() + shift.y(), available->top());
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

void PaymentsWindow::refresh_operator_button()
{
    if (!operator_button)
        return;
    operator_button->setText(QStringLiteral("Kezelő: %1").arg(checkout::current_operator(m_settings)));
}

void PaymentsWindow::open_operator_profile()
{
    checkout::OperatorProfileDialog dialog(m_settings, *m_prompter, nullptr,
                                           startup::network_config(m_settings, m_deps.secrets), this);
    // A cancelled dialog leaves the button and the status line as they were. The network
    // configuration is built anew at each opening, so it follows the current settings.
    if (look::run_dialog(m_deps.dialog_runner, dialog) != QDialog::Accepted)
        return;
    refresh_operator_button();
    set_status(QStringLiteral("Aktív kezelő: %1").arg(checkout::current_operator(m_settings)));
}

void PaymentsWindow::open_activity_log()
{
    // Declared before the window that holds its address, so it is destroyed after it.
    network::KavroAuditSource audit(startup::network_config(m_settings, m_deps.secrets));
    network::ActivityLogWindow window(this, &audit, event_id);
    look::run_dialog(m_deps.dialog_runner, window);
}

std::filesystem::path PaymentsWindow::settlements_state_file() const
{
    // The namespace has to be written out: inside the class the bare name finds this member, not
    // the free function. The same holds for the two members below.
    return payments_window::settlements_state_file(event_id);
}

std::filesystem::path PaymentsWindow::cash_drawer_state_file() const
{
    return payments_window::cash_drawer_state_file(event_id);
}

QString PaymentsWindow::cash_drawer_event_label(const QString& event_name, const QString& event_id)
{
    // Works on its parameters, which hide the window's fields of the same names.
    return payments_window::cash_drawer_event_label(event_name, event_id);
}

} // namespace vyx::gui::payments_window
