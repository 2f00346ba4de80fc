/*
 * Presents an event's payment summary with a grid of action buttons above it, and sends the same
 * figures to a print preview, a PDF or a workbook. m_inputs is the shared state: it points at the
 * caller's rows, is prepared once in the constructor, and figures() computes from it for each
 * report or export. Preview and PDF both go through configure_summary_printer, print_document and
 * paint_summary_document, in that order, so their pages match. The start lists and channel reports
 * open as modal dialogs built afresh on each click.
 */
#include "gui/payments_window/organizer_summary_dialog.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QFont>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "common/clock.h"
#include "excel/organizer_workbook.h"
#include "gui/look/branding.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/payments_window/prize_payout_dialogs.h"
#include "payments/prize_payouts.h"

namespace vyx::gui::payments_window
{
namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Dialog width in pixels under which the buttons may be split over two rows; 1319 is compact, 1320
// is not.
constexpr int COMPACT_BELOW = 1320;

// One action button. The name is its key in the buttons map, while object_name only selects its
// style and may be shared by several buttons. A null icon leaves the button without one, and the
// colour then has no effect.
struct ButtonSpec
{
    const char* name;
    const char* label;
    const char* object_name;
    const char* icon;
    const char* color; // empty: the default colour and size
};

// The order here is the order in the grid. Names must be unique and must match the literals used
// in the constructor and in open_channel: looking up an unknown name with buttons[...] would
// insert a null pointer.
const ButtonSpec BUTTON_SPECS[] = {
    {"paid_button", "Fizetett startok", "StatusPaidAction", "check", "#9bf5c4"},
    {"partial_button", "Részben fizetett", "StatusPartialAction", "more", "#ffd36a"},
    {"unpaid_button", "Fizetetlen startok", "StatusUnpaidAction", "x", "#ff9eaa"},
    {"online_button", "Online befizetések", "ReportAction", nullptr, nullptr},
    {"transfer_button", "Bejövő utalások", "ReportAction", nullptr, nullptr},
    {"outgoing_transfer_button", "Kimenő utalások", "ReportAction", nullptr, nullptr},
    {"unresolved_prize_button", "Rendezetlen nyeremények", "ReportAction", nullptr, nullptr},
    {"preview_button", "Nyomtatási nézet", "ReportAction", "document", ""},
    {"pdf_button", "Mentés PDF-be", "ReportAction", "document", ""},
    {"excel_button", "Mentés Excelbe", "PrimaryReportAction", "document", "#ffffff"},
};

const char* STYLE = R"(
QDialog#OrganizerSummaryDialog { background: #061a2b; color: #eef9ff; font-family: "Segoe UI"; }
QPushButton { min-height: 34px; border-radius: 8px; padding: 4px 12px; color: #eef9ff; background: #0d3553;
              border: 1px solid #1d5572; }
QPushButton#StatusPaidAction { color: #a7f3d0; border-color: #197451; }
QPushButton#StatusPartialAction { color: #fde68a; border-color: #8a650f; }
QPushButton#StatusUnpaidAction { color: #fecdd3; border-color: #8d3442; }
QPushButton#PrimaryReportAction { background: #0877ad; border-color: #27b8ef; color: #ffffff; }
QTextBrowser#OrganizerReport { background: #edf4f8; color: #142534; border: 1px solid #1d5572; border-radius: 12px; }
)";

competition::LocalDateTime local_now(const common::Clock* clock)
{
    return competition::current_local_time(clock ? *clock : common::SystemClock::instance());
}

// Drops the time of day and pads month and day to two digits, so 7 March 2031 at 14:30 gives
// "20310307".
std::string date_stamp(competition::LocalDateTime now)
{
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", int(day.year()), unsigned(day.month()),
                  unsigned(day.day()));
    return buffer;
}

QString logo_path()
{
    return look::WIDE_LOGO_PATH;
}

} // namespace

// Derived from the table above, so a button added there also takes part in the layout. The table
// has to stay earlier in this file.
const QStringList OrganizerSummaryDialog::BUTTON_NAMES = [] {
    QStringList names;
    for (const auto& spec : BUTTON_SPECS)
        names << QString::fromLatin1(spec.name);
    return names;
}();

