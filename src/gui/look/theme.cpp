/*
 * Supplies the Qt look of the application: one style sheet for the main window, one for dialogs,
 * and the helpers that make widgets follow them. Both sheets are built once during static
 * initialisation and stay constant. Many rules select widgets by dynamic properties such as
 * variant, emphasis or syncState, so a state change means storing a property and then having the
 * style match its rules again; set_style_property does both, while set_variant only stores. Fades
 * run through a temporary opacity effect, with the running animation remembered in a property of
 * the widget itself. Every helper accepts a null widget, and all of them belong on the GUI thread,
 * as widgets do.
 */
#include "gui/look/theme.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include "app/paths.h"

namespace vyx::gui::look
{
namespace
{

// The rules in the order they must stand: a variant rule comes after the plain hover, pressed and
// disabled rules, which it matches in specificity, so a variant keeps its colours in every state.
constexpr const char* MAIN_WINDOW_RULES = R"QSS(
QWidget#MainWindow { background-color: #03101e; color: #eef8ff; font-family: "Segoe UI"; font-size: 13px; }
QLabel { background: transparent; }
QWidget#DashboardContent { background-color: #03101e; background-image: url("@BACKGROUND@"); background-position: center; background-repeat: no-repeat; border: none; }
QFrame#HeaderArea { min-height: 56px; max-height: 56px; background-color: rgba(2, 13, 25, 238); border: 1px solid rgba(36, 151, 205, 85); border-radius: 12px; }
QLabel#BrandMark { min-width: 192px; max-width: 192px; min-height: 50px; max-height: 50px; background: transparent; border: none; padding: 0px; qproperty-alignment: AlignCenter; }
QLabel#HeaderEventName { color: #f7fbff; font-size: 18px; font-weight: 750; }
QLabel#HeaderClock { color: #edf8ff; font-size: 18px; font-weight: 650; padding: 0px 8px; }
QLabel#HeaderEventDetails { color: #82a8c2; font-size: 10px; }
QLabel#HeaderEventId { color: #cfeeff; font-size: 11px; font-weight: 650; }
QFrame#HeaderArea QLabel#OnlineBadge { min-height: 20px; max-height: 20px; padding: 0px 9px; border-radius: 8px; }
QFrame#EventCard { background-color: rgba(4, 25, 45, 232); border: 1px solid rgba(31, 162, 224, 160); border-radius: 11px; }
QLabel#EventName { color: #f7fbff; font-size: 18px; font-weight: 700; }
QLabel#CompetitionInfo { color: #8ed8ff; font-size: 12px; font-weight: 600; }
QLabel#CompetitionStart { color: #f4fbff; font-size: 17px; font-weight: 700; }
QLabel#LoadingState { color: #fbbf24; font-size: 11px; font-weight: 650; }
QLabel#ScheduleStatus, QLabel#RuleBadge { background-color: rgba(16, 92, 132, 135); color: #8edcff; border: 1px solid rgba(52, 183, 239, 150); border-radius: 8px; padding: 2px 7px; font-size: 9px; font-weight: 700; }
QLabel#RuleBadge { color: #ffd782; background-color: rgba(104, 67, 14, 135); border-color: rgba(245, 180, 52, 145); }
QLabel#OnlineBadge { border-radius: 10px; padding: 2px 8px; font-size: 10px; font-weight: 700; qproperty-alignment: AlignCenter; }
QLabel[role="meta"] { color: #7fa8c2; font-size: 11px; }
QLabel#SystemStatus { color: #77a8c3; border: none; padding: 2px 0px; font-size: 10px; }
QFrame#CompetitionStrip { min-height: 46px; max-height: 46px; background-color: rgba(4, 25, 45, 238); border: 1px solid rgba(31, 162, 224, 175); border-radius: 11px; }
QLabel#CompetitionIcon { color: #4dcbff; background-color: rgba(5, 39, 66, 220); border-right: 1px solid rgba(42, 142, 186, 150); border-radius: 7px; }
QLabel#CompetitionCaption { color: #8fc6df; font-size: 9px; font-weight: 750; }
QFrame#CompetitionStrip QComboBox { min-height: 22px; max-height: 22px; padding: 0px 30px 0px 0px; background: transparent; border: none; color: #f7fbff; font-size: 15px; font-weight: 650; }
QFrame#CompetitionStrip QComboBox:hover { color: #66d3ff; background-color: rgba(18, 90, 126, 70); }
QFrame#CompetitionStrip QComboBox::drop-down { width: 28px; border: none; }
QFrame#HeroCard { background-color: rgba(3, 22, 40, 238); border: 1px solid rgba(25, 174, 238, 210); border-radius: 12px; }
QLabel#HeroCaption { color: #55cfff; font-size: 12px; font-weight: 750; }
QFrame#HeroCard QFrame#CurrentRiderCard { background: transparent; border: none; border-bottom: 1px solid rgba(36, 112, 149, 125); border-radius: 0px; }
QFrame#HeroCard QFrame#TimerCard { background: transparent; border: none; border-radius: 0px; }
QFrame#HeroCard QLabel#TimerDisplay { color: #f7fbff; font-family: "Segoe UI"; font-size: 72px; font-weight: 750; border: none; padding: 0px 7px; }
QFrame#HeroCard QLabel#TimerDisplay[overtime="true"] { color: #ff5d6c; }
QFrame#HeroCard QLabel#TimerUnit { color: #5fcfff; font-size: 14px; font-weight: 650; }
QLabel#TimerFaults { color: #f7fbff; font-size: 27px; font-weight: 700; }
QFrame#HeroCard QLabel#TimerState { background: transparent; color: #4ad0ff; border: none; padding: 0px; font-size: 11px; font-weight: 700; }
QWidget#TimerProgress { background: transparent; border: none; }
QFrame#HeroCard QLabel#RiderAvatar { background-color: rgba(6, 30, 51, 235); color: #f7fbff; border: 1px solid #1a6a91; border-radius: 10px; font-size: 34px; font-weight: 750; }
QFrame#HeroCard QLabel#RiderMeta { color: #76b7d6; font-size: 10px; padding-top: 2px; }
QFrame#HeroCard QLabel#RiderName { color: #f8fbff; font-size: 23px; font-weight: 750; }
QFrame#HeroCard QLabel#RiderHorse, QFrame#HeroCard QLabel#RiderClub, QFrame#HeroCard QLabel#RiderCategory { color: #5abfff; font-size: 15px; font-weight: 600; }
QLabel#RiderSeparator { color: #4e83a0; font-size: 12px; }
QFrame#HeroCard QFrame#ResultSummary { background-color: rgba(5, 30, 51, 210); border: 1px solid rgba(36, 126, 168, 120); border-radius: 10px; }
QFrame#HeroCard QFrame#ResultSummary QFrame#ScoreCell { min-width: 94px; min-height: 46px; margin: 2px; padding: 2px 7px; border: 1px solid transparent; border-radius: 8px; background: transparent; }
QFrame#HeroCard QFrame#ResultSummary QFrame#ScoreCell[emphasis="primary"] { background-color: rgba(11, 93, 133, 150); }
QFrame#HeroCard QFrame#ResultSummary QFrame#ScoreCell[emphasis="score"] { background-color: rgba(13, 74, 108, 120); }
QFrame#HeroCard QFrame#ResultSummary QFrame#ScoreCell[emphasis="alert"] { background-color: rgba(105, 29, 43, 145); }
QFrame#HeroCard QFrame#ResultSummary QFrame#ScoreCell[emphasis="place"] { background-color: rgba(104, 73, 14, 155); }
QFrame#HeroCard QLabel[role="scoreLabel"] { color: #65b9df; font-size: 10px; }
QFrame#HeroCard QLabel[role="scoreValue"] { color: #f8fbff; font-size: 24px; font-weight: 750; }
QFrame#HeroCard QFrame#ScoreCell[emphasis="primary"] QLabel[role="scoreValue"] { color: #ffffff; font-size: 27px; }
QFrame#HeroCard QFrame#ScoreCell[emphasis="alert"] QLabel[role="scoreValue"] { color: #ff8b96; }
QFrame#HeroCard QFrame#ScoreCell[emphasis="place"] QLabel[role="scoreValue"] { color: #ffe08a; font-size: 26px; }
QFrame#SystemOverviewCard { background: transparent; border: none; }
QFrame#SystemOverviewRow { min-height: 50px; background-color: rgba(4, 29, 50, 235); border: 1px solid rgba(35, 140, 190, 180); border-radius: 10px; }
QLabel#OverviewIcon { background-color: rgba(7, 45, 72, 225); color: #52cbff; border: 1px solid #177cad; border-radius: 19px; font-size: 18px; font-weight: 700; }
QLabel#OverviewTitle { color: #f4faff; font-size: 14px; font-weight: 700; }
QLabel#OverviewDetail { color: #5fbaf0; font-size: 10px; }
QLabel#OverviewDot { min-width: 10px; max-width: 10px; min-height: 10px; max-height: 10px; border-radius: 5px; background-color: #fbbf24; }
QToolButton#OverviewAction { min-width: 22px; max-width: 22px; min-height: 32px; background: transparent; color: #6fcfff; border: none; font-size: 22px; padding: 0px; }
QToolButton#OverviewAction:hover { color: #ffffff; background-color: rgba(20, 117, 163, 110); }
QFrame#ListPanel { background-color: rgba(3, 24, 43, 235); border: 1px solid rgba(31, 155, 210, 155); border-radius: 8px; }
QSplitter#ListsSplitter::handle { background-color: rgba(28, 121, 166, 90); border-left: 2px solid transparent; border-right: 2px solid transparent; }
QSplitter#ListsSplitter::handle:hover { background-color: #1aa9e4; }
QLabel#SectionTitle { color: #5fcfff; font-size: 15px; font-weight: 700; }
QFrame#ListPanel QLabel#SectionTitle { color: #52ccff; font-size: 13px; font-weight: 700; padding: 0px 2px; }
QTableWidget#StartlistTable, QTableWidget#ResultsTable { background: transparent; alternate-background-color: transparent; border: none; gridline-color: transparent; selection-background-color: rgba(11, 124, 177, 90); selection-color: #ffffff; outline: 0; }
QTableWidget#ResultsTable::item { background-color: rgba(4, 27, 47, 205); color: #dff3ff; padding: 4px 7px; border-bottom: 1px solid rgba(74, 139, 173, 70); font-size: 11px; }
QTableWidget#ResultsTable::item:selected { background-color: rgba(17, 135, 188, 115); color: #ffffff; border-bottom-color: #34b7ef; }
QTableWidget#StartlistTable::item, QTableWidget#StartlistTable::item:selected { background: transparent; border: none; padding: 0px; color: #dff3ff; font-size: 11px; }
QFrame#ListPanel QTableWidget#StartlistTable::item, QFrame#ListPanel QTableWidget#ResultsTable::item { padding: 1px 5px; font-size: 10px; }
QHeaderView { background-color: rgba(11, 52, 78, 235); }
QHeaderView::section { background-color: rgba(7, 42, 68, 230); color: #82c9e9; border: none; border-bottom: 1px solid #1c759e; padding: 3px 5px; font-size: 9px; font-weight: 700; }
QFrame#ListPanel QHeaderView::section { padding: 2px 5px; }
QTableWidget#StartlistTable QHeaderView::section { padding: 2px 1px; }
/* A plain list popup: the scroller bands of the platform popup stay white on every theme. */
QComboBox { combobox-popup: 0; }
QComboBoxPrivateContainer { background-color: #07233a; border: 1px solid #267398; }
QGroupBox#CourseDataCard { background: transparent; border: none; margin-top: 0px; padding-top: 0px; }
QGroupBox#CourseDataCard::title { subcontrol-origin: margin; left: 4px; padding: 0px 4px; color: #82b6d3; font-size: 10px; font-weight: 650; }
QLabel[role="courseTitle"], QLabel[role="courseLabel"] { color: #82b6d3; font-size: 10px; font-weight: 600; }
QLineEdit[role="courseField"] { background-color: rgba(7, 34, 57, 190); color: #eef9ff; border: none; border-bottom: 1px solid #2b7399; padding: 2px 4px; font-size: 11px; font-weight: 600; }
QLineEdit[role="courseField"]:focus { border-bottom: 2px solid #2db9f3; }
QLineEdit[role="courseField"]:read-only { color: #b7d8ea; }
QPushButton#FooterNavigation { background-color: rgba(4, 30, 51, 235); color: #55cfff; border: 1px solid rgba(37, 129, 173, 180); border-radius: 9px; font-size: 14px; font-weight: 650; }
QPushButton#FooterNavigation:hover { background-color: rgba(8, 70, 104, 240); color: #ffffff; border-color: #38bdf8; }
QPushButton#FooterNavigation:disabled { background-color: rgba(4, 24, 40, 200); color: #4f6d80; border-color: #1f3b4d; }
QPushButton#WebRequestNotice { background-color: rgba(6, 40, 65, 248); color: #f3fbff; border: 1px solid #27b8ef; border-left: 5px solid #27b8ef; border-radius: 14px; padding: 12px 16px; text-align: left; font-size: 13px; font-weight: 700; }
QPushButton#WebRequestNotice:hover { background-color: rgba(10, 65, 96, 252); border-color: #77dcff; }
QLabel#ScheduleStatus[scheduleState="on_time"] { color: #8ff0b4; background-color: rgba(22, 101, 52, 155); border-color: rgba(74, 222, 128, 150); }
QLabel#ScheduleStatus[scheduleState="delay"] { color: #fecaca; background-color: rgba(127, 29, 29, 175); border-color: rgba(248, 113, 113, 180); }
QLabel#ScheduleStatus[scheduleState="ahead"] { color: #fde68a; background-color: rgba(120, 72, 12, 170); border-color: rgba(251, 191, 36, 175); }
QLabel#ScheduleStatus[scheduleState="upcoming"] { color: #b9e9ff; background-color: rgba(14, 73, 110, 170); border-color: rgba(56, 189, 248, 165); }
QLabel#ScheduleStatus[scheduleState="finished"] { color: #d8e3eb; background-color: rgba(51, 65, 85, 175); border-color: rgba(148, 163, 184, 145); }
QLabel#OnlineBadge[syncState="online"] { color: #8ff0b4; background-color: rgba(20, 112, 55, 165); border: 1px solid rgba(74, 222, 128, 155); }
QLabel#OnlineBadge[syncState="pending"] { color: #fde68a; background-color: rgba(120, 72, 12, 165); border: 1px solid rgba(251, 191, 36, 165); }
QLabel#OnlineBadge[syncState="offline"] { color: #cbd5e1; background-color: rgba(71, 85, 105, 155); border: 1px solid rgba(148, 163, 184, 135); }
QLabel#OverviewDot[status="ok"] { background-color: #55e66e; }
QLabel#OverviewDot[status="warning"] { background-color: #fbbf24; }
QLabel#OverviewDot[status="offline"] { background-color: #ff5d6c; }
QLabel#OverviewDot[status="pending"] { background-color: #54bfea; }
QPushButton, QToolButton, QComboBox { background-color: rgba(8, 39, 65, 225); color: #dff5ff; border: 1px solid #286987; border-radius: 7px; padding: 7px 10px; font-weight: 600; }
QPushButton:hover, QToolButton:hover, QComboBox:hover { background-color: rgba(12, 76, 111, 235); border-color: #38bdf8; color: #ffffff; }
QPushButton:pressed, QToolButton:pressed { background-color: #075f88; }
QPushButton:disabled, QToolButton:disabled, QComboBox:disabled { background-color: rgba(23, 43, 58, 180); color: #597487; border-color: #263f50; }
QPushButton[variant="ghost"] { background: transparent; border-color: transparent; color: #9ed8f2; }
QPushButton[variant="ghost"]:hover { background-color: rgba(12, 76, 111, 155); border-color: rgba(56, 189, 248, 120); color: #9ed8f2; }
QPushButton[variant="primary"] { background-color: #087ead; color: #ffffff; border-color: #1cb5ed; }
QPushButton[variant="success"] { background-color: rgba(17, 94, 49, 210); color: #bbf7d0; border-color: #34d399; }
QPushButton[variant="stop"], QPushButton[variant="danger"] { background-color: rgba(116, 27, 37, 210); color: #fecdd3; border-color: #fb7185; }
QComboBox { min-height: 21px; }
QComboBox::drop-down { border: none; width: 24px; }
QPushButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: center right; right: 2px; }
QComboBox QAbstractItemView { background-color: #07233a; color: #e8f7ff; border: 1px solid #267398; selection-background-color: #087ead; selection-color: #ffffff; }
QMenu { background-color: #07233a; color: #e8f7ff; border: 1px solid #267398; padding: 5px; selection-background-color: #087ead; selection-color: #ffffff; }
QMenu::item { border-radius: 5px; padding: 7px 18px; }
QMenu::item:selected { background-color: #087ead; color: #ffffff; }
QMenu::item:disabled { color: #5d7889; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 1px; }
QScrollBar::handle:vertical { background-color: #27627f; min-height: 28px; border-radius: 4px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical, QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; height: 0px; }
)QSS";

// Rules for a sheet set on a dialog itself, where bare type selectors such as QLabel reach only
// that dialog and its descendants. Order matters here too: hover, pressed and disabled weigh the
// same, so the disabled rule comes last to win when several states match. The long viewport
// selectors colour the inner widgets of scroll areas and tab pages, which a background on the
// QScrollArea alone does not cover. No rule here reads the variant property, so a variant gets no
// colours from this sheet.
constexpr const char* MODERN_DIALOG_RULES = R"QSS(
QDialog, QWizard, QMessageBox { background-color: #061526; color: #eaf7ff; font-family: "Segoe UI"; font-size: 12px; }
QDialog QScrollArea, QWizard QScrollArea { background-color: #061526; border: none; }
QDialog QScrollArea > QWidget#qt_scrollarea_viewport, QDialog QScrollArea > QWidget > QWidget, QWizard QScrollArea > QWidget#qt_scrollarea_viewport, QWizard QScrollArea > QWidget > QWidget, QDialog QTabWidget > QStackedWidget > QWidget, QWizard QTabWidget > QStackedWidget > QWidget { background-color: #061526; }
QLabel, QCheckBox, QRadioButton, QGroupBox { color: #dff3ff; background: transparent; }
QCheckBox::indicator { width: 14px; height: 14px; background-color: #0a223b; border: 1px solid #4b8db3; border-radius: 3px; }
QCheckBox::indicator:checked { background-color: #087ead; border-color: #38bdf8; }
QScrollArea#LedProtocolScroll, QScrollArea#LedProtocolScroll > QWidget > QWidget, QWidget#LedProtocolContent { background-color: #061526; border: none; }
QGroupBox { border: 1px solid #285f80; border-radius: 10px; margin-top: 11px; padding: 10px 8px 8px 8px; font-weight: 650; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0px 5px; color: #62ccfa; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit, QComboBox, QListWidget, QTreeWidget, QTableWidget, QTabWidget::pane { background-color: #0a223b; color: #eef8ff; border: 1px solid #2f6d91; border-radius: 7px; selection-background-color: #087ead; selection-color: #ffffff; }
QLineEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit, QComboBox { padding: 6px 8px; min-height: 20px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus { border-color: #38bdf8; }
QHeaderView::section { background-color: #0c2d49; color: #8fd8f7; border: none; border-bottom: 1px solid #2f6d91; padding: 6px; font-weight: 650; }
QTabBar::tab { background-color: #0a223b; color: #8fb7ce; border: 1px solid #285f80; padding: 8px 14px; }
QTabBar::tab:selected { background-color: #087ead; color: #ffffff; border-color: #38bdf8; }
QPushButton, QToolButton { background-color: #0c3858; color: #e8f7ff; border: 1px solid #33779c; border-radius: 8px; padding: 7px 12px; font-weight: 650; }
QPushButton:hover, QToolButton:hover { background-color: #087ead; border-color: #38bdf8; }
QPushButton:pressed, QToolButton:pressed { background-color: #075f88; }
QPushButton:disabled, QToolButton:disabled { background-color: #132d40; color: #5d7889; border-color: #284657; }
QComboBox QAbstractItemView, QMenu { background-color: #0a223b; color: #eef8ff; border: 1px solid #2f6d91; selection-background-color: #087ead; }
QComboBox { combobox-popup: 0; }
QComboBoxPrivateContainer { background-color: #0a223b; border: 1px solid #2f6d91; }
QScrollBar:vertical { background: transparent; width: 9px; }
QScrollBar::handle:vertical { background-color: #2a6684; min-height: 24px; border-radius: 4px; }
)QSS";

// Fills the one placeholder of the main window rules with the full path of the background picture.
// It runs during static initialisation, so app::resource_root() has to work before main has set
// anything up, and a resource root that changes later does not reach the finished sheet.
QString build_main_window_stylesheet()
{
    // Style sheets want forward slashes in url(), on every platform.
    const auto picture = app::resource_root() / "web_mvp" / "vyx_web" / "static" / "vyx-web-bg.png";
    // The trimming drops the line breaks that the raw string literal has after its opening and
    // before its closing delimiter.
    QString sheet = QString::fromUtf8(MAIN_WINDOW_RULES).trimmed();
    // With a resource root of C:/app the rule becomes
    // url("C:/app/web_mvp/vyx_web/static/vyx-web-bg.png"). The token must be spelled exactly as in
    // the DashboardContent rule, since a token that is not found is left in the sheet without any
    // error. The quotes around it in the rule let the path contain spaces.
    sheet.replace(QStringLiteral("@BACKGROUND@"), QString::fromStdString(picture.generic_string()));
    return sheet;
}

} // namespace

// Initialised dynamically, so static initialisers in other translation units must not read it: the
// order between units is not defined, and they could meet a string that is not yet constructed.
const QString MAIN_WINDOW_STYLESHEET = build_main_window_stylesheet();
// Holds no placeholder and depends on no path, so the text is used as it stands. The same limit on
// use from other static initialisers applies.
const QString MODERN_DIALOG_STYLESHEET = QString::fromUtf8(MODERN_DIALOG_RULES).trimmed();

// Stores the value that the QPushButton[variant="..."] rules compare with: ghost, primary,
// success, stop or danger. Any other value matches no variant rule and leaves the plain button
// colours. Nothing is repolished, so this suits a widget that has not been shown yet; for one
// already styled, call repolish afterwards or use set_style_property, or the old colours remain.
void set_variant(QWidget* widget, const QString& variant)
{
    if (widget)
        widget->setProperty("variant", variant);
}

// Makes the style match its rules against the current properties of the widget and all its
// descendants. Qt does not do this by itself when a dynamic property changes, so it has to follow
// each such change on a widget that is already styled. The cost grows with the number of
// descendants, which makes it a poor fit for a large container that changes often.
void repolish(QWidget* widget)
{
    if (!widget)
        return;
    QStyle* style = widget->style();
    // Unpolishing comes first so that the style lets go of what it set up for the old property
    // values; polishing then starts afresh with the new ones.
    style->unpolish(widget);
    style->polish(widget);
    // Rules such as "ScoreCell[emphasis=...] QLabel" select children by the parent's property.
    const auto children = widget->findChildren<QWidget*>();
    // findChildren searches at every depth, so labels nested in layouts or inner frames are
    // reached as well. For example, when a ScoreCell in the hero card changes to emphasis "alert",
    // its scoreValue label must turn from #f8fbff to #ff8b96 although no property of the label
    // itself has changed.
    for (QWidget* child : children) {
        // Each child is handled through its own style, which can differ from the parent's when a
        // style was set on the child directly.
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    // Only schedules a repaint, so several property changes in one turn of the event loop are
    // painted together.
    widget->update();
}

// Sets a property that style rules select on and refreshes the look, but only when the value
// differs. Callers may therefore repeat the current state freely: setting syncState to "online"
// twice repolishes once, and the second call returns false. The result tells whether anything
// changed.
bool set_style_property(QWidget* widget, const char* name, const QVariant& value)
{
    // A property never set reads as an invalid QVariant, so the first real value always counts as
    // a change, while clearing a property that is not there does not. The null test has to stand
    // first, as the comparison reads from the widget.
    if (!widget || widget->property(name) == value)
        return false;
    // The value must be stored before repolish, which reads it while matching the rules.
    widget->setProperty(name, value);
    repolish(widget);
    // The result of setProperty cannot serve here: Qt returns false for a dynamic property even
    // when the value was stored.
    return true;
}

// Fades the widget from invisible to opaque over the given number of milliseconds and returns the
// running animation, or null without a widget. A new fade replaces one still running and starts
// again from zero. The widget owns the animation, which is not deleted when it finishes, so the
// returned pointer holds until the next fade of the same widget or the end of the widget; callers
// must not delete it or keep it beyond that.
QPropertyAnimation* animate_fade_in(QWidget* widget, int duration)
{
    if (!widget)
        return nullptr;
    // The widget keeps only its latest fade.
    constexpr const char* LATEST = "_vyx_fade_animation";
    // Without an earlier fade the property is unset and yields null. The cast below relies on this
    // function being the only writer of the property, always with a QPropertyAnimation.
    if (auto* earlier = widget->property(LATEST).value<QObject*>()) {
        // Stopped before its effect is replaced below, so it no longer drives an effect about to
        // be deleted. Stopping midway does not emit finished, so the handler that removes the
        // effect does not run for the interrupted fade.
        static_cast<QPropertyAnimation*>(earlier)->stop();
        // The deletion happens later in the event loop, when the property already names the new
        // animation. The destroyed handler of the old one then sees a different pointer and leaves
        // the entry alone.
        earlier->deleteLater();
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    // A new opacity effect starts at 0.7 in Qt, so without this a paint before the first animation
    // step could show the widget partly visible.
    effect->setOpacity(0.0);
    // Replaces (and deletes) an earlier effect of the widget.
    widget->setGraphicsEffect(effect);

    // The animation drives the opacity property of the effect, but its parent is the widget, so it
    // outlives the effect that is removed at the end and goes away with the widget.
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(duration);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Rises quickly and then settles: halfway through the time the opacity is already 1 - 0.5 *
    // 0.5 * 0.5 = 0.875.
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> target(widget);
    // Turns null by itself when the effect is deleted, for instance because another one was
    // installed on the widget, so the handler never compares with a dangling pointer.
    QPointer<QGraphicsOpacityEffect> own(effect);
    // Once fully opaque, the widget no longer needs the effect; removing it deletes it and lets
    // the widget paint directly again instead of through an offscreen picture.
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [target, own] {
        // A later fade or another effect installed meanwhile stays.
        if (target && own && target->graphicsEffect() == own)
            target->setGraphicsEffect(nullptr);
    });
    // Kept as a plain QObject pointer, the same type that the lookups ask for; a different type
    // here would have to be changed in all of them.
    widget->setProperty(LATEST, QVariant::fromValue<QObject*>(animation));
    // Keeps the property from naming a deleted animation, which the next fade would otherwise try
    // to stop. The captured pointer is only compared, never followed, because the object is
    // already being destroyed at this point.
    QObject::connect(animation, &QObject::destroyed, widget, [target, animation] {
        if (target && target->property(LATEST).value<QObject*>() == animation)
            target->setProperty(LATEST, QVariant());
    });
    // Started only after both handlers are connected, so the end is not missed even with a
    // duration of 0.
    animation->start();
    return animation;
}

// Adds the dialog rules to whatever style sheet the dialog already has and, if asked, fades it in.
// It hands back the same pointer, null included, so the call can wrap the expression that creates
// the dialog. Call it once for each dialog, after the dialog has set its own sheet: a later
// setStyleSheet would discard these rules, and a second call would append them again.
QDialog* apply_modern_dialog_style(QDialog* dialog, bool animate)
{
    if (!dialog)
        return dialog;
    const QString own = dialog->styleSheet();
    // The shared rules come last, so they win over the dialog's own rules of equal weight. A
    // dialog keeps a deviation only through a more specific selector, such as one with an object
    // name, or for properties that the shared rules do not set.
    dialog->setStyleSheet(own.isEmpty() ? MODERN_DIALOG_STYLESHEET
                                        : own + QStringLiteral("\n") + MODERN_DIALOG_STYLESHEET);
    if (animate) {
        QPointer<QDialog> target(dialog);
        // The zero delay puts the fade off until the event loop runs again, after the caller has
        // finished setting up and showing the dialog. With the dialog as context, the call is
        // dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [target] {
            if (target)
                animate_fade_in(target, 220);
        });
    }
    return dialog;
}

} // namespace vyx::gui::look
