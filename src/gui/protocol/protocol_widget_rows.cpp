// The grid's rows: the column model applied to the table, row loading and the championship switches.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <set>

#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "common/number_text.h"
#include "gui/look/prompter.h"
#include "gui/protocol/cell_entry.h"
#include "gui/protocol/championship_ranks.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/course_data_widget.h"
#include "models/cell_value.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{

// ---- column model and rows ----

QString ProtocolWidget::header_text() const
{
    return m_class_name + QStringLiteral(" | Elbírálás: ") + m_rule_text;
}

QStringList ProtocolWidget::headers() const
{
    QStringList out;
    for (const std::string& header : m_columns.headers()) {
        out << qtext(header);
    }
    return out;
}

int ProtocolWidget::obstacle_width() const
{
    // The widget's own font stands in while there is no table yet.
    const QFontMetrics metrics(m_table != nullptr ? m_table->font() : font());
    // All obstacle columns share one width, taken from the widest label of either round plus 18
    // pixels, and at least 36. A label 12 pixels wide gives 30 and stays at 36; one of 25 gives
    // 43.
    int width = 36;
    for (const auto* labels : {&m_jump_labels, &m_jump_off_labels}) {
        for (const std::string& label : *labels) {
            width = std::max(width, metrics.horizontalAdvance(qtext(label)) + 18);
        }
    }
    return width;
}

void ProtocolWidget::apply_column_widths()
{
    for (int col = 0; col < m_columns.count(); ++col) {
        // A key without a fixed width leaves its column as it is. The obstacle columns get their
        // width in the second pass, which therefore wins over a fixed one.
        if (const std::optional<int> width = ProtocolColumns::key_width(m_columns.key_at(col));
            width.has_value()) {
            m_table->setColumnWidth(col, *width);
        }
    }
    const int width = obstacle_width();
    for (int col = 0; col < m_columns.count(); ++col) {
        if (m_columns.is_jump_column(col)) {
            m_table->setColumnWidth(col, width);
        }
    }
}

void ProtocolWidget::clear_all_spans()
{
    m_table->clearSpans();
}

void ProtocolWidget::set_readonly_item(int row, int col, const QString& value)
{
    auto* item = new QTableWidgetItem(value);
    // New table items are editable by default, so the flag has to be taken away. The table owns
    // the item and deletes the one it replaces, so a pointer to the old item must not be used
    // afterwards.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (col >= jump_start_col()) {
        item->setTextAlignment(Qt::AlignCenter);
    }
    m_table->setItem(row, col, item);
}

void ProtocolWidget::set_editable_item(int row, int col, const QString& value, const models::Rider* rider,
                                       const screens::RiderCounts* counts)
{
    auto* item = new QTableWidgetItem(value);
    if (col >= jump_start_col()) {
        item->setTextAlignment(Qt::AlignCenter);
    }
    // Colouring needs both the rider and the counts. Cells set without them are coloured by the
    // last pass over the row in load_riders().
    if (rider != nullptr && counts != nullptr) {
        screens::apply_rider_color_to_item(item, *rider, *counts);
    }
    m_table->setItem(row, col, item);
}

void ProtocolWidget::set_rank_item(int row, std::optional<int> rank)
{
    // The column set can lack a rank column, and then there is nothing to write.
    if (!has_col("rank")) {
        return;
    }
    const int col = this->col("rank");
    set_readonly_item(row, col, rank.has_value() ? QString::number(*rank) : QString());
    // Ranks 1 to 6 are bold. The item was just replaced, so the font starts plain each time, and a
    // rider who drops from 6 to 7 loses the bold.
    if (rank.has_value() && *rank >= 1 && *rank <= 6) {
        QFont bold = m_table->item(row, col)->font();
        bold.setBold(true);
        m_table->item(row, col)->setFont(bold);
    }
}

void ProtocolWidget::set_row_rider(int row, const models::RiderPtr& rider)
{
    if (QTableWidgetItem* item = m_table->item(row, col("order")); item != nullptr) {
        // The item holds the rider's address as a plain number, which does not keep the rider
        // alive. It must be set after the order cell is written, since a replaced item takes its
        // data with it.
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(rider.get())));
    }
}

