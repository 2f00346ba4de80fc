/*
 * Shows a cash ledger file as a table with summary cards and lets the cashier add, reverse, filter
 * and print entries. New entries and reversals go through m_ledger and then refresh_view, which
 * compares the file's time and size with those last drawn and calls redraw only on a difference.
 * redraw reloads the ledger, works out the balances and rebuilds the table, then reapplies the
 * filter and the reverse button's state. Filtering only hides rows and reads no file. Each cell
 * carries its entry's id, which is how a selected row leads back to the ledger.
 */
#include "gui/checkout/cash_drawer_window.h"

#include <sys/stat.h>

#include <cmath>

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/checkout/cash_entry_dialog.h"
#include "gui/checkout/cash_report.h"
#include "gui/checkout/cash_theme.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"

namespace vyx::gui::checkout
{
namespace
{

// These positions must agree with the heading labels, with the order of the cells array in redraw
// and with the stretched column numbers in the constructor; moving a column means changing all of
// them.
constexpr int COLUMNS = 9;
constexpr int TYPE_COLUMN = 1;
constexpr int AMOUNT_COLUMN = 4;
constexpr int BALANCE_COLUMN = 5;

QString text_of(const billing::CashEntry& entry, const char* key)
{
    return QString::fromStdString(billing::entry_text(entry, key));
}

QString money(double value)
{
    return QString::fromStdString(billing::money_text(value));
}

// "2026-05-01 12:00:00" in the clock time the text was written with; what is no ISO time stays as stored.
QString screen_time_text(const QString& stored)
{
    // Seconds, fraction and zone are optional, and the last two are matched only to be dropped:
    // "2026-05-01T12:00:07.25Z" gives "2026-05-01 12:00:07". The pattern is static, so it is built
    // once and not for every row.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})(:\d{2})?(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto match = pattern.match(stored.trimmed());
    if (!match.hasMatch())
        return stored;
    // A group that took no part in the match comes back empty, so "2026-05-01 12:00+02:00" gets
    // ":00" and all times show at the same length.
    const QString seconds = match.captured(3).isEmpty() ? QStringLiteral(":00") : match.captured(3);
    return match.captured(1) + QLatin1Char(' ') + match.captured(2) + seconds;
}

// The value label goes back through the reference to the pointer, so the caller's member is set
// here and redraw can later change the amount in place. The zero shown at first lasts until the
// constructor's closing refresh.
QFrame* make_card(QWidget* parent, const QString& kind, const QString& title, QLabel*& value)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("CashCard"));
    card->setProperty("kind", kind);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(4);
    auto* caption = new QLabel(title, card);
    caption->setObjectName(QStringLiteral("CashCardTitle"));
    value = new QLabel(money(0), card);
    value->setObjectName(QStringLiteral("CashCardValue"));
    layout->addWidget(caption);
    layout->addWidget(value);
    return card;
}

} // namespace

