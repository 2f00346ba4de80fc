/*
 * Turns the payments window into a set of pages under one navigation bar: payment, billing,
 * reports, cash drawer and settings. A navigation click goes to show_page, which picks the method
 * that prepares the page; these end in activate, where the page is switched and the status line,
 * the customer display and the network sync are kept in step. Dialogs are embedded in scroll
 * areas: billing and cash are built once and kept, reports are rebuilt on each choice, and a
 * settings editor lives until it is cancelled. The constructor must create the stack and its pages
 * before the bars and dialogs that go into them. On closing, can_close is the check and shutdown
 * the clean-up.
 */
#include "gui/payments_window/accounting_workspace.h"

#include <memory>

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "gui/billing/card_terminal_settings_dialog.h"
#include "gui/billing/company_report_dialog.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/billing/invoicing_settings_dialog.h"
#include "gui/checkout/cash_drawer_window.h"
#include "gui/checkout/customer_display_settings_dialog.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/itemized_report_page.h"
#include "gui/payments_window/organizer_summary_dialog.h"
#include "gui/payments_window/payments_settlement_host.h"
#include "gui/payments_window/prize_payout_dialogs.h"
#include "gui/startup/network_config.h"
#include "payments/prize_payouts.h"
#include "gui/payments_window/extra_settings_dialog.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::payments_window
{
namespace
{

// Labels are UTF-8 literals with Hungarian accents and must be decoded as such.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The selectors match by object name, so the sheet takes effect on the area the constructor
// renames to AccountingNavigation. The transparent bottom border has the same 3px as the checked
// one, so a button's text does not jump when it is ticked.
const char* const NAVIGATION_STYLE = R"(
QScrollArea#AccountingNavigation, QScrollArea#AccountingNavigation > QWidget > QWidget { background: #061a2a; border: none; }
QScrollArea#AccountingNavigation QPushButton { background: transparent; color: #a8cfe2; font-weight: 600; padding: 9px 18px; border: none; border-bottom: 3px solid transparent; border-radius: 0; }
QScrollArea#AccountingNavigation QPushButton:hover { background: #12364b; }
QScrollArea#AccountingNavigation QPushButton:checked { color: #ffffff; background: #092538; border-bottom: 3px solid #21b9ee; }
)";

// The look of the report and settings bars; button_bar also gives it to the navigation, where the
// constructor replaces it.
const char* const BAR_STYLE = R"(
QScrollArea#AccountingBar, QScrollArea#AccountingBar > QWidget > QWidget { background: #061a2a; border: none; }
QScrollArea#AccountingBar QPushButton { color: #a8cfe2; padding: 7px 12px; border: 1px solid #20536b; border-radius: 6px; }
QScrollArea#AccountingBar QPushButton:checked { color: #ffffff; background: #087ead; border-color: #38bdf8; }
)";

// The host of an embedded page: the dialog's own close button is left out, the navigation leaves.
void make_embedded(QWidget* widget)
{
    // Without its window flags the dialog can live inside a scroll area as a plain child. Changing
    // the flags hides the widget, which is why callers show it again afterwards.
    widget->setWindowFlags(Qt::Widget);
    if (auto* dialog = qobject_cast<QDialog*>(widget)) {
        dialog->setModal(false);
        dialog->setSizeGripEnabled(false);
    }
    for (QPushButton* button : widget->findChildren<QPushButton*>()) {
        // In a dialog, Enter in a field would press an auto-default button; on an embedded page
        // that would start an action the user did not ask for.
        button->setAutoDefault(false);
        button->setDefault(false);
        // The close button is found by its label, so a dialog whose label is changed would show
        // the button again on its page.
        if (button->text() == QStringLiteral("Bezárás"))
            button->hide();
    }
}

} // namespace

// The order is the order of the navigation buttons. Each key but "notifications" names a page in
// the stack, and show_page branches on the same strings.
const AccountingWorkspace::Entries& AccountingWorkspace::page_entries()
{
    static const Entries entries = {{QStringLiteral("payment"), s("Fizetés")},
                                    {QStringLiteral("billing"), s("Számlázás")},
                                    {QStringLiteral("reports"), s("Lekérdezések")},
                                    {QStringLiteral("cash"), s("Pénztár")},
                                    {QStringLiteral("notifications"), s("Email küldés")},
                                    {QStringLiteral("settings"), s("Beállítások")}};
    return entries;
}

