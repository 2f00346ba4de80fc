#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "billing/payment_reconciliation.h"
#include "billing/payment_summary.h"
#include "billing/settlement_items.h"
#include "common/json.h"
#include "competition/local_time.h"
#include "payments/item_transfers.h"
#include "payments/operation_queue.h"
#include "payments/payment_row.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

// What the load and the edits ask of the window around them; every hook may be left empty.
struct PaymentBookHooks
{
    std::function<void(const std::string&)> status;
    std::function<void()> forget_server_result; // the next venue-server result applies again
    std::function<void()> rebuild_view;         // checkout items and tree
    std::function<void()> schedule_export;      // payments workbook
    std::function<void(const std::vector<PaymentRow>&)> rows_refreshed;
    std::function<void()> start_server_poll;
    std::function<void()> schedule_sync; // full payment synchronisation, next turn
    std::function<void()> keep_on_screen;
    std::function<void(const std::string&, std::size_t)> refresh_info; // time text, change count
    // Applies the settlements list of the settlements file to the rows (no save, no synchronisation).
    std::function<void(std::vector<PaymentRow>&, const common::Json&)> apply_settlements;
};

// What a download request leads to.
enum class DownloadStart
{
    no_address, // tell the operator to give a link unless silent
    dropped,    // a download is running, or the window is closing
    pending,    // starts when the prize synchronisation ends
    start,      // submit the payment_download task
};

// Header badge of the download state.
struct OnlineBadge
{
    std::string state; // online, pending, offline
    std::string text;
};
OnlineBadge online_badge(bool startlist_online, bool payments_online);
inline constexpr const char* ONLINE_BADGE_TOOLTIP =
    "Zöld, ha a startlisták és a fizetési lista is letölthető a szövetségi portálról.";

// The payment rows of one event and their local state, without a window: the load pipeline, the
// download comparison and history, the state file and item transfers. The payments window holds one;
// the closed-window publisher and the public web can hold their own.
class PaymentBook
{
public:
    explicit PaymentBook(std::optional<std::string> event_id = std::nullopt, PaymentBookHooks hooks = {});

    const std::optional<std::string>& event_id() const { return m_event_id; }
    void set_event_id(std::optional<std::string> event_id);
    PaymentBookHooks& hooks() { return m_hooks; }

    // Inputs of the reconciliation with the published results.
    std::vector<billing::ResultClass> result_classes;
    std::vector<billing::OfficialCompetition> competitions;
    // Box and facility pricing of the item lists.
    ItemOptions item_options;
    // Stamps history entries; the machine's local time unless a test sets it.
    std::function<competition::LocalDateTime()> now;

    std::vector<excel::ChargeRow> raw_rows;
    std::vector<PaymentRow> rows;
    std::string loaded_file_name;
    std::optional<PaymentSnapshot> payment_source_snapshot;
    std::size_t payment_recent_change_count = 0;
    bool payments_online = false;

    FeeSettings settings = FeeSettings::defaults();
    OperationQueue pending_extra_operations;
    // row key, U+001F, folded label -> the latest positive extra-item operation.
    std::map<std::string, StateJson> extra_item_audit;

    // The load pipeline over records read from file_name; answers the status text it showed.
    std::string apply_loaded_rows(const std::string& file_name, std::vector<excel::ChargeRow> records);
    void load_online_prizes();
    void load_existing_settlements();

    // Download requests and results.
    DownloadStart request_download(const std::string& url, bool silent, bool closing,
                                   bool prize_sync_running);
    // The remembered request, taken by the end of the prize synchronisation.
    std::optional<bool> take_pending_download();
    bool download_running() const { return m_download_running; }
    // now_text: "%Y-%m-%d %H:%M:%S"; no records: the file is read here, and a read failure is a
    // download failure. Both answer the warning box text for a request the operator made.
    std::optional<std::string> download_succeeded(const std::string& file_name,
                                                  std::optional<std::vector<excel::ChargeRow>> records,
                                                  const std::string& now_text);
    std::optional<std::string> download_failed(const std::string& error);
    bool refresh_silent() const { return m_refresh_silent; }
    void download_finished() { m_download_running = false; }

    std::filesystem::path history_path(const std::optional<std::string>& workbook = std::nullopt) const;

    // The local state file.
    std::optional<std::filesystem::path> state_file_path() const;
    std::optional<bool> save_payment_state();
    std::size_t load_payment_state();

    // Item transfers as the window offers them.
    std::map<std::string, std::string> collect_item_transfers() const;
    std::vector<billing::PaymentItem> transfer_items();
    bool apply_item_transfer(const std::string& item_id, const std::string& target_key, bool refresh = true,
                             bool persist = true,
                             const std::optional<billing::PaymentItem>& original_item = {});
    void import_item_transfers(const std::map<std::string, std::string>& transfers);

private:
    void show(const std::string& text);

    std::optional<std::string> m_event_id;
    PaymentBookHooks m_hooks;
    bool m_download_running = false;
    std::optional<bool> m_pending_silent;
    bool m_refresh_silent = false;
};

// A stable comparison value of the official result data: sorted keys, "," and ":" without blanks,
// non-ASCII kept; the data's own text when JSON cannot write it.
std::string result_classes_refresh_signature(const common::Json& result_classes);

// Merges audit records into the map: per row and folded label the latest positive operation.
void merge_extra_item_audit(std::map<std::string, StateJson>& audit, const StateJson& records);

} // namespace vyx::payments
