/*
 * Takes a snapshot of the protocol grid, turns it into HTML, shows that in a print preview and
 * then saves it to a file the user chooses. The export reads the widget's fields once, and the
 * preview and the saved file are both built from that one snapshot. Dialogs and messages go
 * through the prompter, and a failed write ends in a warning instead of the success message.
 */
#include "gui/protocol/protocol_widget.h"

#include <filesystem>

#include <QLabel>
#include <QPrinter>
#include <QTextDocument>

#include "common/files.h"
#include "gui/look/branding.h"
#include "gui/look/prompter.h"
#include "gui/protocol/printable_pages.h"

namespace vyx::gui::protocol
{

PrintableSnapshot ProtocolWidget::printable_snapshot() const
{
    PrintableSnapshot snapshot;
    snapshot.mode = std::string(mode());
    snapshot.show_category = m_show_category;
    snapshot.jump_labels = m_jump_labels;
    snapshot.jump_off_labels = m_jump_off_labels;
    snapshot.championship_jump_off = m_championship_jump_off;
    snapshot.class_name = m_class_name;
    snapshot.rule_text = m_rule_text;
    snapshot.event_name = m_event_name;
    snapshot.event_location = m_event_location;
    snapshot.course_values = printable_course_values(m_course_data);
    snapshot.jump_off_course_values = printable_course_values(m_jump_off_course_data);
    snapshot.last_modified = m_last_modified;
    snapshot.logo_path = look::WIDE_LOGO_PATH;
    for (const models::RiderPtr& rider : *m_riders) {
        // The rank is worked out here and stored beside the rider pointer, so the page builder
        // needs no access to the championship standings.
        const std::optional<int> rank =
            m_championship_jump_off ? championship_final_rank_for(*rider) : protocol_display_rank(*rider);
        snapshot.riders.push_back({rider, rank});
    }
    return snapshot;
}

QString ProtocolWidget::printable_course_values(const nlohmann::json& data) const
{
    // The course is recognised by the address of the argument, not by its content. Pass the member
    // itself: a copy of the jump-off data would be handled as the base course.
    return relevant_course_values(data, &data == &m_jump_off_course_data);
}

bool ProtocolWidget::show_printable_preview(QPrinter& printer, const PrintableSnapshot& snapshot)
{
    QString html = build_printable_html(snapshot, false);
    // The footer is removed by exact text match, so it must be built from the same snapshot as the
    // HTML.
    html.remove(printable_html_footer(snapshot));
    std::vector<bool> is_jump;
    const int columns = static_cast<int>(printable_headers(snapshot).size());
    for (int i = 0; i < columns; ++i) {
        is_jump.push_back(printable_is_jump_column(snapshot, i));
    }
    const std::unique_ptr<QTextDocument> document =
        build_preview_document(html, printer, printable_column_width_units(snapshot), is_jump);
    const PrintedPageTexts texts{snapshot.class_name, snapshot.last_modified, snapshot.logo_path};
    // The paint callback borrows the document and the texts by reference, so it must not be kept
    // after this call returns.
    return m_prompter.print_preview(
        this, printer, [&](QPrinter& target) { paint_printable_document(*document, target, texts); },
        QStringLiteral("Jegyzőkönyv – nyomtatási kép"), QSize(1100, 750));
}

bool ProtocolWidget::save_printable_html(const QString& path, const QString& html)
{
    try {
        common::write_file_atomic(std::filesystem::path(path.toStdString()), html.toStdString());
    } catch (const std::filesystem::filesystem_error& error) {
        m_prompter.warning(this, QStringLiteral("Jegyzőkönyv"),
                           QStringLiteral("A nyomtatható jegyzőkönyv nem menthető: %1\n\n%2")
                               .arg(path, QString::fromLocal8Bit(error.code().message())));
        return false;
    }
    return true;
}

void ProtocolWidget::export_printable_html()
{
    const PrintableSnapshot snapshot = printable_snapshot();
    const QString file_html = build_printable_html(snapshot, true);
    {
        // The inner scope destroys the printer before the save dialog opens. That dialog follows
        // whatever the preview returned.
        QPrinter printer(QPrinter::HighResolution);
        set_up_protocol_printer(printer);
        show_printable_preview(printer, snapshot);
    }
    const QString path =
        m_prompter.save_file_name(this, QStringLiteral("Nyomtatható jegyzőkönyv mentése"),
                                  QStringLiteral("jegyzokonyv.html"), QStringLiteral("HTML fájlok (*.html)"));
    if (path.isEmpty()) {
        return;
    }
    if (save_printable_html(path, file_html)) {
        m_prompter.information(this, QStringLiteral("Jegyzőkönyv"),
                               QStringLiteral("A nyomtatható jegyzőkönyv elkészült."));
    }
}

} // namespace vyx::gui::protocol