// The keys select the report built in show_report. "online" and "incoming" are also passed on as
// the channel to filter settlements by, so they must keep their spelling.
const AccountingWorkspace::Entries& AccountingWorkspace::report_entries()
{
    static const Entries entries = {{QStringLiteral("companies"), s("Cégenkénti elszámolás")},
                                    {QStringLiteral("organizer"), s("Rendezői összesítő")},
                                    {QStringLiteral("online"), s("Online befizetések")},
                                    {QStringLiteral("incoming"), s("Bejövő utalások")},
                                    {QStringLiteral("outgoing"), s("Kimenő utalások")},
                                    {QStringLiteral("prizes"), s("Rendezetlen nyeremények")},
                                    {QStringLiteral("itemized"), s("Tételes összesítő")}};
    return entries;
}

// Each key must be known to create_settings_editor; for an unknown one the button is ticked but no
// editor appears.
const AccountingWorkspace::Entries& AccountingWorkspace::settings_entries()
{
    static const Entries entries = {{QStringLiteral("fees"), s("Díjak és extra tételek")},
                                    {QStringLiteral("invoicing"), s("Számlázás és NAV")},
                                    {QStringLiteral("terminal"), s("Bankkártyaterminál")},
                                    {QStringLiteral("display"), s("Ügyfélkijelző")}};
    return entries;
}

// Takes the window's finished layout apart and puts it together again: header, navigation, page
// stack, footer. removeWidget takes a widget out of its layout but neither hides nor deletes it,
// so header, footer and checkout page can be placed anew.
AccountingWorkspace::AccountingWorkspace(PaymentsWindow& owner, QVBoxLayout* outer,
                                         QVBoxLayout* checkout_layout, QFrame* header, QFrame* footer)
    : m_owner(owner)
{
    // The header and footer leave the scrolled checkout, the checkout page leaves the outer column.
    checkout_layout->removeWidget(header);
    checkout_layout->removeWidget(footer);
    outer->removeWidget(owner.payment_workspace_scroll);

    m_header_host = new QScrollArea(&owner);
    m_header_host->setFrameShape(QFrame::NoFrame);
    m_header_host->setWidgetResizable(true);
    m_header_host->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_header_host->setWidget(header);
    m_header_host->setFixedHeight(header->sizeHint().height() + 4);
    outer->addWidget(m_header_host);
    // Measures once more when the event loop runs, as the size hint taken during construction can
    // differ from the one after styles and layouts have been applied.
    QTimer::singleShot(0, m_header_host,
                       [this, header] { m_header_host->setFixedHeight(header->sizeHint().height() + 2); });

    auto [navigation, navigation_buttons] =
        button_bar(page_entries(), [this](const QString& key) { show_page(key); });
    // button_bar names its area AccountingBar; the new name is what lets the navigation's own
    // sheet match.
    navigation->setObjectName(QStringLiteral("AccountingNavigation"));
    navigation->setStyleSheet(QString::fromUtf8(NAVIGATION_STYLE));
    buttons = std::move(navigation_buttons);
    outer->addWidget(navigation);

    // Must exist before make_page, which uses it as the parent of new pages.
    stack = new QStackedWidget(&owner);
    stack->setObjectName(QStringLiteral("AccountingPages"));
    // The checkout page is the window's own scroll area, not one from make_page, so it has no
    // entry in m_page_layouts.
    pages[QStringLiteral("payment")] = owner.payment_workspace_scroll;
    stack->addWidget(owner.payment_workspace_scroll);
    for (const char* key : {"billing", "reports", "cash", "settings"})
        make_page(QString::fromLatin1(key));

    auto [report_bar, report_bar_buttons] =
        button_bar(report_entries(), [this](const QString& key) { show_report(key); });
    report_buttons = std::move(report_bar_buttons);
    m_page_layouts[QStringLiteral("reports")]->addWidget(report_bar);

    auto [settings_bar, settings_bar_buttons] =
        button_bar(settings_entries(), [this](const QString& key) { show_settings(key); });
    settings_buttons = std::move(settings_bar_buttons);
    m_page_layouts[QStringLiteral("settings")]->addWidget(settings_bar);
    // The settings page holds its bar on top and this inner stack below, with one scroll area per
    // editor.
    settings_stack = new QStackedWidget(pages[QStringLiteral("settings")]);
    m_page_layouts[QStringLiteral("settings")]->addWidget(settings_stack, 1);

    outer->addWidget(stack, 1);
    outer->addWidget(footer);
    buttons[QStringLiteral("payment")]->setChecked(true);
    // Gives activate a text to restore on the first return to the payment page.
    payment_status = owner.status_label->text();
}