void ProtocolWidget::load_riders()
{
    // The flag is up while the code, not the user, fills the cells. It is lowered around
    // update_ranks() and raised again for the conflict marks, so an early return added in between
    // must not leave it set.
    m_loading = true;
    // Columns are refreshed first, because the headers, the column count and all col() lookups
    // below depend on them.
    refresh_columns();
    const QStringList texts = headers();
    m_table->setColumnCount(static_cast<int>(texts.size()));
    m_table->setHorizontalHeaderLabels(texts);
    m_table->setRowCount(static_cast<int>(m_riders->size()));
    // Spans from the previous layout would cover cells that now belong to other columns.
    clear_all_spans();
    // Counted once over the whole roster, because a row's colour depends on the rider's starts in
    // the other rows too.
    const screens::RiderCounts counts = screens::rider_start_counts(*m_riders);
    const int base_start = jump_start_col();
    const int jump_off_start = jump_off_start_col();
    for (int row = 0; row < static_cast<int>(m_riders->size()); ++row) {
        const models::RiderPtr& rider = (*m_riders)[static_cast<std::size_t>(row)];
        rider->protocol_jump_labels = m_jump_labels;
        set_readonly_item(row, col("order"), QString::fromStdString(models::start_order_label(*rider)));
        set_row_rider(row, rider);
        const std::pair<const char*, const std::string*> identity[] = {
            {"license_no", &rider->license_no}, {"rider", &rider->rider_name}, {"horse_no", &rider->horse_no},
            {"horse", &rider->horse_name},      {"club", &rider->club},        {"category", &rider->category},
        };
        for (const auto& [key, value] : identity) {
            if (has_col(key)) {
                set_editable_item(row, col(key), qtext(*value), rider.get(), &counts);
            }
        }
        for (std::size_t i = 0; i < m_jump_labels.size(); ++i) {
            const std::string shown =
                migrate_fault_status(*rider, rider->protocol_faults, m_jump_labels[i], mode(), false);
            // The label's position gives the column: with base_start 7, the third label (i = 2)
            // goes to column 9. Jump-off labels count from their own start in the same way.
            set_editable_item(row, base_start + static_cast<int>(i), qtext(shown));
        }
        for (std::size_t i = 0; i < m_jump_off_labels.size(); ++i) {
            const std::string shown = migrate_fault_status(*rider, rider->protocol_jump_off_faults,
                                                           m_jump_off_labels[i], mode(), true);
            set_editable_item(row, jump_off_start + static_cast<int>(i), qtext(shown));
        }
        write_result_cells(row, *rider);
        for (int col = 0; col < m_columns.count(); ++col) {
            // Cells nothing has written yet get an empty item, editable or not by column key.
            // Without an item a cell has no flags or colour of its own, and the colouring below
            // would pass it over.
            if (m_table->item(row, col) == nullptr) {
                const std::string key = m_columns.key_at(col);
                if (m_columns.is_editable_key(key)) {
                    set_editable_item(row, col, QString());
                } else {
                    set_readonly_item(row, col, QString());
                }
            }
        }
        // The championship layout shows two ranks, the base round's and the final one; a missing
        // rank leaves its cell empty. Otherwise the single rank is written here, except in
        // ideal-time mode.
        if (m_championship_jump_off) {
            set_readonly_item(row, col("base_rank"),
                              rider->rank.has_value() ? QString::number(*rider->rank) : QString());
            const std::optional<int> final_rank = championship_final_rank_for(*rider);
            set_readonly_item(row, col("championship_rank"),
                              final_rank.has_value() ? QString::number(*final_rank) : QString());
        } else if (mode() != models::MODE_IDEAL_TIME) {
            set_rank_item(row, protocol_display_rank(*rider));
        }
        apply_rider_status(row, *rider);
        apply_jump_off_status(row, *rider);
        for (int col = 0; col < m_columns.count(); ++col) {
            if (QTableWidgetItem* item = m_table->item(row, col); item != nullptr) {
                // This pass runs after the status calls and covers the whole row, including cells
                // replaced since the identity columns were coloured.
                screens::apply_rider_color_to_item(item, *rider, counts);
            }
        }
        sync_progressive_alternative_cells(row, *rider);
    }
    apply_column_widths();
    m_loading = false;
    // Ranks depend on all riders, so they are updated after the last row is filled. The conflict
    // marks need a loop of their own because they come after the ranks.
    update_ranks();
    m_loading = true;
    for (int row = 0; row < static_cast<int>(m_riders->size()); ++row) {
        apply_result_conflict(row, *(*m_riders)[static_cast<std::size_t>(row)]);
    }
    m_loading = false;
    // The first obstacle is focused only if no row is current, so a reload in the middle of work
    // does not pull the judge back to the top.
    if (m_table->rowCount() > 0 && m_table->currentRow() < 0) {
        focus_first_jump();
    }
}

void ProtocolWidget::focus_first_jump()
{
    if (m_table->rowCount() == 0 || m_jump_labels.empty()) {
        return;
    }
    const int col = jump_start_col();
    m_table->setCurrentCell(0, col);
    m_table->setFocus();
    // The table may be deleted before the timer fires. QPointer then reads as null, and the lambda
    // does nothing.
    QPointer<ProtocolTable> table(m_table);
    // Only while that cell is still the current one: an editor left open on the first row would take
    // the keys meant for the row the judge was moved to.
    QTimer::singleShot(0, this, [table, col] {
        if (!table.isNull() && table->currentRow() == 0 && table->currentColumn() == col &&
            table->item(0, col) != nullptr) {
            table->editItem(table->item(0, col));
        }
    });
}

