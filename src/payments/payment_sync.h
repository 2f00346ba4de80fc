#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace vyx::payments
{

// The venue server, the public web and the event file synchronisation as the payment synchronisation
// needs them. The desktop adapts its clients to it; every call blocks, answers the decoded JSON and
// throws (any std::exception, its what() the text kept) on failure.
class PaymentSyncPeers
{
public:
    virtual ~PaymentSyncPeers() = default;

    // Venue server.
    virtual common::Json venue_health() = 0;
    virtual common::Json sync_payment_rows(const std::string& event_id, const common::Json& changes) = 0;
    // The same rows read without a write: any machine with the venue key may ask.
    virtual common::Json payment_rows(const std::string& event_id) = 0;
    virtual common::Json apply_extra_operations(const std::string& event_id,
                                                const common::Json& operations) = 0;
    virtual common::Json audit_entries(const std::string& event_id, const std::string& area, int limit) = 0;
    // {uploaded, downloaded, unchanged} of the event's files.
    virtual common::Json sync_event_files(const std::string& event_id) = 0;

    // Public web.
    virtual common::Json publish_invoices(const std::string& event_id, const common::Json& invoices,
                                          const common::Json& startlists, const common::Json& extra_catalog,
                                          std::optional<bool> web_compensation_enabled,
                                          std::optional<bool> operator_extras_enabled,
                                          const std::string& server_id) = 0;
    virtual common::Json pending_extra_operations(const std::string& event_id) = 0;
    virtual common::Json acknowledge_extra_operations(const std::string& event_id,
                                                      const std::vector<std::string>& operation_ids) = 0;
    // A document of the public web (a site path); throws unless it is a PDF.
    virtual std::string download_document(const std::string& path) = 0;
    virtual common::Json server_rendezvous() = 0;
    virtual common::Json local_first_replica(const std::string& source_id, const std::string& event_id,
                                             bool include_content) = 0;
    virtual common::Json queue_local_first_command(const std::string& source_id, const std::string& event_id,
                                                   const std::string& kind, const common::Json& payload,
                                                   const std::string& request_id) = 0;
    virtual common::Json sync_finance(const std::string& event_id, const std::string& client_id,
                                      const common::Json& cursor, const common::Json& operations) = 0;
};

// Only office and server machines read and write payment rows; the venue server refuses the others.
bool payment_rows_role(const std::string& role);

// The id of a queued remote command: 32 lower-case hex digits of the URL-namespace UUID 5 over the
// canonical text of [source id, event id, kind, payload].
std::string remote_command_id(const std::string& source_id, const std::string& event_id,
                              const std::string& kind, const common::Json& payload);
// The file command's id: over source id, event id, entity key and the content's SHA-256 hex joined by "|".
std::string file_command_id(const std::string& source_id, const std::string& event_id,
                            const std::string& entity_key, const std::string& content_sha256);

// Letters, digits, "_", "." and "-" kept, other runs one "-", edges trimmed; "bizonylat" when empty.
std::string safe_document_name(const std::string& number);

// Stores the answer's incoming and outgoing documents into accounting_dir(event)/bejovo and kimeno
// (taking a copy from the event folder's former place first); sets local_path on each stored one and
// answers the stored paths. A document that cannot be fetched is left for the next synchronisation.
std::vector<std::string> save_accounting_documents(PaymentSyncPeers& peers, const std::string& event_id,
                                                   common::Json& documents);

// Merges the web's online settlements into the event's settlements file under the settlement lock;
// a settlement reversed here stays unpaid with its reversal fields. Answers the number added or
// changed; with none the file is not written. A file that exists but cannot be read throws
// billing::UnreadableStateFile and stays as it is.
int merge_online_settlements(const std::string& event_id, const common::Json& settlements,
                             const common::Json& documents);

// The fast poll: the venue server's rows and settlements, with the web's extra operations applied
// when asked. A failure of the first read propagates.
common::Json perform_payment_lan_refresh(PaymentSyncPeers& peers, const std::string& event_id,
                                         bool include_mobile_extras = false);

// A comparable value of a plain poll answer; nothing for answers that carry more than rows.
std::optional<std::string> payment_lan_snapshot_signature(const common::Json& result);

// Everything the full synchronisation needs, captured on the GUI thread.
struct PaymentSyncInputs
{
    std::string client_id;
    std::string event_id;
    common::Json changes = common::Json::array(); // [{row_key, base_version, payload}]
    common::Json invoices = common::Json::array();
    common::Json startlists = common::Json::array();
    common::Json extra_operations = common::Json::array();
    common::Json extra_catalog = common::Json::array();
    bool include_extra_audit = false;
    std::optional<bool> web_compensation_enabled;
    std::optional<bool> operator_extras_enabled;
    common::Json payment_rows = common::Json::array(); // [{row_key, payload}]
    // Every key the window's rows answer to. When given, a venue server answer that holds rows with
    // local data under other keys defers the publication (public_web_deferred): the window restores
    // them first, since the public web drops every invoice row a publication does not name.
    std::optional<std::set<std::string>> known_row_keys;
};

// The full synchronisation; each step keeps its failure under its own key. Throws only when the venue
// server did not answer and the finance exchange through the public web failed too. An existing
// settlements file or cash ledger that cannot be read is never rewritten: the online settlements and
// the central exchange wait, with the refusal under settlements_error.
common::Json perform_payment_state_sync(PaymentSyncPeers& peers, const PaymentSyncInputs& inputs);

// Writes the web's payments of rows the venue server holds back to it; a paid venue row is never
// unpaid this way. Answers the result unchanged, or the venue server's fresh answer with
// web_payment_updates.
common::Json apply_public_payment_updates(PaymentSyncPeers& peers, const std::string& event_id,
                                          const common::Json& result, const common::Json& web_answer);

inline constexpr const char* CLOUD_SOURCE_UNKNOWN =
    "A bírói torony felhőkapcsolata jelenleg nem azonosítható.";

} // namespace vyx::payments