AccountingWorkspace::~AccountingWorkspace() = default;

// Creates an empty page and files the page and its layout under the same key, so that later code
// can reach either one by name.
QWidget* AccountingWorkspace::make_page(const QString& key)
{
    auto* page = new QWidget(stack);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 4, 8, 4);
    pages[key] = page;
    m_page_layouts[key] = layout;
    stack->addWidget(page);
    return page;
}

// Null for an unknown key and for "payment", whose page was not built by make_page.
QVBoxLayout* AccountingWorkspace::page_layout(const QString& key) const
{
    const auto found = m_page_layouts.find(key);
    return found == m_page_layouts.end() ? nullptr : found->second;
}

// Fixes the bar's height to its buttons, plus room for the horizontal scroll bar when the buttons
// do not fit. With a 40 pixel row and a 15 pixel scroll bar the height is 57; with no overflow it
// is 42.
void AccountingWorkspace::fit_bar(QScrollArea* area) const
{
    const QWidget* row = area->widget();
    const QScrollBar* sideways = area->horizontalScrollBar();
    // A maximum above 0 means there is something to scroll; without the extra height the scroll
    // bar would cover part of the buttons.
    const int bar = sideways->maximum() > 0 ? sideways->sizeHint().height() : 0;
    area->setFixedHeight(row->sizeHint().height() + bar + 2);
}

// Builds a scrollable row of buttons and returns the area with its buttons by key. A click passes
// the button's key to the callback; the callbacks given here capture the workspace, so it must
// stay alive as long as the bar can be clicked.
std::pair<QScrollArea*, std::map<QString, QPushButton*>>
AccountingWorkspace::button_bar(const Entries& entries, const std::function<void(const QString&)>& callback)
{
    auto* area = new QScrollArea(&m_owner);
    area->setObjectName(QStringLiteral("AccountingBar"));
    area->setStyleSheet(QString::fromUtf8(BAR_STYLE));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* row_widget = new QWidget(area);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(10, 3, 10, 3);
    auto* group = new QButtonGroup(row_widget);
    // Exclusive, so ticking one button unticks the one before, in code as well as by click.
    group->setExclusive(true);
    std::map<QString, QPushButton*> by_key;
    for (const auto& [key, text] : entries) {
        auto* button = new QPushButton(text, row_widget);
        button->setAutoDefault(false);
        button->setDefault(false);
        // "Email küldés" opens a window, it is not a page.
        if (key != QStringLiteral("notifications")) {
            // "notifications" is left uncheckable and outside the group, so opening the email
            // window does not take the tick from the current page.
            button->setCheckable(true);
            group->addButton(button);
        }
        // The key is copied into the handler by name, since a structured binding cannot be
        // captured directly in C++17, and the handler runs long after the loop.
        QObject::connect(button, &QPushButton::clicked, area, [callback, key = key] { callback(key); });
        row->addWidget(button);
        by_key[key] = button;
    }
    row->addStretch(1);
    area->setWidget(row_widget);
    // The range changes when the window gets narrower or wider, which is when the scroll bar comes
    // or goes.
    QObject::connect(area->horizontalScrollBar(), &QScrollBar::rangeChanged, area,
                     [this, area] { fit_bar(area); });
    fit_bar(area);
    QTimer::singleShot(0, area, [this, area] { fit_bar(area); });
    return {area, by_key};
}

// Puts a dialog on a page inside its own scroll area, which becomes its owner. Deleting that area
// therefore deletes the dialog too.
QDialog* AccountingWorkspace::embed(QDialog* dialog, QVBoxLayout* layout)
{
    make_embedded(dialog);
    auto* host = new QScrollArea(layout->parentWidget());
    host->setFrameShape(QFrame::NoFrame);
    host->setWidgetResizable(true);
    host->setWidget(dialog);
    layout->addWidget(host, 1);
    // Remembers the surrounding scroll area on the dialog, so that show_report can later remove
    // both through the dialog alone. It is stored as QObject pointer and must be read back as that
    // type.
    dialog->setProperty("workspace_host", QVariant::fromValue(static_cast<QObject*>(host)));
    // Needed because make_embedded changed the window flags and so hid the dialog.
    dialog->show();
    return dialog;
}

