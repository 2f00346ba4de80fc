/*
 * Keeps a cash book of income and expense entries in memory and in one JSON file. A change takes
 * the settlement lock, reads the file again if its stamp has moved, alters m_document and saves;
 * inside batch the reading and saving happen once, around the outermost call. HeldText keeps the
 * written text of the leading entries, so a save renders only the entries after them and a read
 * parses only what follows the part that still matches. That text must match m_document entry for
 * entry, so an entry is dropped from it before it is altered.
 */
#include "billing/cash_ledger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "billing/payment_summary.h"
#include "billing/settlement_items.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/ids.h"
#include "common/json.h"
#include "common/machine_code.h"
#include "common/text.h"

namespace vyx::billing
{
namespace fs = std::filesystem;
namespace
{

// Missing counts as an empty ledger that a change may start from; Unreadable stops a change, since
// saving would replace the file's content with whatever is in memory.
enum class ReadState
{
    Missing,
    Unreadable,
    Read,
};

struct ReadResult
{
    ReadState state = ReadState::Missing;
    CashLedgerFile document;
};

// The file's text; Unreadable when it exists but cannot be read.
struct FileText
{
    ReadState state = ReadState::Missing;
    std::string text;
};

FileText read_text(const fs::path& path)
{
    FileText result;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Tested before `error`, which may be set for a missing path too.
    if (status.type() == fs::file_type::not_found)
        return result;
    result.state = ReadState::Unreadable;
    if (error)
        return result;
    std::optional<std::string> text = common::read_file(path);
    if (!text)
        return result;
    result.state = ReadState::Read;
    result.text = std::move(*text);
    return result;
}

ReadResult parse_ledger(const std::string& text)
{
    ReadResult result;
    result.state = ReadState::Unreadable;
    // The quick reader takes every file this program writes; what it leaves (NaN, a malformed text)
    // gets nlohmann's parser and its verdict.
    std::optional<nlohmann::ordered_json> plain = common::try_parse_plain_ordered_json(text);
    nlohmann::ordered_json parsed =
        plain ? std::move(*plain) : nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return result;
    const auto entries = parsed.find("entries");
    if (entries == parsed.end() || !entries->is_array()) {
        // Readable for display, but nothing a change may be built on.
        return result;
    }
    if (const auto version = parsed.find("version"); version != parsed.end() && version->is_number_integer())
        result.document.version = version->get<int>();
    result.document.entries.reserve(entries->size());
    for (auto& entry : *entries)
        result.document.entries.push_back(std::move(entry));
    result.state = ReadState::Read;
    return result;
}

ReadResult read_ledger(const fs::path& path)
{
    FileText file = read_text(path);
    if (file.state != ReadState::Read) {
        ReadResult result;
        result.state = file.state;
        return result;
    }
    return parse_ledger(file.text);
}

const common::DumpOptions FILE_FORMAT{.spaced = true, .indent = 2};

// Whether both parsers give this value back exactly from its written text: the writer replaces
// malformed UTF-8, has no JSON for NaN and infinities, and a parser reads a non-negative integer as
// unsigned.
bool reads_back_as_itself(const CashEntry& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_unsigned:
        return true;
    case nlohmann::json::value_t::number_integer:
        // 5 held as a signed integer would come back unsigned, so only negative values pass here.
        return value.get<std::int64_t>() < 0;
    case nlohmann::json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::string:
        return common::is_valid_utf8(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
        return std::all_of(value.begin(), value.end(),
                           [](const CashEntry& item) { return reads_back_as_itself(item); });
    case nlohmann::json::value_t::object:
        for (const auto& [key, item] : value.get_ref<const CashEntry::object_t&>()) {
            if (!common::is_valid_utf8(key) || !reads_back_as_itself(item))
                return false;
        }
        return true;
    default:
        return false;
    }
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the common beginning of two texts, compared a block at a time.
std::size_t common_prefix(std::string_view a, std::string_view b)
{
    constexpr std::size_t BLOCK = 4096;
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t at = 0;
    // Stops at the first block that differs; the byte loop below then finds the exact place, and
    // also covers a tail shorter than a block.
    while (at + BLOCK <= limit && std::memcmp(a.data() + at, b.data() + at, BLOCK) == 0)
        at += BLOCK;
    while (at < limit && a[at] == b[at])
        ++at;
    return at;
}

std::string text_or(std::string_view value, const std::string& fallback)
{
    std::string trimmed = common::trim(value);
    return trimmed.empty() ? fallback : trimmed;
}

std::string host_name_or_empty()
{
    return common::machine_host_name();
}

} // namespace

std::string entry_text(const CashEntry& entry, std::string_view key)
{
    if (!entry.is_object())
        return {};
    const auto found = entry.find(std::string(key));
    if (found == entry.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number() || found->is_boolean())
        return common::dumps(common::Json(*found));
    return {};
}

// Never returns NaN or infinity, either of which would swallow the other amounts in balance. A
// string must be a number from end to end: " 1500 " gives 1500, while "1500 Ft" stops strtod early
// and gives 0.
double entry_amount(const CashEntry& entry)
{
    if (!entry.is_object())
        return 0.0;
    const auto found = entry.find("amount");
    if (found == entry.end())
        return 0.0;
    if (found->is_number()) {
        const double value = found->get<double>();
        return std::isfinite(value) ? value : 0.0;
    }
    if (found->is_string()) {
        const std::string text = common::trim(found->get<std::string>());
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value))
            return value;
    }
    return 0.0;
}

