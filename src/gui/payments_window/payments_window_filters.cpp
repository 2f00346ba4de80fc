/*
 * Narrows the checkout tree by search text and payment status, and supplies the refresh text, the
 * unpaid count and the way into billing. A chip click changes payment_filters and a search edit
 * starts a timer; both end in apply_filters. There the tree applies the search first, and the
 * status pass then only looks at what the search left visible. Each horse item carries an index
 * into m_book.rows, which links the tree to the row data.
 */
#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include "common/files.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"

namespace vyx::gui::payments_window
{
namespace
{

enum class RowStatus
{
    paid,
    partial,
    unpaid,
};

// The paid flag wins: a row with both flags set counts as paid, not partial.
RowStatus status_of(const payments::PaymentRow& row)
{
    if (row.paid)
        return RowStatus::paid;
    return row.partially_paid ? RowStatus::partial : RowStatus::unpaid;
}

// Keys combine with OR, so {"paid", "partial"} accepts rows of either status. An empty set matches
// nothing, so the caller has to handle "no filter" itself.
bool matches(const std::set<QString>& filters, RowStatus status)
{
    return (filters.count(QStringLiteral("paid")) > 0 && status == RowStatus::paid) ||
           (filters.count(QStringLiteral("unpaid")) > 0 && status == RowStatus::unpaid) ||
           (filters.count(QStringLiteral("partial")) > 0 && status == RowStatus::partial);
}

} // namespace

void PaymentsWindow::populate_table()
{
    refresh_checkout_view();
}

void PaymentsWindow::apply_filters(const std::optional<QString>& search)
{
    // A passed search string is used even if it is empty; only nullopt falls back to the text box.
    checkout_tree->apply_search(search ? *search : search_input->text());

    const std::set<QString> filters = payment_filters;
    // all_of is true for an empty set, hence the extra check. {"unpaid", "partial"} turns this
    // view on, {"unpaid", "paid"} does not.
    const bool unpaid_view =
        !filters.empty() && std::all_of(filters.begin(), filters.end(), [](const QString& key) {
            return key == QStringLiteral("unpaid") || key == QStringLiteral("partial");
        });
    checkout_tree->set_unpaid_items_only(unpaid_view);

    if (!filters.empty()) {
        for (int r = 0; r < checkout_tree->topLevelItemCount(); ++r) {
            QTreeWidgetItem* rider = checkout_tree->topLevelItem(r);
            bool any = false;
            for (int h = 0; h < rider->childCount(); ++h) {
                QTreeWidgetItem* horse = rider->child(h);
                if (horse->isHidden())
                    continue; // hidden by the search, not looked at
                const QVariant index = horse->data(0, checkout::PaymentCheckoutTree::ROLE_SOURCE_ROW);
                bool ok = false;
                const int row = index.toInt(&ok);
                // An item without a usable index, or with one beyond the loaded rows, counts as no
                // match and is hidden.
                const bool match = ok && index.isValid() && row >= 0 &&
                                   row < static_cast<int>(m_book.rows.size()) &&
                                   matches(filters, status_of(m_book.rows[static_cast<std::size_t>(row)]));
                horse->setHidden(!match);
                any = any || match;
            }
            // A rider stays only while at least one horse below it matches.
            rider->setHidden(!any);
        }
    }
    sync_select_all_visible_checkbox();
}

void PaymentsWindow::toggle_payment_filter(const QString& key, bool checked)
{
    if (key == QStringLiteral("all")) {
        // Unchecking "all" leaves the set as it was.
        if (checked)
            payment_filters.clear();
    } else if (checked) {
        payment_filters.insert(key);
    } else {
        payment_filters.erase(key);
    }
    sync_payment_filter_buttons();
    apply_filters();
}

void PaymentsWindow::set_refresh_info(const std::string& refreshed_at, std::size_t recent_changes)
{
    // The br and b tags rely on the rich text format that build_footer sets on this label.
    last_refreshed_label->setText(
        QStringLiteral("Utoljára frissítve: %1 | az elmúlt 30 percben %2 módosítás<br><b>Nem fizetett sorok "
                       "száma: %3</b>")
            .arg(QString::fromStdString(refreshed_at))
            .arg(recent_changes)
            .arg(unpaid_rows_count()));
}

// Partially paid rows count here too, and the active filters play no part.
int PaymentsWindow::unpaid_rows_count() const
{
    return static_cast<int>(std::count_if(m_book.rows.begin(), m_book.rows.end(),
                                          [](const payments::PaymentRow& row) { return !row.paid; }));
}

// The result tells whether any rows were loaded; the keys and the draft go on to the workspace
// unchanged.
bool PaymentsWindow::open_settlements(const std::set<std::string>& initial_source_keys,
                                      const std::optional<settlement::SettlementDraft>& draft)
{
    if (m_book.rows.empty()) {
        m_prompter->information(this, QStringLiteral("Számlázás"),
                                QStringLiteral("Előbb tölts be fizetési adatokat."));
        if (m_workspace)
            m_workspace->tick_current();
        return false;
    }
    if (m_workspace)
        m_workspace->show_billing(initial_source_keys, draft);
    return true;
}

} // namespace vyx::gui::payments_window
