/*
 * Keeps the payment rows of one loaded workbook and combines the charges from a download with the
 * changes saved locally. A download begins in request_download and ends in download_succeeded or
 * download_failed; changed or cached charges then pass through apply_loaded_rows, which restores
 * the saved state, reconciles the rows and adds prizes and settlements. The event id and the
 * loaded file name together select the state and history files, so they have to be current before
 * either path is asked for. The surrounding application is reached through hooks, each tested
 * before its call, so the book also works with none set.
 */
#include "payments/payment_book.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/activity_log.h"
#include "common/files.h"
#include "common/text.h"
#include "payments/extra_items.h"
#include "payments/payment_download.h"
#include "payments/payment_history.h"
#include "payments/payment_prizes.h"
#include "portal/event_sources.h"

namespace vyx::payments
{

namespace
{

using common::Json;

// The pointer refers into the given object and is valid only as long as that object lives
// unchanged. A value that is no object counts as having no members, so callers need no type check
// first.
template <typename J>
const J* member(const J& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A missing or non-text timestamp becomes the empty string, which sorts before every other text,
// so such a record loses to a dated one.
std::string timestamp_of(const StateJson& record)
{
    const StateJson* value = member(record, "timestamp");
    return value && value->is_string() ? value->get<std::string>() : std::string{};
}

} // namespace

OnlineBadge online_badge(bool startlist_online, bool payments_online)
{
    if (startlist_online && payments_online)
        return {"online", "●  ONLINE"};
    if (startlist_online || payments_online)
        return {"pending", "●  RÉSZLEGES"};
    return {"offline", "●  OFFLINE"};
}

std::string result_classes_refresh_signature(const Json& result_classes)
{
    try {
        // The fallback replaces invalid UTF-8 instead of throwing on it, so odd text in the
        // results still yields a signature.
        return common::canonical_dumps(result_classes);
    } catch (const std::exception&) {
        return result_classes.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

void merge_extra_item_audit(std::map<std::string, StateJson>& audit, const StateJson& records)
{
    // The same rule as the venue server's audit: only additions, the latest per row and label, and
    // the record already held wins a tie.
    for (auto& [key, record] : extra_audit_index(records)) {
        const auto found = audit.find(key);
        // Timestamps are compared as text, so their order is right only where the format sorts
        // that way. With "09:00" held, "10:00" replaces it; a second "10:00" changes nothing,
        // because the test is strict.
        if (found == audit.end() || timestamp_of(found->second) < timestamp_of(record))
            audit[key] = std::move(record);
    }
}

PaymentBook::PaymentBook(std::optional<std::string> event_id, PaymentBookHooks hooks)
    : now([] { return competition::current_local_time(); }), m_hooks(std::move(hooks))
{
    // Going through the setter gives the constructor the same handling of empty ids and the same
    // check.
    set_event_id(std::move(event_id));
}

// An empty id is stored as none, so the rest of the class tests only for presence. The check comes
// before the assignment: if it throws, the previous id stays.
void PaymentBook::set_event_id(std::optional<std::string> event_id)
{
    if (event_id && event_id->empty())
        event_id.reset();
    if (event_id)
        require_event_id(*event_id);
    m_event_id = std::move(event_id);
}

void PaymentBook::show(const std::string& text)
{
    if (m_hooks.status)
        m_hooks.status(text);
}

std::string PaymentBook::apply_loaded_rows(const std::string& file_name,
                                           std::vector<excel::ChargeRow> records)
{
    raw_rows = std::move(records);
    if (m_hooks.forget_server_result)
        m_hooks.forget_server_result();
    // Taken from the untouched source rows, before saved edits and reconciliation alter the
    // working copy. The next download is compared with this, so local edits don't count as changes
    // in the source.
    payment_source_snapshot = payment_snapshot(raw_rows);
    rows = keyed_rows(raw_rows);
    // Has to be set before load_payment_state, which finds no state file while the name is empty.
    loaded_file_name = file_name;

    const std::size_t restored = load_payment_state();

    // The billing core reconciles plain charge rows; the payment fields of the rows it keeps survive
    // the write-back, the rows it adds carry no frozen key.
    std::vector<excel::ChargeRow> charges(rows.begin(), rows.end());
    // The write-back pairs rows by position, so it relies on this call leaving existing rows in
    // place and adding new ones at the end. With 3 rows and 5 charges, 0 to 2 are overwritten and
    // 3 and 4 appended.
    billing::reconcile_payment_rows(charges, result_classes, competitions);
    for (std::size_t i = 0; i < charges.size(); ++i) {
        if (i < rows.size())
            static_cast<excel::ChargeRow&>(rows[i]) = std::move(charges[i]);
        else
            rows.emplace_back(std::move(charges[i]));
    }

    load_online_prizes();
    load_existing_settlements();
    if (m_hooks.rebuild_view)
        m_hooks.rebuild_view();
    if (m_hooks.schedule_export)
        m_hooks.schedule_export();
    if (m_hooks.rows_refreshed)
        m_hooks.rows_refreshed(rows);
    // Without an event id there is nothing to poll or synchronise, and the rows stay local.
    if (m_event_id) {
        if (m_hooks.start_server_poll)
            m_hooks.start_server_poll();
        if (m_hooks.schedule_sync)
            m_hooks.schedule_sync();
    }
    std::string text = fmt::format("Betöltve: {} | {} sor", file_name, rows.size());
    if (restored > 0)
        text += fmt::format(" | {} mentett módosítás visszatöltve", restored);
    show(text);
    if (m_hooks.keep_on_screen)
        m_hooks.keep_on_screen();
    return text;
}

void PaymentBook::load_online_prizes()
{
    apply_cached_prizes(rows, m_event_id);
}

// A missing or unparsable file leaves the rows as they are. A readable object without a
// settlements array still calls the hook, with an empty list.
void PaymentBook::load_existing_settlements()
{
    const std::filesystem::path path = settlements_file_path(m_event_id);
    const std::optional<std::string> text = common::read_file(path);
    if (!text)
        return;
    const std::optional<Json> file = common::parse_json(*text);
    if (!file || !file->is_object())
        return;
    const Json* list = member(*file, "settlements");
    if (m_hooks.apply_settlements)
        m_hooks.apply_settlements(rows, list && list->is_array() ? *list : Json::array());
}

// Only DownloadStart::start asks the caller to begin a download. The event id changes just in that
// case, so a dropped or postponed request leaves the current event alone.
DownloadStart PaymentBook::request_download(const std::string& url, bool silent, bool closing,
                                            bool prize_sync_running)
{
    if (closing)
        return DownloadStart::dropped;
    if (common::trim(url).empty())
        return DownloadStart::no_address;
    if (m_download_running)
        return DownloadStart::dropped;
    if (prize_sync_running) {
        // Only the silent flag is kept, not the address; a later request made while waiting
        // overwrites it.
        m_pending_silent = silent;
        show("A fizetési frissítés a nyereményadatok beolvasása után indul…");
        return DownloadStart::pending;
    }
    if (const auto id = portal::event_id_from_url(url))
        set_event_id(*id);
    m_download_running = true;
    m_refresh_silent = silent;
    show("Frissítés a háttérben… A táblázat közben használható.");
    return DownloadStart::start;
}

// The outer optional says whether a request was waiting and the inner value whether it was silent,
// so test for presence: a waiting request that is not silent holds false. Taking it clears it, so
// it is handed out once.
std::optional<bool> PaymentBook::take_pending_download()
{
    auto pending = m_pending_silent;
    m_pending_silent.reset();
    return pending;
}

// The returned text is an error for the caller to show; none means the outcome was already handled
// here. Absent or empty records are read from the file itself, and a read error is treated like a
// failed download.
std::optional<std::string>
PaymentBook::download_succeeded(const std::string& file_name,
                                std::optional<std::vector<excel::ChargeRow>> records,
                                const std::string& now_text)
{
    if (!records || records->empty()) {
        try {
            records = excel::read_charges_file(file_name);
        } catch (const std::exception& error) {
            return download_failed(error.what());
        }
    }
    payments_online = true;
    PaymentSnapshot snapshot = payment_snapshot(*records);
    // An unchanged source skips the reload, so the working rows are neither rebuilt nor read from
    // the state file again. Empty rows always go on to a full load.
    if (!rows.empty() && payment_source_snapshot && snapshot == *payment_source_snapshot) {
        loaded_file_name = file_name;
        if (m_hooks.refresh_info)
            m_hooks.refresh_info(now_text, payment_recent_change_count);
        show(fmt::format("Frissítve: nincs változás | {} sor | automatikus frissítés: 120 mp", rows.size()));
        return std::nullopt;
    }
    // History has to be recorded before apply_loaded_rows, which overwrites the previous snapshot
    // that this comparison needs. On the first load there is none, and a null pointer is passed.
    payment_recent_change_count =
        record_download_history(history_path(file_name), snapshot,
                                payment_source_snapshot ? &*payment_source_snapshot : nullptr, now());
    apply_loaded_rows(file_name, std::move(*records));
    if (m_hooks.refresh_info)
        m_hooks.refresh_info(now_text, payment_recent_change_count);
    // Replaces the status text that apply_loaded_rows has just shown.
    show(fmt::format("Betöltve: {} | {} sor | automatikus frissítés: 120 mp", file_name, rows.size()));
    return std::nullopt;
}

// Rows already loaded are kept, and the cached file is tried only when there are none. Text comes
// back only if no rows are available and the refresh was not silent.
std::optional<std::string> PaymentBook::download_failed(const std::string& error)
{
    payments_online = false;
    std::string reported = error;
    if (rows.empty()) {
        if (const auto cache = cached_payment_file(m_event_id)) {
            try {
                apply_loaded_rows(cache->string(), excel::read_charges_file(*cache));
                show(
                    fmt::format("A szövetségi portál nem érhető el; offline munka a helyi fizetési adatokkal "
                                "({} sor betöltve).",
                                rows.size()));
                return std::nullopt;
            } catch (const std::exception& cache_error) {
                // Both causes are reported together, since the failed cache would otherwise hide
                // why the download failed.
                reported = error + "; a helyi mentés sem tölthető be: " + cache_error.what();
            }
        }
    } else {
        show("A szövetségi portál nem érhető el; a munka a már betöltött fizetési adatokkal folytatódik.");
        return std::nullopt;
    }
    if (m_refresh_silent) {
        show("Automatikus frissítési hiba: " + reported);
        return std::nullopt;
    }
    return "Nem sikerült letölteni a fájlt:\n" + reported;
}

std::filesystem::path PaymentBook::history_path(const std::optional<std::string>& workbook) const
{
    // Without an argument the loaded file is used; download_succeeded passes the new name because
    // the member still holds the old one at that point.
    return history_file_path(m_event_id, workbook ? *workbook : loaded_file_name);
}

std::optional<std::filesystem::path> PaymentBook::state_file_path() const
{
    if (loaded_file_name.empty())
        return std::nullopt;
    const auto path = payments::state_file_path(m_event_id, loaded_file_name);
    std::error_code error;
    // The error code keeps a failed directory creation from throwing here; a later write to the
    // path then runs into the problem.
    std::filesystem::create_directories(path.parent_path(), error);
    return path;
}

// Three outcomes: none when no workbook is loaded, false when writing failed and true when the
// file was written. Only a successful write schedules an export.
std::optional<bool> PaymentBook::save_payment_state()
{
    if (loaded_file_name.empty())
        return std::nullopt;
    const auto path = state_file_path();
    try {
        common::write_file_atomic_from(*path, [&](std::string& text) {
            {
                common::JsonTextWriter out(text, STATE_FILE_LAYOUT);
                out.begin_object();
                out.key("source_file_name");
                out.string(workbook_file_name(loaded_file_name));
                out.key("pending_extra_operations");
                pending_extra_operations.write_state_text(out);
                out.key("extra_item_audit");
                out.begin_array();
                // The records are stored without their map keys; loading derives the keys again
                // through extra_audit_index.
                for (const auto& [key, record] : extra_item_audit)
                    out.value(record);
                out.end_array();
                out.key("settings");
                out.value(settings_json(settings));
                // The rows come last and are written straight from the rows.
                out.key("rows");
                write_saved_rows(out, rows);
                out.end_object();
            }
            // The inner block has ended the writer's life before the newline is added to the
            // string it was writing to.
            text.push_back('\n');
        });
    } catch (const std::exception& error) {
        app::log_activity("Fizetés", "Helyi fizetési mentési hiba", path->string() + " | " + error.what(),
                          "error");
        show(STATE_SAVE_FAILED);
        return false;
    }
    if (m_hooks.schedule_export)
        m_hooks.schedule_export();
    return true;
}

std::size_t PaymentBook::load_payment_state()
{
    const auto path = state_file_path();
    if (!path)
        return 0;
    const std::optional<std::string> text = common::read_file(*path);
    if (!text)
        return 0;
    // Parsing without exceptions marks bad text as discarded, so a damaged file counts as no saved
    // state.
    const StateJson parsed = StateJson::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return 0;
    const StateJson* file = &parsed;

    // Pending operations are replaced by the file's list, even when it has none, while audit
    // records are merged into those already held. Nothing is cleared until the file has parsed as
    // an object.
    pending_extra_operations.clear();
    if (const StateJson* pending = member(*file, "pending_extra_operations"); pending && pending->is_array())
        for (const StateJson& operation : *pending)
            pending_extra_operations.push_back(operation);
    if (const StateJson* audit = member(*file, "extra_item_audit"))
        merge_extra_item_audit(extra_item_audit, *audit);
    if (const StateJson* saved_settings = member(*file, "settings"))
        read_settings(*saved_settings, settings);

    // The empty object stands in for missing rows, so the lookups below need no null check; being
    // static, it outlives the pointer to it.
    static const StateJson no_rows = StateJson::object();
    const StateJson* saved_rows = member(*file, "rows");
    if (!saved_rows || !saved_rows->is_object())
        saved_rows = &no_rows;
    std::size_t count = restore_local_only_rows(rows, *saved_rows);
    for (auto& row : rows) {
        auto entry = saved_rows->find(row_key(row));
        // An entry saved under the older key form is used when the current key has none, or only
        // an empty or non-object one.
        if (entry == saved_rows->end() || !entry->is_object() || entry->empty())
            entry = saved_rows->find(legacy_row_key(row));
        if (entry == saved_rows->end() || !entry->is_object() || entry->empty())
            continue;
        apply_saved_row(row, *entry);
        ++count;
    }
    return count;
}

std::map<std::string, std::string> PaymentBook::collect_item_transfers() const
{
    return payments::collect_item_transfers(rows);
}

std::vector<billing::PaymentItem> PaymentBook::transfer_items()
{
    return build_payment_items(rows, item_options, collect_item_transfers());
}

// Returns false, with nothing saved or announced, when the transfer was not recorded. With refresh
// false and persist true, the state is saved, the changed rows are announced and a sync is
// scheduled for a set event, but the view is not rebuilt.
bool PaymentBook::apply_item_transfer(const std::string& item_id, const std::string& target_key, bool refresh,
                                      bool persist, const std::optional<billing::PaymentItem>& original_item)
{
    if (!record_item_transfer(rows, item_options, item_id, target_key, original_item))
        return false;
    if (persist)
        save_payment_state();
    if (refresh && m_hooks.rebuild_view)
        m_hooks.rebuild_view();
    if ((refresh || persist) && m_hooks.rows_refreshed)
        m_hooks.rows_refreshed(rows);
    if (persist && m_event_id && m_hooks.schedule_sync)
        m_hooks.schedule_sync();
    return true;
}

// The whole map is recorded first, so many transfers cost one save and at most one sync; when
// nothing was recorded, neither happens.
void PaymentBook::import_item_transfers(const std::map<std::string, std::string>& transfers)
{
    if (!record_imported_transfers(rows, item_options, transfers))
        return;
    save_payment_state();
    if (m_event_id && m_hooks.schedule_sync)
        m_hooks.schedule_sync();
}

} // namespace vyx::payments
