#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "gui/look/dialog_runner.h"
#include "payments/organizer_summary.h"

class QGridLayout;
class QPrinter;
class QPushButton;
class QTextBrowser;
class QTextDocument;

namespace vyx::common
{
class Clock;
}

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
} // namespace vyx::gui::look

namespace vyx::gui::payments_window
{

struct OrganizerSummaryDeps
{
    look::Prompter* prompter = nullptr;
    look::DialogRunner dialog_runner;        // the channel reports and the start lists
    look::ScreenProvider* screens = nullptr; // null: 1180 x 820 at the origin
    const common::Clock* clock = nullptr;    // null: the system clock
};

// The organiser's financial overview of one event over the caller's own rows (never copied): the report,
// its print form, PDF and workbook, the start lists of each payment state and the channel reports.
class OrganizerSummaryDialog : public QDialog
{
public:
    // inputs.charges is set to &charges; without items the dialog builds its own.
    OrganizerSummaryDialog(std::vector<payments::PaymentRow>& charges, payments::SummaryInputs inputs,
                           OrganizerSummaryDeps deps, QWidget* parent = nullptr);
    ~OrganizerSummaryDialog() override;

    // By attribute name ("online_button", ...): taken out of the button grid and hidden.
    void hide_action_buttons(const QStringList& names);

    payments::SummaryFigures figures() const;
    QString summary_html(bool print_mode = false) const;
    std::unique_ptr<QTextDocument> print_document() const;
    static void configure_summary_printer(QPrinter& printer);
    // Paints page by page with the footer band; false when painting could not start.
    static bool paint_summary_document(QTextDocument& document, QPrinter& printer);

    void show_print_preview();
    bool save_pdf();
    bool save_excel();
    void show_start_list(const QString& payment_state);

    bool compact_layout() const { return m_compact; }
    const payments::SummaryInputs& inputs() const { return m_inputs; }

    std::map<QString, QPushButton*> buttons; // by attribute name, in layout order of BUTTON_NAMES
    static const QStringList BUTTON_NAMES;
    QGridLayout* button_grid = nullptr;
    QTextBrowser* report = nullptr;
    QDialog* last_start_list = nullptr; // the view shown last, for tests and screenshots

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layout_buttons(bool force = false);
    void fit_to_screen();
    void open_channel(const QString& name);
    QString save_target(const QString& title, const QString& filter, const QString& suffix) const;
    void save_failed(const QString& title, const QString& path, const QString& error);

    payments::SummaryInputs m_inputs;
    OrganizerSummaryDeps m_deps;
    bool m_compact = false;
    bool m_laid_out = false;
    QStringList m_visible;
};

} // namespace vyx::gui::payments_window