// Turns a navigation key into an action. Billing goes through the window's open_settlements,
// reports and settings reopen the entry chosen last, and "notifications" opens a window without
// changing the page.
void AccountingWorkspace::show_page(const QString& key)
{
    if (key == QStringLiteral("notifications")) {
        m_owner.open_rider_email_dialog();
        return;
    }
    if (key == QStringLiteral("billing")) {
        m_owner.open_settlements();
        return;
    }
    if (key == QStringLiteral("reports")) {
        show_report(report_key);
        return;
    }
    if (key == QStringLiteral("settings")) {
        show_settings(settings_key);
        return;
    }
    if (key == QStringLiteral("cash")) {
        show_cash();
        return;
    }
    activate(key);
}

// Ticks the current page's button again, so the bar agrees with the stack even when the page was
// changed by code and not by a click.
void AccountingWorkspace::tick_current()
{
    if (const auto found = buttons.find(current); found != buttons.end())
        found->second->setChecked(true);
}

// The one place where the visible page changes. The comparisons need the old value of current, so
// the cash and status steps come before it is overwritten.
void AccountingWorkspace::activate(const QString& key)
{
    // An unknown key leaves page, status and display as they are.
    const auto page = pages.find(key);
    if (page == pages.end())
        return;
    // Leaving the cash page with an event loaded starts a network sync. It is queued, so the page
    // switch finishes first, and it is dropped if the window is destroyed before it runs.
    if (current == QStringLiteral("cash") && key != QStringLiteral("cash") && m_owner.event_id)
        QTimer::singleShot(0, &m_owner, [owner = &m_owner] { owner->start_network_sync(); });
    // The status line is shared by all pages. The payment page's text is put aside on leaving and
    // restored on return, so a message from another page does not stay on it; moving from reports
    // to cash touches neither.
    if (current == QStringLiteral("payment") && key != QStringLiteral("payment"))
        payment_status = m_owner.status_label->text();
    else if (current != QStringLiteral("payment") && key == QStringLiteral("payment"))
        m_owner.status_label->setText(payment_status);
    current = key;
    stack->setCurrentWidget(page->second);
    tick_current();
    // Set before either display refresh below, so that both already see which page owns the
    // customer display.
    m_owner._settlement_customer_display_active = key == QStringLiteral("billing");
    // On the billing page the manager drives the customer display; elsewhere its idle timer is
    // stopped so it cannot act on the display behind the payment page, which the window refreshes
    // next.
    if (billing_manager) {
        billing_manager->workspace_active = key == QStringLiteral("billing");
        if (billing_manager->workspace_active)
            billing_manager->refresh_customer_display();
        else
            billing_manager->customer_display_idle_timer->stop();
    }
    if (key != QStringLiteral("billing"))
        m_owner.refresh_customer_display();
}

// Builds the billing desk on first use, from the window's rows and services, and embeds it on the
// billing page. The given keys and draft go in as starting values.
void AccountingWorkspace::create_billing_manager(const std::set<std::string>& source_keys,
                                                 const std::optional<settlement::SettlementDraft>& draft)
{
    // Without a secret store m_billing_settings is not created here and may be null. Otherwise it
    // is shared with the reports, and whichever needs it first creates it.
    app::SecretStore* secrets = m_owner.secret_store();
    if (secrets && !m_billing_settings)
        m_billing_settings =
            std::make_unique<billing::DesktopBillingSettings>(m_owner.settings_store(), *secrets);
    // The manager gets this as a raw pointer, so the member has to stay alive as long as the
    // manager does.
    m_settlement_host = std::make_unique<PaymentsSettlementHost>(m_owner);
    settlement::SettlementManagerDeps deps;
    deps.settings = &m_owner.settings_store();
    deps.billing = m_billing_settings.get();
    deps.secrets = secrets;
    deps.prompter = &m_owner.prompter();
    deps.dialog_runner = m_owner.dialog_runner();
    deps.url_opener = m_owner.url_opener();
    deps.screens = &m_owner.screens();
    deps.clock = m_owner.clock();
    deps.executor = m_owner.executor();
    deps.host = m_settlement_host.get();
    settlement::SettlementManagerArgs args;
    args.charges = m_owner.payment_rows();
    args.state_file = m_owner.settlements_state_file();
    args.initial_source_keys = source_keys;
    args.initial_draft = draft;
    // Automatic refresh is on only if the window has an address field with something other than
    // blanks in it.
    args.auto_refresh_enabled = m_owner.url_input && !m_owner.url_input->text().trimmed().isEmpty();
    args.customer_display = m_owner.customer_display;
    args.parent = &m_owner;
    args.embedded = true;
    billing_manager = new settlement::SettlementManagerDialog(std::move(deps), std::move(args));
    embed(billing_manager, m_page_layouts[QStringLiteral("billing")]);
    billing_manager->item_table->setMinimumHeight(120);
    billing_manager->content_splitter->setSizes({190, 500});
    billing_manager->manager_splitter->setSizes({270, 1100});
    // The baseline is taken after the starting keys and draft are in, so they count as the initial
    // state and not as the user's edits.
    billing_manager->workspace_baseline = billing_manager->draft_state();
    billing_manager->workspace_signature = billing_manager->workspace_state_signature();
    // These three buttons are hidden because customer display and invoicing have their own entries
    // on the settings page.
    billing_manager->customer_display_button->hide();
    billing_manager->customer_display_settings_button->hide();
    billing_manager->invoice_settings_button->hide();
}