models::RiderPtr ProtocolWidget::current_rider() const
{
    const int row = m_table->currentRow();
    // Null means that no row is current or that the table row lies beyond the list. Callers test
    // for it before they use the row as an index.
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return nullptr;
    }
    return (*m_riders)[static_cast<std::size_t>(row)];
}

double ProtocolWidget::style_jump_off_qualification_percent() const
{
    const std::optional<common::CellNumber> value =
        common::parse_number(json_text(m_course_data, "qualification_percent").toStdString());
    // Text that does not parse as a number gives 25 percent. A parsed value is held within 0 to
    // 100, so 130 becomes 100 and -5 becomes 0.
    if (!value.has_value()) {
        return 25.0;
    }
    return std::clamp(common::cell_number_value(*value), 0.0, 100.0);
}

std::optional<int> ProtocolWidget::protocol_display_rank(const models::Rider& rider) const
{
    if (mode() != models::MODE_STYLE_JUMP_OFF) {
        return rider.rank;
    }
    // The namespace qualifier is needed: inside the class the bare name finds this member, which
    // hides the free function of the same name.
    return protocol::protocol_display_rank(rider, mode(), style_jump_off_qualification_percent(),
                                           base_round_complete_for_jump_off_highlight(),
                                           jump_off_navigation_riders());
}

const nlohmann::json* ProtocolWidget::championship_row_for(const models::Rider& rider) const
{
    return protocol::championship_row_for(m_championship_context, rider);
}

std::optional<int> ProtocolWidget::championship_final_rank_for(const models::Rider& rider) const
{
    return protocol::championship_final_rank_for(m_championship_context, *m_riders, rider);
}

void ProtocolWidget::enable_championship_jump_off(const nlohmann::json& championship_context,
                                                  const std::vector<std::string>& jump_off_labels,
                                                  const nlohmann::json& jump_off_course_data)
{
    // Anything but a JSON object is replaced by an empty one, so the championship lookups can
    // count on an object.
    m_championship_context =
        championship_context.is_object() ? championship_context : nlohmann::json::object();
    m_championship_jump_off = true;
    std::vector<std::string> labels;
    std::set<std::string> seen;
    for (const std::string& label : jump_off_labels) {
        const std::string trimmed = QString::fromStdString(label).trimmed().toStdString();
        // Labels are trimmed, and empty or repeated ones dropped, keeping first-seen order: " A ",
        // "B", "A" and "" give A, B. Each label is the key of a fault cell, so a repeat would show
        // the same entry in two columns.
        if (!trimmed.empty() && seen.insert(trimmed).second) {
            labels.push_back(trimmed);
        }
    }
    m_jump_off_labels = std::move(labels);
    m_jump_off_course_card->setVisible(true);
    update_course_data(m_course_data, jump_off_course_data);
    // The row is read before the reload, but the jump-off column is looked up after it, because
    // the new labels change the column layout.
    const int row = m_table->currentRow();
    load_riders();
    // The second-course entry locks are applied with the result cells.
    if (row >= 0 && !m_jump_off_labels.empty()) {
        restore_table_focus(row, jump_off_start_col());
    }
}

void ProtocolWidget::request_second_round_startlist()
{
    // The same message covers a missing owner and an owner that cannot prepare the list.
    if (m_owner == nullptr || !m_owner->prepare_championship_second_round(true)) {
        m_prompter.information(
            this, QStringLiteral("2. forduló startlistája"),
            QStringLiteral("A második forduló startlistája ezen a gépen nem készíthető el."));
    }
}

void ProtocolWidget::activate_second_round_startlist(const models::RiderList& riders,
                                                     const nlohmann::json& championship_context)
{
    // An empty start list changes nothing: context, button and table stay as they are.
    if (riders.empty()) {
        return;
    }
    m_championship_context =
        championship_context.is_object() ? championship_context : nlohmann::json::object();
    m_second_round_button->setText(QStringLiteral("2. FORDULÓ AKTÍV (%1)").arg(riders.size()));
    // Once the list is active the button just reports it, with eight riders as "2. FORDULÓ AKTÍV
    // (8)", and can no longer be pressed.
    m_second_round_button->setEnabled(false);
    load_riders();
    // The search compares rider pointers, not names or numbers, so the list passed in must hold
    // the same objects as the roster. If the first one is not found, the focus is left alone.
    const auto found = std::find(m_riders->begin(), m_riders->end(), riders.front());
    if (found != m_riders->end()) {
        restore_table_focus(static_cast<int>(found - m_riders->begin()), jump_off_start_col());
    }
}

} // namespace vyx::gui::protocol