// The dialog keeps a pointer to charges, so the caller's vector must outlive it. The inputs have
// to be prepared before the first summary_html call, and all the buttons have to exist before
// layout_buttons runs, because it looks up each name in the map. The prompter in deps is used
// without a null check and must be set.
OrganizerSummaryDialog::OrganizerSummaryDialog(std::vector<payments::PaymentRow>& charges,
                                               payments::SummaryInputs inputs, OrganizerSummaryDeps deps,
                                               QWidget* parent)
    : QDialog(parent), m_inputs(std::move(inputs)), m_deps(std::move(deps))
{
    m_inputs.charges = &charges;
    payments::prepare_summary_items(m_inputs);

    setObjectName(QStringLiteral("OrganizerSummaryDialog"));
    setWindowTitle(s("Versenyrendezői összesítő"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    setMinimumSize(640, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 18);
    layout->setSpacing(12);
    button_grid = new QGridLayout;
    button_grid->setContentsMargins(0, 0, 0, 0);
    button_grid->setSpacing(8);
    layout->addLayout(button_grid);

    for (const auto& spec : BUTTON_SPECS) {
        auto* button = new QPushButton(s(spec.label), this);
        button->setObjectName(QString::fromLatin1(spec.object_name));
        if (spec.icon) {
            if (spec.color && *spec.color)
                button->setIcon(
                    look::payment_icon(QString::fromLatin1(spec.icon), QString::fromLatin1(spec.color), 18));
            else
                button->setIcon(look::payment_icon(QString::fromLatin1(spec.icon)));
        }
        buttons[QString::fromLatin1(spec.name)] = button;
    }
    connect(buttons[QStringLiteral("paid_button")], &QPushButton::clicked, this,
            [this] { show_start_list(QStringLiteral("paid")); });
    connect(buttons[QStringLiteral("partial_button")], &QPushButton::clicked, this,
            [this] { show_start_list(QStringLiteral("partial")); });
    connect(buttons[QStringLiteral("unpaid_button")], &QPushButton::clicked, this,
            [this] { show_start_list(QStringLiteral("unpaid")); });
    // The lambda keeps only the pointer, which stays valid because the names are string literals.
    for (const char* name :
         {"online_button", "transfer_button", "outgoing_transfer_button", "unresolved_prize_button"})
        connect(buttons[QString::fromLatin1(name)], &QPushButton::clicked, this,
                [this, name] { open_channel(QString::fromLatin1(name)); });
    connect(buttons[QStringLiteral("preview_button")], &QPushButton::clicked, this,
            [this] { show_print_preview(); });
    connect(buttons[QStringLiteral("pdf_button")], &QPushButton::clicked, this, [this] { save_pdf(); });
    connect(buttons[QStringLiteral("excel_button")], &QPushButton::clicked, this, [this] { save_excel(); });

    report = new QTextBrowser(this);
    report->setObjectName(QStringLiteral("OrganizerReport"));
    report->setFrameShape(QFrame::NoFrame);
    report->setLineWrapMode(QTextEdit::WidgetWidth);
    report->setReadOnly(true);
    report->document()->setDocumentMargin(6);
    report->verticalScrollBar()->setSingleStep(42);
    // The view is filled once, here; print and export compute the figures again when they are
    // asked for.
    report->setHtml(summary_html(false));
    layout->addWidget(report, 1);

    setStyleSheet(QString::fromLatin1(STYLE));
    // The size comes first because the button layout depends on the width. It is at most 1180
    // here, under COMPACT_BELOW, so the ten buttons start in two rows.
    fit_to_screen();
    layout_buttons(true);
}

OrganizerSummaryDialog::~OrganizerSummaryDialog() = default;

// Exclusion is kept as a property on the button instead of being read from its visibility, since
// child widgets also count as not visible until the dialog is shown. Unknown names are skipped.
// The shorter list of names is what makes layout_buttons rebuild the grid without being forced.
void OrganizerSummaryDialog::hide_action_buttons(const QStringList& names)
{
    for (const QString& name : names)
        if (const auto found = buttons.find(name); found != buttons.end()) {
            found->second->setProperty("excludedFromActionLayout", true);
            found->second->hide();
        }
    layout_buttons();
}

// Runs on every resize, so it returns early unless the compact state or the set of included
// buttons has changed; force skips that test.
void OrganizerSummaryDialog::layout_buttons(bool force)
{
    QStringList visible;
    for (const QString& name : BUTTON_NAMES)
        if (!buttons[name]->property("excludedFromActionLayout").toBool())
            visible << name;
    const bool compact = width() < COMPACT_BELOW;
    if (!force && m_laid_out && compact == m_compact && visible == m_visible)
        return;
    m_laid_out = true;
    m_compact = compact;
    m_visible = visible;

    for (const auto& [name, button] : buttons)
        button_grid->removeWidget(button);
    // A grid layout keeps its column count after widgets are removed. Without this reset, going
    // from ten columns to five would leave five empty columns still claiming width.
    for (int column = 0; column < button_grid->columnCount(); ++column)
        button_grid->setColumnStretch(column, 0);
    const int count = static_cast<int>(visible.size());
    // Compact mode splits only more than six buttons, with the odd one in the first row: 10 give 5
    // + 5, 9 give 5 + 4, and 6 stay in one row. Of ten, index 7 lands in row 1, column 2.
    const int first_row = compact && count > 6 ? (count + 1) / 2 : count;
    for (int i = 0; i < count; ++i) {
        const int row = i < first_row ? 0 : 1;
        const int column = i < first_row ? i : i - first_row;
        button_grid->addWidget(buttons[visible[i]], row, column);
        buttons[visible[i]]->show();
    }
    for (int column = 0; column < first_row; ++column)
        button_grid->setColumnStretch(column, 1);
}

void OrganizerSummaryDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layout_buttons();
}

// Takes 92% of the available width and 90% of the height, between the minimum size and 1180 x 820.
// A 1920 x 1080 area gives 1180 x 820; 1024 x 768 gives 942 x 691. The minimum size must already
// be set.
void OrganizerSummaryDialog::fit_to_screen()
{
    QRect area(0, 0, 1180, 820);
    if (m_deps.screens) {
        if (const auto primary = m_deps.screens->primary())
            area = primary->available_geometry;
    }
    // The inner max keeps the upper bound from falling under the lower one, which std::clamp
    // requires.
    const int width = std::clamp(area.width() * 92 / 100, minimumWidth(), std::max(minimumWidth(), 1180));
    const int height = std::clamp(area.height() * 90 / 100, minimumHeight(), std::max(minimumHeight(), 820));
    resize(std::min(width, 1180), std::min(height, 820));
    if (!parentWidget() || isWindow()) {
        QRect frame = frameGeometry();
        // QRect::right() is the last pixel inside, hence the + 1: with an area 1920 wide from 0
        // and a frame of 1180, x is at most 1919 - 1180 + 1 = 740. The later max lets the top left
        // corner win when the frame is larger than the area.
        int x = std::min(frame.x(), area.right() - frame.width() + 1);
        int y = std::min(frame.y(), area.bottom() - frame.height() + 1);
        move(std::max(x, area.left()), std::max(y, area.top()));
    }
}

payments::SummaryFigures OrganizerSummaryDialog::figures() const
{
    return payments::summary_figures(m_inputs);
}

QString OrganizerSummaryDialog::summary_html(bool print_mode) const
{
    return q(
        payments::summary_html(figures(), print_mode, logo_path().toStdString(), local_now(m_deps.clock)));
}

// Carries no page size yet; paint_summary_document sets it from the printer.
std::unique_ptr<QTextDocument> OrganizerSummaryDialog::print_document() const
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(1.5);
    document->setHtml(summary_html(true));
    return document;
}