// Opens the billing page, with a draft if one is given. The first call hands the draft to the new
// manager; later calls load it into the existing one, and a call without a draft refreshes the
// manager and keeps the work in progress.
void AccountingWorkspace::show_billing(const std::set<std::string>& source_keys,
                                       const std::optional<settlement::SettlementDraft>& draft)
{
    if (!billing_manager) {
        create_billing_manager(source_keys, draft);
    } else {
        billing_manager->refresh_workspace_state();
        if (draft) {
            // The question comes up only when there are unsaved changes to lose. On a no, the
            // billing page is still shown, with the old work untouched and the new draft ignored.
            if (billing_manager->has_workspace_draft_changes() &&
                !m_owner.prompter().question(
                    billing_manager, s("Folyamatban lévő számlázás"),
                    s("A számlázási oldalon van félbehagyott kitöltés. Lecseréled a most kijelölt fizetési "
                      "tételekre?"))) {
                activate(QStringLiteral("billing"));
                return;
            }
            billing_manager->initial_source_keys = source_keys;
            // The filter follows the selection: two source keys switch it on, an empty set
            // switches it off, and the button is set to match.
            billing_manager->selection_filter_enabled = !source_keys.empty();
            billing_manager->selection_filter_button->setChecked(!source_keys.empty());
            billing_manager->new_settlement();
            billing_manager->apply_draft(*draft);
            // Taken again after the draft has been applied, so the loaded draft is the new
            // reference point and the next call does not ask about it as if it were typed.
            billing_manager->workspace_baseline = billing_manager->draft_state();
            billing_manager->workspace_signature = billing_manager->workspace_state_signature();
        }
    }
    activate(QStringLiteral("billing"));
}

