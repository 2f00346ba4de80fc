// The desk drives the customer display while it is on screen: its snapshot, the coalesced pushes,
// the waiting state and the idle rule measured by an application-wide input filter.
#include "gui/settlement/customer_display_coupling.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include "common/text.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

// Counted from the last change, because each change restarts the timer: edits at 0, 100 and 200 ms
// lead to one push at 380 ms.
constexpr int REFRESH_DELAY_MS = 180;

// Keeps the order of first appearance and skips blank names. Names are compared after trimming,
// and upper and lower case count as different.
void add_distinct(std::vector<std::string>& names, const std::string& name)
{
    const std::string trimmed = common::trim(name);
    if (!trimmed.empty() && std::find(names.begin(), names.end(), trimmed) == names.end())
        names.push_back(trimmed);
}

} // namespace

// A type counts as activity only if the constant list holds it.
bool is_customer_display_activity(QEvent::Type type)
{
    return std::find(CUSTOMER_DISPLAY_ACTIVITY_EVENTS.begin(), CUSTOMER_DISPLAY_ACTIVITY_EVENTS.end(),
                     type) != CUSTOMER_DISPLAY_ACTIVITY_EVENTS.end();
}

// Works from its arguments alone and reads no widget. Names are collected once for the heading,
// while each item still gets its own row, in the given order.
common::Json settlement_display_snapshot(const std::vector<vyx::billing::PaymentItem>& items,
                                         const CustomerDisplayBuyer& buyer, const std::string& payment_method)
{
    std::vector<std::string> riders;
    std::vector<std::string> horses;
    common::Json rows = common::Json::array();
    for (const vyx::billing::PaymentItem& item : items) {
        add_distinct(riders, item.rider);
        add_distinct(horses, item.horse);
        const std::string rider = common::trim(item.rider);
        const std::string horse = common::trim(item.horse);
        std::string detail = rider;
        // The separator is added only between two names, so a row with a horse and no rider shows
        // just the horse.
        if (!horse.empty())
            detail += (detail.empty() ? "" : " · ") + horse;
        const std::string label = item.label.empty() ? std::string("Tétel") : item.label;
        rows.push_back(
            {{"label", label},
             {"kind", item.kind},
             {"day", checkout::PaymentCustomerDisplay::item_day({{"label", item.label}}).toStdString()},
             {"horse", horse},
             {"detail", detail},
             {"amount", item.amount}});
    }
    std::string customer = common::trim(buyer.name);
    // One distinct rider is shown by name, two or more as a count such as "2 kiválasztott lovas";
    // with no rider the buyer's name stays.
    if (riders.size() == 1)
        customer = riders.front();
    else if (riders.size() > 1)
        customer = std::to_string(riders.size()) + " kiválasztott lovas";
    std::string subtitle;
    // The first three horses are named and the rest counted: five horses give three names and " ·
    // +2 ló".
    for (std::size_t index = 0; index < horses.size() && index < 3; ++index)
        subtitle += (index ? " · " : "") + horses[index];
    if (horses.size() > 3)
        subtitle += " · +" + std::to_string(horses.size() - 3) + " ló";
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(items);
    return {{"stage", "Számlázás"},
            {"title", "Fizetés folyamatban"},
            {"customer", customer},
            {"subtitle", subtitle},
            {"items", rows},
            {"costs", split.organizer_claim},
            {"prizes", split.competitor_claim},
            {"setoff", split.setoff},
            {"payable", split.competitor_pays - split.organizer_pays},
            {"billing",
             {{"name", common::trim(buyer.name)},
              {"address", common::trim(buyer.address)},
              {"tax_number", common::trim(buyer.tax_number)},
              {"email", common::trim(buyer.email)},
              {"contact_name", common::trim(buyer.contact_name)},
              {"phone", common::trim(buyer.phone)}}},
            {"payment_method", payment_method}};
}

// The fields and buttons must exist before this runs, as it connects to them directly. It is meant
// for one call, since a second would connect the same signals again.
void SettlementManagerDialog::install_customer_display_coupling()
{
    customer_display_refresh_timer = new QTimer(this);
    customer_display_refresh_timer->setSingleShot(true);
    customer_display_refresh_timer->setInterval(REFRESH_DELAY_MS);
    connect(customer_display_refresh_timer, &QTimer::timeout, this, [this] { refresh_customer_display(); });
    // textChanged also fires when code fills a field, so loading a buyer schedules a push just as
    // typing does.
    for (QLineEdit* field :
         {billing_name, billing_address, tax_number, billing_email, contact_name, contact_phone})
        connect(field, &QLineEdit::textChanged, this, [this] { schedule_customer_display_refresh(); });
    connect(customer_display_button, &QPushButton::clicked, this,
            [this](bool enabled) { toggle_customer_display(enabled); });
    connect(customer_display_settings_button, &QToolButton::clicked, this,
            [this] { open_customer_display_settings(); });
    // Installed on the application, the filter sees input for other widgets too. The flag lets
    // stop_customer_display_idle_monitor() take it off once.
    qApp->installEventFilter(this);
    _customer_display_activity_filter_installed = true;
}

