/*
 * Sets up the settlement desk, decides when it may close and remembers its window layout. The
 * constructor loads the store, merges item transfers, builds the items and the widgets, connects
 * them and then fills the list and the form, each step resting on earlier ones. Both done and
 * closeEvent pass through close_sequence, which sends an embedded page back to the workspace and
 * holds a window open while tasks run. The map from source keys to payment rows points into
 * charges, so the two have to be renewed together.
 */
#include "gui/settlement/settlement_manager_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QSplitter>
#include <QTimer>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/settlement_items.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/url_opener.h"
#include "payments/item_transfers.h"

namespace vyx::gui::settlement
{
namespace
{

const QString GEOMETRY_KEY = QStringLiteral("settlement_manager/geometry");
const QString MAIN_SPLITTER_KEY = QStringLiteral("settlement_manager/main_splitter_v1");
const QString CONTENT_SPLITTER_KEY = QStringLiteral("settlement_manager/content_splitter_v1");

// A desk without a payments window: every member keeps its fallback.
SettlementHost& null_host()
{
    // One host shared by the desks opened without their own, so m_host is never null and is used
    // without a check.
    static SettlementHost host;
    return host;
}

} // namespace

// Members initialise in the order the class declares them, not in the order of this list. m_host
// reads m_deps and therefore has to stay declared after it.
SettlementManagerDialog::SettlementManagerDialog(SettlementManagerDeps deps, SettlementManagerArgs args)
    : QDialog(args.parent), embedded(args.embedded), charges(std::move(args.charges)),
      state_file(args.state_file), store(args.state_file, deps.clock), m_deps(std::move(deps)),
      m_host(m_deps.host ? m_deps.host : &null_host()), m_payment_window(args.parent)
{
    background_tasks = new app::BackgroundTaskDispatcher(this, 20, m_deps.executor);
    box_fee_options = m_host->settlement_box_fee_options();
    // settlements is a reference to store.settlements, so this assignment fills the store itself.
    settlements = store.load();

    // Transfers kept only in the store move onto the rows; a row's own transfer wins.
    if (m_host->offers_item_transfers())
        m_host->import_item_transfers(store.item_transfers);
    for (const payments::PaymentRow& row : charges) {
        for (const auto& [item_id, target] : row.item_transfers)
            store.item_transfers[item_id] = target;
    }
    rebuild_source_map();
    // Reads store.item_transfers, so it has to wait until the transfers of the rows are merged in
    // above.
    rebuild_items();
    initial_source_keys = std::move(args.initial_source_keys);
    selection_filter_enabled = !initial_source_keys.empty();
    auto_refresh_enabled = args.auto_refresh_enabled;

    // Remembers who made the display: close_sequence shuts down one made here, while one passed in
    // is left to its owner.
    owns_customer_display = args.customer_display == nullptr;
    customer_display = args.customer_display
                           ? args.customer_display
                           : new checkout::PaymentCustomerDisplay(*m_deps.settings, *m_deps.screens, this);
    connect(customer_display, &checkout::PaymentCustomerDisplay::visibility_changed, this,
            [this](bool enabled) { sync_customer_display_controls(enabled); });
    connect(customer_display, &checkout::PaymentCustomerDisplay::settings_changed, this,
            [this] { refresh_customer_display(); });

    customer_display_idle_timer = new QTimer(this);
    customer_display_idle_timer->setSingleShot(true);
    customer_display_idle_timer->setInterval(vyx::billing::CUSTOMER_DISPLAY_IDLE_TIMEOUT_MS);
    connect(customer_display_idle_timer, &QTimer::timeout, this,
            [this] { activate_customer_display_passive_mode(); });

    setObjectName(QStringLiteral("SettlementManagerDialog"));
    setWindowTitle(QStringLiteral("Számlázás és tételes bontás"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);

    build_ui();
    connect_settlement_actions();
    install_customer_display_coupling();
    seed_partner_directory_from_settlements();
    sync_customer_display_controls(customer_display->is_enabled());
    connect_printout_actions();

    // restoreGeometry answers false when nothing usable is stored, as on a first opening, and the
    // window is then fitted to the screen. An embedded desk skips both, as its page sets its
    // place.
    if (!embedded && !restoreGeometry(m_deps.settings->value(GEOMETRY_KEY).toByteArray()))
        fit_to_available_screen();

    // A host may have no signals. With the desk as context object, Qt drops these connections when
    // the desk is destroyed, even if the host lives on.
    if (SettlementHostSignals* signals_source = m_host->host_signals()) {
        connect(signals_source, &SettlementHostSignals::payment_rows_refreshed, this,
                [this](const std::vector<payments::PaymentRow>& rows) { refresh_charges_in_place(rows); });
        connect(signals_source, &SettlementHostSignals::facility_days_changed, this,
                [this](const payments::PaymentRow& row) { facility_charge_changed(row); });
    }

    refresh_settlement_list();
    new_settlement();
    if (args.initial_draft)
        apply_draft(*args.initial_draft);

    // Runs from the event loop, after the constructor has returned, and is dropped if the desk is
    // gone by then.
    QTimer::singleShot(0, this, [this] { show_customer_display_for_settlement(); });
    sync_customer_display_waiting_state();
}

// Also reached when close_sequence has not run; after it has, the dispatcher is closed a second
// time here.
SettlementManagerDialog::~SettlementManagerDialog()
{
    // Running tasks finish on their pool without calling back into a desk that is gone.
    background_tasks->close();
    // No event of the application reaches the desk while its widgets are torn down.
    if (_customer_display_activity_filter_installed)
        qApp->removeEventFilter(this);
}

// The embedded case reads a QPointer, which turns null when the window is destroyed, so callers
// must expect null.
QWidget* SettlementManagerDialog::payment_window() const
{
    if (embedded)
        return m_payment_window.data();
    return parentWidget();
}

// The desktop opener is made on first need and kept, so the returned reference stays good for the
// desk's life.
look::UrlOpener& SettlementManagerDialog::url_opener()
{
    if (m_deps.url_opener)
        return *m_deps.url_opener;
    if (!m_own_url_opener)
        m_own_url_opener = std::make_unique<look::DesktopUrlOpener>();
    return *m_own_url_opener;
}

// Stores pointers into charges. Any change to that vector can leave them dangling, so this must
// run again after it. Of two rows with the same key the later one stays.
void SettlementManagerDialog::rebuild_source_map()
{
    payment_status_by_source.clear();
    for (const payments::PaymentRow& row : charges)
        payment_status_by_source[m_host->row_key(row)] = &row;
}

void SettlementManagerDialog::rebuild_items()
{
    payments::ItemOptions options;
    SettlementHost* host = m_host;
    // A fee callback is set only if the host has that fee. It captures the host pointer, not the
    // desk.
    if (host->has_box_fee())
        options.box_fee = [host](const payments::PaymentRow& row) { return host->box_fee(row); };
    if (host->has_facility_fee())
        options.facility_fee = [host](const payments::PaymentRow& row) { return host->facility_fee(row); };
    options.box_fee_options = box_fee_options;
    items = payments::build_payment_items(charges, options, store.item_transfers);
}

bool SettlementManagerDialog::tasks_running() const
{
    return background_tasks->active_count() > 0;
}

bool SettlementManagerDialog::close_sequence()
{
    if (embedded && !workspace_shutdown) {
        // A page is left through the workspace; everything typed stays for the next visit.
        m_host->activate(QStringLiteral("payment"));
        return false;
    }
    // A repeated request passes straight through: QDialog::closeEvent calls reject on a visible
    // dialog, which comes back here by way of done.
    if (_closing)
        return true;
    // A workspace shutdown does not wait for running tasks and goes on to the teardown.
    if (!workspace_shutdown && tasks_running()) {
        // Closing now would drop the task's result, and an issued document would go unrecorded.
        m_deps.prompter->warning(
            this, QStringLiteral("Számlázás"),
            QStringLiteral("A számlázási művelet folyamatban van; várd meg a befejezését."));
        return false;
    }
    // Set before the teardown, so that a close request arriving in the middle of it does not start
    // it again.
    _closing = true;
    remember_contact_defaults();
    stop_customer_display_idle_monitor();
    save_window_geometry();
    background_tasks->close();
    if (owns_customer_display)
        customer_display->shutdown();
    restore_parent_customer_display();
    return true;
}

// accept and reject both end in done, so a refusal here also holds back the Escape key.
void SettlementManagerDialog::done(int result)
{
    if (!close_sequence())
        return;
    QDialog::done(result);
}

void SettlementManagerDialog::closeEvent(QCloseEvent* event)
{
    if (!close_sequence()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Window geometry is kept only for a stand-alone desk, the splitter positions for both forms,
// provided the splitters were built.
void SettlementManagerDialog::save_window_geometry()
{
    if (!embedded)
        m_deps.settings->set_value(GEOMETRY_KEY, saveGeometry());
    if (manager_splitter)
        m_deps.settings->set_value(MAIN_SPLITTER_KEY, manager_splitter->saveState());
    if (content_splitter)
        m_deps.settings->set_value(CONTENT_SPLITTER_KEY, content_splitter->saveState());
    m_deps.settings->sync();
}

void SettlementManagerDialog::fit_to_available_screen()
{
    const QList<look::ScreenInfo> screens = m_deps.screens->screens();
    std::optional<look::ScreenInfo> screen;
    if (QWidget* window = payment_window()) {
        const QPoint centre = window->frameGeometry().center();
        for (const look::ScreenInfo& candidate : screens) {
            // Picks the screen with the centre of the payments window. If none has it, or there is
            // no such window, the primary screen serves.
            if (candidate.geometry.contains(centre)) {
                screen = candidate;
                break;
            }
        }
    }
    if (!screen)
        screen = m_deps.screens->primary();
    if (!screen)
        return;
    const QRect available = screen->available_geometry;
    // Leaves 32 pixels free in each direction and never goes below 1. An available area of 1366 x
    // 768 gives 1334 x 736, placed 16 pixels in from the left and the top; 1920 x 1040 gives the
    // full 1500 x 850.
    const int width = std::min(DEFAULT_WIDTH, std::max(1, available.width() - 32));
    const int height = std::min(DEFAULT_HEIGHT, std::max(1, available.height() - 32));
    resize(width, height);
    move(available.left() + std::max(0, (available.width() - width) / 2),
         available.top() + std::max(0, (available.height() - height) / 2));
}

} // namespace vyx::gui::settlement
