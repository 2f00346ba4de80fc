#pragma once

#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>

class QPainter;
class QPrinter;
class QTextDocument;

namespace vyx::gui::protocol
{

// What the painted pages add around the document.
struct PrintedPageTexts
{
    QString competition_name;
    QDateTime last_modified;
    QString logo_path;
};

// High resolution, A4 landscape, 6 mm margins.
void set_up_protocol_printer(QPrinter& printer);

// The page tables' column widths in points: 94 % of the available width shared by units, every obstacle
// column at the rounded mean of theirs.
std::vector<int> print_column_widths(double available_width, const std::vector<int>& units,
                                     const std::vector<bool>& is_jump);

// Forces the page tables' column widths for a page width in points. units are the printed columns' width
// units; is_jump marks the obstacle columns, which all get the mean width.
void apply_print_table_column_widths(QTextDocument& document, double available_width,
                                     const std::vector<int>& units, const std::vector<bool>& is_jump);

// The preview's document on the printer's printable page, less the room the painted footer needs.
std::unique_ptr<QTextDocument> build_preview_document(const QString& preview_html, const QPrinter& printer,
                                                      const std::vector<int>& units,
                                                      const std::vector<bool>& is_jump);

// Paints every page of the document with its footer band, the logo on the first page and the signature
// line on the last.
void paint_printable_document(QTextDocument& document, QPrinter& printer, const PrintedPageTexts& texts);

// The wide logo, right-aligned with the first page table and level with the title.
void paint_print_logo(QPainter& painter, const QPrinter& printer, const QTextDocument& document,
                      const QString& logo_path);

} // namespace vyx::gui::protocol
