/*
 * Lets the user add one priced extra item to many riders or horses at once, and hands the choice
 * back as an ExtraItemRequest. Recipients come either from the rows passed in or from pasted names
 * matched against the payment rows, and both ways fill the same checkable list. That list is the
 * only record of who is selected: the count, the sum, the validation and values() all read it
 * again through selected_row_indices(). Switching between rider and horse rebuilds the list,
 * because the target decides both the label of an entry and what counts as a duplicate. Splitter
 * positions and window geometry are restored at the end of construction and stored whenever the
 * dialog finishes.
 */
#include "gui/checkout/bulk_extra_dialog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"

namespace vyx::gui::checkout
{
namespace
{

// Holds an index into m_rows on recipient entries. Entries without it, such as the "nincs találat"
// lines, are not recipients, and selected_row_indices() tells them apart by exactly that.
constexpr int ROLE_ROW = Qt::UserRole;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString forints(double amount)
{
    return q(billing::money(amount)) + QStringLiteral(" Ft");
}

// The # selectors match the object names set in the constructor and in page(), so a rename on one
// side silently drops the styling. The text goes through fromLatin1, so it has to stay free of
// characters outside Latin-1.
const char* STYLE = R"(
QDialog#BulkExtraDialog { background: #03101e; color: #eef8ff; }
QLabel { color: #eef8ff; }
QLabel#DialogTitle { font-size: 22px; font-weight: bold; color: #ffffff; }
QLabel#DialogSubtitle { font-size: 11px; color: #7fa8c2; }
QLabel#SectionTitle { font-size: 14px; font-weight: bold; color: #5fcfff; }
QFrame#ExtraPage { background: #051a2d; border: 1px solid #225f82; border-radius: 10px; }
QPlainTextEdit, QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QListWidget#RecipientList {
    background: #071f35; color: #eef8ff; border: 1px solid #2b6789; border-radius: 7px; padding: 7px; }
QListWidget#RecipientList::item { padding: 8px; border-bottom: 1px solid #123c58; }
QPushButton { background: #0a2943; color: #dff5ff; border: 1px solid #2a6d91; border-radius: 7px; padding: 7px 14px; }
QPushButton:hover { background: #0c4d70; border-color: #38bdf8; }
QPushButton#PrimaryAction, QPushButton#SegmentButton:checked { background: #087ead; color: #ffffff; }
QPushButton#TextAction, QPushButton#ExcelLink { background: transparent; border: none; color: #61c9f5; }
QPushButton#ExcelLink:hover { color: #b7ecff; text-decoration: underline; }
QLabel#CountBadge { background: #082c47; color: #8edcff; border: 1px solid #1d8fbd; border-radius: 7px; padding: 4px 10px; }
QLabel#CalculationCard { background: #061d31; border: 1px solid #286987; border-radius: 9px; padding: 14px;
    font-size: 14px; font-weight: 600; }
QSplitter::handle { background: #164e6c; }
QSplitter::handle:hover { background: #38bdf8; }
QSplitter#RecipientHeightSplitter::handle { margin: 2px 32px; }
QCheckBox { color: #eef8ff; }
)";

// Makes one titled card and returns its layout through the reference parameter. The heading is
// already the first entry there, so callers simply append below it.
QFrame* page(QWidget* parent, const QString& heading, QVBoxLayout*& layout)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("ExtraPage"));
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    auto* title = new QLabel(heading, frame);
    title->setObjectName(QStringLiteral("SectionTitle"));
    layout->addWidget(title);
    return frame;
}

} // namespace

// Builds the widgets first, connects them second and applies starting values last. That order
// matters: the signals fired while the widgets are being filled reach no slot, so the price and
// the summary are brought up to date explicitly afterwards. The settings pointer may be null, in
// which case the layout is neither restored nor stored.
BulkExtraDialog::BulkExtraDialog(std::vector<payments::PaymentRow> rows,
                                 std::map<QString, double> extra_prices, std::vector<int> initial_rows,
                                 const QString& initial_target, app::SettingsStore* settings,
                                 QStringList workbook_paths, look::UrlOpener& opener,
                                 look::Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_rows(std::move(rows)), m_prices(std::move(extra_prices)), m_settings(settings),
      m_workbooks(std::move(workbook_paths)), m_opener(opener), m_prompter(prompter)
{
    // Drops repeated rows but keeps the order of first appearance, which becomes the order of the
    // list: 4, 2, 4 gives 4, 2. Indices outside m_rows are kept here and skipped in
    // populate_initial_recipients().
    for (const int row : initial_rows) {
        if (std::find(m_initial_rows.begin(), m_initial_rows.end(), row) == m_initial_rows.end())
            m_initial_rows.push_back(row);
    }
    setObjectName(QStringLiteral("BulkExtraDialog"));
    setWindowTitle(QStringLiteral("Extra tétel hozzáadása"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    resize(980, 620);
    setMinimumSize(820, 500);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 20, 22, 20);
    outer->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Extra tétel hozzáadása"), this);
    title->setObjectName(QStringLiteral("DialogTitle"));
    auto* subtitle = new QLabel(
        QStringLiteral("Ugyanazt a tételt több lovashoz vagy lóhoz egy lépésben hozzáadhatod."), this);
    subtitle->setObjectName(QStringLiteral("DialogSubtitle"));
    auto* header = new QVBoxLayout;
    header->addWidget(title);
    header->addWidget(subtitle);
    outer->addLayout(header);

    m_pages = new QSplitter(Qt::Horizontal, this);
    m_pages->setObjectName(QStringLiteral("ExtraSplitter"));
    outer->addWidget(m_pages, 1);

    QVBoxLayout* left = nullptr;
    QFrame* recipients = page(m_pages, QStringLiteral("1. Címzettek"), left);
    m_name_heights = new QSplitter(Qt::Vertical, recipients);
    m_name_heights->setObjectName(QStringLiteral("RecipientHeightSplitter"));
    m_name_heights->setChildrenCollapsible(false);
    m_name_heights->setHandleWidth(8);
    auto* names_pane = new QWidget(m_name_heights);
    auto* names_layout = new QVBoxLayout(names_pane);
    names_layout->setContentsMargins(0, 0, 0, 0);
    m_names = new QPlainTextEdit(names_pane);
    m_names->setMinimumHeight(70);
    m_names->setPlaceholderText(
        QStringLiteral("Írj vagy illessz be neveket, soronként egyet…\nPéldául:\nKovács "
                       "Réka\nSzabó Márton\nHorváth Lili / Csillagfény"));
    names_layout->addWidget(m_names);
    auto* recognize = new QPushButton(look::payment_icon(QStringLiteral("scan")),
                                      QStringLiteral("Nevek felismerése"), names_pane);
    recognize->setObjectName(QStringLiteral("SecondaryAction"));
    recognize->setIconSize(QSize(19, 19));
    names_layout->addWidget(recognize, 0, Qt::AlignLeft);
    m_list = new QListWidget(m_name_heights);
    m_list->setObjectName(QStringLiteral("RecipientList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_name_heights->addWidget(names_pane);
    m_name_heights->addWidget(m_list);
    m_name_heights->setSizes({180, 150});
    // Handle 1 is the one between the two panes; Qt keeps handle 0 hidden. It exists only once
    // both panes are in the splitter, so this has to follow the addWidget calls.
    m_name_heights->handle(1)->setToolTip(
        QStringLiteral("Húzd fel vagy le a névmező és a címzettlista magasságának módosításához."));
    left->addWidget(m_name_heights, 1);
    auto* list_buttons = new QHBoxLayout;
    auto* all = new QPushButton(
        look::payment_icon(QStringLiteral("check"), QString::fromLatin1(look::PAYMENT_ICON_COLOR), 17),
        QStringLiteral("Mind kijelölése"), recipients);
    auto* none = new QPushButton(
        look::payment_icon(QStringLiteral("x"), QString::fromLatin1(look::PAYMENT_ICON_COLOR), 17),
        QStringLiteral("Kijelölés törlése"), recipients);
    for (auto* button : {all, none}) {
        button->setObjectName(QStringLiteral("TextAction"));
        button->setIconSize(QSize(17, 17));
        list_buttons->addWidget(button);
    }
    list_buttons->addStretch(1);
    left->addLayout(list_buttons);
    m_count = new QLabel(QStringLiteral("0 címzett kiválasztva"), recipients);
    m_count->setObjectName(QStringLiteral("CountBadge"));
    left->addWidget(m_count, 0, Qt::AlignLeft);

    QVBoxLayout* right = nullptr;
    QFrame* details = page(m_pages, QStringLiteral("2. Tétel adatai"), right);
    auto* form = new QFormLayout;
    form->setSpacing(10);
    m_label = new QComboBox(details);
    QStringList labels;
    for (const auto& [label, price] : m_prices)
        labels.append(label);
    // The map already sorts its keys, but by character code, which puts capitals before lower-case
    // letters. This sort ignores case, and being stable it leaves labels that differ only in case
    // in the order of the map.
    std::stable_sort(labels.begin(), labels.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    m_label->addItems(labels);
    const int power = labels.indexOf(QStringLiteral("Áramdíj"));
    // Prefers "Áramdíj" when it has a price, otherwise takes the first label. With no prices at
    // all the index is -1, the current text is empty, and the price stays at 0, which keeps the
    // add button disabled.
    m_label->setCurrentIndex(power >= 0 ? power : (labels.isEmpty() ? -1 : 0));
    form->addRow(QStringLiteral("Tétel neve"), m_label);
    m_price = new QDoubleSpinBox(details);
    // Read-only blocks typing but not setValue(), so the price changes only through
    // sync_known_price().
    m_price->setReadOnly(true);
    m_price->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The spin box rounds what it is given to whole forints and clamps it to the range below. The
    // rounded value is the one shown, summed and returned by values(): a configured 1500.4 counts
    // as 1500.
    m_price->setDecimals(0);
    m_price->setRange(0, 100000000);
    m_price->setSingleStep(500);
    m_price->setSuffix(QStringLiteral(" Ft"));
    form->addRow(QStringLiteral("Beállított egységár"), m_price);
    m_quantity = new QSpinBox(details);
    m_quantity->setRange(1, 999);
    m_quantity->setValue(1);
    form->addRow(QStringLiteral("Mennyiség"), m_quantity);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_rider_button =
        new QPushButton(look::payment_icon(QStringLiteral("user")), QStringLiteral("Lovashoz"), details);
    m_horse_button =
        new QPushButton(look::payment_icon(QStringLiteral("horse")), QStringLiteral("Lóhoz"), details);
    auto* target_group = new QButtonGroup(this);
    // Exclusive, so exactly one target is checked once the rider button is set below, and
    // horse_target() needs to look at one button only.
    target_group->setExclusive(true);
    for (auto* button : {m_rider_button, m_horse_button}) {
        button->setObjectName(QStringLiteral("SegmentButton"));
        button->setCheckable(true);
        button->setIconSize(QSize(20, 20));
        target_group->addButton(button);
        segments->addWidget(button);
    }
    m_rider_button->setChecked(true);
    form->addRow(QStringLiteral("Cél"), segments);
    m_note = new QLineEdit(details);
    form->addRow(QStringLiteral("Megjegyzés"), m_note);
    right->addLayout(form);
    m_increase = new QCheckBox(QStringLiteral("Ha már létezik, mennyiség növelése"), details);
    m_increase->setChecked(true);
    right->addWidget(m_increase);
    m_card = new QLabel(details);
    m_card->setObjectName(QStringLiteral("CalculationCard"));
    m_card->setWordWrap(true);
    right->addWidget(m_card);
    right->addStretch(1);
    // The splitter takes its order from these calls, and the sizes below are matched by position:
    // 520 for the recipients, 400 for the item details.
    m_pages->addWidget(recipients);
    m_pages->addWidget(details);
    m_pages->setSizes({520, 400});

    auto* footer = new QHBoxLayout;
    auto* excel = new QPushButton(QStringLiteral("Beillesztés Excelből is működik – Excel megnyitása"), this);
    excel->setObjectName(QStringLiteral("ExcelLink"));
    excel->setCursor(Qt::PointingHandCursor);
    excel->setToolTip(
        QStringLiteral("Megnyitja az aktuális fizetési Excelt; ha nincs ilyen fájl, elindítja az Excelt."));
    footer->addWidget(excel);
    footer->addStretch(1);
    auto* cancel = new QPushButton(look::payment_icon(QStringLiteral("x")), QStringLiteral("Mégse"), this);
    m_apply = new QPushButton(look::payment_icon(QStringLiteral("plus"), QStringLiteral("#ffffff"), 20),
                              QString(), this);
    m_apply->setObjectName(QStringLiteral("PrimaryAction"));
    m_apply->setIconSize(QSize(20, 20));
    footer->addWidget(cancel);
    footer->addWidget(m_apply);
    outer->addLayout(footer);

    connect(m_label, &QComboBox::currentTextChanged, this, &BulkExtraDialog::sync_known_price);
    connect(m_price, &QDoubleSpinBox::valueChanged, this, &BulkExtraDialog::update_summary);
    connect(m_quantity, &QSpinBox::valueChanged, this, &BulkExtraDialog::update_summary);
    // The horse button toggles on a change in either direction because the group is exclusive.
    // Connecting the rider button as well would rebuild the list twice for each switch.
    connect(m_horse_button, &QPushButton::toggled, this, [this] { target_changed(); });
    connect(m_list, &QListWidget::itemChanged, this, &BulkExtraDialog::update_recipient_count);
    connect(all, &QPushButton::clicked, this, [this] { set_all_recipients(true); });
    connect(none, &QPushButton::clicked, this, [this] { set_all_recipients(false); });
    connect(recognize, &QPushButton::clicked, this, &BulkExtraDialog::recognize_names);
    connect(m_apply, &QPushButton::clicked, this, &BulkExtraDialog::validate_and_accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(excel, &QPushButton::clicked, this, &BulkExtraDialog::open_excel);

    update_recipient_count();
    // The label was chosen before its signal was connected, so the first price has to be fetched
    // by hand.
    if (m_label->count() > 0)
        sync_known_price(m_label->currentText());
    setStyleSheet(QString::fromLatin1(STYLE));
    // Has to come after both splitters have received their panes, since restoreState() applies the
    // stored sizes to the panes that are present.
    restore_layout();
    // Checking the button fires target_changed(), so the list is built with horse labels. The call
    // below may fill it a second time, which does no harm because filling starts by clearing.
    if (initial_target == QStringLiteral("horse"))
        m_horse_button->setChecked(true);
    if (!m_initial_rows.empty())
        populate_initial_recipients();
}

bool BulkExtraDialog::horse_target() const
{
    return m_horse_button->isChecked();
}

// Identifies a recipient for duplicate checks within one build of the list. For horses each row is
// its own recipient. For riders the normalized name counts, so a rider on rows 2 and 7 gets a
// single entry, which carries whichever of the two rows came first. The index must lie within
// m_rows; it is not checked here.
QString BulkExtraDialog::recipient_key(int row_index) const
{
    if (horse_target())
        return QString::number(row_index);
    return q(payments::normalized_name(m_rows[static_cast<std::size_t>(row_index)].rider_name));
}

// Appends one checkable entry for a row that must lie within m_rows. The entry belongs to the list
// from its construction on, so each setter below would emit itemChanged; both callers therefore
// block the list's signals and refresh the count once at the end.
void BulkExtraDialog::add_recipient_item(int row_index, bool checked, const QString& prefix)
{
    const auto& row = m_rows[static_cast<std::size_t>(row_index)];
    const QString label =
        horse_target() ? q(payments::recipient_label(row)) : q(common::trim(row.rider_name));
    auto* entry = new QListWidgetItem(prefix + label, m_list);
    entry->setData(ROLE_ROW, row_index);
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Fills the list from the rows given to the constructor, all of them checked. With no such rows it
// just empties the list, which is what target_changed() relies on when the name field is blank.
void BulkExtraDialog::populate_initial_recipients()
{
    {
        // Without this, each added entry would run update_recipient_count() and scan the
        // half-built list again. The inner scope ends the block before the single refresh below.
        const QSignalBlocker hold(m_list);
        m_list->clear();
        std::set<QString> listed;
        for (const int row : m_initial_rows) {
            // The rows come from the caller, and the functions below index m_rows without a check.
            if (row < 0 || row >= static_cast<int>(m_rows.size()))
                continue;
            if (!listed.insert(recipient_key(row)).second)
                continue;
            add_recipient_item(row, true);
        }
    }
    update_recipient_count();
}

// Replaces the whole list with the matches for the typed names, so ticks set by hand are lost. A
// name with one matching row is checked at once; a name with several lists its candidates
// unchecked with a warning sign, leaving the choice to the user; a name with none becomes a line
// that cannot be selected.
void BulkExtraDialog::recognize_names()
{
    m_matches = payments::match_bulk_recipients(m_rows, m_names->toPlainText().toStdString(),
                                                horse_target() ? "horse" : "rider");
    {
        const QSignalBlocker hold(m_list);
        m_list->clear();
        std::set<QString> listed;
        for (const auto& match : m_matches) {
            if (match.row_indices.empty()) {
                auto* warning = new QListWidgetItem(
                    QStringLiteral("⚠  ") + q(match.input) + QStringLiteral(" · nincs találat"), m_list);
                // Without flags the line is greyed out and set_all_recipients() passes over it. It
                // also gets no ROLE_ROW, so it can never count as a recipient.
                warning->setFlags(Qt::NoItemFlags);
                continue;
            }
            for (const int row : match.row_indices) {
                // Across all typed names, the first one that yields a recipient decides its tick.
                // If the first name matches rows 3 and 5 and the second only row 5, row 5 stays
                // listed as an unchecked candidate.
                if (!listed.insert(recipient_key(row)).second)
                    continue;
                // The number of matched rows decides, not the number of entries that remain after
                // duplicates are dropped.
                add_recipient_item(row, match.row_indices.size() == 1,
                                   match.row_indices.size() > 1 ? QStringLiteral("⚠  ") : QString());
            }
        }
    }
    update_recipient_count();
}

// Typed names take precedence over the initial rows. Either way the list is rebuilt, since labels
// and duplicate keys differ between riders and horses, and earlier manual ticks are discarded.
void BulkExtraDialog::target_changed()
{
    if (!m_names->toPlainText().trimmed().isEmpty())
        recognize_names();
    else
        populate_initial_recipients();
}

void BulkExtraDialog::set_all_recipients(bool state)
{
    {
        const QSignalBlocker hold(m_list);
        for (int i = 0; i < m_list->count(); ++i) {
            QListWidgetItem* entry = m_list->item(i);
            // Passes over the "nincs találat" lines, which have no flags. Ambiguous candidates do
            // carry both flags, so selecting all ticks them too.
            if ((entry->flags() & Qt::ItemIsUserCheckable) && (entry->flags() & Qt::ItemIsEnabled))
                entry->setCheckState(state ? Qt::Checked : Qt::Unchecked);
        }
    }
    update_recipient_count();
}

// Returns the rows of the checked entries in list order, each row once. The numbers index the rows
// given to the constructor. With riders as the target, one row stands for the rider, even if that
// rider has others.
std::vector<int> BulkExtraDialog::selected_row_indices() const
{
    std::vector<int> rows;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* entry = m_list->item(i);
        const QVariant row = entry->data(ROLE_ROW);
        if (!row.isValid() || entry->checkState() != Qt::Checked)
            continue;
        if (std::find(rows.begin(), rows.end(), row.toInt()) == rows.end())
            rows.push_back(row.toInt());
    }
    return rows;
}

// Copies the configured price of the label into the price field; an unknown label leaves the
// previous price standing. If the value changes, the spin box signal refreshes the summary. If it
// does not, the summary is still right, because it does not show the label.
void BulkExtraDialog::sync_known_price(const QString& label)
{
    const auto it = m_prices.find(label);
    if (it != m_prices.end())
        m_price->setValue(it->second);
}

// The refresh to call after any change to the list. It includes update_summary(), whereas a change
// of price or quantity needs only the latter.
void BulkExtraDialog::update_recipient_count()
{
    m_count->setText(QString::number(selected_row_indices().size()) + QStringLiteral(" címzett kiválasztva"));
    update_summary();
}

// Shows the sum of recipients × quantity × unit price and sets the caption and state of the add
// button. For example, 3 recipients, quantity 2 and 1500 Ft give 9000 Ft. The product is computed
// in double, so large values do not overflow an int.
void BulkExtraDialog::update_summary()
{
    const auto n = static_cast<double>(selected_row_indices().size());
    const double price = m_price->value();
    const int quantity = m_quantity->value();
    m_card->setText(QString::number(static_cast<int>(n)) + QStringLiteral(" címzett × ") +
                    QString::number(quantity) + QStringLiteral(" × ") + forints(price) +
                    QStringLiteral("\nÖsszesen hozzáadva  ") + forints(n * price * quantity));
    m_apply->setText(QStringLiteral("Tétel hozzáadása ") + QString::number(static_cast<int>(n)) +
                     QStringLiteral(" címzetthez"));
    // The same two conditions are checked again in validate_and_accept(), so keep them in step.
    m_apply->setEnabled(n > 0 && price > 0);
}

// Closes the dialog only when there is a recipient, an item name and a price above zero. The first
// failing check shows its message and leaves the dialog open with its contents untouched.
void BulkExtraDialog::validate_and_accept()
{
    const QString title = QStringLiteral("Extra tétel");
    if (selected_row_indices().empty()) {
        m_prompter.information(this, title, QStringLiteral("Válassz legalább egy címzettet."));
        return;
    }
    if (m_label->currentText().trimmed().isEmpty()) {
        m_prompter.information(
            this, title,
            QStringLiteral("Nincs beállított extra tétel. Előbb hozd létre a Beállítások ablakban."));
        return;
    }
    if (m_price->value() <= 0) {
        m_prompter.information(this, title, QStringLiteral("Az egységár legyen nagyobb nullánál."));
        return;
    }
    accept();
}

// Reads the widgets as they stand at the time of the call and validates nothing itself, so the
// result is meaningful once the dialog has been accepted.
ExtraItemRequest BulkExtraDialog::values() const
{
    ExtraItemRequest request;
    request.row_indices = selected_row_indices();
    request.label = m_label->currentText().trimmed();
    request.unit_price = m_price->value();
    request.quantity = m_quantity->value();
    request.target = horse_target() ? QStringLiteral("horse") : QStringLiteral("rider");
    request.note = m_note->text().trimmed();
    request.increase_existing = m_increase->isChecked();
    return request;
}

// Tries the workbook paths in order and stops at the first that exists and opens. A file that
// exists but is refused by the opener does not end the search. After that the ms-excel: scheme
// starts Excel without a file, and only if this fails too does the user get a message.
void BulkExtraDialog::open_excel()
{
    for (const auto& path : m_workbooks) {
        if (!path.isEmpty() && QFileInfo::exists(path) && m_opener.open(QUrl::fromLocalFile(path)))
            return;
    }
    if (m_opener.open(QUrl(QStringLiteral("ms-excel:"))))
        return;
    m_prompter.information(this, QStringLiteral("Excel megnyitása"),
                           QStringLiteral("Az Excel nem indítható el ezen a számítógépen."));
}

// Builds the settings key for one part of the layout: "columns" becomes
// "payments/extra_dialog_bulk_columns_v1". Reading and writing share it, so the two cannot drift
// apart. Changing the text here leaves stored layouts unread, and the dialog then opens with its
// built-in sizes.
QString BulkExtraDialog::layout_key(const QString& suffix)
{
    return QStringLiteral("payments/extra_dialog_bulk_") + suffix + QStringLiteral("_v1");
}

// Each part is restored on its own, so a missing key leaves just that part at the size set in the
// constructor.
void BulkExtraDialog::restore_layout()
{
    if (m_settings == nullptr)
        return;
    if (m_settings->contains(layout_key(QStringLiteral("geometry"))))
        restoreGeometry(m_settings->value(layout_key(QStringLiteral("geometry"))).toByteArray());
    if (m_settings->contains(layout_key(QStringLiteral("columns"))))
        m_pages->restoreState(m_settings->value(layout_key(QStringLiteral("columns"))).toByteArray());
    if (m_settings->contains(layout_key(QStringLiteral("name_heights"))))
        m_name_heights->restoreState(
            m_settings->value(layout_key(QStringLiteral("name_heights"))).toByteArray());
}

void BulkExtraDialog::save_layout()
{
    if (m_settings == nullptr)
        return;
    m_settings->set_value(layout_key(QStringLiteral("geometry")), saveGeometry());
    m_settings->set_value(layout_key(QStringLiteral("columns")), m_pages->saveState());
    m_settings->set_value(layout_key(QStringLiteral("name_heights")), m_name_heights->saveState());
}

// QDialog routes accept(), reject() and closing the window through here, so the layout is stored
// on cancel as well. It is stored before the base class hides the dialog and emits its finishing
// signals.
void BulkExtraDialog::done(int result)
{
    save_layout();
    QDialog::done(result);
}

} // namespace vyx::gui::checkout