// m_ledger is opened from m_state_file, not from the parameter, which has been moved from by then;
// this works because m_state_file is declared before m_ledger in the class. A blank event name
// gets the fallback text, any other is kept untrimmed. Settings and prompter are held by reference
// and must outlive the window. The Qt::Window flag keeps it a top-level window even when it has a
// parent.
CashDrawerWindow::CashDrawerWindow(std::filesystem::path state_file, QString event_name,
                                   app::SettingsStore& settings, look::Prompter& prompter,
                                   look::DialogRunner dialog_runner, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_state_file(std::move(state_file)),
      m_event_name(event_name.trimmed().isEmpty() ? QStringLiteral("Aktuális rendezvény")
                                                  : std::move(event_name)),
      m_settings(settings), m_prompter(prompter), m_dialog_runner(std::move(dialog_runner)),
      m_ledger(m_state_file)
{
    setObjectName(QStringLiteral("CashDrawerWindow"));
    // A QWidget subclass without its own paintEvent draws a style sheet background only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(QStringLiteral("Házi pénztár"));
    resize(1380, 820);
    setStyleSheet(CASH_WINDOW_STYLESHEET);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    cards->addWidget(make_card(this, QStringLiteral("balance"), QStringLiteral("Kasszában"), m_balance_value),
                     2);
    cards->addWidget(make_card(this, QStringLiteral("income"), QStringLiteral("Mai bevétel"), m_income_value),
                     1);
    cards->addWidget(
        make_card(this, QStringLiteral("expense"), QStringLiteral("Mai kiadás"), m_expense_value), 1);
    layout->addLayout(cards);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(
        QStringLiteral("Keresés kategória, megjegyzés, felhasználó vagy gép szerint…"));
    m_search->addAction(look::payment_icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    toolbar->addWidget(m_search, 1);
    // Exclusive, so checking one chip unchecks the others; set_filter relies on this and touches
    // only the new chip.
    auto* chips = new QButtonGroup(this);
    chips->setExclusive(true);
    const std::array<std::pair<Filter, QString>, 3> chip_texts = {{
        {Filter::All, QStringLiteral("Minden tétel")},
        {Filter::Income, QStringLiteral("Bevételek")},
        {Filter::Expense, QStringLiteral("Kiadások")},
    }};
    for (const auto& [filter, text] : chip_texts) {
        auto* chip = new QPushButton(text, this);
        chip->setObjectName(QStringLiteral("CashChip"));
        chip->setCheckable(true);
        chip->setChecked(filter == Filter::All);
        chips->addButton(chip);
        // chip() and set_filter look filters up with at(), which throws for a filter that has no
        // chip, so a new Filter value needs an entry in chip_texts.
        m_chips[filter] = chip;
        toolbar->addWidget(chip);
        // The filter is captured by value because the lambda runs long after the loop variable is
        // gone.
        connect(chip, &QPushButton::clicked, this, [this, f = filter] { set_filter(f); });
    }
    toolbar->addSpacing(10);
    m_income_button = new QPushButton(QStringLiteral("Bevétel"), this);
    m_income_button->setObjectName(QStringLiteral("CashIncomeAction"));
    m_expense_button = new QPushButton(QStringLiteral("Kiadás"), this);
    m_expense_button->setObjectName(QStringLiteral("CashExpenseAction"));
    toolbar->addWidget(m_income_button);
    toolbar->addWidget(m_expense_button);
    layout->addLayout(toolbar);

    m_table = new QTableWidget(0, COLUMNS, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Időpont"), QStringLiteral("Típus"), QStringLiteral("Kategória"),
         QStringLiteral("Megjegyzés"), QStringLiteral("Összeg"), QStringLiteral("Egyenleg"),
         QStringLiteral("Felhasználó"), QStringLiteral("Gép"), QStringLiteral("Forrás")});
    // Each heading sits over its data: the amounts on the right, every text column on the left.
    for (int column = 0; column < COLUMNS; ++column) {
        const bool money_column = column == AMOUNT_COLUMN || column == BALANCE_COLUMN;
        m_table->horizontalHeaderItem(column)->setTextAlignment(
            (money_column ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    QHeaderView* header = m_table->horizontalHeader();
    for (int column = 0; column < COLUMNS; ++column) {
        // Category, note, operator and machine share the spare width; the other columns take just
        // what their text needs.
        const bool shares = column == 2 || column == 3 || column == 6 || column == 7;
        header->setSectionResizeMode(column, shares ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    layout->addWidget(m_table, 1);

    auto* actions = new QHBoxLayout;
    m_count_label = new QLabel(this);
    m_count_label->setObjectName(QStringLiteral("CashMuted"));
    actions->addWidget(m_count_label);
    actions->addStretch(1);
    m_print_button = new QPushButton(QStringLiteral("Nyomtatási kép"), this);
    m_reverse_button = new QPushButton(QStringLiteral("Kijelölt tétel sztornózása"), this);
    actions->addWidget(m_print_button);
    actions->addWidget(m_reverse_button);
    layout->addLayout(actions);

    auto* footer = new QHBoxLayout;
    // Only the file name is shown, without its folder. The text gives way to the outcome after the
    // first recorded or reversed entry.
    m_status_label = new QLabel(
        QStringLiteral("Adatfájl: ") + QString::fromStdString(m_state_file.filename().string()), this);
    m_status_label->setObjectName(QStringLiteral("CashStatus"));
    footer->addWidget(m_status_label, 1);
    auto* close = new QPushButton(QStringLiteral("Bezárás"), this);
    footer->addWidget(close);
    layout->addLayout(footer);

    connect(m_search, &QLineEdit::textChanged, this, [this] { apply_filters(); });
    connect(m_income_button, &QPushButton::clicked, this, [this] { record_entry(QStringLiteral("income")); });
    connect(m_expense_button, &QPushButton::clicked, this,
            [this] { record_entry(QStringLiteral("expense")); });
    connect(m_print_button, &QPushButton::clicked, this, &CashDrawerWindow::show_print_preview);
    connect(m_reverse_button, &QPushButton::clicked, this, &CashDrawerWindow::reverse_selected);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &CashDrawerWindow::update_reverse_button);

    // Must come last: the redraw it sets off writes to the cards, the table, the count label and
    // the reverse button, which all have to exist by now.
    refresh_view();
}

QPushButton* CashDrawerWindow::chip(Filter filter) const
{
    return m_chips.at(filter);
}

// Identifies a state of the file by modification time in nanoseconds and size in bytes; 5 s and 7
// ns become 5000000007. A file that cannot be examined gives an empty value, so its appearing or
// vanishing counts as a change as well.
CashDrawerWindow::Signature CashDrawerWindow::file_signature() const
{
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info
    {};
    if (::stat(m_state_file.c_str(), &info) != 0)
        return std::nullopt;
    const long long nanoseconds =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return std::make_pair(nanoseconds, static_cast<long long>(info.st_size));
}

bool CashDrawerWindow::refresh_view()
{
    // Taken before the redraw on purpose: if another writer stores something while the table is
    // being built, the remembered signature is older than the file and the next refresh draws
    // again. Taken afterwards, it would hide that write.
    const Signature signature = file_signature();
    // m_drawn covers the first call: with no file, the signature is empty and equals the initial
    // m_signature, yet the cards and count still have to be filled.
    if (m_drawn && signature == m_signature)
        return false;
    redraw();
    // Reached only when redraw did not throw, so a failed reload leaves the old state in place and
    // the next call tries again.
    m_signature = signature;
    m_drawn = true;
    return true;
}

// Works in two passes: the first walks forward in time to add up balances and today's totals, the
// second fills the table backwards so that the last entry is on top.
void CashDrawerWindow::redraw()
{
    const auto sorted = entries_by_time(m_ledger.reload());
    std::vector<double> running;
    running.reserve(sorted.size());
    double balance = 0;
    // Today is the local date compared with the start of the stored text, with no zone conversion:
    // on 1 May 2026 an entry counts when its created_at begins with "2026-05-01".
    const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    double today_income = 0;
    double today_expense = 0;
    for (const auto& entry : sorted) {
        balance += billing::CashLedger::signed_amount(entry);
        // running[i] is the balance just after sorted[i]. Signed amounts of 1000, -300 and 50 give
        // 1000, 700 and 750, so the top row shows the same 750 as the balance card.
        running.push_back(balance);
        if (billing::entry_text(entry, "created_at").starts_with(today)) {
            // The type decides which card is raised, so the sign of the stored amount is dropped
            // first. Entries with reversed_by set are not left out of these sums.
            const double amount = std::fabs(billing::entry_amount(entry));
            const std::string type = billing::entry_text(entry, "type");
            if (type == "income")
                today_income += amount;
            else if (type == "expense")
                today_expense += amount;
        }
    }
    m_balance_value->setText(money(balance));
    m_income_value->setText(money(today_income));
    m_expense_value->setText(money(today_expense));

    // Painting is held back until all cells are set, so a long ledger does not repaint cell by
    // cell.
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(sorted.size()));
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        // With three entries, row 0 takes index 2 and row 2 takes index 0; the same index picks
        // the balance, which keeps it beside its entry.
        const std::size_t from = sorted.size() - 1 - index;
        const auto& entry = sorted[from];
        const bool income = billing::entry_text(entry, "type") == "income";
        const bool reversed = !billing::entry_text(entry, "reversed_by").empty();
        const QString id = text_of(entry, "id");
        const double amount = std::fabs(billing::entry_amount(entry));
        // The amount is already without sign, so the prefix is the only one shown. The time, type
        // and money appear here as display text, and that is also what the search looks through.
        const std::array<QString, COLUMNS> cells = {
            screen_time_text(text_of(entry, "created_at")),
            income ? QStringLiteral("Bevétel") : QStringLiteral("Kiadás"),
            text_of(entry, "category"),
            text_of(entry, "description"),
            (income ? QStringLiteral("+ ") : QStringLiteral("\u2212 ")) + money(amount),
            money(running[from]),
            text_of(entry, "operator"),
            text_of(entry, "machine"),
            source_label(entry),
        };
        for (int column = 0; column < COLUMNS; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Set on every cell, so whichever cell of a row is asked gives the id.
            item->setData(Qt::UserRole, id);
            if (column == AMOUNT_COLUMN || column == BALANCE_COLUMN)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Reversal goes before the income and expense colours: such a row is struck through
            // and greyed in all its columns.
            if (reversed) {
                QFont font = item->font();
                font.setStrikeOut(true);
                item->setFont(font);
                item->setForeground(QColor(QStringLiteral("#657f90")));
            } else if (column == AMOUNT_COLUMN) {
                item->setForeground(QColor(income ? QStringLiteral("#70e6a1") : QStringLiteral("#fda4af")));
            }
            m_table->setItem(static_cast<int>(index), column, item);
        }
    }
    m_table->setUpdatesEnabled(true);
    // Hidden flags belong to row positions, not to entries, so they have to be worked out again
    // for the new contents.
    apply_filters();
    // Clearing the table also drops the selection, so the button must be brought in line with it.
    update_reverse_button();
}

// Serves both chip clicks and calls from code. setChecked does not emit clicked, so checking the
// chip here does not call this method again.
void CashDrawerWindow::set_filter(Filter filter)
{
    m_filter = filter;
    m_chips.at(filter)->setChecked(true);
    apply_filters();
}

// Shows a row when it passes both the search and the type filter. Each row's flag is set either
// way, so rows hidden earlier come back. Every cell must hold an item, which redraw provides.
void CashDrawerWindow::apply_filters()
{
    const std::string needle = common::fold_text(m_search->text().trimmed().toStdString());
    int visible = 0;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // Cells are joined with a space in column order, so a search can run over the border of
        // two neighbouring columns, for instance from the end of a category into the note.
        QStringList cells;
        for (int column = 0; column < COLUMNS; ++column)
            cells.push_back(m_table->item(row, column)->text());
        bool shown =
            needle.empty() ||
            common::fold_text(cells.join(QLatin1Char(' ')).toStdString()).find(needle) != std::string::npos;
        // The type is recognised by its displayed word, so the two words compared here must stay
        // equal to those redraw writes.
        const QString type = cells[TYPE_COLUMN];
        if (m_filter == Filter::Income)
            shown = shown && type == QStringLiteral("Bevétel");
        else if (m_filter == Filter::Expense)
            shown = shown && type == QStringLiteral("Kiadás");
        m_table->setRowHidden(row, !shown);
        if (shown)
            ++visible;
    }
    m_count_label->setText(QStringLiteral("%1 / %2 tétel").arg(visible).arg(m_table->rowCount()));
}

// Selection covers whole single rows, so the first selected cell stands for the row. Without a
// selection the result is empty, which the callers treat as nothing to reverse.
QString CashDrawerWindow::selected_id() const
{
    const auto selected = m_table->selectedItems();
    if (selected.isEmpty())
        return {};
    return selected.front()->data(Qt::UserRole).toString();
}

// The button is enabled only for a selected entry that is found in the ledger and has an empty
// reversed_by; no selection or an unknown id leaves it disabled.
void CashDrawerWindow::update_reverse_button()
{
    const std::string id = selected_id().toStdString();
    bool enabled = false;
    if (!id.empty()) {
        for (const auto& entry : m_ledger.entries()) {
            if (billing::entry_text(entry, "id") == id) {
                enabled = billing::entry_text(entry, "reversed_by").empty();
                break;
            }
        }
    }
    m_reverse_button->setEnabled(enabled);
}

// Runs the form, then stores what it returned. The form checks amount, category and operator
// before it accepts, so they are not checked again here.
void CashDrawerWindow::record_entry(const QString& entry_type)
{
    CashEntryDialog dialog(entry_type, m_settings, m_prompter, this);
    if (look::run_dialog(m_dialog_runner, dialog) != QDialog::Accepted)
        return;
    const CashEntryValues values = dialog.values();
    try {
        m_ledger.add_entry(billing::NewCashEntry{.type = values.type.toStdString(),
                                                 .amount = values.amount,
                                                 .category = values.category.toStdString(),
                                                 .description = values.description.toStdString(),
                                                 .operator_name = values.operator_name.toStdString(),
                                                 .machine = values.machine.toStdString()});
    } catch (const std::exception& error) {
        // Leaves before the status text and the refresh, so the window does not announce an entry
        // that was not stored.
        m_prompter.critical(this, QStringLiteral("Házi pénztár"),
                            QStringLiteral("A tétel nem menthető: ") + QString::fromUtf8(error.what()));
        return;
    }
    const QString word =
        values.type == QLatin1String("income") ? QStringLiteral("Bevétel") : QStringLiteral("Kiadás");
    m_status_label->setText(word + QStringLiteral(" rögzítve · ") + money(values.amount));
    // Draws the new entry because storing it changes the file's time or size; no redraw is forced.
    refresh_view();
}

void CashDrawerWindow::reverse_selected()
{
    // Read once before the question, so the answer applies to the entry that was selected when it
    // was asked.
    const QString id = selected_id();
    if (id.isEmpty())
        return;
    if (!m_prompter.question(this, QStringLiteral("Pénztári tétel sztornózása"),
                             QStringLiteral("Biztosan sztornózod a kijelölt tételt?\n\nAz eredeti bejegyzés "
                                            "megmarad, és egy ellenkező előjelű korrekció készül."),
                             false))
        return;
    try {
        // The reversal is signed with the current operator and machine from the settings, not with
        // those of the original entry.
        m_ledger.reverse_entry(id.toStdString(), current_operator(m_settings).toStdString(),
                               current_machine(m_settings).toStdString());
    } catch (const std::exception& error) {
        m_prompter.warning(this, QStringLiteral("Sztornózás"), QString::fromUtf8(error.what()));
        return;
    }
    m_status_label->setText(QStringLiteral("A pénztári tétel sztornózva."));
    refresh_view();
}

QString CashDrawerWindow::cash_report_html()
{
    // The qualifier is needed: inside the class the bare name finds this method, which takes no
    // arguments, and hides the free function. The ledger is reloaded, so the report can hold
    // entries the table does not show yet.
    return checkout::cash_report_html(m_ledger.reload(), m_event_name);
}

void CashDrawerWindow::show_print_preview()
{
    QPrinter printer(QPrinter::HighResolution);
    configure_cash_printer(printer);
    const std::unique_ptr<QTextDocument> document = cash_print_document(cash_report_html());
    // Fixed once, so each time the preview paints the pages they carry the same time.
    const QDateTime print_time = QDateTime::currentDateTime();
    // The lambda borrows the document and the time from this function, so it may only be called
    // while print_preview is running.
    m_prompter.print_preview(
        this, printer, [&](QPrinter& target) { paint_cash_document(*document, target, print_time); },
        QStringLiteral("Házi pénztár – nyomtatási kép"), QSize(1120, 820));
}

} // namespace vyx::gui::checkout