// Reads the fields at the moment of the call, so a delayed push carries their latest contents.
common::Json SettlementManagerDialog::customer_display_snapshot() const
{
    CustomerDisplayBuyer buyer{billing_name->text().toStdString(), billing_address->text().toStdString(),
                               tax_number->text().toStdString(),   billing_email->text().toStdString(),
                               contact_name->text().toStdString(), contact_phone->text().toStdString()};
    return settlement_display_snapshot(selected_items(), buyer, payment_method->currentText().toStdString());
}

void SettlementManagerDialog::refresh_customer_display()
{
    // An embedded dialog leaves the display alone while its workspace is not active; the methods
    // below keep the same rule where they change its state.
    if ((embedded && !workspace_active) || !customer_display)
        return;
    // The contents go out before the waiting state is settled, so a display that turns live
    // already has the new snapshot.
    customer_display->update_snapshot(customer_display_snapshot());
    sync_customer_display_waiting_state();
}

void SettlementManagerDialog::schedule_customer_display_refresh()
{
    // Before the timer has been created a change is simply dropped.
    if (customer_display_refresh_timer)
        customer_display_refresh_timer->start();
}

bool SettlementManagerDialog::customer_display_has_selection() const
{
    return !_checked_item_ids.empty();
}

// Brings the display in line with the selection. Switched off, it only has its idle timer stopped;
// with items ticked it turns live and the idle time starts afresh; with none it goes passive at
// once, without waiting for the timer.
void SettlementManagerDialog::sync_customer_display_waiting_state()
{
    if ((embedded && !workspace_active) || !customer_display || !customer_display_idle_timer)
        return;
    if (!customer_display->is_enabled()) {
        customer_display_idle_timer->stop();
        return;
    }
    if (customer_display_has_selection()) {
        customer_display->set_passive(false);
        customer_display_idle_timer->start();
        return;
    }
    customer_display_idle_timer->stop();
    customer_display->set_passive(true);
}

void SettlementManagerDialog::show_customer_display_for_settlement()
{
    if ((embedded && !workspace_active) || !customer_display)
        return;
    // Showing comes first, because the next call reads whether the display is enabled.
    customer_display->auto_show_if_configured(this);
    sync_customer_display_waiting_state();
}

// Follows the same three cases as sync_customer_display_waiting_state(), but sets the passive
// state only where it differs.
void SettlementManagerDialog::reset_customer_display_idle_timer()
{
    if ((embedded && !workspace_active) || !customer_display || !customer_display_idle_timer)
        return;
    if (!customer_display->is_enabled()) {
        customer_display_idle_timer->stop();
        return;
    }
    // The passive flag is read first, so repeated input does not redraw the display.
    if (customer_display_has_selection()) {
        if (customer_display->is_passive())
            customer_display->set_passive(false);
        customer_display_idle_timer->start();
        return;
    }
    customer_display_idle_timer->stop();
    if (!customer_display->is_passive())
        customer_display->set_passive(true);
}

// Does not look at the selection, so the display goes passive even with items ticked. The next
// reset_customer_display_idle_timer() call then makes it live again. Nothing happens while the
// dialog is closing or the display is off.
void SettlementManagerDialog::activate_customer_display_passive_mode()
{
    if ((embedded && !workspace_active) || !customer_display)
        return;
    if (!_closing && customer_display->is_enabled())
        customer_display->set_passive(true);
}

void SettlementManagerDialog::stop_customer_display_idle_monitor()
{
    customer_display_idle_timer->stop();
    // The flag makes a repeated call harmless.
    if (_customer_display_activity_filter_installed) {
        qApp->removeEventFilter(this);
        _customer_display_activity_filter_installed = false;
    }
}

void SettlementManagerDialog::toggle_customer_display(bool enabled)
{
    if (!customer_display)
        return;
    // The state is switched before the idle timer is reset, since the reset decides by
    // is_enabled().
    customer_display->set_enabled(enabled, this, enabled);
    reset_customer_display_idle_timer();
}

void SettlementManagerDialog::sync_customer_display_controls(bool enabled)
{
    if (!customer_display_button)
        return;
    // Blocks the button's signals until the method returns, so setting its state from code is not
    // taken for a user's choice.
    const QSignalBlocker quiet(customer_display_button);
    customer_display_button->setChecked(enabled);
    customer_display_button->setText(enabled ? QStringLiteral("Ügyfélkijelző: BE")
                                             : QStringLiteral("Ügyfélkijelző: KI"));
    customer_display_button->setToolTip(
        enabled ? QStringLiteral("A vásárlói monitor kikapcsolása")
                : QStringLiteral("Az élő fizetési nézet megjelenítése a vásárlói monitoron"));
}

void SettlementManagerDialog::open_customer_display_settings()
{
    // An embedded dialog passes the request to its host, which works even without a display
    // object; a separate one opens the display's own settings.
    if (embedded) {
        m_host->show_settings(QStringLiteral("display"));
        return;
    }
    if (customer_display)
        customer_display->open_settings(this);
}

} // namespace vyx::gui::settlement
