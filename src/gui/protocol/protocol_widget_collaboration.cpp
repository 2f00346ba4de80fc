/*
 * Keeps an open protocol window in step with other machines through a server. A repeating timer
 * sends three background requests per round: who is online, a renewal of the protocol lock, and
 * the shared live state. Their answers come back as callbacks that update a status label, count
 * lock failures or merge remote rows, current rider and clock into the owner's state. A set of
 * pending kinds stops requests from overlapping, and version numbers, tags and edit revisions
 * decide what may be adopted. Losing the lock stops timing and closes the window. Shutdown must
 * run before the owner gives up the lock, since it waits for requests still under way.
 */
#include "gui/protocol/protocol_widget.h"

#include <memory>

#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include "app/background_task_dispatcher.h"
#include "app/paths.h"
#include "competition/protocol_document.h"
#include "competition/protocol_roster.h"
#include "gui/look/prompter.h"
#include "gui/protocol/collaboration_rules.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::gui::protocol
{
namespace
{

constexpr int POLL_INTERVAL_MS = 2000;
// A request without an answer by then counts as failed, so one of each kind is in flight at most.
constexpr double REQUEST_TIMEOUT_SECONDS = 1.8;
// Counts failures in a row, since a granted lock sets the counter back to 0. With a poll every 2 s
// and a time-out of 1.8 s, the fifth failure comes roughly 8 to 10 s after the first failing poll
// began.
constexpr int LOCK_FAILURES_BEFORE_LOSS = 5;

const char* const KINDS[] = {"presence", "lock", "live"};

// Submitting and waiting both build the key here, so shutdown finds the task that a poll started.
// For "lock" the key is "protocol_collaboration_lock".
std::string task_key(const std::string& kind)
{
    return "protocol_collaboration_" + kind;
}

} // namespace

// An empty result means collaboration is off, and callers then do nothing. It is built afresh on
// each call, so a change of event, class or network settings takes effect at the next poll. The
// ids are copied into plain strings that a background task can keep without touching the owner.
std::optional<ProtocolWidget::CollaborationContext> ProtocolWidget::collaboration_context() const
{
    if (m_owner == nullptr || !m_owner->has_network_config() || m_owner->dispatcher() == nullptr) {
        return std::nullopt;
    }
    const QString event_id = m_owner->current_event_id();
    if (event_id.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return CollaborationContext{event_id.toStdString(), m_owner->selected_competition_id().toStdString(),
                                m_owner->live_network_config()};
}

void ProtocolWidget::setup_collaboration()
{
    // The label is created even when collaboration is off, and only once, so a repeated setup
    // reuses it.
    if (m_multiuser_label == nullptr) {
        m_multiuser_label = new QLabel(this);
        m_multiuser_label->setObjectName(QStringLiteral("ProtocolMultiuserLabel"));
        m_multiuser_label->hide();
        set_multiuser_status(0, false);
    }
    if (!collaboration_context().has_value()) {
        m_multiuser_label->hide();
        return;
    }
    m_collaboration_timer = new QTimer(this);
    m_collaboration_timer->setInterval(POLL_INTERVAL_MS);
    connect(m_collaboration_timer, &QTimer::timeout, this, &ProtocolWidget::poll_collaboration);
    m_collaboration_timer->start();
    // Posted rather than a zero-delay timer, which a busy machine may fire only a round of events later.
    QMetaObject::invokeMethod(this, &ProtocolWidget::poll_collaboration, Qt::QueuedConnection);
}

void ProtocolWidget::poll_collaboration()
{
    // After shutdown or a lost lock nothing more may be sent: a renewal at that point could take
    // the lock back for a window that is closing.
    if (m_collaboration_shut_down || m_protocol_lock_lost || !collaboration_context().has_value()) {
        return;
    }
    for (const char* kind : KINDS) {
        collaboration_request(kind);
    }
}

void ProtocolWidget::collaboration_request(const std::string& kind)
{
    const std::optional<CollaborationContext> context = collaboration_context();
    // A kind that still waits for its answer is skipped for this round, while the other kinds go
    // ahead.
    if (!context.has_value() || m_collaboration_pending.count(kind) != 0) {
        return;
    }
    if (kind == "live") {
        collaboration_live_request(*context);
        return;
    }
    app::BackgroundTaskDispatcher& dispatcher = *m_owner->dispatcher();
    // The task captures copies only and builds its own client, so it stays valid if the widget is
    // destroyed while the request runs.
    auto task = [kind, context = *context]() -> nlohmann::json {
        net::client::KavroSyncClient client(context.config, REQUEST_TIMEOUT_SECONDS);
        if (kind == "presence") {
            return client.presence(context.event_id, "protocol", context.competition_id);
        }
        return client.acquire_protocol_lock(context.event_id, context.competition_id);
    };
    // The guarded pointer turns null when the widget is destroyed, and a late answer is then
    // dropped instead of reaching a dead object.
    QPointer<ProtocolWidget> self(this);
    const auto handle = dispatcher.submit(
        task_key(kind), std::move(task), false,
        [self, kind](nlohmann::json answer) {
            if (self) {
                self->finish_collaboration_request(kind, answer);
            }
        },
        [self, kind](const std::string&) {
            if (self) {
                self->finish_collaboration_request(kind, std::nullopt);
            }
        },
        {}, false);
    // Only an accepted task marks its kind as pending; a refused one is tried again at the next
    // poll. The mark is set after submit returns, so this relies on the callbacks running later
    // and not inside submit, or the kind would stay blocked.
    if (handle.has_value()) {
        m_collaboration_pending.insert(kind);
    }
}

void ProtocolWidget::collaboration_live_request(const CollaborationContext& context)
{
    // The tag is sent only for the class it was received for. If it came with class A and class B
    // is now selected, an "unchanged" answer to A's tag would leave B without its state.
    const std::string held =
        m_remote_live_tag_class == context.competition_id ? m_remote_live_tag : std::string();
    auto task = [context, held] {
        net::client::KavroSyncClient client(context.config, REQUEST_TIMEOUT_SECONDS);
        return client.live_state_since(context.event_id, held);
    };
    QPointer<ProtocolWidget> self(this);
    const std::string competition_id = context.competition_id;
    const auto handle = m_owner->dispatcher()->submit(
        task_key("live"), std::move(task), false,
        [self, competition_id](net::client::TaggedLiveState state) {
            if (!self) {
                return;
            }
            // Cleared before the early returns, so an unchanged answer also frees the kind for the
            // next poll.
            self->m_collaboration_pending.erase("live");
            if (self->m_collaboration_shut_down || state.unchanged) {
                return;
            }
            self->m_remote_live_tag = state.tag;
            // Records the class the request was made for, not the one selected now. If the user
            // switched while the request ran, the next request sees the mismatch and does not send
            // this tag.
            self->m_remote_live_tag_class = competition_id;
            try {
                self->apply_remote_live_state(state.envelope);
            } catch (const nlohmann::json::exception&) {
                // An unreadable state is skipped; the next poll asks again.
            }
            // Freed on a pool thread: freeing the whole document costs the GUI thread milliseconds.
            if (app::BackgroundTaskDispatcher* tasks =
                    self->m_owner != nullptr ? self->m_owner->dispatcher() : nullptr) {
                // The move must come after the state is applied, because that step reads the
                // envelope by reference. Setting the value to null inside the task frees the tree
                // there, so whichever thread drops the last shared pointer has almost nothing left
                // to free.
                auto held = std::make_shared<nlohmann::json>(std::move(state.envelope));
                tasks->submit(
                    "protocol_live_document_release", [held] { *held = nullptr; }, false, {}, {}, {}, false);
            }
        },
        [self](const std::string&) {
            if (self) {
                self->finish_collaboration_request("live", std::nullopt);
            }
        },
        {}, false);
    if (handle.has_value()) {
        m_collaboration_pending.insert("live");
    }
}

// Takes both outcomes of a request: an answer, or no value when the request failed. The kind is
// released first, so no return or exception below can leave it marked as pending.
void ProtocolWidget::finish_collaboration_request(const std::string& kind,
                                                  const std::optional<nlohmann::json>& answer)
{
    m_collaboration_pending.erase(kind);
    // Once shut down, a late answer must neither close the window nor adopt anything.
    if (m_collaboration_shut_down) {
        return;
    }
    // Used when the server gave no usable answer, which may pass, so only the fifth such failure
    // in a row closes the protocol. A readable answer that does not grant the lock skips this
    // counter and counts as a loss at once.
    const auto lock_failed = [this] {
        ++m_protocol_lock_failures;
        if (m_protocol_lock_failures >= LOCK_FAILURES_BEFORE_LOSS) {
            handle_protocol_lock_lost({}, true);
        }
    };
    try {
        if (kind == "presence") {
            if (!answer.has_value() || !answer->is_object()) {
                set_multiuser_status(0, false);
                return;
            }
            const auto count = answer->find("count");
            // A missing or null count becomes 0 with the server online, which shows the connecting
            // look. A count of the wrong type, such as a string, throws and ends in the handler
            // below as offline.
            set_multiuser_status(count != answer->end() && !count->is_null() ? count->get<int>() : 0, true);
        } else if (kind == "lock") {
            if (!answer.has_value() || !answer->is_object()) {
                lock_failed();
                return;
            }
            const auto granted = answer->find("granted");
            // Only a JSON true counts as a grant. A missing field or another type is treated like
            // a refusal.
            if (granted != answer->end() && granted->is_boolean() && granted->get<bool>()) {
                m_protocol_lock_failures = 0;
                return;
            }
            const auto owner = answer->find("owner_client_id");
            handle_protocol_lock_lost(owner != answer->end() && owner->is_string() ? owner->get<std::string>()
                                                                                   : std::string());
        } else if (answer.has_value()) {
            apply_remote_live_state(*answer);
        }
    } catch (const nlohmann::json::exception&) {
        if (kind == "presence") {
            set_multiuser_status(0, false);
        } else if (kind == "lock") {
            lock_failed();
        }
    }
}

// Ends the session once, for either of two reasons: another machine holds the lock, or the server
// could not be reached. The flag is set before anything else, so another answer arriving while the
// message is shown returns at once and no second message appears.
void ProtocolWidget::handle_protocol_lock_lost(const std::string& owner_client_id, bool connection_lost)
{
    if (m_protocol_lock_lost) {
        return;
    }
    m_protocol_lock_lost = true;
    if (m_collaboration_timer != nullptr) {
        m_collaboration_timer->stop();
    }
    if (m_owner != nullptr) {
        if (m_owner->live_timer().running) {
            m_owner->stop_and_save_result();
        }
        // Cleared only when the server refused the lock. After a lost connection the server has
        // not said that another machine took over, so the owner's flag stays as it was.
        if (!connection_lost) {
            m_owner->protocol_state().protocol_lock_acquired = false;
        }
    }
    QString text;
    if (connection_lost) {
        text = QStringLiteral(
            "A központi szerverrel megszakadt a kapcsolat. Az időmérés leállt, a helyi eredmény "
            "megmaradt. A jegyzőkönyv bezárul, hogy ne keletkezzen két eltérő változat.");
    } else {
        text =
            QStringLiteral("A szerver szerint ezt a jegyzőkönyvet már egy másik gép használja. Az időmérés "
                           "leállt és ez az ablak bezárul.");
        if (!owner_client_id.empty()) {
            text += QStringLiteral("\n\nAktív gép: ") + QString::fromStdString(owner_client_id);
        }
    }
    m_prompter.critical(this, QStringLiteral("A jegyzőkönyv kapcsolata megszakadt"), text);
    // Closing is put off to the next pass of the event loop, so the callback that led here
    // finishes before the dialog ends. Tying it to this widget cancels it if the widget goes
    // first.
    QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

// Merges one server envelope in a fixed order: reject what is not fresh, acknowledge own rows,
// skip own updates, then adopt rows, current rider and clock, and refresh the views last. A field
// of the wrong type can throw a JSON exception, which the callers catch.
void ProtocolWidget::apply_remote_live_state(const nlohmann::json& envelope)
{
    const std::optional<CollaborationContext> context = collaboration_context();
    if (!context.has_value()) {
        return;
    }
    if (classify_live_state(envelope, m_last_remote_live_version, context->competition_id) !=
        LiveStateVerdict::Fresh) {
        return;
    }
    // A static empty object lets the reference below bind to either choice without copying the
    // payload.
    static const nlohmann::json NO_PAYLOAD = nlohmann::json::object();
    const auto found_payload = envelope.find("payload");
    const nlohmann::json& payload =
        found_payload != envelope.end() && found_payload->is_object() ? *found_payload : NO_PAYLOAD;
    const long long version = envelope.value("version", 0LL);
    // Recorded even for this client's own updates, so that later envelopes are compared with the
    // newest version seen from any machine.
    m_last_remote_live_version = version;

    const RemoteProtocolPart part = read_remote_protocol_part(envelope);
    const std::string& own_id = context->config.client_id;
    // The writer of the rows and the last updater can differ. If this client wrote the rows and
    // another machine then changed something else, the rows are acknowledged here and the rest of
    // the envelope is still applied below.
    if (part.rows_are_list && part.writer == own_id) {
        acknowledge_local_publish(part.revision, version, part.protocol_version);
    }
    const std::string updated_by = envelope.contains("updated_by") && envelope["updated_by"].is_string()
                                       ? envelope["updated_by"].get<std::string>()
                                       : std::string();
    // The content came from here, so it is only remembered. Applying it could put an older echo
    // over what was edited since it was sent.
    if (updated_by == own_id) {
        m_owner->remember_remote_live_state(payload);
        return;
    }
    // True while some local edit has not come back from the server: with local revision 7 and
    // acknowledged revision 5, two revisions are still open.
    const bool unacknowledged = m_acknowledged_local_edit_revision < m_local_edit_revision;
    const bool apply_rows = remote_rows_apply(part, m_last_remote_protocol_version, own_id, unacknowledged);

    ProtocolOwnerState& state = m_owner->protocol_state();
    const int row = m_table->currentRow();
    const int column = m_table->currentColumn();
    state.applying_remote_protocol = true;
    const bool was_loading = m_loading;
    m_loading = true;
    // Resets both flags on every way out, including a JSON exception halfway through. It runs when
    // the function ends, so the refresh calls at the bottom still see the flags set. The loading
    // flag returns to its earlier value, in case a load was already under way.
    struct Restore
    {
        ProtocolOwnerState& state;
        bool& loading;
        bool was_loading;
        ~Restore()
        {
            state.applying_remote_protocol = false;
            loading = was_loading;
        }
    } restore{state, m_loading, was_loading};

    // The snapshot is taken before the riders change, as it must hold the local rows that are
    // about to be replaced. For marker 12 its label is "before-server-v12".
    if (apply_rows) {
        try {
            const competition::ProtocolStore store(app::app_data_dir(), m_owner->clock());
            store.save_protocol_recovery_snapshot(state.imported_file.toStdString(), *m_riders,
                                                  state.protocol_setup_cache,
                                                  "before-server-v" + std::to_string(part.marker));
        } catch (const std::exception&) {
            // The snapshot is a safety copy; the server's rows are applied without it.
        }
        // Has to come before the rows are applied, so that the history holds the state from before
        // the server's change.
        capture_history_snapshot();
        competition::apply_protocol_rows(*m_riders, payload.at("protocol_rows"));
        // Moved on only after the rows were applied. If applying them throws, the old markers
        // remain and the rows do not pass as adopted.
        m_last_remote_protocol_version = part.marker;
        state.protocol_snapshot_version = part.protocol_version;
        state.protocol_snapshot_competition_id = QString::fromStdString(context->competition_id);
        state.protocol_sync_dirty = false;
    }

    if (const auto current = remote_current_row(payload, m_riders->size()); current.has_value()) {
        const models::RiderPtr rider = (*m_riders)[*current];
        const bool jump_off = payload.value("jump_off_active", false);
        models::Competition& competition = m_owner->competition();
        competition.jump_off_active = jump_off;
        // Finds the rider by object identity, because the same rider can stand at different
        // places: fifth in the full list, yet at index 1 in the jump-off list. The row number from
        // the server therefore cannot serve as a start list index.
        const auto position = [&rider](const models::RiderList& list) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].get() == rider.get()) {
                    return i;
                }
            }
            return std::nullopt;
        };
        // A rider who is not in the jump-off list is looked up in the base list even during a
        // jump-off. If neither list has the rider, both indexes stay, but the rider is still
        // displayed.
        if (const auto index = position(competition.jump_off_startlist); jump_off && index.has_value()) {
            competition.jump_off_index = *index;
        } else if (const auto base = position(competition.startlist); base.has_value()) {
            competition.current_index = *base;
        }
        m_owner->set_display_rider(rider);
        m_active_timing_key = TimingKey{rider, jump_off};
    }

    // A paused clock counts as locally active too, so the decision about the remote clock takes a
    // halted run into account. This part does not depend on the rows: the clock can be followed
    // even when the remote rows were turned down.
    const bool local_active = m_owner->live_timer().running || state.timer_paused;
    if (const auto clock = remote_clock_update(envelope, local_active, m_timer_owner_client_id);
        clock.has_value()) {
        state.timer_paused = clock->paused;
        m_owner->live_timer().synchronize(clock->elapsed, clock->running);
        m_timer_owner_client_id = clock->timer_owner;
    }

    if (apply_rows) {
        load_riders();
    }
    // Comes after the reload, using the cell noted before any change, so that the user's place in
    // the table is kept.
    restore_table_focus(row, column);
    m_owner->refresh_results();
    m_owner->update_current_rider();
    m_owner->select_current_startlist_row();
    // Only adopted rows need saving. An update that brings just a new rider or clock does not
    // start the timer.
    if (apply_rows) {
        m_owner->start_protocol_save_timer();
    }
    m_owner->remember_remote_live_state(payload);
}

