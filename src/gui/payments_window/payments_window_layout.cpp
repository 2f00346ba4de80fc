/*
 * Builds the widgets of the payments window, styles them through one stylesheet and connects their
 * signals. build_modern_ui drives it all: it creates the scrollable workspace, calls the header,
 * toolbar, panel and footer builders, then wires the tree and summary and creates the accounting
 * workspace. The builders leave their widgets in member fields that later steps use, so the order
 * of calls matters. Object names and dynamic properties tie widgets to their style rules. Typing
 * in the search and note fields goes through timers, so the work behind them runs once the input
 * pauses.
 */
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSplitter>
#include <QStringListModel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/secret_store.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/branding.h"
#include "gui/look/painted_icons.h"
#include "gui/look/theme.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/download_history_dialog.h"
#include "gui/payments_window/payment_downloader.h"
#include "gui/payments_window/payments_window.h"
#include "portal/event_sources.h"

namespace vyx::gui::payments_window
{
namespace
{

// Decodes UTF-8, which the accented Hungarian texts need. Pure ASCII keys, icon names and object
// names go through fromLatin1 instead, which would garble these texts.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The object name is what selectors such as QLabel#PanelTitle in CHECKOUT_STYLE match, so renaming
// one here without the other drops the styling.
QLabel* named_label(const QString& text, const char* object_name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(object_name));
    return label;
}

QPushButton* ghost_button(const QString& text, const QString& icon, QWidget* parent)
{
    auto* button = new QPushButton(look::payment_icon(icon), text, parent);
    button->setProperty("ghost", true);
    // Several buttons share this object name, which acts as a style class. It can't be used to
    // find one particular button.
    button->setObjectName(QStringLiteral("GhostAction"));
    return button;
}

// A bar that must never make the window wider than the screen.
void never_forces_width(QWidget* widget)
{
    // With the Ignored policy the layout disregards the widget's own size hints, and the zero
    // minimum leaves nothing else to hold the width up. The vertical policy is carried over, so
    // the bar keeps its normal height behaviour.
    widget->setMinimumWidth(0);
    widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
}

// Rules with a property in brackets refine the plain rule for the same object name. A badge with
// no syncState gets the same grey as "offline", and a total with no payout property keeps its
// normal colour. Qt evaluates these selectors when it polishes a widget, so changing such a
// property later shows only after the widget's style is polished again.
const char* const CHECKOUT_STYLE = R"(
PaymentsWindow, QDialog#PaymentsWindow { background: #020d19; color: #eef8ff; font-family: "Segoe UI"; font-size: 12px; }
QWidget#PaymentWorkspace { background: #020d19; }
QMessageBox { background: #061526; color: #eaf7ff; }
QScrollArea#PaymentWorkspaceScroll { background: #020d19; border: none; }
QFrame#PaymentHeader, QFrame#PaymentPanel { background: #04172a; border: 1px solid #17668f; border-radius: 10px; }
QFrame#CheckoutPanel { background: #04172a; border: 1px solid #2199cf; border-radius: 10px; }
QFrame#SelectionBar, QFrame#PaymentFooter { background: #031525; border: none; border-top: 1px solid #174c6b; }
QLabel { background: transparent; color: #dff3ff; }
QLabel#PaymentBrand { background: #06243d; border: 1px solid #17668f; border-radius: 9px; padding: 4px 8px; }
QLabel#PaymentTitle { color: #ffffff; font-size: 24px; font-weight: 700; }
QLabel#HeaderMeta, QLabel#StatusLabel { color: #739ab2; font-size: 10px; }
QLabel#PanelTitle { color: #ffffff; font-size: 18px; font-weight: 700; }
QLabel#CountBadge { color: #68d5ff; background: #082c47; border: 1px solid #1b91c2; border-radius: 9px; padding: 4px 9px; }
QLabel#SelectionLabel, QLabel#FieldLabel { color: #8bc9e8; }
QLabel#SelectionCategoryLabel { color: #dff3ff; font-size: 10px; }
QCheckBox#SelectionRemovalCheckbox { color: #dff3ff; font-weight: 650; }
QCheckBox#SelectionRemovalCheckbox:hover { color: #ffffff; }
QCheckBox#SelectionRemovalCheckbox:disabled { color: #52758a; }
QCheckBox#SelectionRemovalCheckbox::indicator { width: 16px; height: 16px; }
QLabel#TotalCaption { color: #d5eaf5; font-size: 14px; font-weight: 650; }
QLabel#CheckoutNetTotal { color: #8bc9e8; font-size: 11px; font-weight: 550; }
QLabel#CheckoutTotal { color: #ffffff; font-size: 25px; font-weight: 750; }
QLabel#TotalCaption[payout="true"], QLabel#CheckoutNetTotal[payout="true"], QLabel#CheckoutTotal[payout="true"] { color: #66e3a4; }
QLabel#CheckoutDirectionNotice { color: #9bc5da; background: #061d31; border: 1px solid #245f7d; border-radius: 7px; padding: 7px 9px; font-weight: 650; }
QLabel#CheckoutDirectionNotice[payout="true"] { color: #b9f6d4; background: #06271d; border-color: #16865d; }
QLabel#PaymentsOnlineBadge { border-radius: 10px; padding: 5px 10px; font-weight: 700; color: #b5c3cc; background: #1b2833; border: 1px solid #4a5b68; }
QLabel#PaymentsOnlineBadge[syncState="online"] { color: #66f29b; background: #052819; border: 1px solid #159447; }
QLabel#PaymentsOnlineBadge[syncState="pending"] { color: #ffd27a; background: #2e2208; border: 1px solid #a5781f; }
QLabel#PaymentsOnlineBadge[syncState="offline"] { color: #b5c3cc; background: #1b2833; border: 1px solid #4a5b68; }
QCheckBox#OnlinePaymentsToggle { color: #dceef8; background: #173f54; border: 1px solid #2d6f8c; border-radius: 8px; padding: 4px 10px; font-weight: 700; }
QCheckBox#OnlinePaymentsToggle:hover { border-color: #65c7ef; }
QCheckBox#OnlinePaymentsToggle:disabled { color: #7895a4; }
QCheckBox#OnlinePaymentsToggle::indicator { width: 18px; height: 18px; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { background: #061d31; color: #eef8ff; border: 1px solid #286987; border-radius: 7px; padding: 7px 9px; }
QPushButton, QToolButton { background: #09253d; color: #dff5ff; border: 1px solid #286987; border-radius: 7px; padding: 7px 10px; font-weight: 600; }
QPushButton:hover, QToolButton:hover { background: #0c4a6b; border-color: #38bdf8; }
QPushButton#FilterChip:checked, QPushButton#SegmentButton:checked { background: #087ead; color: #ffffff; border-color: #38bdf8; }
QCheckBox#SelectAllVisible { color: #dff5ff; background: #09253d; border: 1px solid #286987; border-radius: 7px; padding: 4px 7px; spacing: 6px; font-weight: 700; }
QCheckBox#SelectAllVisible:hover { background: #0c4a6b; border-color: #38bdf8; }
QCheckBox#SelectAllVisible:checked { background: #087ead; color: #ffffff; border-color: #56d5ff; }
QCheckBox#SelectAllVisible::indicator { width: 18px; height: 18px; }
QPushButton#GhostAction, QToolButton#GhostAction { background: transparent; color: #b9d8e9; }
QPushButton#SecondaryAction { background: #082c47; border-color: #2b87ad; }
QPushButton#PrimaryCheckoutAction { background: #0a6f9e; color: #ffffff; border: 1px solid #56d5ff; padding: 12px 16px; font-weight: 750; }
QTreeWidget#CheckoutItems, PaymentCheckoutTree, QTreeWidget { background: #031525; color: #dff3ff; border: none; outline: none; selection-background-color: #0a5b82; selection-color: #ffffff; }
QTreeWidget::item { min-height: 30px; border-bottom: 1px solid #12364e; padding: 3px; }
QTreeWidget#CheckoutItems::item { min-height: 27px; padding: 2px; }
QTreeWidget::item:selected { background: #0a5b82; color: #ffffff; }
QTreeWidget::indicator { width: 17px; height: 17px; border-radius: 4px; background: #061a2b; border: 1px solid #426f87; }
QTreeWidget::indicator:hover { background: #0a2a40; border-color: #6496ad; }
QTreeWidget::indicator:checked { background: #16749a; border-color: #5d9bb5; }
QTreeWidget::indicator:indeterminate { background: #8a6630; border-color: #a98a55; }
QTreeWidget::indicator:disabled { background: #0b1b28; border-color: #334d5c; }
QHeaderView::section { background: #07233a; color: #76c9ec; border: none; border-bottom: 1px solid #1c6d93; padding: 7px; font-weight: 700; }
QScrollBar:vertical { background: #031525; width: 9px; margin: 0; }
QScrollBar::handle:vertical { background: #159fd7; min-height: 34px; border-radius: 4px; }
QScrollBar:horizontal { background: #031525; height: 12px; margin: 0; }
QScrollBar::handle:horizontal { background: #159fd7; min-width: 40px; border-radius: 5px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QSplitter::handle { background: #0e4967; width: 3px; }
QMenu { background: #07233a; color: #eef8ff; border: 1px solid #267398; }
QMenu::item { padding: 7px 18px; }
QMenu::item:selected { background: #087ead; }
)";

} // namespace

// The field starts out as a child of the window; a caller that places it in a bar reparents it, as
// build_toolbar does.
QLineEdit* PaymentsWindow::filter_box(const QString& placeholder)
{
    auto* field = new QLineEdit(this);
    field->setPlaceholderText(placeholder);
    return field;
}

// m_downloader has to exist before this runs, because it is used without a null check. m_workspace
// is set in the last statement, and until then open_settlements skips its workspace calls.
void PaymentsWindow::build_modern_ui()
{
    setObjectName(QStringLiteral("PaymentsWindow"));
    outer_layout = new QVBoxLayout(this);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    outer_layout->setSpacing(0);

    payment_workspace_scroll = new QScrollArea(this);
    payment_workspace_scroll->setObjectName(QStringLiteral("PaymentWorkspaceScroll"));
    payment_workspace_scroll->setFrameShape(QFrame::NoFrame);
    // The workspace grows with the viewport but doesn't shrink below WORKSPACE_MIN_WIDTH. In a
    // narrower window the horizontal scroll bar appears instead of the panels being squeezed.
    payment_workspace_scroll->setWidgetResizable(true);
    payment_workspace_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    payment_workspace_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    payment_workspace_scroll->horizontalScrollBar()->setSingleStep(40);
    payment_workspace = new QWidget(payment_workspace_scroll);
    payment_workspace->setObjectName(QStringLiteral("PaymentWorkspace"));
    payment_workspace->setMinimumWidth(WORKSPACE_MIN_WIDTH);
    checkout_layout = new QVBoxLayout(payment_workspace);
    checkout_layout->setContentsMargins(14, 4, 14, 4);
    checkout_layout->setSpacing(6);

    // The key becomes an empty string when there is no secret store, when the store is unavailable
    // or when the read yields no value. The pointer is tested first, so available() isn't called
    // on null.
    const std::string program_key =
        m_deps.secrets && m_deps.secrets->available()
            ? m_deps.secrets->read(portal::SECRET_CHARGES_PROGRAM_KEY).value_or(std::string())
            : std::string();
    // This field is hidden and only holds the download address. Without an event it stays empty,
    // and the downloader is then given an empty address.
    url_input = new QLineEdit(this);
    url_input->hide();
    if (event_id)
        url_input->setText(
            QString::fromStdString(portal::payment_url_for_event(*event_id, event_source, program_key)));
    m_downloader->set_address(url_input->text().toStdString());

    // build_header fills the header field but doesn't place it, so it is added here, as the footer
    // is further down. build_toolbar differs: it adds its bar to the given layout itself.
    build_header();
    checkout_layout->addWidget(header);
    build_toolbar(checkout_layout);

    main_splitter = new QSplitter(Qt::Horizontal, payment_workspace);
    main_splitter->setObjectName(QStringLiteral("PaymentMainSplitter"));
    // Without opaque resize the panels take their new size only when the handle is released, which
    // spares the tree repeated layout during the drag. Neither panel can be dragged down to
    // nothing.
    main_splitter->setOpaqueResize(false);
    main_splitter->setChildrenCollapsible(false);
    // The order of these two calls fixes the splitter indexes: 0 is the tree side, 1 the checkout
    // side. build_left_panel also creates checkout_tree, which the wiring below needs.
    main_splitter->addWidget(build_left_panel());
    main_splitter->addWidget(build_checkout_panel());
    // Later changes in width go to the tree side, while the checkout side keeps its width.
    // Widening the window by 200 pixels makes the tree panel 200 wider.
    main_splitter->setStretchFactor(0, 1);
    main_splitter->setStretchFactor(1, 0);
    // The splitter scales these numbers to the width it really has, so they act as a ratio of
    // about 69 to 31 rather than as fixed pixels.
    main_splitter->setSizes({980, 440});
    checkout_layout->addWidget(main_splitter, 1);

    build_footer();
    checkout_layout->addWidget(footer);
    // The scroll area takes ownership of the workspace here. The workspace already has its layout
    // by now, which QScrollArea needs in order to show the content properly.
    payment_workspace_scroll->setWidget(payment_workspace);
    outer_layout->addWidget(payment_workspace_scroll, 1);

    // Wiring waits until both panels are built, because the handlers use checkout_tree and the
    // undo and redo buttons.
    wire_checkout_tree();
    wire_checkout_summary();
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    // The shortcut works wherever the focus is within the window. An editable line edit with focus
    // claims Ctrl+Z first for its own text, so undoing a typing mistake in the search field leaves
    // the tree selection alone.
    undo->setContext(Qt::WindowShortcut);
    connect(undo, &QShortcut::activated, checkout_tree, &checkout::PaymentCheckoutTree::undo_selection);
    auto* redo = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Y")), this);
    redo->setContext(Qt::WindowShortcut);
    connect(redo, &QShortcut::activated, checkout_tree, &checkout::PaymentCheckoutTree::redo_selection);

    // An empty set means no status filter, which agrees with the "all" chip being the one checked
    // in build_toolbar.
    payment_filters.clear();
    // Both categories get an empty entry from the start, in step with the two removal checkboxes
    // that begin checked in build_left_panel.
    _category_removed_selection = {{QStringLiteral("cost"), {}}, {QStringLiteral("prize"), {}}};
    // A missing customer display counts as switched off. The call also gives the display button
    // its first text and tooltip, so it has to follow build_header.
    sync_customer_display_controls(customer_display && customer_display->is_enabled());
    // The style is set once the object names are in place, since Qt matches the #name selectors
    // when it polishes a widget. A name changed afterwards would not be picked up on its own.
    apply_modern_checkout_style();

    // The workspace receives the two layouts, the header and the footer, so all four must exist by
    // now. The window owns it through the unique_ptr.
    m_workspace = std::make_unique<AccountingWorkspace>(*this, outer_layout, checkout_layout, header, footer);
}

void PaymentsWindow::build_header()
{
    header = new QFrame(payment_workspace);
    header->setObjectName(QStringLiteral("PaymentHeader"));
    never_forces_width(header);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 4, 16, 4);

    brand_label = named_label({}, "PaymentBrand", header);
    brand_label->setFixedSize(180, 42);
    brand_label->setAlignment(Qt::AlignCenter);
    brand_label->setPixmap(look::scaled_logo(look::WEB_LOGO_PATH, 160, 34));
    row->addWidget(brand_label);
    // This stretch and the one after the title block share the spare width equally, so the title
    // sits midway between the logo and the controls on the right. That is the middle of the header
    // only if both sides are equally wide.
    row->addStretch(1);

    auto* title_block = new QVBoxLayout();
    title_block->setSpacing(1);
    title_label = named_label(QStringLiteral("Elszámolások"), "PaymentTitle", header);
    title_label->setAlignment(Qt::AlignCenter);
    // The line under the title shows the event id, or the program name when no event is set.
    header_meta_label = named_label(event_id ? QString::fromStdString(*event_id) : s("VYX Kavro Manager"),
                                    "HeaderMeta", header);
    header_meta_label->setAlignment(Qt::AlignCenter);
    title_block->addWidget(title_label);
    title_block->addWidget(header_meta_label);
    row->addLayout(title_block);
    row->addStretch(1);

    operator_button = ghost_button({}, QStringLiteral("user"), header);
    operator_button->setToolTip(s("Aktív kezelő megtekintése vagy műszakváltás"));
    connect(operator_button, &QPushButton::clicked, this, [this] { open_operator_profile(); });
    row->addWidget(operator_button);

    online_badge = named_label({}, "PaymentsOnlineBadge", header);
    online_badge->setFixedHeight(32);
    online_badge->setAlignment(Qt::AlignCenter);
    // The badge is created without text, so this call has to come after the label exists and gives
    // it its first state.
    update_online_badge();
    row->addWidget(online_badge);

    online_payments_checkbox = new QCheckBox(header);
    online_payments_checkbox->setObjectName(QStringLiteral("OnlinePaymentsToggle"));
    online_payments_checkbox->setFixedHeight(32);
    // The stored state is applied before the toggled signal is connected below. In the other
    // order, opening the window with online payments enabled would call
    // change_event_online_payments as if the user had clicked.
    online_payments_checkbox->setChecked(online_payments_enabled);
    // The setting belongs to an event, so without an event id the box is disabled.
    online_payments_checkbox->setEnabled(event_id.has_value());
    online_payments_checkbox->setToolTip(s("Online fizetés engedélyezése ezen a versenyen"));
    update_online_payments_checkbox_text();
    connect(online_payments_checkbox, &QCheckBox::toggled, this,
            [this](bool enabled) { change_event_online_payments(enabled); });
    row->addWidget(online_payments_checkbox);

    customer_display_button = ghost_button({}, QStringLiteral("monitor"), header);
    customer_display_button->setIcon(
        look::payment_icon(QStringLiteral("monitor"), QStringLiteral("#78d8ff"), 20));
    // Being checkable lets the button show the on or off state that sync_customer_display_controls
    // gives it.
    customer_display_button->setCheckable(true);
    row->addWidget(customer_display_button);
}

void PaymentsWindow::build_toolbar(QVBoxLayout* layout)
{
    auto* bar = new QWidget(payment_workspace);
    never_forces_width(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);

    search_input = filter_box(s("Lovas, ló vagy tétel keresése…"));
    // The move to the bar ties the field's lifetime to the bar instead of directly to the window.
    search_input->setParent(bar);
    search_input->setObjectName(QStringLiteral("GlobalSearch"));
    search_input->setMinimumWidth(180);
    search_input->addAction(look::payment_icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    // Each edit restarts the timer, so three quick keystrokes lead to one filter run,
    // SEARCH_DEBOUNCE_MS after the last. apply_filters gets no argument then and reads the field
    // at that moment, so it sees the newest text.
    search_filter_timer.setSingleShot(true);
    search_filter_timer.setInterval(SEARCH_DEBOUNCE_MS);
    connect(search_input, &QLineEdit::textChanged, this, [this] { search_filter_timer.start(); });
    connect(&search_filter_timer, &QTimer::timeout, this, [this] { apply_filters(); });
    row->addWidget(search_input, 1);

    selection_scope_combo = new QComboBox(bar);
    selection_scope_combo->setObjectName(QStringLiteral("SelectionScope"));
    // The second argument is stored as item data, so the scope can be read as "unpaid" or "all"
    // without depending on the Hungarian label.
    selection_scope_combo->addItem(s("Csak fizetetlenek"), QStringLiteral("unpaid"));
    selection_scope_combo->addItem(s("Mind (fizetett is)"), QStringLiteral("all"));
    selection_scope_combo->setCurrentIndex(0);
    selection_scope_combo->setToolTip(
        s("Mind módban a fizetett sorok is kijelölhetők, de nem fizettethetők ki és nem rögzíthetők újra."));
    row->addWidget(selection_scope_combo);

    select_all_visible_checkbox = new QCheckBox(s("Mind"), bar);
    select_all_visible_checkbox->setObjectName(QStringLiteral("SelectAllVisible"));
    select_all_visible_checkbox->setToolTip(
        s("Ha nincs kijelölés: az összes látható fizetendő tétel kijelölése. "
          "Ha van kijelölés: minden kijelölés törlése, a szűrés mögöttieké is."));
    row->addWidget(select_all_visible_checkbox);

    filter_group = new QButtonGroup(bar);
    // Several status chips may be on together: clicking "paid" and then "partial" shows rows of
    // either status. The group therefore doesn't keep "all" and the others apart; that is left to
    // toggle_payment_filter and the button sync it calls.
    filter_group->setExclusive(false);
    // The first string is the key stored in payment_filters and tested by matches(), the second
    // the visible text. The keys must stay spelled as matches() expects, or the chip would filter
    // out everything.
    const std::pair<const char*, const char*> chips[] = {
        {"all", "Mindenki"}, {"paid", "Fizetve"}, {"unpaid", "Fizetetlen"}, {"partial", "Részben"}};
    for (const auto& [key, text] : chips) {
        auto* chip = new QPushButton(s(text), bar);
        chip->setObjectName(QStringLiteral("FilterChip"));
        chip->setCheckable(true);
        chip->setChecked(QString::fromLatin1(key) == QStringLiteral("all"));
        filter_group->addButton(chip);
        // The handler outlives the loop, so it captures its own copy of the key.
        const QString chip_key = QString::fromLatin1(key);
        filter_buttons[chip_key] = chip;
        // clicked fires on user action, not on setChecked. Code that updates the chips from the
        // filter set therefore doesn't run toggle_payment_filter again.
        connect(chip, &QPushButton::clicked, this,
                [this, chip_key](bool checked) { toggle_payment_filter(chip_key, checked); });
        row->addWidget(chip);
    }

    single_extra_button = new QPushButton(
        look::payment_icon(QStringLiteral("plus"), QStringLiteral("#78d8ff"), 21), s("Extra"), bar);
    single_extra_button->setObjectName(QStringLiteral("SecondaryAction"));
    single_extra_button->setToolTip(s("Extra tétel hozzáadása"));
    row->addWidget(single_extra_button);

    more_button = new QToolButton(bar);
    more_button->setText(s("Eszközök"));
    more_button->setIcon(look::payment_icon(QStringLiteral("more")));
    more_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more_button->setPopupMode(QToolButton::InstantPopup);
    // setMenu below doesn't transfer ownership; the parent given here is what deletes the menu
    // along with the button.
    auto* menu = new QMenu(more_button);
    connect(menu->addAction(s("Adatok frissítése")), &QAction::triggered, this,
            [this] { download_from_url(false); });
    menu->addSeparator();
    // The history path is read from the book at the moment of the click, so the dialog follows
    // whatever the book points to then.
    connect(menu->addAction(s("Adatfrissítési előzmények")), &QAction::triggered, this, [this] {
        show_download_change_history(this, *m_prompter, dialog_runner(), m_book.history_path());
    });
    connect(menu->addAction(s("Tevékenységnapló")), &QAction::triggered, this,
            [this] { open_activity_log(); });
    connect(menu->addAction(s("Elszámolási szabályok")), &QAction::triggered, this,
            [this] { show_payment_rules(); });
    more_button->setMenu(menu);
    row->addWidget(more_button);

    layout->addWidget(bar);
}

QWidget* PaymentsWindow::build_left_panel()
{
    auto* panel = new QFrame(main_splitter);
    panel->setObjectName(QStringLiteral("PaymentPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The tree has to be created before the selection bar, because the undo and redo buttons below
    // connect to its slots.
    checkout_tree = new checkout::PaymentCheckoutTree(this, panel);
    // With this policy a right click emits customContextMenuRequested instead of opening a menu by
    // itself.
    checkout_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(checkout_tree, 1);

    auto* bar = new QFrame(panel);
    bar->setObjectName(QStringLiteral("SelectionBar"));
    auto* bar_layout = new QVBoxLayout(bar);
    bar_layout->setContentsMargins(12, 8, 12, 8);
    auto* line = new QHBoxLayout();
    selection_label = named_label(s("0 lovas · 0 tétel kijelölve"), "SelectionLabel", bar);
    line->addWidget(selection_label);
    remove_cost_selection_checkbox = new QCheckBox(s("Költség: 0 Ft"), bar);
    remove_cost_selection_checkbox->setToolTip(
        s("Bepipálva a költségek látszanak, kipipálva kikerülnek a kijelölésből."));
    remove_prize_selection_checkbox = new QCheckBox(s("Nyeremény: 0 Ft"), bar);
    remove_prize_selection_checkbox->setToolTip(
        s("Bepipálva a nyeremények látszanak, kipipálva kikerülnek a kijelölésből."));
    // Checked is the state in which a category stays in the selection. Both boxes start that way,
    // before anything in this builder is connected to them.
    for (QCheckBox* box : {remove_cost_selection_checkbox, remove_prize_selection_checkbox}) {
        box->setObjectName(QStringLiteral("SelectionRemovalCheckbox"));
        box->setChecked(true);
        line->addWidget(box);
    }
    line->addStretch(1);

    undo_selection_button = new QToolButton(bar);
    undo_selection_button->setText(s("↶"));
    undo_selection_button->setFixedSize(30, 28);
    undo_selection_button->setToolTip(s("Kijelölés visszavonása (Ctrl+Z)"));
    // There is no selection history yet, so both buttons start disabled. wire_checkout_tree later
    // connects the tree signal that enables each one as steps become available.
    undo_selection_button->setEnabled(false);
    redo_selection_button = new QToolButton(bar);
    redo_selection_button->setText(s("↷"));
    redo_selection_button->setFixedSize(30, 28);
    redo_selection_button->setToolTip(s("Kijelölés ismételt végrehajtása (Ctrl+Y)"));
    redo_selection_button->setEnabled(false);
    // The buttons and the keyboard shortcuts call the same tree slots, so both routes share one
    // history.
    connect(undo_selection_button, &QToolButton::clicked, checkout_tree,
            &checkout::PaymentCheckoutTree::undo_selection);
    connect(redo_selection_button, &QToolButton::clicked, checkout_tree,
            &checkout::PaymentCheckoutTree::redo_selection);
    line->addWidget(undo_selection_button);
    line->addWidget(redo_selection_button);

    clear_checkout_button = ghost_button(s("Törlés"), QStringLiteral("x"), bar);
    clear_checkout_button->setToolTip(s("A teljes fizetési kijelölés törlése"));
    line->addWidget(clear_checkout_button);
    transfer_checkout_button =
        new QPushButton(look::payment_icon(QStringLiteral("transfer")), s("Áthelyezés"), bar);
    transfer_checkout_button->setObjectName(QStringLiteral("SecondaryAction"));
    transfer_checkout_button->setToolTip(s("Kijelölt tételek áthelyezése másik lovashoz vagy lóhoz"));
    line->addWidget(transfer_checkout_button);
    bar_layout->addLayout(line);

    selection_category_label = named_label({}, "SelectionCategoryLabel", bar);
    // The text wraps onto further lines, so a long breakdown makes the bar taller rather than
    // wider.
    selection_category_label->setWordWrap(true);
    bar_layout->addWidget(selection_category_label);
    column->addWidget(bar);
    return panel;
}

QWidget* PaymentsWindow::build_checkout_panel()
{
    checkout_panel = new QFrame(main_splitter);
    checkout_panel->setObjectName(QStringLiteral("CheckoutPanel"));
    auto* column = new QVBoxLayout(checkout_panel);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);

    auto* head = new QHBoxLayout();
    checkout_panel_title = named_label(s("Fizetendő tételek"), "PanelTitle", checkout_panel);
    checkout_count_badge = named_label(s("0 tétel"), "CountBadge", checkout_panel);
    head->addWidget(checkout_panel_title);
    head->addStretch(1);
    head->addWidget(checkout_count_badge);
    column->addLayout(head);

    checkout_items = new QTreeWidget(checkout_panel);
    checkout_items->setObjectName(QStringLiteral("CheckoutItems"));
    checkout_items->setColumnCount(3);
    checkout_items->setHeaderHidden(true);
    checkout_items->setRootIsDecorated(false);
    // Qt measures one row and assumes the same height for the others, which speeds up long lists.
    // A row with a taller widget or wrapped text would be cut off unless this is turned off.
    checkout_items->setUniformRowHeights(true);
    checkout_items->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    checkout_items->verticalScrollBar()->setSingleStep(24);
    // Column 0 takes whatever the two fixed columns leave: in a view 400 pixels wide, 400 - 100 -
    // 34 = 266. The last section must not stretch, or column 2 would grow past its 34 pixels.
    checkout_items->header()->setStretchLastSection(false);
    checkout_items->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    checkout_items->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    checkout_items->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    checkout_items->header()->resizeSection(1, 100);
    checkout_items->header()->resizeSection(2, 34);
    column->addWidget(checkout_items, 1);

    auto* total = new QHBoxLayout();
    checkout_total_caption = named_label(s("Fizetendő összesen"), "TotalCaption", checkout_panel);
    checkout_net_total_label = named_label(s("Nettó: 0 Ft"), "CheckoutNetTotal", checkout_panel);
    checkout_total_label = named_label(s("0 Ft"), "CheckoutTotal", checkout_panel);
    total->addWidget(checkout_total_caption);
    total->addStretch(1);
    total->addWidget(checkout_net_total_label);
    total->addWidget(checkout_total_label);
    column->addLayout(total);

    // The first text and the unset payout property both describe the normal direction, in which
    // the competitor pays. Green colours apply only where payout is "true".
    checkout_direction_notice =
        named_label(s("A versenyző fizeti a rendezőnek."), "CheckoutDirectionNotice", checkout_panel);
    checkout_direction_notice->setWordWrap(true);
    column->addWidget(checkout_direction_notice);
    checkout_method_label = named_label(s("Fizetési mód"), "FieldLabel", checkout_panel);
    column->addWidget(checkout_method_label);

    auto* segment = new QHBoxLayout();
    segment->setSpacing(0);
    checkout_method_group = new QButtonGroup(checkout_panel);
    // Checking one method unchecks the previous one. Together with the default set below, this
    // keeps exactly one method selected.
    checkout_method_group->setExclusive(true);
    // Here the visible text comes first and the icon name second, the reverse of the filter chips,
    // where the key comes first.
    const std::pair<const char*, const char*> methods[] = {
        {"Kártya", "card"}, {"Átutalás", "bank"}, {"Készpénz", "cash"}};
    for (const auto& [text, icon] : methods) {
        auto* button =
            new QPushButton(look::payment_icon(QString::fromLatin1(icon)), s(text), checkout_panel);
        button->setObjectName(QStringLiteral("SegmentButton"));
        button->setCheckable(true);
        checkout_method_group->addButton(button);
        // The map is keyed by the visible text, so renaming a method also changes its key, and
        // lookups by text have to follow.
        checkout_method_buttons[s(text)] = button;
        segment->addWidget(button);
    }
    // The literal must equal one of the texts above. For any other text operator[] would insert a
    // null button, and setChecked would then be called on it. The default is set before the
    // toggled signals are connected, so it doesn't refresh the customer display while the panel is
    // still being built.
    checkout_method_buttons[s("Készpénz")]->setChecked(true);
    // Changing from cash to card toggles two buttons, one off and one on, so
    // refresh_customer_display runs twice for one click.
    for (const auto& [text, button] : checkout_method_buttons)
        connect(button, &QPushButton::toggled, this, [this] { refresh_customer_display(); });
    column->addLayout(segment);

    checkout_note = new QLineEdit(checkout_panel);
    checkout_note->setPlaceholderText(s("Megjegyzés hozzáadása…"));
    // The note follows the same pattern as the search field: the customer display is refreshed
    // once typing has paused for CHECKOUT_NOTE_MS, not at each letter.
    checkout_note_timer.setSingleShot(true);
    checkout_note_timer.setInterval(CHECKOUT_NOTE_MS);
    connect(checkout_note, &QLineEdit::textChanged, this, [this] { checkout_note_timer.start(); });
    connect(&checkout_note_timer, &QTimer::timeout, this, [this] { refresh_customer_display(); });
    column->addWidget(checkout_note);

    checkout_company_summary = named_label({}, "MutedText", checkout_panel);
    checkout_company_summary->setWordWrap(true);
    // Hidden widgets take no room in the layout, so the summary leaves no gap until it is shown.
    checkout_company_summary->hide();
    column->addWidget(checkout_company_summary);

    manual_invoice_panel = new QWidget(checkout_panel);
    auto* invoice_row = new QHBoxLayout(manual_invoice_panel);
    invoice_row->setContentsMargins(0, 0, 0, 0);
    manual_invoice_number = new QLineEdit(manual_invoice_panel);
    manual_invoice_number->setPlaceholderText(s("Kézzel kiállított számla száma…"));
    // The model starts empty, so there are no suggestions until it is given invoice numbers.
    // Matching ignores case and looks anywhere in the text: typing "42" would offer "AB-0042".
    manual_invoice_completer =
        new QCompleter(new QStringListModel(manual_invoice_panel), manual_invoice_panel);
    manual_invoice_completer->setCaseSensitivity(Qt::CaseInsensitive);
    manual_invoice_completer->setFilterMode(Qt::MatchContains);
    manual_invoice_number->setCompleter(manual_invoice_completer);
    manual_invoice_lookup_button =
        ghost_button(s("Számla keresése"), QStringLiteral("search"), manual_invoice_panel);
    manual_invoice_remove_button =
        ghost_button(s("Csatolás törlése"), QStringLiteral("x"), manual_invoice_panel);
    // No invoice is attached at the start, so there is nothing to remove yet.
    manual_invoice_remove_button->setEnabled(false);
    invoice_row->addWidget(manual_invoice_number, 1);
    invoice_row->addWidget(manual_invoice_lookup_button);
    invoice_row->addWidget(manual_invoice_remove_button);
    // The panel starts hidden and the menu action below starts unchecked. The two must agree,
    // since only a change of the action shows or hides the panel.
    manual_invoice_panel->hide();
    column->addWidget(manual_invoice_panel);

    // The status line belongs to the checkout panel, not to the invoice panel, so hiding the
    // invoice fields doesn't hide a message shown here.
    manual_invoice_status = new QLabel(checkout_panel);
    manual_invoice_status->setWordWrap(true);
    manual_invoice_status->hide();
    column->addWidget(manual_invoice_status);

    record_payment_button =
        new QPushButton(look::payment_icon(QStringLiteral("card"), QStringLiteral("#ffffff"), 22),
                        s("Fizetés rögzítése"), checkout_panel);
    record_payment_button->setObjectName(QStringLiteral("PrimaryCheckoutAction"));
    column->addWidget(record_payment_button);

    auto* bottom = new QHBoxLayout();
    invoice_button = ghost_button(s("Tovább a számlázáshoz"), QStringLiteral("document"), checkout_panel);
    invoice_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(invoice_button, &QPushButton::clicked, this, [this] { open_checkout_invoice(); });
    bottom->addWidget(invoice_button, 1);
    checkout_documents_button = new QToolButton(checkout_panel);
    checkout_documents_button->setText(s("Dokumentumok"));
    checkout_documents_button->setIcon(look::payment_icon(QStringLiteral("more")));
    checkout_documents_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    checkout_documents_button->setPopupMode(QToolButton::InstantPopup);
    auto* documents = new QMenu(checkout_documents_button);
    manual_invoice_toggle = documents->addAction(s("Meglévő számla csatolása"));
    manual_invoice_toggle->setCheckable(true);
    // toggled also fires when code changes the action with setChecked, so the panel follows the
    // action however it is switched.
    connect(manual_invoice_toggle, &QAction::toggled, manual_invoice_panel, &QWidget::setVisible);
    checkout_documents_button->setMenu(documents);
    bottom->addWidget(checkout_documents_button);
    column->addLayout(bottom);
    return checkout_panel;
}

void PaymentsWindow::build_footer()
{
    footer = new QFrame(payment_workspace);
    footer->setObjectName(QStringLiteral("PaymentFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 6, 12, 6);
    // The status text has the stretch factor, so it takes the width left over by the refresh text
    // and the close button.
    status_label = named_label(s("Nincs fizetési Excel betöltve."), "StatusLabel", footer);
    // A long message is cut rather than widening the window.
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_label->setMinimumWidth(0);
    row->addWidget(status_label, 1);
    last_refreshed_label = named_label(s("Utoljára frissítve: még nem"), "HeaderMeta", footer);
    // Rich text is set explicitly because set_refresh_info writes a line break and a bold count.
    // In plain text mode the tags themselves would appear.
    last_refreshed_label->setTextFormat(Qt::RichText);
    row->addWidget(last_refreshed_label);
    close_button = ghost_button(s("Bezárás"), QStringLiteral("x"), footer);
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(close_button);
}

// Needs both panels: the tree and the undo and redo buttons from build_left_panel, and the
// checkout fields the summary works on.
void PaymentsWindow::wire_checkout_tree()
{
    wire_checkout_operations();
    // The summary update is put off through a timer, while the "select all" box is synced at once,
    // so it doesn't lag behind the tree.
    connect(checkout_tree, &checkout::PaymentCheckoutTree::checked_items_changed, this, [this] {
        schedule_checkout_summary_update();
        sync_select_all_visible_checkbox();
    });
    connect(checkout_tree, &checkout::PaymentCheckoutTree::history_availability_changed, this,
            [this](bool can_undo, bool can_redo) {
                undo_selection_button->setEnabled(can_undo);
                redo_selection_button->setEnabled(can_redo);
            });
}

void PaymentsWindow::schedule_checkout_summary_update()
{
    // Starting a running timer begins its wait again, so a burst of selection changes pushes the
    // update back instead of queuing one for each change.
    checkout_summary_timer.start();
}

void PaymentsWindow::sync_customer_display_controls(bool enabled)
{
    // The button exists only after build_header, so a call before that does nothing.
    if (!customer_display_button)
        return;
    // setChecked would otherwise emit toggled and look like a user's choice to any slot connected
    // to it. The block lasts until the function returns.
    const QSignalBlocker blocker(customer_display_button);
    customer_display_button->setChecked(enabled);
    customer_display_button->setText(enabled ? s("Kijelző: BE") : s("Kijelző: KI"));
    // The text gives the current state, while the tooltip tells what a click will do: with the
    // display on it offers to switch it off.
    customer_display_button->setToolTip(enabled
                                            ? s("A vásárlói monitor kikapcsolása")
                                            : s("Az élő fizetési nézet megjelenítése a vásárlói monitoron"));
}

void PaymentsWindow::apply_modern_checkout_style()
{
    // Set on the window, the stylesheet also reaches its child widgets, including ones added
    // later.
    setStyleSheet(QString::fromUtf8(CHECKOUT_STYLE));
}

} // namespace vyx::gui::payments_window
