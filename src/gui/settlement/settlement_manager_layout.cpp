/*
 * Builds the widgets of the settlement desk and keeps their sizes in order. build_ui sets up a
 * horizontal splitter with the saved settlements on the left and the content on the right, where a
 * second splitter puts the billing card above the item table. The builders store the widgets in
 * members, so signals that span several parts are connected after both panes exist. Stored
 * splitter and column sizes are read back from the settings, with fixed defaults when that fails.
 * Later changes of size or content post a recalculation that keeps the billing pane no taller than
 * its card.
 */
#include "gui/settlement/settlement_manager_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "billing/settlement_items.h"
#include "gui/look/painted_icons.h"
#include "gui/settlement/customer_display_coupling.h"
#include "gui/settlement/settlement_items_table.h"

namespace vyx::gui::settlement
{
namespace
{

// The highlight of the item table looks the same over every cell: the selection's ground with white
// ink, also over the payment state cell, which has a ground and ink of its own.
class ItemSelectionDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills the option from the cell's own roles, ground and ink included. The
    // overrides must therefore come after it, or the colours of the payment state cell would win
    // over the highlight.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!option->state.testFlag(QStyle::State_Selected))
            return;
        // The same blue that paint_state_cell and apply_row_check_style give to ticked rows.
        const QColor ground(QStringLiteral("#0b5276"));
        option->backgroundBrush = ground;
        // Both groups are set so that the highlight does not change when the table loses the
        // focus. Text is set along with HighlightedText, so the ink is white whichever of the two
        // the style draws with.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            option->palette.setColor(group, QPalette::Highlight, ground);
            option->palette.setColor(group, QPalette::HighlightedText, Qt::white);
            option->palette.setColor(group, QPalette::Text, Qt::white);
        }
    }
};

// These keys name the stored layouts. Under a changed key nothing is found at first, and the
// default sizes apply. The header key is both read and written in build_table_panel, so the two
// uses have to stay the same.
const QString MAIN_SPLITTER_KEY = QStringLiteral("settlement_manager/main_splitter_v1");
const QString CONTENT_SPLITTER_KEY = QStringLiteral("settlement_manager/content_splitter_v1");
const QString ITEM_HEADER_KEY = QStringLiteral("settlement_manager/item_header_v5");
const QString WHITE = QStringLiteral("#ffffff");

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* label(const QString& text, QWidget* parent, const QString& object_name = {})
{
    auto* result = new QLabel(text, parent);
    if (!object_name.isEmpty())
        result->setObjectName(object_name);
    return result;
}

QLineEdit* line_edit(QWidget* parent, const QString& placeholder = {})
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// Object name and icon are left untouched when empty.
QPushButton* button(const QString& text, QWidget* parent, const QString& object_name = {},
                    const QIcon& icon = {})
{
    auto* result = new QPushButton(text, parent);
    if (!object_name.isEmpty())
        result->setObjectName(object_name);
    if (!icon.isNull())
        result->setIcon(icon);
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter in a line edit
    // would then press one of them. With this off, Enter in a search field does not start an
    // action.
    result->setAutoDefault(false);
    return result;
}

} // namespace

// The order matters throughout: both panes first, then the sizes, then the connections, and last
// the calls that refresh state and style, since these work on widgets made by the builders.
void SettlementManagerDialog::build_ui()
{
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    root->setSpacing(0);
    manager_splitter = new QSplitter(Qt::Horizontal, this);
    manager_splitter->setObjectName(QStringLiteral("SettlementManagerSplitter"));
    // Neither pane can be dragged down to nothing; their minimum widths, 250 and 500, are the
    // limit.
    manager_splitter->setChildrenCollapsible(false);
    manager_splitter->setHandleWidth(12);
    root->addWidget(manager_splitter);

    // The sidebar adds itself to the splitter, so it must be built before the content to become
    // pane 0. The calls below, and restore_splitter_states, count on the content being pane 1.
    build_sidebar();
    QWidget* content = build_content();
    manager_splitter->addWidget(content);
    // When the window grows, the sidebar keeps its width and the content takes the extra space.
    manager_splitter->setStretchFactor(0, 0);
    manager_splitter->setStretchFactor(1, 1);
    // Handle 1 is the one between the two panes; handle 0 lies before the first pane and is not
    // shown by Qt.
    manager_splitter->handle(1)->setToolTip(
        QStringLiteral("Húzd balra vagy jobbra a Mentett elszámolások panel szélességéhez."));
    content_splitter->handle(1)->setToolTip(
        QStringLiteral("Húzd felfelé vagy lefelé a tételtáblázat magasságának állításához."));
    // The splitters get their real size first, or the sizes set below are squeezed into a default frame.
    root->activate();
    restore_splitter_states();

    setup_partner_completers();
    connect_partner_fields();
    connect_item_table();
    update_card_payment_panel();
    update_invoice_actions();
    apply_manager_style();
    // Posted and not called, so the height is measured after the new style and layout have taken
    // effect.
    post_billing_scroll_height();
}