// Maps the two inputs to one of four looks. An unreachable server wins over any count; online with
// 0 means that no count has arrived yet, 1 is a single user, and 3 gives the group look with "(3)"
// in its text.
void ProtocolWidget::set_multiuser_status(int count, bool server_online)
{
    if (m_multiuser_label == nullptr) {
        return;
    }
    struct Look
    {
        QString text;
        const char* background;
        const char* color;
        const char* border;
    };
    Look look{QStringLiteral("Szerver nem elérhető"), "#334155", "#cbd5e1", "#64748b"};
    if (server_online && count >= 2) {
        look = {QStringLiteral("Több felhasználó online (%1)").arg(count), "#166534", "#bbf7d0", "#4ade80"};
    } else if (server_online && count == 1) {
        look = {QStringLiteral("1 felhasználó online"), "#0e4f72", "#b9e9ff", "#38bdf8"};
    } else if (server_online) {
        look = {QStringLiteral("Kapcsolódás a szerverhez…"), "#783f0f", "#fde68a", "#fbbf24"};
    }
    m_multiuser_label->setText(look.text);
    m_multiuser_label->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: "
                       "9px; padding: 3px 9px; font-size: 10px; font-weight: 700;")
            .arg(QLatin1String(look.background), QLatin1String(look.color), QLatin1String(look.border)));
}

void ProtocolWidget::shutdown_collaboration()
{
    // Set before the waiting below, so an answer delivered in the meantime only clears its pending
    // mark and changes nothing else.
    m_collaboration_shut_down = true;
    if (m_collaboration_timer != nullptr) {
        m_collaboration_timer->stop();
    }
    if (m_owner == nullptr || m_owner->dispatcher() == nullptr) {
        m_collaboration_pending.clear();
        return;
    }
    // A renewal still under way ends within its time-out; waiting for it keeps it from landing after the
    // owner's release, where it would hold the lease for another lease period.
    for (const char* kind : KINDS) {
        if (m_collaboration_pending.count(kind) != 0) {
            // Allows the 1.8 s time-out plus 1 s of slack, so 2.8 s for each pending kind and 8.4
            // s at worst if all three use up their wait. Kinds with no request under way cost
            // nothing.
            m_owner->dispatcher()->wait_for(task_key(kind), REQUEST_TIMEOUT_SECONDS + 1.0);
        }
    }
    m_collaboration_pending.clear();
}

} // namespace vyx::gui::protocol
