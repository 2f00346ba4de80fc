// Roster editing and the undo history: every edit passes through touch(), which counts it for the
// venue server and schedules one undo step per turn of the event loop.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>

#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/protocol/cell_entry.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "models/rider_status.h"
#include "rules/cell_markers.h"

namespace vyx::gui::protocol
{
namespace
{

// A row counts as a second start by its flag or by its category text. Both sides go through
// fold_text(), so a row without the flag but with the category "második start" still blocks
// another second start in add_second_start().
bool names_second_start(const models::Rider& rider)
{
    return rider.second_start || common::fold_text(rider.category) == common::fold_text("második start");
}

} // namespace

// ---- edit bookkeeping ----

void ProtocolWidget::touch()
{
    m_last_modified = now();
    // The local revision rises even while a remote protocol is being applied. What is held back
    // then is the owner's copy of it and the dirty flag, so rows that came from outside do not
    // mark themselves as waiting to be sent.
    m_local_edit_revision += 1;
    if (m_owner != nullptr && !m_owner->protocol_state().applying_remote_protocol) {
        m_owner->protocol_state().protocol_edit_revision = m_local_edit_revision;
        m_owner->protocol_state().protocol_sync_dirty = true;
    }
    schedule_history_snapshot();
}

void ProtocolWidget::acknowledge_local_publish(long long revision, long long version,
                                               long long protocol_version)
{
    // Taking the larger value keeps a late or repeated acknowledgement from moving the counters
    // back: with 7 already acknowledged, a reply for revision 5 leaves 7.
    m_acknowledged_local_edit_revision = std::max(m_acknowledged_local_edit_revision, revision);
    m_last_remote_live_version = std::max(m_last_remote_live_version, version);
    if (m_owner == nullptr) {
        return;
    }
    ProtocolOwnerState& state = m_owner->protocol_state();
    // A protocol version of 0 carries no snapshot, so the stored snapshot version and its
    // competition id stay as they were.
    if (protocol_version != 0) {
        m_last_remote_protocol_version = std::max(m_last_remote_protocol_version, protocol_version);
        state.protocol_snapshot_version = protocol_version;
        // The collaboration context exists only with an event and network settings.
        state.protocol_snapshot_competition_id =
            !m_owner->current_event_id().isEmpty() && m_owner->has_network_config()
                ? m_owner->selected_competition_id()
                : QString();
    }
    // The dirty flag drops when the acknowledgement covers the newest local edit. If the user has
    // reached revision 8 and the reply is for 7, the flag stays up, because edit 8 has not been
    // confirmed yet.
    if (revision >= m_local_edit_revision) {
        state.protocol_sync_dirty = false;
    }
    state.protocol_edit_ack_revision = std::max(state.protocol_edit_ack_revision, revision);
}

// ---- undo history ----

HistorySnapshot ProtocolWidget::rider_history_snapshot() const
{
    // The current cell is kept with the riders so that undo and redo can put the focus back where
    // it was when the state was taken.
    const std::pair<int, int> cell{m_table->currentRow(), m_table->currentColumn()};
    return take_history_snapshot(*m_riders, cell, m_history.present());
}

void ProtocolWidget::schedule_history_snapshot()
{
    // The first edit of a turn raises the pending flag and later ones return here, so three
    // touch() calls in one handler give one undo step. While a restore runs nothing is scheduled,
    // or the restored state would be queued as a new step.
    if (m_history_restore_active || m_history_capture_pending) {
        return;
    }
    m_history_capture_pending = true;
    // A zero timer fires once control is back in the event loop, so the snapshot also holds what a
    // handler does after touch(), such as apply_protocol_result() in mark_status(). With this
    // widget as the context object, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, &ProtocolWidget::capture_history_snapshot);
}

void ProtocolWidget::capture_history_snapshot()
{
    // The pending flag is cleared before anything else, even when a restore makes the capture
    // return early. If it stayed up, schedule_history_snapshot() would refuse all later edits.
    m_history_capture_pending = false;
    if (m_history_restore_active) {
        return;
    }
    m_history.record(rider_history_snapshot());
    update_history_buttons();
}

void ProtocolWidget::restore_history_snapshot(const HistorySnapshot& snapshot)
{
    // The caller has already moved the history index. This flag blocks both scheduling and
    // capturing until the end, so edits triggered by the reload or the result callback add no step
    // of their own.
    m_history_restore_active = true;
    try {
        restore_history_riders(*m_riders, snapshot);
        // A state taken while a round ran holds that round as running; with its clock stopped no round
        // runs now, so the rider comes back as the record was before the round.
        if (m_owner != nullptr && !m_owner->live_timer().running && !m_owner->protocol_state().timer_paused) {
            // Both rounds are checked separately, since a rider may have a finished base round and
            // a jump-off that was running when the state was taken.
            for (const models::RiderPtr& rider : *m_riders) {
                if (rider->status == models::STATUS_RUNNING)
                    rider->status = std::string(models::STATUS_NOT_STARTED);
                if (rider->jump_off_status == models::STATUS_RUNNING)
                    rider->jump_off_status = std::string(models::STATUS_NOT_STARTED);
            }
        }
        // The table is rebuilt from the restored records before the focus is set, because the
        // saved cell may lie in a row that exists again only after the reload.
        load_riders();
        restore_table_focus(snapshot.cell.first, snapshot.cell.second);
        m_last_modified = now();
        // A restore changes riders as an edit does: the venue server must get the restored rows,
        // or the next opening brings back what was undone. It is no undo step of its own.
        m_local_edit_revision += 1;
        if (m_owner != nullptr && !m_owner->protocol_state().applying_remote_protocol) {
            m_owner->protocol_state().protocol_edit_revision = m_local_edit_revision;
            m_owner->protocol_state().protocol_sync_dirty = true;
        }
        if (m_result_callback) {
            m_result_callback();
        }
    } catch (...) {
        // If the flag stayed up after an exception, no further edit would reach the history. It is
        // dropped here as well, the buttons are refreshed, and the exception goes on to the
        // caller.
        m_history_restore_active = false;
        update_history_buttons();
        throw;
    }
    m_history_restore_active = false;
    update_history_buttons();
}

void ProtocolWidget::undo_protocol_change()
{
    // An edit made just before may still be waiting for its timer. Recording it now gives it its
    // own place in the history, so the step back starts from the state on screen.
    capture_history_snapshot();
    // Index 0 is the oldest recorded state and has nothing before it. From index 3, undo moves to
    // 2 and restores that state.
    if (m_history.index() <= 0) {
        return;
    }
    m_history.set_index(m_history.index() - 1);
    // The snapshot is copied out, so the restore does not depend on the history's own entry while
    // it runs callbacks.
    const HistorySnapshot snapshot = *m_history.present();
    restore_history_snapshot(snapshot);
}

void ProtocolWidget::redo_protocol_change()
{
    if (!m_history.can_redo()) {
        return;
    }
    m_history.set_index(m_history.index() + 1);
    const HistorySnapshot snapshot = *m_history.present();
    restore_history_snapshot(snapshot);
}

void ProtocolWidget::update_history_buttons()
{
    // Either button may be absent, so each is checked on its own. This runs after a capture and at
    // the end of a restore, including a failed one, to keep the buttons in step with the index.
    if (m_undo_button != nullptr) {
        m_undo_button->setEnabled(m_history.can_undo());
    }
    if (m_redo_button != nullptr) {
        m_redo_button->setEnabled(m_history.can_redo());
    }
}

// ---- roster operations ----

void ProtocolWidget::mark_status(const QString& status, const QString& label)
{
    (void)label;
    const int row = m_table->currentRow();
    const int col = m_table->currentColumn();
    const models::RiderPtr rider = current_rider();
    if (row < 0 || col < 0 || rider == nullptr) {
        return;
    }
    const std::string code = status.toStdString();
    // The current column decides which round is marked. In a jump-off column the base status and
    // the elimination reason stay untouched.
    if (is_jump_off_column(col)) {
        rider->jump_off_status = code;
    } else {
        rider->status = code;
        // The reason is rewritten with each base status: elimination stores the marker, and any
        // other code empties it, so changing an eliminated rider to another status leaves no old
        // reason behind.
        rider->elimination_reason =
            code == models::STATUS_EL ? std::string(rules::CELL_ELIMINATED) : std::string();
    }
    restore_cell_after_status_input(rider, m_table->item(row, col));
    touch();
    apply_protocol_result(rider, row);
}

void ProtocolWidget::clear_current_rider_result()
{
    const models::RiderPtr rider = current_rider();
    if (rider == nullptr) {
        return;
    }
    const int row = m_table->currentRow();
    const int col = m_table->currentColumn();
    // As in mark_status(), the column sets the scope: from a jump-off cell just that round is
    // cleared, from any other cell the whole result. The question names the same scope.
    const bool jump_off = is_jump_off_column(col);
    const QString who = qtext(rider->rider_name) + QStringLiteral(" / ") + qtext(rider->horse_name);
    const QString text = jump_off ? QStringLiteral("Biztosan törlöd %1 összevetés eredményét?").arg(who)
                                  : QStringLiteral("Biztosan törlöd %1 teljes eredményét?").arg(who);
    if (!m_prompter.question(this, QStringLiteral("Lovas eredményének törlése"), text, false)) {
        return;
    }
    // Timing of the row is cancelled before its data is cleared, so the row is no longer being
    // timed when its result is emptied.
    cancel_time_tracking_for_row(row, jump_off ? "jump_off" : "");
    if (jump_off) {
        clear_rider_jump_off_result_data(*rider);
    } else {
        clear_rider_result_data(*rider);
        // The mark records that the result was removed on purpose. Clearing just the jump-off does
        // not set it, because the base result remains.
        rider->explicit_result_deletion = true;
    }
    load_riders();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    restore_table_focus(row, col);
}

void ProtocolWidget::clear_all_competition_results()
{
    const QString title = QStringLiteral("Versenyszám összes eredményének törlése");
    // The role check, the published-result check and two confirmations all come before the first
    // change, so stopping at any of them leaves the riders as they were.
    if (!m_allow_bulk_result_deletion) {
        m_prompter.information(
            this, QStringLiteral("A törlés nem engedélyezett"),
            QStringLiteral(
                "A versenyszám összes eredményét csak a Központi szerver szerepkörű gép törölheti."));
        return;
    }
    // Deletion marks of a published competition would make the public web drop its official results.
    if (m_owner != nullptr && m_owner->competition_has_published_result(m_owner->selected_competition_id())) {
        m_prompter.information(this, QStringLiteral("Az eredmény már közzé van téve"),
                               QStringLiteral("Ehhez a versenyszámhoz már van interneten közzétett eredmény, "
                                              "ezért a program nem engedi törölni."));
        return;
    }
    if (!m_prompter.question(
            this, title,
            QStringLiteral("Biztosan törlöd a versenyszám ÖSSZES lovasának eredményét? Ez minden "
                           "időt, hibapontot és helyezést töröl."),
            false)) {
        return;
    }
    if (!m_prompter.question(
            this, title + QStringLiteral(" – végső megerősítés"),
            QStringLiteral("Második, végső jóváhagyás szükséges.\n\nValóban törlöd az adott "
                           "versenyszám összes idejét, hibapontját, státuszát és helyezését?"),
            false)) {
        return;
    }
    const int row = m_table->currentRow();
    const int col = m_table->currentColumn();
    if (row >= 0) {
        cancel_time_tracking_for_row(row);
    }
    // The deletion mark goes on each rider of the list, including those who had no result yet.
    for (const models::RiderPtr& rider : *m_riders) {
        clear_rider_result_data(*rider);
        rider->explicit_result_deletion = true;
    }
    load_riders();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    if (!m_riders->empty()) {
        // With no current cell row and col are -1, and max() turns them into 0, so the focus lands
        // on the first cell.
        restore_table_focus(std::max(0, row), std::max(0, col));
    }
}

void ProtocolWidget::delete_current_row()
{
    const models::RiderPtr rider = current_rider();
    if (rider == nullptr) {
        return;
    }
    const int row = m_table->currentRow();
    // Cancelling the timing and telling the owner must come before the erase, while the index
    // still means this rider. After row 3 is erased, index 3 belongs to the rider who was in row
    // 4.
    cancel_time_tracking_for_row(row);
    if (m_owner != nullptr) {
        m_owner->record_manual_protocol_row_deletion(rider);
    }
    // The list and the table share their indexes, and current_rider() relies on that, so both lose
    // the same row together before anything looks a rider up again.
    m_riders->erase(m_riders->begin() + row);
    m_table->removeRow(row);
    renumber_riders();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    if (m_owner != nullptr) {
        m_owner->notify_manual_protocol_roster_change();
    }
    if (!m_riders->empty()) {
        // Focus stays on the same index, or moves up if the last row went: deleting row 4 of five
        // riders leaves four, and min(4, 3) gives row 3.
        restore_table_focus(std::min(row, static_cast<int>(m_riders->size()) - 1), col("rider"));
    }
}

void ProtocolWidget::add_empty_row()
{
    const int current = m_table->currentRow();
    // The new row goes directly below the current one. With five riders and row 2 current,
    // position is 3 and the start number 4; with no current row it is appended at position 5 with
    // number 6.
    const int position = current >= 0 && current < static_cast<int>(m_riders->size())
                             ? current + 1
                             : static_cast<int>(m_riders->size());
    auto rider = models::make_rider(position + 1, "", "", "", "", "", "");
    rider->manual_roster_added = true;
    rider->protocol_jump_labels = m_jump_labels;
    m_riders->insert(m_riders->begin() + position, rider);
    load_riders();
    // The cell can be made current only after load_riders() has given the table its new row. The
    // riders below have moved down by one, hence the renumbering that follows.
    m_table->setCurrentCell(position, col("rider"));
    m_table->setFocus();
    renumber_riders();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    if (m_owner != nullptr) {
        m_owner->notify_manual_protocol_roster_change();
    }
}

void ProtocolWidget::add_second_start()
{
    const models::RiderPtr source = current_rider();
    if (source == nullptr) {
        return;
    }
    if (source->second_start) {
        m_prompter.information(this, QStringLiteral("2. Start"),
                               QStringLiteral("Ez a sor már a lovas második startja."));
        return;
    }
    // Spaces around the numbers are ignored in the comparison. Licence and horse must both match,
    // so the same rider may still get a second start with a different horse.
    const std::string licence = common::trim(source->license_no);
    const std::string horse = common::trim(source->horse_no);
    for (const models::RiderPtr& other : *m_riders) {
        if (other != source && common::trim(other->license_no) == licence &&
            common::trim(other->horse_no) == horse && names_second_start(*other)) {
            m_prompter.information(this, QStringLiteral("2. Start"),
                                   QStringLiteral("Ehhez a lovas–ló pároshoz már van második start."));
            return;
        }
    }
    // The new start is appended, number 13 after twelve riders. Identity and entry data are copied
    // from the source, but no faults, times, status or rank, so the second start does not inherit
    // the first one's result.
    auto rider =
        models::make_rider(static_cast<int>(m_riders->size()) + 1, source->license_no, source->rider_name,
                           source->horse_no, source->horse_name, source->club, "2. Start");
    rider->horse_details = source->horse_details;
    rider->start_fee = source->start_fee;
    rider->qualification_points = source->qualification_points;
    rider->trainer = source->trainer;
    rider->gender = source->gender;
    rider->birth_year = source->birth_year;
    rider->second_start = true;
    rider->manual_roster_added = true;
    rider->planned_start_time.clear();
    rider->protocol_jump_labels = m_jump_labels;
    m_riders->push_back(rider);
    // The category column is switched on before the reload, which refreshes the columns. It shows
    // "2. Start", which tells apart two rows with the same rider and horse.
    set_show_category(true);
    m_last_changed_rider = rider;
    load_riders();
    renumber_riders();
    restore_table_focus(static_cast<int>(m_riders->size()) - 1, col("rider"));
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    if (m_owner != nullptr) {
        // The owner is notified last, when the list is already renumbered and the edit counted.
        m_owner->notify_manual_protocol_roster_change();
    }
}

} // namespace vyx::gui::protocol