// The list takes the spare height through its stretch of 1, and the summary and the two buttons
// stay at the bottom.
void SettlementManagerDialog::build_sidebar()
{
    auto* sidebar = new QFrame(manager_splitter);
    sidebar->setObjectName(QStringLiteral("SettlementSidebar"));
    sidebar->setMinimumWidth(250);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(9);
    layout->addWidget(label(QStringLiteral("Mentett elszámolások"), sidebar, QStringLiteral("SectionTitle")));
    layout->addWidget(
        label(QStringLiteral("Korábbi fizetések, nyugták és számlák"), sidebar, QStringLiteral("MutedText")));
    settlement_search = line_edit(sidebar, QStringLiteral("Keresés név, cím, ló, összeg…"));
    settlement_search->addAction(look::payment_icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    layout->addWidget(settlement_search);
    // Saved settlements are searched on each keystroke, without the delay that the item search
    // has.
    connect(settlement_search, &QLineEdit::textChanged, this, [this] { apply_settlement_search(); });
    settlement_list = new QListWidget(sidebar);
    settlement_list->setObjectName(QStringLiteral("SettlementList"));
    // Several settlements can be highlighted at once, while the form follows the current row
    // alone, through currentRowChanged in connect_item_table.
    settlement_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Right clicks are passed on as a signal in place of a built-in menu.
    settlement_list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(settlement_list, 1);
    settlement_summary = new QLabel(sidebar);
    settlement_summary->setWordWrap(true);
    layout->addWidget(settlement_summary);
    new_button =
        button(QStringLiteral("Új elszámolás"), sidebar, {}, look::payment_icon(QStringLiteral("plus")));
    connect(new_button, &QPushButton::clicked, this, [this] { new_settlement(); });
    layout->addWidget(new_button);
    delete_button =
        button(QStringLiteral("Kijelölt elszámolások törlése"), sidebar, QStringLiteral("DangerAction"),
               look::payment_icon(QStringLiteral("trash"), QStringLiteral("#fda4af")));
    layout->addWidget(delete_button);
    manager_splitter->addWidget(sidebar);
}

// Header and company panel keep their own height at the top, and the splitter below gets the rest.
// The splitter must exist before the billing area and the table panel, as both are created as its
// children.
QWidget* SettlementManagerDialog::build_content()
{
    auto* content = new QWidget(manager_splitter);
    content->setMinimumWidth(500);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    build_page_header(content, layout);
    build_company_panel(content, layout);

    content_splitter = new QSplitter(Qt::Vertical, content);
    content_splitter->setObjectName(QStringLiteral("SettlementContentSplitter"));
    content_splitter->setChildrenCollapsible(false);
    content_splitter->setHandleWidth(12);
    // Lets eventFilter see the splitter's resizes. A drag of the handle does not resize the
    // splitter itself, which is why splitterMoved is connected as well.
    content_splitter->installEventFilter(this);
    connect(content_splitter, &QSplitter::splitterMoved, this, [this] { post_billing_scroll_height(); });

    billing_scroll = new QScrollArea(content_splitter);
    billing_scroll->setFrameShape(QFrame::NoFrame);
    // The card follows the width of the scroll area, so with the horizontal bar off a wide pane is
    // still filled. If the pane is lower than the card, the vertical bar appears.
    billing_scroll->setWidgetResizable(true);
    billing_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    billing_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    billing_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // This is also the lower bound that update_billing_scroll_height reads back, so the two cannot
    // drift apart.
    billing_scroll->setMinimumHeight(105);
    // The scroll area takes ownership of the card, which build_billing_card creates without a
    // parent.
    billing_scroll->setWidget(build_billing_card());
    content_splitter->addWidget(billing_scroll);
    content_splitter->addWidget(build_table_panel());
    // Extra height goes to the table; the billing pane keeps its size.
    content_splitter->setStretchFactor(0, 0);
    content_splitter->setStretchFactor(1, 1);
    layout->addWidget(content_splitter, 1);
    return content;
}

// Built in the embedded case too and merely hidden, so the button members are valid either way.
void SettlementManagerDialog::build_page_header(QWidget* content, QVBoxLayout* layout)
{
    page_header = new QWidget(content);
    auto* row = new QHBoxLayout(page_header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout();
    titles->addWidget(
        label(QStringLiteral("Fizetés és bizonylat"), page_header, QStringLiteral("ManagerTitle")));
    titles->addWidget(
        label(QStringLiteral("Válaszd ki a tételeket és a fizetési módot, majd zárd le nyugtával, "
                             "számlával vagy bizonylat nélkül."),
              page_header, QStringLiteral("MutedText")));
    row->addLayout(titles);
    row->addStretch(1);
    customer_display_button = button({}, page_header, {}, look::payment_icon(QStringLiteral("monitor")));
    // Checkable, so the button can show a lasting on or off state and not just a press.
    customer_display_button->setCheckable(true);
    row->addWidget(customer_display_button);
    customer_display_settings_button = new QToolButton(page_header);
    customer_display_settings_button->setIcon(look::payment_icon(QStringLiteral("settings")));
    customer_display_settings_button->setToolTip(QStringLiteral("Ügyfélkijelző részletes beállításai"));
    row->addWidget(customer_display_settings_button);
    layout->addWidget(page_header);
    page_header->setVisible(!embedded);
}

// Holds what is needed when two companies issue documents: the breakdown, the choice of company
// and the numbers of documents made elsewhere. All of it is created even with the setting off,
// because new_settlement and load_selected_settlement write to these fields regardless.
void SettlementManagerDialog::build_company_panel(QWidget* content, QVBoxLayout* layout)
{
    company_panel = new QFrame(content);
    auto* column = new QVBoxLayout(company_panel);
    column->setContentsMargins(8, 4, 8, 4);
    company_summary = new QLabel(company_panel);
    company_summary->setWordWrap(true);
    company_summary->hide();
    company_breakdown = new QLabel(company_panel);
    // The label reads its text as HTML, so names and other data put into it need escaping.
    company_breakdown->setTextFormat(Qt::RichText);
    company_breakdown->setWordWrap(true);
    company_breakdown->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    company_breakdown->setStyleSheet(QStringLiteral("background:#041725; color:#d9efff;"));
    company_breakdown_scroll = new QScrollArea(company_panel);
    company_breakdown_scroll->setFrameShape(QFrame::NoFrame);
    company_breakdown_scroll->setWidgetResizable(true);
    // The height is fixed, so a long breakdown scrolls inside and does not push the table down.
    company_breakdown_scroll->setFixedHeight(122);
    company_breakdown_scroll->setWidget(company_breakdown);
    column->addWidget(company_breakdown_scroll);
    company_guide_button = button(
        QStringLiteral("Cégenkénti számlázási útmutató – tételek és összegek másolása"), company_panel);
    column->addWidget(company_guide_button);
    auto* buttons = new QHBoxLayout();
    // The strings exempt and taxable are keys, not texts. They index the buttons here and the
    // number fields below, and load_selected_settlement compares the latter with the issuer role
    // in a saved record.
    for (const auto& [role, title] :
         {std::pair{QStringLiteral("exempt"), QStringLiteral("Áfamentes tételek cége")},
          std::pair{QStringLiteral("taxable"), QStringLiteral("Áfás tételek cége")}}) {
        QPushButton* company = button(title, company_panel, QStringLiteral("CompanySelectionButton"));
        company->setCheckable(true);
        company_buttons[role] = company;
        buttons->addWidget(company);
    }
    column->addLayout(buttons);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    // The second value of each entry is what load_selected_settlement looks up for
    // external_document_type. A missing type counts as "invoice", and an unknown one selects the
    // first entry, so that entry should stay first.
    manual_company_document_type = new QComboBox(company_panel);
    manual_company_document_type->addItem(QStringLiteral("Külső számla"), QStringLiteral("invoice"));
    manual_company_document_type->addItem(QStringLiteral("Pénztárgépi nyugta"), QStringLiteral("receipt"));
    manual_company_document_type->addItem(QStringLiteral("Egyéb bizonylat"), QStringLiteral("other"));
    grid->addWidget(manual_company_document_type, 0, 0);
    // Column 0 holds the type box. The two number fields follow in columns 1 and 2 and share the
    // remaining width equally.
    int column_index = 1;
    for (const QString& role : {QStringLiteral("exempt"), QStringLiteral("taxable")}) {
        QLineEdit* edit = line_edit(company_panel);
        // The role is part of the object name, which gives the two fields distinct names, such as
        // ManualCompanyDocument_exempt.
        edit->setObjectName(QStringLiteral("ManualCompanyDocument_") + role);
        manual_company_documents[role] = edit;
        grid->addWidget(edit, 0, column_index);
        grid->setColumnStretch(column_index, 1);
        ++column_index;
    }
    column->addLayout(grid);
    // Never put into a layout and hidden, yet in use: load_selected_settlement stores the document
    // number here whichever company issued it, and new_settlement clears it.
    manual_company_invoice = new QLineEdit(company_panel);
    manual_company_invoice->hide();
    layout->addWidget(company_panel);
    // Shown only with two companies; that part decides.
    company_panel->setVisible(m_deps.settings->flag(QStringLiteral("szamlazz_hu/two_companies_enabled")));
}

// Builds the card from the title row, the basic fields, the card payment panel and the folding
// extra fields. It has no parent yet; the caller's scroll area takes it over.
QWidget* SettlementManagerDialog::build_billing_card()
{
    billing_card = new QFrame();
    billing_card->setObjectName(QStringLiteral("ManagerCard"));
    // The card does not grow beyond its size hint, the same hint from which
    // update_billing_scroll_height works out the tallest useful pane.
    billing_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(billing_card);
    column->setContentsMargins(14, 11, 14, 12);
    column->setSpacing(9);

    auto* title_row = new QHBoxLayout();
    title_row->addWidget(
        label(QStringLiteral("Fizetési adatok"), billing_card, QStringLiteral("SectionTitle")));
    title_row->addStretch(1);
    partner_directory_button = button(QStringLiteral("Vevők"), billing_card, QStringLiteral("CompactAction"),
                                      look::payment_icon(QStringLiteral("user")));
    partner_directory_button->setToolTip(
        QStringLiteral("Mentett számlázási vevők megnyitása, módosítása vagy törlése"));
    title_row->addWidget(partner_directory_button);
    column->addLayout(title_row);

    auto* basic = new QGridLayout();
    basic->setHorizontalSpacing(10);
    basic->setVerticalSpacing(7);
    // Name and payment method share the spare width four to two. The label columns have no stretch
    // and stay as narrow as their texts allow.
    basic->setColumnStretch(1, 4);
    basic->setColumnStretch(3, 2);
    billing_name = line_edit(billing_card, QStringLiteral("Név vagy cégnév"));
    // The texts themselves serve as values. load_selected_settlement finds a saved method by its
    // text and compares it with "Bankkártya", so after a rewording here old records no longer
    // match the entry.
    payment_method = new QComboBox(billing_card);
    payment_method->addItems({QStringLiteral("Átutalás"), QStringLiteral("Bankkártya"),
                              QStringLiteral("SimplePay online"), QStringLiteral("Készpénz"),
                              QStringLiteral("Pénztárgép"), QStringLiteral("Nyugta"),
                              QStringLiteral("Egyéb")});
    billing_address = line_edit(billing_card, QStringLiteral("Számlázási cím"));
    payment_document_caption = label(QStringLiteral("Bizonylat"), billing_card);
    payment_document_status =
        label(QStringLiteral("Nincs bizonylat"), billing_card, QStringLiteral("PaymentDocumentStatus"));
    // Lets the user mark the document status with the mouse and copy it.
    payment_document_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    payment_document_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    basic->addWidget(label(QStringLiteral("Név"), billing_card), 0, 0);
    basic->addWidget(billing_name, 0, 1);
    basic->addWidget(label(QStringLiteral("Fizetési mód"), billing_card), 0, 2);
    basic->addWidget(payment_method, 0, 3);
    basic->addWidget(label(QStringLiteral("Cím"), billing_card), 1, 0);
    // Spans the three columns to the right of its caption, so the address gets the full width of
    // the card.
    basic->addWidget(billing_address, 1, 1, 1, 3);
    basic->addWidget(payment_document_caption, 2, 0);
    basic->addWidget(payment_document_status, 2, 1, 1, 3);
    column->addLayout(basic);

    card_payment_panel = new QFrame(billing_card);
    card_payment_panel->setObjectName(QStringLiteral("CardPaymentPanel"));
    auto* card = new QGridLayout(card_payment_panel);
    card->setContentsMargins(10, 9, 10, 9);
    card->setHorizontalSpacing(9);
    card->setVerticalSpacing(7);
    card->setColumnStretch(1, 1);
    card->addWidget(label(QStringLiteral("Bankkártyás terminálfizetés"), card_payment_panel,
                          QStringLiteral("CardPaymentTitle")),
                    0, 0);
    card_payment_state_label = new QLabel(card_payment_panel);
    card->addWidget(card_payment_state_label, 0, 1, 1, 2);
    card->addWidget(label(QStringLiteral("Tranzakció"), card_payment_panel), 1, 0);
    card_transaction_id =
        line_edit(card_payment_panel, QStringLiteral("POS-tranzakció azonosító / engedélyszám"));
    card->addWidget(card_transaction_id, 1, 1);
    auto* card_buttons = new QHBoxLayout();
    card_buttons->setSpacing(7);
    card_confirm_button = button(QStringLiteral("Sikeres fizetés rögzítése"), card_payment_panel, {},
                                 look::payment_icon(QStringLiteral("card"), WHITE));
    card_reset_button =
        button(QStringLiteral("Visszaállítás"), card_payment_panel, QStringLiteral("CompactAction"));
    card_buttons->addWidget(card_confirm_button);
    card_buttons->addWidget(card_reset_button);
    card->addLayout(card_buttons, 1, 2);
    QLabel* help =
        label(QStringLiteral("A terhelést a külső POS-terminálon végezd el, majd írd be a terminál "
                             "által adott azonosítót."),
              card_payment_panel, QStringLiteral("MutedText"));
    // Wrapping keeps this long sentence from setting the minimum width of the card, which cannot
    // scroll sideways.
    help->setWordWrap(true);
    card->addWidget(help, 2, 0, 1, 2);
    card_configuration_label = label({}, card_payment_panel, QStringLiteral("MutedText"));
    card_configuration_label->setWordWrap(true);
    card->addWidget(card_configuration_label, 2, 2);
    column->addWidget(card_payment_panel);

    advanced_toggle = new QToolButton(billing_card);
    advanced_toggle->setObjectName(QStringLiteral("DisclosureButton"));
    advanced_toggle->setCheckable(true);
    // No icon is drawn; the plus or minus sign is part of the text that
    // set_advanced_fields_visible swaps.
    advanced_toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    advanced_toggle->setText(QStringLiteral("＋  További számlázási adatok"));
    // Clicks and changes by code both arrive here. The callers that reset or load the form also
    // call the function themselves, for the case that the state does not change.
    connect(advanced_toggle, &QToolButton::toggled, this,
            [this](bool on) { set_advanced_fields_visible(on); });
    column->addWidget(advanced_toggle, 0, Qt::AlignLeft);

    advanced_panel = new QFrame(billing_card);
    advanced_panel->setObjectName(QStringLiteral("AdvancedPanel"));
    auto* advanced = new QGridLayout(advanced_panel);
    advanced->setContentsMargins(10, 9, 10, 10);
    advanced->setHorizontalSpacing(10);
    advanced->setVerticalSpacing(7);
    advanced->setColumnStretch(1, 3);
    advanced->setColumnStretch(3, 3);
    auto* tax_row = new QHBoxLayout();
    tax_row->setSpacing(8);
    tax_number = line_edit(advanced_panel, QStringLiteral("Adószám"));
    // The field may grow between these two widths, and the stretch at the end of the row takes
    // what is left.
    tax_number->setMinimumWidth(220);
    tax_number->setMaximumWidth(320);
    tax_row->addWidget(tax_number, 1);
    company_lookup_button =
        button(QStringLiteral("Cégadatok lekérése adószám alapján"), advanced_panel,
               QStringLiteral("CompactAction"), look::payment_icon(QStringLiteral("search")));
    tax_row->addWidget(company_lookup_button);
    company_lookup_status = label({}, advanced_panel, QStringLiteral("MutedText"));
    tax_row->addWidget(company_lookup_status);
    tax_row->addStretch(1);
    advanced->addWidget(label(QStringLiteral("Adószám"), advanced_panel), 0, 0);
    advanced->addLayout(tax_row, 0, 1, 1, 3);
    billing_email = line_edit(advanced_panel, QStringLiteral("penztar@pelda-lovasklub.example"));
    send_invoice_email =
        new QCheckBox(QStringLiteral("Számlázz.hu küldje ki e-mailben a kiállításkor"), advanced_panel);
    advanced->addWidget(label(QStringLiteral("E-mail"), advanced_panel), 1, 0);
    advanced->addWidget(billing_email, 1, 1);
    advanced->addWidget(send_invoice_email, 1, 2, 1, 2);
    contact_name = line_edit(advanced_panel, QStringLiteral("Kapcsolattartó"));
    contact_phone = line_edit(advanced_panel, QStringLiteral("Telefonszám"));
    advanced->addWidget(label(QStringLiteral("Kapcsolattartó"), advanced_panel), 2, 0);
    advanced->addWidget(contact_name, 2, 1);
    advanced->addWidget(label(QStringLiteral("Telefonszám"), advanced_panel), 2, 2);
    advanced->addWidget(contact_phone, 2, 3);
    note = line_edit(advanced_panel);
    advanced->addWidget(label(QStringLiteral("Megjegyzés"), advanced_panel), 3, 0);
    advanced->addWidget(note, 3, 1, 1, 3);
    // Matched by text when a settlement is loaded; a type not in this list falls back to the first
    // entry.
    counter_document_type = new QComboBox(advanced_panel);
    counter_document_type->addItems({QStringLiteral("Versenyző számlája"),
                                     QStringLiteral("Kifizetői bizonylat"),
                                     QStringLiteral("Egyéb bizonylat")});
    counter_document_number = line_edit(advanced_panel, QStringLiteral("A nyeremény bizonylatának száma"));
    advanced->addWidget(label(QStringLiteral("Nyeremény bizonylata"), advanced_panel), 4, 0);
    advanced->addWidget(counter_document_type, 4, 1);
    advanced->addWidget(counter_document_number, 4, 2, 1, 2);
    // Starts hidden to agree with the toggle, which starts unchecked and with the plus sign.
    advanced_panel->hide();
    column->addWidget(advanced_panel);
    return billing_card;
}

// Stacks the filter bar, the table, the totals, the utility row and the final actions. The table
// alone has a stretch, so the others keep their height when the pane changes.
QWidget* SettlementManagerDialog::build_table_panel()
{
    auto* panel = new QWidget(content_splitter);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* filter_bar = new QFrame(panel);
    filter_bar->setObjectName(QStringLiteral("FilterBar"));
    auto* filters = new QHBoxLayout(filter_bar);
    filters->setContentsMargins(10, 7, 10, 7);
    filters->setSpacing(8);
    search_input = line_edit(filter_bar, QStringLiteral("Lovas, ló vagy tétel keresése"));
    search_input->addAction(look::payment_icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    filters->addWidget(search_input, 1);
    selection_filter_button = new QToolButton(filter_bar);
    selection_filter_button->setCheckable(true);
    selection_filter_button->setIcon(look::payment_icon(QStringLiteral("scan")));
    selection_filter_button->setFixedWidth(40);
    selection_filter_button->setToolTip(QStringLiteral("Csak az összesítőben kijelölt tételek mutatása"));
    // Set before connect_item_table links the button, so restoring the state does not refill a
    // table that is not there yet.
    selection_filter_button->setChecked(selection_filter_enabled);
    filters->addWidget(selection_filter_button);
    kind_filter = new QComboBox(filter_bar);
    // The empty value stands for all kinds: apply_item_filter skips the kind test when the current
    // data is empty.
    kind_filter->addItem(QStringLiteral("Minden típus"), QString());
    // The readable name is shown and the key is kept as data, which is what the kind stored in
    // each row is compared with.
    for (const auto& [kind, name] : vyx::billing::KIND_NAMES)
        kind_filter->addItem(q(name), q(kind));
    filters->addWidget(kind_filter);
    check_visible_button = button(QStringLiteral("Látható tételek kijelölése"), filter_bar, {},
                                  look::payment_icon(QStringLiteral("check")));
    filters->addWidget(check_visible_button);
    clear_button =
        button(QStringLiteral("Kijelölés törlése"), filter_bar, {}, look::payment_icon(QStringLiteral("x")));
    filters->addWidget(clear_button);
    layout->addWidget(filter_bar);
    // Each change of the text restarts this timer, so the filter runs once when typing pauses.
    // Keys at 0, 80 and 150 ms lead to a single run at about 270 ms. The timeout itself is
    // connected in connect_item_table.
    item_filter_timer = new QTimer(this);
    item_filter_timer->setSingleShot(true);
    item_filter_timer->setInterval(120);
    // start has several overloads; this picks the one without arguments, which uses the interval
    // set above.
    connect(search_input, &QLineEdit::textChanged, item_filter_timer, qOverload<>(&QTimer::start));

    // Starts without rows; populate_items sets their number. The code in both places addresses
    // columns by number, so a change of order has to be made in the labels, the default widths and
    // populate_items alike.
    item_table = new SettlementItemsTable(0, ITEM_COLUMNS, panel);
    item_table->setObjectName(QStringLiteral("SettlementTable"));
    // The view does not take ownership of a delegate, so the table is passed as its parent to have
    // it deleted with the table.
    item_table->setItemDelegate(new ItemSelectionDelegate(item_table));
    item_table->whole_columns = {6};
    item_table->setHorizontalHeaderLabels(
        {QStringLiteral("Kell"), QStringLiteral("Fizetve"), QStringLiteral("Lovas"), QStringLiteral("Ló"),
         QStringLiteral("Típus"), QStringLiteral("Tétel"), QStringLiteral("Összeg"),
         QStringLiteral("Állapot"), QStringLiteral("Fizetés formája"), QStringLiteral("Rendezve")});
    item_table->verticalHeader()->setVisible(false);
    // Row heights are fixed at the default of 30, so they neither follow the contents nor can be
    // dragged.
    item_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    item_table->verticalHeader()->setMinimumSectionSize(24);
    item_table->verticalHeader()->setDefaultSectionSize(30);
    item_table->setAlternatingRowColors(true);
    // Long texts stay on one line and end in dots, in keeping with the fixed row height.
    item_table->setWordWrap(false);
    item_table->setTextElideMode(Qt::ElideRight);
    item_table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // A click highlights the whole row, which selected_item_ids relies on when it asks for
    // selected rows with no tick set.
    item_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    item_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The user can sort by any column heading. FillGuard switches this off while rows are being
    // filled.
    item_table->setSortingEnabled(true);
    item_table->setContextMenuPolicy(Qt::CustomContextMenu);
    item_table->setMinimumHeight(125);
    QHeaderView* header = item_table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(45);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // restoreState returns false for an empty or unreadable value, as on a first start, and the
    // default widths apply then. This happens before sectionResized is connected below, so
    // restoring does not itself cause a save.
    if (!header->restoreState(m_deps.settings->value(ITEM_HEADER_KEY).toByteArray()))
        restore_default_item_column_widths();
    // Dragging a heading raises sectionResized many times over. Each one restarts the timer, so
    // the settings are written once, 250 ms after the last change.
    item_header_save_timer = new QTimer(this);
    item_header_save_timer->setSingleShot(true);
    item_header_save_timer->setInterval(250);
    connect(item_header_save_timer, &QTimer::timeout, this, [this] {
        // The state is read when the timer fires, not when it was started, so the last widths are
        // the ones stored.
        m_deps.settings->set_value(ITEM_HEADER_KEY, item_table->horizontalHeader()->saveState());
    });
    connect(header, &QHeaderView::sectionResized, item_header_save_timer, qOverload<>(&QTimer::start));
    layout->addWidget(item_table, 1);

    auto* totals = new QFrame(panel);
    totals->setObjectName(QStringLiteral("TotalsPanel"));
    auto* totals_column = new QVBoxLayout(totals);
    totals_column->setContentsMargins(13, 8, 13, 8);
    totals_column->setSpacing(2);
    auto* totals_row = new QHBoxLayout();
    totals_row->setSpacing(18);
    // The zero texts here and below stand until update_totals runs, which populate_items calls
    // after each filling.
    cost_label = label(QStringLiteral("Költségek  0 Ft"), totals, QStringLiteral("TotalDetail"));
    prize_label = label(QStringLiteral("Nyeremények  0 Ft"), totals, QStringLiteral("TotalDetail"));
    setoff_label = label(QStringLiteral("Beszámítás  0 Ft"), totals, QStringLiteral("TotalDetail"));
    payable_label = label(QStringLiteral("Fizetendő  0 Ft"), totals, QStringLiteral("PayableTotal"));
    totals_row->addWidget(cost_label);
    totals_row->addWidget(prize_label);
    totals_row->addWidget(setoff_label);
    // The stretch pushes the payable sum to the right edge, apart from the three details.
    totals_row->addStretch(1);
    totals_row->addWidget(payable_label);
    totals_column->addLayout(totals_row);
    item_count_label =
        label(QStringLiteral("Tételek: Box 0 db · 0 Ft | Nevezési díj 0 db · 0 Ft | Startdíj 0 db · "
                             "0 Ft | Extra 0 db · 0 Ft"),
              totals, QStringLiteral("TotalDetail"));
    totals_column->addWidget(item_count_label);
    layout->addWidget(totals);

    utility_row = new QWidget(panel);
    auto* utility = new QHBoxLayout(utility_row);
    utility->setContentsMargins(0, 0, 0, 0);
    utility->setSpacing(8);
    utility->addStretch(1);
    invoice_settings_button = new QToolButton(utility_row);
    invoice_settings_button->setObjectName(QStringLiteral("InvoiceSettingsAction"));
    invoice_settings_button->setIcon(
        look::payment_icon(QStringLiteral("settings"), QStringLiteral("#7fe0ff")));
    invoice_settings_button->setToolTip(QStringLiteral("Elszámolási beállítások"));
    // The button shows an icon without text, so a screen reader needs this name.
    invoice_settings_button->setAccessibleName(QStringLiteral("Elszámolási beállítások"));
    invoice_settings_button->setFixedSize(42, 38);
    // A click opens the menu at once; the button has no action of its own.
    invoice_settings_button->setPopupMode(QToolButton::InstantPopup);
    auto* settings_menu = new QMenu(invoice_settings_button);
    invoicing_settings_action =
        settings_menu->addAction(look::payment_icon(QStringLiteral("document")),
                                 QStringLiteral("Számlázási beállítások (Számlázz.hu, NATURASOFT)"));
    connect(invoicing_settings_action, &QAction::triggered, this, [this] { configure_invoicing(); });
    card_terminal_settings_action = settings_menu->addAction(
        look::payment_icon(QStringLiteral("card")), QStringLiteral("Bankkártyaterminál beállításai"));
    // Setting a menu does not pass on its ownership, which is why the menu was created with the
    // button as parent.
    invoice_settings_button->setMenu(settings_menu);
    utility->addWidget(invoice_settings_button);
    close_button =
        button(QStringLiteral("Bezárás"), utility_row, {}, look::payment_icon(QStringLiteral("x")));
    // Closing this way ends the dialog with the accepted result.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    utility->addWidget(close_button);
    layout->addWidget(utility_row);
    // The settings and close buttons are hidden when the desk is embedded, but still created, so
    // their members stay valid.
    utility_row->setVisible(!embedded);

    build_final_actions(panel, layout);
    return panel;
}

// Adds the closing bar as the last entry of the given layout: a hint that takes the spare width,
// the document menu, and the three ways to finish, by receipt, by invoice or without a document.
// The menu entries are kept in members so that other methods can reach them.
void SettlementManagerDialog::build_final_actions(QWidget* panel, QVBoxLayout* layout)
{
    auto* actions = new QFrame(panel);
    actions->setObjectName(QStringLiteral("FinalActions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(13, 9, 13, 9);
    row->setSpacing(9);
    QLabel* hint = label(QStringLiteral("Fizetés lezárása a kiválasztott fizetési móddal"), actions,
                         QStringLiteral("FinalHint"));
    hint->setWordWrap(true);
    row->addWidget(hint, 1);

    document_menu_button =
        button(QStringLiteral("Dokumentumok"), actions, {}, look::payment_icon(QStringLiteral("more")));
    // Owned by the button through its parent, as setMenu below does not take it over.
    auto* menu = new QMenu(document_menu_button);
    print_preview_action = menu->addAction(QStringLiteral("Elszámolás nyomtatási előnézete"));
    export_action = menu->addAction(QStringLiteral("Elszámolás mentése PDF-be vagy Excelbe"));
    naturasoft_action =
        menu->addAction(look::payment_icon(QStringLiteral("document")), QStringLiteral("NATURASOFT XML"));
    // Gives this entry a name by which it can be found among the dialog's child objects.
    naturasoft_action->setObjectName(QStringLiteral("NaturasoftAction"));
    naturasoft_action->setToolTip(
        QStringLiteral("Vevői rendelés XML exportálása NATURASOFT Professionalhoz"));
    menu->addSeparator();
    document_view_action = menu->addAction(QStringLiteral("Bizonylatkép megtekintése"));
    document_print_action = menu->addAction(QStringLiteral("Bizonylat nyomtatása"));
    document_download_action = menu->addAction(QStringLiteral("Bizonylat letöltése"));
    document_email_action = menu->addAction(QStringLiteral("E-mailben küldés"));
    rider_email_center_action = menu->addAction(QStringLiteral("Lovasok fizetési értesítése…"));
    document_email_notifications_action = menu->addAction(QStringLiteral("Bizonylat e-mail előzményei…"));
    document_storno_action = menu->addAction(QStringLiteral("Sztornó számla készítése…"));
    document_menu_button->setMenu(menu);
    row->addWidget(document_menu_button);

    receipt_button = button(QStringLiteral("Nyugta"), actions, QStringLiteral("ReceiptAction"),
                            look::payment_icon(QStringLiteral("cash_register"), WHITE));
    invoice_button = button(QStringLiteral("Számlázás"), actions, QStringLiteral("InvoiceAction"),
                            look::payment_icon(QStringLiteral("document"), WHITE));
    save_button =
        button(QStringLiteral("Mentés számlázás nélkül"), actions, QStringLiteral("NoDocumentAction"),
               look::payment_icon(QStringLiteral("check"), WHITE));
    row->addWidget(receipt_button);
    row->addWidget(invoice_button);
    row->addWidget(save_button);
    layout->addWidget(actions);
}

// Puts back the stored sizes, outer splitter first, because the inner one is laid out within the
// pane that the outer one gives it. restoreState returns false when nothing usable is stored, and
// the defaults then apply. Called from build_ui after the root layout is active.
void SettlementManagerDialog::restore_splitter_states()
{
    // The defaults work as weights as much as pixels: when their sum differs from the real width,
    // Qt spreads the difference over the panes.
    if (!manager_splitter->restoreState(m_deps.settings->value(MAIN_SPLITTER_KEY).toByteArray()))
        manager_splitter->setSizes({330, 1158});
    // The content column is laid out in the pane it now has before its own splitter is sized.
    if (QWidget* content = manager_splitter->widget(1); content && content->layout())
        content->layout()->activate();
    if (!content_splitter->restoreState(m_deps.settings->value(CONTENT_SPLITTER_KEY).toByteArray())) {
        // With two companies the company panel already takes height above this splitter, so the
        // billing pane starts at 110 and not 260, and the table at 650 and not 520.
        if (m_deps.settings->flag(QStringLiteral("szamlazz_hu/two_companies_enabled")))
            content_splitter->setSizes({110, 650});
        else
            content_splitter->setSizes({260, 520});
    }
}

// Also the fallback when no stored header state can be read.
void SettlementManagerDialog::restore_default_item_column_widths()
{
    item_table->horizontalHeader()->setStretchLastSection(false);
    // One width for each of the ten columns in the order of the header labels, so the amount in
    // column 6 gets 110. Together they make 1343, and a new column needs an entry at its place.
    item_table->use_default_widths({48, 80, 150, 150, 80, 260, 110, 180, 130, 155});
}

// Shows or hides the extra fields and swaps the button text to suit. It does not touch the checked
// state of the button, so a caller sets that itself. Calling it twice with the same value does no
// harm.
void SettlementManagerDialog::set_advanced_fields_visible(bool visible)
{
    advanced_panel->setVisible(visible);
    advanced_toggle->setText(visible ? QStringLiteral("−  Kevesebb adat")
                                     : QStringLiteral("＋  További számlázási adatok"));
    // The card's size hint changes with the panel, so the limit on the pane has to be worked out
    // again.
    post_billing_scroll_height();
}

// A zero timer runs once control is back in the event loop, when pending show, hide and resize
// work is done and the sizes can be trusted. With the dialog as context, the call is dropped if
// the dialog is destroyed first.
void SettlementManagerDialog::post_billing_scroll_height()
{
    QTimer::singleShot(0, this, [this] { update_billing_scroll_height(); });
}

// Limits the billing pane to the height its card needs and hands any surplus to the table. It
// makes the pane smaller but never larger, so a lower height chosen with the handle is kept.
void SettlementManagerDialog::update_billing_scroll_height()
{
    // Without the card or its scroll area there is nothing to measure, and the call does nothing.
    if (!billing_card || !billing_scroll)
        return;
    // Forces a pending layout through, so the size hint below reflects fields that were just shown
    // or hidden.
    if (QLayout* layout = billing_card->layout())
        layout->activate();
    // The card's hint plus 2, but not less than the scroll area's minimum of 105: a hint of 240
    // gives 242, and a hint of 80 gives 105.
    const int natural = std::max(billing_scroll->minimumHeight(), billing_card->sizeHint().height() + 2);
    billing_scroll->setMaximumHeight(natural);
    if (content_splitter && content_splitter->count() == 2) {
        const QList<int> sizes = content_splitter->sizes();
        // The sum of the two panes stays the same. With sizes 300 and 400 and a natural height of
        // 242, the result is 242 and 458. setSizes does not raise splitterMoved, so this does not
        // set off another round.
        if (sizes.size() == 2 && sizes[0] > natural)
            content_splitter->setSizes({natural, sizes[1] + sizes[0] - natural});
    }
}

// Serves two purposes: it follows the resizes of the content splitter and it watches for input
// that keeps the customer display awake.
bool SettlementManagerDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the splitter has handled it, so its panes still have the old
    // sizes at this point. Posting the work lets the resize finish first.
    if (watched == content_splitter && event->type() == QEvent::Resize)
        post_billing_scroll_height();
    // The application's input wakes the customer display; the event goes on either way.
    if (!_closing && is_customer_display_activity(event->type()))
        reset_customer_display_idle_timer();
    // The base class decides whether the event is consumed; nothing above stops it.
    return QDialog::eventFilter(watched, event);
}

} // namespace vyx::gui::settlement