// Builds the chosen report from the data of this moment and puts it in the place of the one
// before. Choosing the same report again therefore refreshes it.
void AccountingWorkspace::show_report(const QString& key)
{
    // Stays null for a key without a report; the page then shows the bar alone.
    QDialog* report = nullptr;
    if (key == QStringLiteral("companies")) {
        if (app::SecretStore* secrets = m_owner.secret_store(); secrets && !m_billing_settings)
            m_billing_settings =
                std::make_unique<billing::DesktopBillingSettings>(m_owner.settings_store(), *secrets);
        report = new billing::CompanyReportDialog(
            m_billing_settings.get(), payments::plain_payment_items(m_owner.checkout_payment_items()),
            m_owner.read_settlements(), m_owner.prompter(), &m_owner,
            QString::fromStdString(m_owner.event_name));
    }
    // The organiser's summary over the window's own rows, as they stand when it is chosen.
    if (key == QStringLiteral("organizer")) {
        if (app::SecretStore* secrets = m_owner.secret_store(); secrets && !m_billing_settings)
            m_billing_settings =
                std::make_unique<billing::DesktopBillingSettings>(m_owner.settings_store(), *secrets);
        const payments::FeeSettings& fees = m_owner.book().settings;
        payments::SummaryInputs inputs;
        inputs.box_vat_enabled = fees.box_vat_on();
        for (const auto& [label, vat] : fees.extra_vat)
            inputs.extra_vat[label] = vat;
        inputs.official_competitions = m_owner.book().competitions;
        // Captures the window, not this workspace; the summary is a child of that window, so the
        // pointer holds for as long as the summary can call it.
        inputs.facility_fee_getter =
            [owner = &m_owner](const payments::PaymentRow& row) -> std::optional<double> {
            return owner->facility_fee(row);
        };
        inputs.facility_vat_rate = fees.facility_vat_rate;
        inputs.box_fee_options = m_owner.settlement_box_fee_options();
        inputs.settlements = m_owner.read_settlements();
        inputs.event_name = m_owner.event_name;
        inputs.settings = m_billing_settings.get();
        inputs.settlement_items = payments::plain_payment_items(m_owner.checkout_payment_items());
        inputs.cash_drawer_path = m_owner.cash_drawer_state_file();
        OrganizerSummaryDeps deps;
        deps.prompter = &m_owner.prompter();
        deps.dialog_runner = m_owner.dialog_runner();
        deps.screens = &m_owner.screens();
        deps.clock = m_owner.clock();
        auto* summary =
            new OrganizerSummaryDialog(m_owner.payment_rows(), std::move(inputs), std::move(deps), &m_owner);
        // The report bar has its own entries for online payments, transfers and prizes, so the
        // summary's buttons for them are left out.
        summary->hide_action_buttons({QStringLiteral("online_button"), QStringLiteral("transfer_button"),
                                      QStringLiteral("outgoing_transfer_button"),
                                      QStringLiteral("unresolved_prize_button")});
        report = summary;
    }
    // Built anew on every choice, so it shows the ticks of that moment.
    if (key == QStringLiteral("itemized"))
        report = new ItemizedReportPage(m_owner, &m_owner);
    // The payment channels and the prizes still owed, over the rows and settlements of this moment.
    if (key == QStringLiteral("online") || key == QStringLiteral("incoming"))
        report = new PaymentChannelDialog(
            payments::channel_settlements(m_owner.read_settlements(), key.toStdString()),
            key == QStringLiteral("online") ? s("Online befizetések") : s("Bejövő utalások"),
            m_owner.prompter(), &m_owner);
    // Both prize lists use the same dialog class; they differ in the function that picks the rows
    // and in the title.
    if (key == QStringLiteral("outgoing"))
        report = new OutgoingTransferDialog(
            payments::outgoing_prize_transfer_rows(m_owner.payment_rows(), m_owner.read_settlements()),
            m_owner.prompter(), &m_owner, s("Kimenő utalások"));
    if (key == QStringLiteral("prizes"))
        report = new OutgoingTransferDialog(
            payments::unresolved_prize_rows(m_owner.payment_rows(), m_owner.read_settlements()),
            m_owner.prompter(), &m_owner, s("Rendezetlen nyeremények"));
    // The other reports come with their own windows; until then their page keeps the bar only.
    if (report_dialog) {
        // The scroll area takes the report with it.
        report_dialog->hide();
        if (auto* area =
                qobject_cast<QScrollArea*>(report_dialog->property("workspace_host").value<QObject*>()))
            area->deleteLater();
        else
            report_dialog->deleteLater();
        // Cleared at once, because the deletion itself is deferred to the event loop.
        report_dialog = nullptr;
    }
    if (report)
        report_dialog = embed(report, m_page_layouts[QStringLiteral("reports")]);
    // Remembered so that the navigation's reports button comes back to this report.
    report_key = key;
    if (const auto button = report_buttons.find(key); button != report_buttons.end())
        button->second->setChecked(true);
    activate(QStringLiteral("reports"));
    // Must follow activate: coming from the payment page, activate first saves the status text,
    // and a message set earlier would be saved as the payment page's own.
    m_owner.status_label->setText(
        s("Lekérdezés az aktuálisan betöltött adatokból. Újra kiválasztva frissül."));
}

