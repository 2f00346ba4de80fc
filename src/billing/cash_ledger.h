#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace vyx::billing
{

// The refusal of a change over a ledger file that exists but cannot be read as one.
inline constexpr const char* CASH_LEDGER_UNREADABLE =
    "A házipénztár fájlja nem olvasható; a tétel nem menthető, a fájl változatlan maradt.";

// One object of the file's "entries", in its stored key order; keys this program does not know
// travel through a change untouched.
using CashEntry = nlohmann::ordered_json;

// A key of an entry as text: strings as they stand, numbers by their text, anything else empty.
std::string entry_text(const CashEntry& entry, std::string_view key);
// "amount" as a number; absent, empty or not a number counts as 0.
double entry_amount(const CashEntry& entry);

// The whole file: `version` and `entries`.
struct CashLedgerFile
{
    int version = 1;
    std::vector<CashEntry> entries;
};

// What add_entry records; blank fields take the defaults named beside them.
struct NewCashEntry
{
    std::string type{};             // "income" or "expense"
    std::optional<double> amount{}; // stored as its absolute value
    std::string category{};         // blank: "Bevétel" or "Kiadás"
    std::string description{};
    std::string operator_name{}; // blank: the login name
    std::string machine{};       // blank: the host name
    std::string source = "manual";
    std::string source_id{};
    std::optional<std::string> created_at{}; // none: now, local time with its offset
    std::optional<std::string> reversal_of{};
};

// The operating system's login name (LOGNAME, USER, LNAME, USERNAME, then the user database).
std::string login_name();
// "2026-05-01T12:00:00+02:00": the machine's local time to the second with its UTC offset.
std::string local_iso_with_offset(common::UtcTime time);

// The event's house cash ledger over payments/cash_drawer.json. Every change re-reads the file, applies
// itself and writes the file back in one rename, all under the settlement state lock of the sibling
// settlements.json, so the event file sync and the finance merge never land in between.
class CashLedger
{
public:
    explicit CashLedger(std::filesystem::path path,
                        const common::Clock& clock = common::SystemClock::instance());

    const std::filesystem::path& path() const { return m_path; }
    const std::vector<CashEntry>& entries() const { return m_document.entries; }

    // The file as a normalised document; a missing or unreadable file reads as an empty ledger.
    CashLedgerFile load() const;
    const std::vector<CashEntry>& reload();

    double balance() const;
    static double signed_amount(const CashEntry& entry);
    bool has_source(std::string_view source, std::string_view source_id) const;

    // Nothing when an entry with this source and non-empty source id exists already.
    std::optional<CashEntry> add_entry(const NewCashEntry& entry);
    CashEntry reverse_entry(std::string_view entry_id, std::string_view operator_name = {},
                            std::string_view machine = {}, std::string_view reason = {});
    // Reverses every settlement entry of the settlement not reversed yet, in one batch.
    std::vector<CashEntry> reverse_settlement_entries(std::string_view settlement_id,
                                                      std::string_view operator_name = {},
                                                      std::string_view machine = {},
                                                      std::string_view reason = {});

    // Runs body with one reload before it and one save after it; the save happens also when body
    // throws, whose error then goes on to the caller.
    void batch(const std::function<void()>& body);

    void save();

private:
    // The text of a ledger file as this program writes it, held for the leading entries that read back as
    // exactly themselves. A change then writes only the text of the entries after those, and a re-read of a
    // file that still begins with that text parses only what follows it: another writer appends to or
    // shortens the list far more often than it rewrites it.
    class HeldText
    {
    public:
        void clear();
        // Drops the text of the entry at index and of those after it (the entry changed in place, or the
        // held document now ends before it).
        void forget_from(std::size_t index);

        // The whole file for {"version": 1, "entries": entries} as the ledger writes it (pretty-printed,
        // ending in a newline); the held entries must be unchanged since their text was taken. The entries
        // are lent to the writer one at a time and handed back; the text stays valid until the next call.
        std::string_view file_text(std::vector<CashEntry>& entries);

        // How many leading entries the file text shares with the held text, byte for byte.
        std::size_t shared_entries(std::string_view file) const;
        // The entries of a file that shares `shared` > 0 leading entries with the held text, after those;
        // nothing when the rest is not exactly the end of the same entry list and document (another shape,
        // a malformed text), which leaves the verdict to a full parse.
        std::optional<std::vector<CashEntry>> entries_after(std::string_view file, std::size_t shared) const;

    private:
        // The held text; its first m_ends.back() bytes are the header and the held entries' text.
        std::string m_text;
        // The end of each held entry's text in m_text.
        std::vector<std::size_t> m_ends;
    };

    std::filesystem::path lock_path() const;
    // The file for a change: refuses one that exists but is not a readable ledger.
    void reload_for_change();
    void finish_change();
    CashEntry reversal_of(CashEntry& entry, std::string_view operator_name, std::string_view machine,
                          std::string_view reason);

    // What identifies one version of the file: device, inode, size, modification and change times.
    using FileStamp = std::array<long long, 6>;
    static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
    // Brings the held document to the file, whose stamp before reading is given; false when the file
    // exists but is not a readable ledger, which leaves the document as it was.
    bool read_held(const std::optional<FileStamp>& stamp);

    std::filesystem::path m_path;
    const common::Clock& m_clock;
    CashLedgerFile m_document;
    // The file's stamp when the held document was read from it or written to it: a change on a file
    // that still has it needs no second parse, since every writer replaces or rewrites the file.
    std::optional<FileStamp> m_held_stamp;
    // The held entries' text as last written, for the next save and the next re-read.
    HeldText m_text;
    int m_batch_depth = 0;
    bool m_batch_dirty = false;
};

} // namespace vyx::billing
