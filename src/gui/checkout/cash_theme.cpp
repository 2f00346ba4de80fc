/*
 * Holds the style sheets of the cash window and its entry form, each made of its own rules
 * followed by the shared block. The shared block has to stay above both, because globals of one
 * source file are initialized from top to bottom and the sheets are joined at that time. The
 * header has to stay included, since its extern declarations give these constants external
 * linkage. Rules match widgets by object name, so renaming a widget silently drops its look.
 */
#include "gui/checkout/cash_theme.h"

namespace vyx::gui::checkout
{
namespace
{

// Rules both sheets share: panels, fields, buttons and the narrow scroll bars.
const QString SHARED = QStringLiteral(R"(
QLabel { color: #e6f4fb; background: transparent; }
QLabel#CashHeading { font-size: 20px; font-weight: 700; color: #ffffff; }
QLabel#CashMuted { color: #8fb3c7; }
QFrame#CashPanel { background: #04172a; border: 1px solid #17668f; border-radius: 10px; }
QLineEdit, QSpinBox, QComboBox {
    background: #061f36; color: #f1f9fd; border: 1px solid #17668f; border-radius: 6px;
    padding: 5px 8px; selection-background-color: #0a5b82;
}
QLineEdit:read-only { color: #9fc2d4; background: #051a2d; }
QComboBox QAbstractItemView { background: #04172a; color: #f1f9fd; selection-background-color: #0a5b82; }
QPushButton {
    background: #0a2740; color: #e6f4fb; border: 1px solid #17668f; border-radius: 7px; padding: 7px 14px;
}
QPushButton:hover { background: #0d3252; }
QPushButton:disabled { color: #5b7688; border-color: #1b3a50; background: #061a2c; }
QPushButton#CashIncomeAction { background: #087ead; color: #ffffff; border: 1px solid #0a9bd3; font-weight: 700; }
QPushButton#CashExpenseAction { background: #8a2635; color: #ffffff; border: 1px solid #a8394a; font-weight: 700; }
QScrollBar:vertical { background: #04172a; width: 8px; margin: 0; }
QScrollBar:horizontal { background: #04172a; height: 8px; margin: 0; }
QScrollBar::handle:vertical, QScrollBar::handle:horizontal { background: #17668f; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
)");

} // namespace

// The shared rules come last, so at equal specificity they win; the chip keeps its own radius and
// padding because its object name outranks the plain QPushButton rule. The card colours depend on
// the dynamic property "kind", and Qt does not restyle a widget by itself when such a property
// changes after the sheet was applied.
const QString CASH_WINDOW_STYLESHEET = QStringLiteral(R"(
QWidget#CashDrawerWindow { background: #020d19; }
QFrame#CashCard { background: #04172a; border: 1px solid #17668f; border-radius: 10px; }
QFrame#CashCard[kind="balance"] { background: #05233a; border-color: #2cb8ed; }
QFrame#CashCard[kind="income"] { border-color: #238d60; }
QFrame#CashCard[kind="expense"] { border-color: #974151; }
QLabel#CashCardTitle { color: #76c9ec; font-size: 12px; font-weight: 600; }
QLabel#CashCardValue { color: #ffffff; font-size: 24px; font-weight: 700; }
QPushButton#CashChip { border-radius: 14px; padding: 5px 14px; }
QPushButton#CashChip:checked { background: #087ead; border-color: #2cb8ed; color: #ffffff; }
QTableWidget {
    background: #04172a; alternate-background-color: #051c31; color: #e6f4fb; gridline-color: #0c2c44;
    border: 1px solid #17668f; border-radius: 10px; selection-background-color: #0a5b82; selection-color: #ffffff;
}
QHeaderView::section {
    background: #061f36; color: #76c9ec; border: none; border-bottom: 1px solid #17668f; padding: 6px 8px;
    font-weight: 600;
}
QLabel#CashStatus { color: #8fb3c7; }
)") + SHARED;

// Adds just the dialog background; fields, labels and buttons take their look from the shared
// rules.
const QString CASH_ENTRY_STYLESHEET = QStringLiteral(R"(
QDialog#CashEntryDialog { background: #03101e; }
)") + SHARED;

} // namespace vyx::gui::checkout