// The cash drawer window is created on the first visit, so its state file is not asked for until
// then. Later visits keep the same window and refresh its view.
void AccountingWorkspace::show_cash()
{
    if (!cash_dialog) {
        // Without an event the id passes as an empty string, and the label is made from the name
        // and that.
        cash_dialog = new checkout::CashDrawerWindow(
            m_owner.cash_drawer_state_file(),
            PaymentsWindow::cash_drawer_event_label(QString::fromStdString(m_owner.event_name),
                                                    QString::fromStdString(m_owner.event_id.value_or(""))),
            m_owner.settings_store(), m_owner.prompter(), m_owner.dialog_runner(),
            pages[QStringLiteral("cash")]);
        make_embedded(cash_dialog);
        auto* host = new QScrollArea(pages[QStringLiteral("cash")]);
        host->setFrameShape(QFrame::NoFrame);
        host->setWidgetResizable(true);
        host->setWidget(cash_dialog);
        m_page_layouts[QStringLiteral("cash")]->addWidget(host, 1);
        cash_dialog->setProperty("workspace_host", QVariant::fromValue(static_cast<QObject*>(host)));
        cash_dialog->show();
    } else {
        cash_dialog->refresh_view();
    }
    activate(QStringLiteral("cash"));
}

// Returns a new editor for the key, or null when the key is unknown or invoicing has no secret
// store to work with. The caller embeds the editor and connects its finished signal.
QDialog* AccountingWorkspace::create_settings_editor(const QString& key)
{
    QWidget* page = pages[QStringLiteral("settings")];
    if (key == QStringLiteral("invoicing")) {
        app::SecretStore* secrets = m_owner.secret_store();
        if (!secrets)
            return nullptr;
        // The members are filled by position, so the values must keep the order of the struct's
        // declaration.
        billing::InvoicingSettingsDeps deps{
            m_owner.settings_store(), *secrets, m_owner.prompter(),
            m_owner.screens(),        {},       startup::network_config(m_owner.settings_store(), secrets)};
        auto* editor = new billing::InvoicingSettingsDialog(
            std::move(deps), payments::plain_payment_items(m_owner.checkout_payment_items()), page);
        // The editor's own header is superfluous under the settings bar; it is looked up by object
        // name and skipped when there is none.
        if (auto* title = editor->findChild<QFrame*>(QStringLiteral("SettingsHeader")))
            title->hide();
        return editor;
    }
    if (key == QStringLiteral("terminal"))
        return new billing::CardTerminalSettingsDialog(m_owner.settings_store(), m_owner.prompter(), page);
    if (key == QStringLiteral("display")) {
        auto* editor =
            new checkout::CustomerDisplaySettingsDialog(m_owner.settings_store(), m_owner.screens(), page);
        // A customer display that exists now takes over saved settings directly through the
        // signal; without one the editor just works on the store.
        if (checkout::PaymentCustomerDisplay* display = m_owner.customer_display)
            QObject::connect(editor, &checkout::CustomerDisplaySettingsDialog::settings_saved, display,
                             &checkout::PaymentCustomerDisplay::apply_settings);
        return editor;
    }
    // The fee and extra-item editor comes with the window's own fee settings.
    if (key == QStringLiteral("fees"))
        return m_owner.create_extra_settings_editor();
    return nullptr;
}

// Creates the editor on the first choice and reuses it afterwards, so half-finished input survives
// a change to another entry or page.
void AccountingWorkspace::show_settings(const QString& key)
{
    if (!settings_editors.count(key)) {
        if (QDialog* editor = create_settings_editor(key)) {
            make_embedded(editor);
            auto* host = new QScrollArea(settings_stack);
            host->setFrameShape(QFrame::NoFrame);
            host->setWidgetResizable(true);
            host->setWidget(editor);
            editor->setProperty("workspace_host", QVariant::fromValue(static_cast<QObject*>(host)));
            settings_stack->addWidget(host);
            // The scroll area is the context, so the connection ends with it. Accept and reject
            // both arrive here through finished, and the key tells settings_finished which editor
            // it was.
            QObject::connect(editor, &QDialog::finished, host,
                             [this, key](int result) { settings_finished(key, result); });
            // Editor and host are entered and erased together; the lookups below rely on a host
            // having its editor.
            settings_editors[key] = editor;
            settings_hosts[key] = host;
        }
    }
    // Stored even when no editor could be made, so the navigation's settings button tries the same
    // entry again.
    settings_key = key;
    if (const auto host = settings_hosts.find(key); host != settings_hosts.end()) {
        settings_stack->setCurrentWidget(host->second);
        settings_editors[key]->show();
    }
    if (const auto button = settings_buttons.find(key); button != settings_buttons.end())
        button->second->setChecked(true);
    activate(QStringLiteral("settings"));
}