std::string login_name()
{
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        if (const char* value = std::getenv(name); value && *value)
            return value;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return entry->pw_name;
    return {};
}

std::string local_iso_with_offset(common::UtcTime time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The sign is taken off first, so that the division gives plain hours and minutes: -12600
    // seconds become 12600, which is 3 hours and 1800 seconds, written "-03:30".
    const int magnitude = static_cast<int>((offset < 0 ? -offset : offset) % 86400);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return std::string(stamp) + zone;
}

void CashLedger::HeldText::clear()
{
    m_text.clear();
    m_ends.clear();
}

// m_ends[i] is the offset in m_text just past entry i. With a 30-byte header and entries of 100
// bytes the ends are 130 and 231, the comma taking one byte. Only the ends are cut here; the text
// past the last one is ignored by shared_entries and cut off by file_text.
void CashLedger::HeldText::forget_from(std::size_t index)
{
    if (index < m_ends.size())
        m_ends.resize(index);
}

// Entries before m_ends.size() are not rendered again, so the caller must have called forget_from
// for any entry it altered. The returned view points into m_text and is valid until HeldText
// changes again.
std::string_view CashLedger::HeldText::file_text(std::vector<CashEntry>& entries)
{
    CashEntry document = CashEntry::object();
    document["version"] = 1;
    document["entries"] = CashEntry::array();
    if (entries.empty()) {
        clear();
        m_text = common::dumps(document, FILE_FORMAT);
        m_text.push_back('\n');
        return m_text;
    }
    // A document of one entry: what precedes the entry and what follows it are the same for a list of
    // any length, and in between the entries' texts are joined by ",".
    CashEntry& slot = document["entries"].emplace_back(nullptr);
    const std::string probe = common::dumps(document, FILE_FORMAT);
    // The first "[" opens the list, as the version before it holds none. The header ends right
    // behind it, so whatever whitespace stands in front of an entry belongs to that entry's own
    // piece.
    const std::size_t header = probe.find('[') + 1;
    const std::size_t footer = probe.size() - (probe.rfind("null") + 4);

    if (m_ends.size() > entries.size())
        m_ends.resize(entries.size());
    // Cutting to the last end removes the closing brackets of the previous save.
    if (m_ends.empty())
        m_text.assign(probe, 0, header);
    else
        m_text.resize(m_ends.back());
    bool holding = true;
    for (std::size_t i = m_ends.size(); i < entries.size(); ++i) {
        // Swapped in and out to render the entry without copying it; the catch puts it back, or a
        // failed dump would leave null in its place.
        slot.swap(entries[i]);
        std::string one;
        try {
            one = common::dumps(document, FILE_FORMAT);
        } catch (...) {
            slot.swap(entries[i]);
            throw;
        }
        slot.swap(entries[i]);
        if (i > 0)
            m_text.push_back(',');
        m_text.append(one, header, one.size() - header - footer);
        // Holding ends at the first entry that would not read back the same. Later ones are still
        // written but get no end, because the held entries must be an unbroken run from the start;
        // the next save renders them again.
        holding = holding && reads_back_as_itself(entries[i]);
        if (holding)
            m_ends.push_back(m_text.size());
    }
    m_text.append(probe, probe.size() - footer, footer);
    m_text.push_back('\n');
    return m_text;
}