// Must be applied before painting, which derives the page size from these settings. The margins
// are left, top, right and bottom, in millimetres.
void OrganizerSummaryDialog::configure_summary_printer(QPrinter& printer)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(4, 4, 4, 6), QPageLayout::Millimeter);
}

// Lays the text out in points and scales it to the device, while the footer is drawn directly in
// device pixels. The 18 points taken off the height keep the text clear of the footer: at 1200 dpi
// they are 300 pixels, against 283 for a 6 mm band. The document's page size is changed and has to
// be set before pageCount is read.
bool OrganizerSummaryDialog::paint_summary_document(QTextDocument& document, QPrinter& printer)
{
    const QRectF page = printer.pageRect(QPrinter::Point);
    const double content_width = std::max(1.0, page.width() - 7.0);
    const double content_height = std::max(1.0, page.height() - 18.0);
    document.setPageSize(QSizeF(content_width, content_height));

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const double resolution = printer.resolution();
    const double scale = resolution / 72.0;
    const int pages = std::max(1, document.pageCount());
    const QImage logo(look::WIDE_LOGO_PATH);
    // 22 mm wide, the height following the image's proportions: at 1200 dpi 1039 pixels, so a 4:1
    // logo is 260 high and the 6 mm minimum decides the band. If the image cannot be loaded both
    // sizes are 0 and only the page number is drawn.
    const int logo_width = logo.isNull() ? 0 : std::max(1, int(std::lround(resolution * 22.0 / 25.4)));
    const int logo_height =
        logo.isNull() ? 0 : std::max(1, int(std::lround(logo_width * double(logo.height()) / logo.width())));
    const int footer_height = std::max(logo_height, int(std::lround(resolution * 6.0 / 25.4)));
    const QRect device = printer.pageRect(QPrinter::DevicePixel).toRect();

    for (int index = 0; index < pages; ++index) {
        // begin() has already opened the first page.
        if (index > 0)
            printer.newPage();
        painter.save();
        painter.scale(scale, scale);
        // The document is one tall strip, so it is shifted up by the pages already printed. With a
        // content height of 795, index 2 shows 1590 to 2385, and the clip keeps neighbouring pages
        // out. The restore below drops scale, shift and clip before the footer is drawn.
        painter.translate(0, -index * content_height);
        const QRectF clip(0, index * content_height, content_width, content_height);
        painter.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        document.documentLayout()->draw(&painter, context);
        painter.restore();

        // The painter's origin is the corner of the printable area, so only the size of the device
        // rectangle is used, not its position.
        const QRect band(0, device.height() - footer_height, device.width(), footer_height);
        if (!logo.isNull())
            painter.drawImage(QRect(band.right() - logo_width + 1,
                                    band.top() + (footer_height - logo_height) / 2, logo_width, logo_height),
                              logo);
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSizeF(7);
        painter.setFont(font);
        painter.setPen(QColor(QStringLiteral("#7b8794")));
        painter.drawText(
            QRect(band.left(), band.top(), std::max(1, band.width() - logo_width - 8), footer_height),
            Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1 / %2. oldal").arg(index + 1).arg(pages));
    }
    painter.end();
    return true;
}

void OrganizerSummaryDialog::show_print_preview()
{
    QPrinter printer(QPrinter::HighResolution);
    configure_summary_printer(printer);
    // The callback refers to this local document, so it is valid only until the print_preview call
    // returns.
    const auto document = print_document();
    m_deps.prompter->print_preview(
        this, printer, [&](QPrinter& target) { paint_summary_document(*document, target); },
        s("Rendezői összesítő – nyomtatási nézet"), QSize(1200, 820));
}

// Suggests a name such as "rendezoi_osszesito_20310307.pdf". An empty result means nothing was
// chosen and gets no suffix, so callers can test for it.
QString OrganizerSummaryDialog::save_target(const QString& title, const QString& filter,
                                            const QString& suffix) const
{
    const QString suggested =
        QStringLiteral("rendezoi_osszesito_") + q(date_stamp(local_now(m_deps.clock))) + suffix;
    QString path =
        m_deps.prompter->save_file_name(const_cast<OrganizerSummaryDialog*>(this), title, suggested, filter);
    if (!path.isEmpty() && !path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    return path;
}

void OrganizerSummaryDialog::save_failed(const QString& title, const QString& path, const QString& error)
{
    m_deps.prompter->warning(this, title, s("A rendezői összesítő nem menthető:\n%1\n%2").arg(path, error));
}

bool OrganizerSummaryDialog::save_pdf()
{
    const QString path =
        save_target(s("Rendezői összesítő mentése PDF-be"), s("PDF fájl (*.pdf)"), QStringLiteral(".pdf"));
    if (path.isEmpty())
        return false;
    // Painted under a temporary name beside the target and moved over it: a failure keeps an earlier file.
    const std::filesystem::path target = path.toStdString();
    // For "lista.pdf" this is ".lista.tmp.pdf" in the same folder, so the rename stays within one
    // file system.
    const std::filesystem::path temporary =
        target.parent_path() / ("." + target.stem().string() + ".tmp" + target.extension().string());
    bool painted = false;
    {
        // The printer is destroyed with this block, which releases the temporary file before it is
        // removed or renamed.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(temporary.string()));
        configure_summary_printer(printer);
        const auto document = print_document();
        painted = paint_summary_document(*document, printer);
    }
    std::error_code error;
    if (!painted) {
        std::filesystem::remove(temporary, error);
        save_failed(s("PDF mentés"), path, s("A PDF fájl nem írható."));
        return false;
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        // A separate code, so that the clean-up does not overwrite the rename error reported
        // below.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        save_failed(s("PDF mentés"), path, QString::fromStdString(error.message()));
        return false;
    }
    m_deps.prompter->information(this, s("PDF mentés"), s("A rendezői összesítő elkészült:\n%1").arg(path));
    return true;
}

bool OrganizerSummaryDialog::save_excel()
{
    const QString path = save_target(s("Rendezői összesítő mentése Excelbe"), s("Excel fájl (*.xlsx)"),
                                     QStringLiteral(".xlsx"));
    if (path.isEmpty())
        return false;
    // Errors from computing the figures as well as from writing end up in the same warning and a
    // false result.
    try {
        excel::write_organizer_workbook(payments::organizer_workbook(figures(), local_now(m_deps.clock)),
                                        path.toStdString());
    } catch (const std::exception& error) {
        save_failed(s("Excel mentés"), path, QString::fromUtf8(error.what()));
        return false;
    }
    m_deps.prompter->information(this, s("Excel mentés"), s("A rendezői összesítő elkészült:\n%1").arg(path));
    return true;
}

// The state is "paid", "partial" or "unpaid" from the buttons. The list is made from the caller's
// rows at the time of the call.
void OrganizerSummaryDialog::show_start_list(const QString& payment_state)
{
    const std::string state = payment_state.toStdString();
    QDialog view(this);
    view.setWindowTitle(q(payments::start_list_title(state)));
    view.resize(1200, 700);
    view.setModal(true);
    auto* layout = new QVBoxLayout(&view);
    auto* browser = new QTextBrowser(&view);
    browser->setReadOnly(true);
    browser->setHtml(look::inject_print_logo(
        q(payments::start_list_html(*m_inputs.charges, state, local_now(m_deps.clock)))));
    layout->addWidget(browser);
    // Set only while the dialog runs and cleared before the local view is destroyed, so it does
    // not dangle. Code run by the dialog runner can reach the view through it.
    last_start_list = &view;
    look::run_dialog(m_deps.dialog_runner, view);
    last_start_list = nullptr;
}

// Online and incoming settlements share one dialog type, outgoing and unresolved prizes another.
// Any name other than the first three falls to the unresolved prizes, so a new channel button
// needs its own branch.
void OrganizerSummaryDialog::open_channel(const QString& name)
{
    const auto& rows = *m_inputs.charges;
    const auto& settlements = m_inputs.settlements;
    std::unique_ptr<QDialog> dialog;
    if (name == QStringLiteral("online_button"))
        dialog = std::make_unique<PaymentChannelDialog>(payments::channel_settlements(settlements, "online"),
                                                        s("Online befizetések"), *m_deps.prompter, this);
    else if (name == QStringLiteral("transfer_button"))
        dialog =
            std::make_unique<PaymentChannelDialog>(payments::channel_settlements(settlements, "incoming"),
                                                   s("Bejövő utalások"), *m_deps.prompter, this);
    else if (name == QStringLiteral("outgoing_transfer_button"))
        dialog = std::make_unique<OutgoingTransferDialog>(
            payments::outgoing_prize_transfer_rows(rows, settlements), *m_deps.prompter, this);
    else
        dialog = std::make_unique<OutgoingTransferDialog>(
            payments::unresolved_prize_rows(rows, settlements), *m_deps.prompter, this,
            s("Rendezetlen, kiszámlázatlan és kifizetetlen nyeremények"));
    dialog->setModal(true);
    look::run_dialog(m_deps.dialog_runner, *dialog);
}

} // namespace vyx::gui::payments_window