// Runs when an embedded editor is accepted or rejected. After a save the editor stays on its page;
// after a cancel it is thrown away with its host, and the next choice builds a new one.
void AccountingWorkspace::settings_finished(const QString& key, int result)
{
    const auto found = settings_editors.find(key);
    if (found == settings_editors.end())
        return;
    QDialog* editor = found->second;
    if (result == QDialog::Accepted) {
        if (auto* fees = qobject_cast<ExtraSettingsDialog*>(editor)) {
            // A refused save keeps the editor with what the operator typed.
            if (!m_owner.apply_extra_settings_editor(*fees)) {
                // Finishing a dialog hides it, so the editor has to be shown again to stay usable
                // on the page.
                editor->show();
                return;
            }
            // Those deletions have just been applied; left in the list, they would be handed over
            // again with the next save.
            fees->deleted_extra_labels.clear();
        }
        if (key == QStringLiteral("display")) {
            if (auto* display = qobject_cast<checkout::CustomerDisplaySettingsDialog*>(editor))
                display->set_initial_values(display->current_values());
        }
        // Saved invoicing and terminal settings change the desk's companies, totals and card line.
        if (billing_manager) {
            // Marked before the totals and the card panel are updated, so the desk knows its rows
            // were made under the old settings.
            billing_manager->workspace_rows_dirty = true;
            billing_manager->update_totals();
            billing_manager->update_card_payment_panel();
        }
        m_owner.update_checkout_summary();
        // With an event loaded, the saved settings are followed by a network sync, queued so that
        // this handler finishes first.
        if (m_owner.event_id)
            QTimer::singleShot(0, &m_owner, [owner = &m_owner] { owner->start_network_sync(); });
        m_owner.status_label->setText(s("Beállítások mentve."));
        editor->show();
        return;
    }
    // Fetched before the maps are erased, since the host is still needed below; editor was copied
    // out for the same reason.
    QScrollArea* host = settings_hosts[key];
    settings_editors.erase(key);
    settings_hosts.erase(key);
    settings_stack->removeWidget(host);
    // A NAV test still running answers on its editor: the editor leaves its host, stays hidden on the
    // settings page and goes once the answer is shown.
    if (auto* invoicing = dynamic_cast<billing::InvoicingSettingsDialog*>(editor)) {
        // Takes the editor out of the scroll area's ownership; otherwise the deletion of the host
        // would delete it too.
        host->takeWidget();
        invoicing->hide();
        invoicing->setParent(pages[QStringLiteral("settings")]);
        invoicing->delete_when_idle();
    }
    // Deferred, because this runs inside a signal of the dialog the host contains; deleting it on
    // the spot would destroy the sender during its own emission.
    host->deleteLater();
    // Back on the payment page first: its own status would otherwise cover the message at once.
    activate(QStringLiteral("payment"));
    m_owner.status_label->setText(s("A beállítások szerkesztése megszakítva."));
}

// Asks whether the window may close. Running billing work refuses it, explains why in the status
// line and brings the billing page to the front.
bool AccountingWorkspace::can_close()
{
    // With a manager its own answer counts; without one the workspace's task dispatcher is asked,
    // and a missing dispatcher means there is no work.
    const bool billing_busy = billing_manager ? billing_manager->tasks_running()
                                              : m_billing_tasks && m_billing_tasks->active_count() > 0;
    if (billing_busy) {
        m_owner.status_label->setText(s("A számlázási művelet folyamatban van; várd meg a befejezését."));
        activate(QStringLiteral("billing"));
        return false;
    }
    return true;
}

// Ends what is still open when the window closes. Rejecting the display editor runs
// settings_finished, which erases it from settings_editors, so the iterator found for it must not
// be used after that call.
void AccountingWorkspace::shutdown()
{
    // A cancelled display editor writes back its initial values, so unsaved previews are undone.
    if (const auto display = settings_editors.find(QStringLiteral("display"));
        display != settings_editors.end())
        display->second->reject();
    // The desk runs its real close sequence: contact defaults, splitter states, its tasks let go.
    if (billing_manager) {
        // Set before done, so the flag is already up while the manager runs its closing code.
        billing_manager->workspace_shutdown = true;
        billing_manager->done(QDialog::Rejected);
    }
}

} // namespace vyx::gui::payments_window