std::size_t CashLedger::HeldText::shared_entries(std::string_view file) const
{
    if (m_ends.empty())
        return 0;
    // Only text up to the last end is compared, since the closing brackets move with each added
    // entry. With ends 130 and 231 and 200 equal bytes, upper_bound gives 1: the first entry is
    // whole, the second differs.
    const std::size_t same = common_prefix(file, std::string_view(m_text).substr(0, m_ends.back()));
    return static_cast<std::size_t>(std::upper_bound(m_ends.begin(), m_ends.end(), same) - m_ends.begin());
}

std::optional<std::vector<CashEntry>> CashLedger::HeldText::entries_after(std::string_view file,
                                                                          std::size_t shared) const
{
    if (shared == 0 || shared > m_ends.size())
        return std::nullopt;
    // The file must go on with "," and more entries, or close the list, and end with the list and the
    // document closing: then it is the held header and entries followed by exactly these.
    std::size_t at = m_ends[shared - 1];
    while (at < file.size() && blank(file[at]))
        ++at;
    // Equal bytes do not prove that the entry ends here: a held 1 also begins 12, and the "2" that
    // follows sends the file to the full parser.
    if (at == file.size() || (file[at] != ',' && file[at] != ']'))
        return std::nullopt;
    const bool more = file[at] == ',';
    std::size_t end = file.size();
    while (end > at && blank(file[end - 1]))
        --end;
    if (end == at || file[end - 1] != '}')
        return std::nullopt;
    --end;
    while (end > at && blank(file[end - 1]))
        --end;
    if (end == at || file[end - 1] != ']')
        return std::nullopt;
    const std::size_t close = end - 1;
    if (!more)
        return close == at ? std::optional<std::vector<CashEntry>>(std::in_place) : std::nullopt;

    // The text after the comma, up to and including the closing bracket, becomes a list of its
    // own. If another list follows the entries in the document, this text is no valid JSON and the
    // file goes to the full parser.
    std::string rest;
    rest.reserve(close - at + 1);
    rest.push_back('[');
    rest.append(file.substr(at + 1, close - at));
    std::optional<CashEntry> parsed = common::try_parse_plain_ordered_json(rest);
    if (!parsed)
        parsed = CashEntry::parse(rest, nullptr, false);
    // An empty list here means a "," before the closing bracket, which is no JSON.
    if (parsed->is_discarded() || !parsed->is_array() || parsed->empty())
        return std::nullopt;
    return std::move(parsed->get_ref<CashEntry::array_t&>());
}

CashLedger::CashLedger(fs::path path, const common::Clock& clock) : m_path(std::move(path)), m_clock(clock)
{
    reload();
}

// Reads the file afresh without touching the held document, and gives an empty one for a missing
// or unreadable file alike.
CashLedgerFile CashLedger::load() const
{
    ReadResult result = read_ledger(m_path);
    return std::move(result.document);
}

// Size and modification time could both stay the same over an edit, so inode and change time are
// compared as well. No stamp means that stat failed.
std::optional<CashLedger::FileStamp> CashLedger::stamp_of(const fs::path& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileStamp{static_cast<long long>(info.st_dev),
                     static_cast<long long>(info.st_ino),
                     static_cast<long long>(info.st_size),
                     static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                     static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec,
                     static_cast<long long>(info.st_nlink)};
}

// For showing the ledger: an unreadable file yields an empty list instead of an error. No stamp is
// held then, so the next change reads the file again before building on that empty list.
const std::vector<CashEntry>& CashLedger::reload()
{
    // Taken before reading: a replacement in between only makes the next change read again.
    if (!read_held(stamp_of(m_path))) {
        m_document = {};
        m_text.clear();
    }
    return m_document.entries;
}

// False means the file is there but can't be used; m_document is then left as it was, and it is
// for the caller to empty it or throw. The stamp is dropped in that case, so the next change tries
// again.
bool CashLedger::read_held(const std::optional<FileStamp>& stamp)
{
    FileText file = read_text(m_path);
    if (file.state == ReadState::Missing) {
        m_document = {};
        m_text.clear();
        m_held_stamp.reset();
        return true;
    }
    if (file.state == ReadState::Unreadable) {
        m_held_stamp.reset();
        return false;
    }
    // A file that still begins with the held text of some entries is parsed from there on.
    if (const std::size_t shared = m_text.shared_entries(file.text); shared > 0) {
        if (auto rest = m_text.entries_after(file.text, shared)) {
            // file_text writes version 1 into the header, and that header has just matched.
            m_document.version = 1;
            m_document.entries.erase(m_document.entries.begin() + static_cast<std::ptrdiff_t>(shared),
                                     m_document.entries.end());
            m_text.forget_from(shared);
            m_document.entries.insert(m_document.entries.end(), std::make_move_iterator(rest->begin()),
                                      std::make_move_iterator(rest->end()));
            m_held_stamp = stamp;
            return true;
        }
    }
    ReadResult parsed = parse_ledger(file.text);
    if (parsed.state != ReadState::Read) {
        m_held_stamp.reset();
        return false;
    }
    m_document = std::move(parsed.document);
    m_text.clear();
    m_held_stamp = stamp;
    return true;
}

