/*
 * Gives the settlement desk its dark look in two parts: one style sheet held as a raw string, and
 * one palette colour for placeholder text. The sheet moves from general to particular, with rules
 * for plain widget types first and then rules tied to object names. Those names are a contract
 * with the code that builds the widgets: a rule such as QFrame#TotalsPanel matches only a widget
 * whose objectName is exactly that, and a renamed widget falls back to the general rules without
 * an error. apply_manager_style puts both parts on the dialog, from where they reach its children.
 */
#include "gui/settlement/settlement_manager_dialog.h"

#include <QColor>
#include <QPalette>

namespace vyx::gui::settlement
{
namespace
{

// The dark navy desk with cyan accents, keyed on object names. Qt hands a window's sheet on to every
// dialog parented to it, so the sheet opens with the dark dialog look for the boxes, prompts and windows
// the desk raises: without it their light ground would sit under the desk's light label text. The
// desk's own rules come after these, or select on object names, and so win on the desk. Rich text
// views keep their light page: the documents shown there carry their own light colours.
const char* const MANAGER_STYLE = R"(
QDialog, QMessageBox { background-color: #061526; color: #eaf7ff; font-family: "Segoe UI"; font-size: 12px; }
QRadioButton, QGroupBox { color: #dff3ff; background: transparent; }
QGroupBox { border: 1px solid #285f80; border-radius: 10px; margin-top: 11px; padding: 10px 8px 8px 8px; font-weight: 650; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0px 5px; color: #62ccfa; }
QPlainTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit, QListView, QTreeView, QTableView { background-color: #0a223b; color: #eef8ff; border: 1px solid #2f6d91; border-radius: 7px; selection-background-color: #087ead; selection-color: #ffffff; }
QTableView { alternate-background-color: #0c2a45; gridline-color: #1d4b68; }
QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit { padding: 6px 8px; min-height: 20px; }
QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: #38bdf8; }
QTabBar::tab { background-color: #0a223b; color: #8fb7ce; border: 1px solid #285f80; padding: 8px 14px; }
QTabBar::tab:selected { background-color: #087ead; color: #ffffff; border-color: #38bdf8; }
QDialog#SettlementManagerDialog { background: #020d19; color: #eef8ff; font-family: "Segoe UI"; font-size: 12px; }
QLabel { color: #dff3ff; background: transparent; }
QLabel#ManagerTitle { color: #ffffff; font-size: 22px; font-weight: 750; }
QLabel#SectionTitle { color: #5fcfff; font-size: 14px; font-weight: 700; }
QLabel#MutedText { color: #789db4; font-size: 10px; }
QFrame#SettlementSidebar, QFrame#ManagerCard { background: #04182a; border: 1px solid #1d6388; border-radius: 10px; }
QSplitter#SettlementManagerSplitter::handle { background: transparent; width: 12px; }
QSplitter#SettlementManagerSplitter::handle:hover, QSplitter#SettlementManagerSplitter::handle:pressed { background: #164e6c; }
QSplitter#SettlementContentSplitter::handle { background: #0b334c; height: 12px; margin: 3px 0; border-radius: 3px; }
QSplitter#SettlementContentSplitter::handle:hover, QSplitter#SettlementContentSplitter::handle:pressed { background: #2aa7d6; }
QFrame#AdvancedPanel { background: #051d31; border: 1px solid #174e6c; border-radius: 8px; }
QFrame#CardPaymentPanel { background: #071f32; border: 1px solid #2a8ab4; border-radius: 8px; }
QLabel#CardPaymentTitle { color: #8edcff; font-weight: 700; }
QLabel#PaymentDocumentStatus { color: #ffffff; background: #0b3650; border: 1px solid #2b8fba; border-radius: 6px; padding: 7px 10px; font-weight: 700; }
QFrame#FilterBar { background: #04182a; border: 1px solid #1d6388; border-radius: 8px; }
QFrame#TotalsPanel { background: #041b2f; border: 1px solid #1d6388; border-radius: 9px; }
QFrame#FinalActions { background: #05233a; border: 1px solid #2a8ab4; border-radius: 10px; }
QLabel#TotalDetail { color: #9bc5da; font-size: 11px; font-weight: 600; }
QLabel#PayableTotal { color: #ffffff; font-size: 20px; font-weight: 800; }
QLabel#FinalHint { color: #8edcff; font-size: 11px; font-weight: 650; }
QLineEdit, QComboBox { background: #061d31; color: #eef8ff; border: 1px solid #286987; border-radius: 7px; padding: 7px 9px; min-height: 20px; selection-background-color: #087ead; }
QLineEdit:focus, QComboBox:focus { background: #08243b; border: 1px solid #38bdf8; }
QComboBox::drop-down { background: #06192a; border-left: 1px solid #285f80; width: 24px; }
QCheckBox { color: #cce7f5; spacing: 7px; }
QCheckBox::indicator { width: 17px; height: 17px; background: #06192a; border: 1px solid #397999; border-radius: 4px; }
QCheckBox::indicator:checked { background: #087ead; border: 1px solid #38bdf8; }
QListWidget#SettlementList { background: #031421; color: #dff3ff; border: 1px solid #225f82; border-radius: 8px; outline: none; padding: 4px; }
QListWidget#SettlementList::item { border-radius: 6px; padding: 9px 8px; margin: 2px 0; }
QListWidget#SettlementList::item:hover { background: #082c45; }
QListWidget#SettlementList::item:selected { background: #0a5277; color: #ffffff; }
QTableWidget#SettlementTable { background: #031421; alternate-background-color: #041a2a; color: #e6f6ff; border: 1px solid #225f82; border-radius: 8px; gridline-color: #16445e; selection-background-color: #0b5276; selection-color: #ffffff; }
QTableWidget#SettlementTable::indicator { width: 17px; height: 17px; background: #061a2b; border: 1px solid #426f87; border-radius: 4px; }
QTableWidget#SettlementTable::indicator:hover { background: #0a2a40; border: 1px solid #6496ad; }
QTableWidget#SettlementTable::indicator:checked { background: #16749a; border: 1px solid #5d9bb5; }
QTableWidget#SettlementTable::indicator:disabled { background: #0b1b28; border: 1px solid #334d5c; }
QHeaderView::section { background: #082a42; color: #78d8ff; border: none; border-right: 1px solid #1d5876; border-bottom: 1px solid #1d5876; padding: 7px; font-weight: 700; }
QPushButton, QToolButton { background: #092b46; color: #dff5ff; border: 1px solid #2b7195; border-radius: 7px; padding: 7px 11px; font-weight: 650; }
QPushButton:hover, QToolButton:hover { background: #0b5276; border: 1px solid #38bdf8; }
QToolButton#InvoiceSettingsAction { background: #0a3b59; border: 1px solid #38bdf8; padding: 7px; }
QToolButton#InvoiceSettingsAction:hover { background: #0b628d; border: 1px solid #7fe0ff; }
QToolButton#DisclosureButton { background: transparent; color: #73d7ff; border: none; padding: 3px 0; font-weight: 650; }
QPushButton#CompactAction { padding: 6px 9px; }
QPushButton#CompanySelectionButton:checked { background: #087ead; color: #ffffff; border: 2px solid #66dcff; padding: 6px 10px; }
QPushButton#CompanySelectionButton:checked:hover { background: #0b91c4; }
QPushButton#DangerAction { background: transparent; color: #fda4af; border: 1px solid #713848; }
QPushButton#ReceiptAction { background: #0d7353; color: #ffffff; border: 1px solid #45d5a0; padding: 9px 17px; font-weight: 750; }
QPushButton#InvoiceAction { background: #087ead; color: #ffffff; border: 1px solid #38bdf8; padding: 9px 17px; font-weight: 750; }
QPushButton#NoDocumentAction { background: #4d3d85; color: #ffffff; border: 1px solid #9583d8; padding: 9px 17px; font-weight: 750; }
QMenu { background: #061d31; color: #e6f6ff; border: 1px solid #2b7195; padding: 5px; }
QMenu::item { padding: 7px 24px 7px 10px; border-radius: 5px; }
QMenu::item:selected { background: #0b5276; }
QScrollBar:vertical { background: #031421; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #235d7b; border-radius: 5px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
)";

} // namespace

// Rules are weighed by specificity before order: an object name outweighs a type with a state such
// as :hover, and order decides between equals. QPushButton#CompactAction therefore keeps its 6px
// 9px padding over the general 7px 11px wherever it stands in the sheet. For the same reason a
// named button that sets its own background needs its own :hover rule to change under the mouse,
// as QToolButton#InvoiceSettingsAction has. Type selectors also match subclasses, so a new general
// rule reaches derived widgets and the child dialogs too.
void SettlementManagerDialog::apply_manager_style()
{
    // Replaces whatever sheet the dialog had, so calling this again gives the same result and a
    // rule set elsewhere on the dialog would be lost. Sizes in the sheet can depend on each other:
    // a checked CompanySelectionButton has a 2px border with 6px 10px padding, while the plain
    // button has 1px with 7px 11px. Both add up to 8px above and below and 12px at the sides, so
    // ticking one does not shift the layout. Change border and padding together.
    setStyleSheet(QString::fromUtf8(MANAGER_STYLE));
    // Style sheets have no placeholder colour; the palette carries it to every field.
    QPalette colours = palette();
    // Works on a copy of the dialog's current palette, so the other roles keep their colours.
    // Without a colour group given, setColor covers the active, inactive and disabled groups
    // alike, and a disabled field shows the same placeholder shade.
    colours.setColor(QPalette::PlaceholderText, QColor(QStringLiteral("#5d7f93")));
    // The changed copy has no effect until it is set here. Child widgets inherit the role from the
    // dialog unless they have set it themselves.
    setPalette(colours);
}

} // namespace vyx::gui::settlement
