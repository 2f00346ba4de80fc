#pragma once

#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>

#include "billing/cash_ledger.h"

class QPrinter;
class QTextDocument;

namespace vyx::gui::checkout
{

// The entries by the text of created_at, equal texts in file order.
std::vector<vyx::billing::CashEntry> entries_by_time(const std::vector<vyx::billing::CashEntry>& entries);
// Source labels on screen and in print.
QString source_label(const vyx::billing::CashEntry& entry);
QString print_source_label(const vyx::billing::CashEntry& entry);

// The printable ledger (oldest first) as one HTML document for A4 portrait.
QString cash_report_html(const std::vector<vyx::billing::CashEntry>& entries, const QString& event_label);

// A4 portrait, 5 mm left, top and right, 9 mm at the bottom.
void configure_cash_printer(QPrinter& printer);
// The report in a text document with no margin of its own.
std::unique_ptr<QTextDocument> cash_print_document(const QString& html);
// Every 7-column table (nested ones too) gets fixed columns over 98.5 % of the width, in points.
void apply_cash_table_widths(QTextDocument& document, double page_width);
// Lays the document out on the printer's pages and paints them with the page footers; a printer that
// cannot be painted on is left alone.
void paint_cash_document(QTextDocument& document, QPrinter& printer, const QDateTime& print_time);

} // namespace vyx::gui::checkout