double CashLedger::balance() const
{
    double total = 0.0;
    for (const auto& entry : m_document.entries)
        total += signed_amount(entry);
    return total;
}

// The type alone sets the sign: an expense stored as 500 or as -500 counts as -500, and so does
// any type other than "income".
double CashLedger::signed_amount(const CashEntry& entry)
{
    const double amount = std::fabs(entry_amount(entry));
    return entry_text(entry, "type") == "income" ? amount : -amount;
}

bool CashLedger::has_source(std::string_view source, std::string_view source_id) const
{
    // Mirroring a settlement asks this for every entry it adds: compare in place, without copies, from
    // the back, where the source keys of a written entry stand.
    const auto text_is = [](const CashEntry& entry, std::string_view key, std::string_view wanted) {
        const auto& fields = entry.get_ref<const nlohmann::ordered_json::object_t&>();
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            if (it->first != key)
                continue;
            if (it->second.is_string())
                return it->second.get_ref<const std::string&>() == wanted;
            return entry_text(entry, key) == wanted;
        }
        return wanted.empty();
    };
    for (const auto& entry : m_document.entries) {
        if (entry.is_object() && text_is(entry, "source_id", source_id) && text_is(entry, "source", source))
            return true;
    }
    return false;
}

// The lock is tied to the settlements file in the same directory, not to the ledger itself. batch
// holds it while its body calls add_entry or reverse_entry, which take it again, so the lock has
// to be re-entrant.
fs::path CashLedger::lock_path() const
{
    return m_path.parent_path() / "settlements.json";
}

void CashLedger::reload_for_change()
{
    const auto stamp = stamp_of(m_path);
    if (stamp && stamp == m_held_stamp)
        return;
    if (!read_held(stamp))
        throw UserError(CASH_LEDGER_UNREADABLE);
}

void CashLedger::finish_change()
{
    if (m_batch_depth > 0)
        m_batch_dirty = true;
    else
        save();
}

std::optional<CashEntry> CashLedger::add_entry(const NewCashEntry& input)
{
    SettlementStateLock lock(lock_path());
    // Inside a batch the document may hold unsaved entries, which reading the file would throw
    // away.
    if (m_batch_depth == 0)
        reload_for_change();
    if (input.type != "income" && input.type != "expense")
        throw UserError("A pénztári tétel típusa hibás.");
    const double amount = std::fabs(input.amount.value_or(0.0));
    // Written as a negated comparison so that NaN is refused too; a missing amount is 0 and fails
    // here, while -500 is recorded as 500.
    if (!(amount > 0.0) || !std::isfinite(amount))
        throw UserError("Az összegnek nullánál nagyobbnak kell lennie.");
    const std::string source = input.source.empty() ? std::string("manual") : input.source;
    // Adding the same source and source_id twice is no error: the second call returns nullopt and
    // writes nothing. Without a source_id there is no such check.
    if (!input.source_id.empty() && has_source(source, input.source_id))
        return std::nullopt;

    CashEntry entry = CashEntry::object();
    std::string id = common::uuid4();
    std::erase(id, '-');
    entry["id"] = id;
    entry["type"] = input.type;
    entry["amount"] = amount;
    entry["category"] = text_or(input.category, input.type == "income" ? "Bevétel" : "Kiadás");
    entry["description"] = common::trim(input.description);
    entry["created_at"] = input.created_at ? *input.created_at : local_iso_with_offset(m_clock.now_utc());
    entry["operator"] = text_or(input.operator_name, login_name());
    entry["machine"] = text_or(input.machine, host_name_or_empty());
    entry["source"] = source;
    entry["source_id"] = input.source_id;
    if (input.reversal_of)
        entry["reversal_of"] = *input.reversal_of;
    m_document.entries.push_back(entry);
    finish_change();
    return entry;
}

// Builds the counter-entry and marks the original with its id, but leaves storing the result to
// the caller. Income of 500 gets an expense of 500, so the two cancel out in balance while both
// stay in the book.
CashEntry CashLedger::reversal_of(CashEntry& original, std::string_view operator_name,
                                  std::string_view machine, std::string_view reason)
{
    CashEntry reversal = CashEntry::object();
    std::string id = common::uuid4();
    std::erase(id, '-');
    reversal["id"] = id;
    reversal["type"] = entry_text(original, "type") == "income" ? "expense" : "income";
    reversal["amount"] = std::fabs(entry_amount(original));
    reversal["category"] = "Sztornó · " + entry_text(original, "category");
    std::string description = common::trim(reason);
    if (description.empty())
        description = common::trim("Eredeti tétel sztornózása: " + entry_text(original, "description"));
    reversal["description"] = description;
    reversal["created_at"] = local_iso_with_offset(m_clock.now_utc());
    reversal["operator"] = text_or(operator_name, login_name());
    reversal["machine"] = text_or(machine, host_name_or_empty());
    reversal["source"] = "reversal";
    reversal["source_id"] = "";
    reversal["reversal_of"] = entry_text(original, "id");
    original["reversed_by"] = id;
    return reversal;
}

CashEntry CashLedger::reverse_entry(std::string_view entry_id, std::string_view operator_name,
                                    std::string_view machine, std::string_view reason)
{
    SettlementStateLock lock(lock_path());
    if (m_batch_depth == 0)
        reload_for_change();
    auto found = m_document.entries.end();
    for (auto it = m_document.entries.begin(); it != m_document.entries.end(); ++it) {
        if (it->is_object() && entry_text(*it, "id") == entry_id) {
            found = it;
            break;
        }
    }
    if (found == m_document.entries.end())
        throw UserError("A kiválasztott pénztári tétel nem található.");
    if (!entry_text(*found, "reversed_by").empty())
        throw UserError("Ez a pénztári tétel már sztornózva van.");
    // The original is about to gain reversed_by, so its text and all after it must be rendered
    // again. The reversal is built before push_back, which may move the entries and leave `found`
    // dangling.
    m_text.forget_from(static_cast<std::size_t>(found - m_document.entries.begin()));
    CashEntry reversal = reversal_of(*found, operator_name, machine, reason);
    m_document.entries.push_back(reversal);
    finish_change();
    return reversal;
}

std::vector<CashEntry> CashLedger::reverse_settlement_entries(std::string_view settlement_id,
                                                              std::string_view operator_name,
                                                              std::string_view machine,
                                                              std::string_view reason)
{
    std::vector<CashEntry> reversals;
    batch([&] {
        // The colon keeps settlement "12" from matching the entries of "123".
        const std::string prefix = std::string(settlement_id) + ":";
        std::vector<std::string> ids;
        for (const auto& entry : m_document.entries) {
            if (entry_text(entry, "source") == "settlement" &&
                entry_text(entry, "source_id").starts_with(prefix) &&
                entry_text(entry, "reversed_by").empty())
                ids.push_back(entry_text(entry, "id"));
        }
        // Ids are gathered first because reverse_entry appends to the list that the loop above
        // walks.
        for (const auto& id : ids)
            reversals.push_back(reverse_entry(id, operator_name, machine, reason));
    });
    return reversals;
}

// Calls may nest; only the outermost reads the file before the body and saves after it. When the
// body throws, changes made before that are still saved and its exception is passed on, ahead of
// one from the save itself.
void CashLedger::batch(const std::function<void()>& body)
{
    SettlementStateLock lock(lock_path());
    if (m_batch_depth == 0) {
        reload_for_change();
        m_batch_dirty = false;
    }
    ++m_batch_depth;
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    --m_batch_depth;
    if (m_batch_depth == 0 && m_batch_dirty) {
        m_batch_dirty = false;
        try {
            save();
        } catch (...) {
            if (!failure)
                throw;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// When the write throws, the stamp stays empty, so the next change reads the file again and drops
// the entries that never reached it.
void CashLedger::save()
{
    // Until this save lands, the held document is not what the file holds.
    m_held_stamp.reset();
    if (m_path.has_parent_path())
        fs::create_directories(m_path.parent_path());
    common::write_file_atomic(m_path, m_text.file_text(m_document.entries));
    m_held_stamp = stamp_of(m_path);
}

} // namespace vyx::billing
