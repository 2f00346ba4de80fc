#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"

// Records, files and texts of the rider e-mail centre. Recipients and items are key/value documents so
// that keys added by the payments window (the item's settlement) travel with them untouched.
namespace vyx::payments
{

using OrderedJson = nlohmann::ordered_json;

struct EmailType
{
    const char* key;
    const char* label;
};

// In the order of the dialog's type list.
inline constexpr std::array<EmailType, 3> EMAIL_TYPES = {{
    {"general", "Általános e-mail"},
    {"payment_reminder", "Fizetési felszólítás"},
    {"settlement", "Elszámolás küldése"},
}};
// The label of a type key; the key itself when it is none of the three.
std::string email_type_label(std::string_view key);

inline constexpr std::array<EmailType, 3> STATUS_LABELS = {{
    {"paid", "Fizetett"},
    {"partial", "Részben fizetett"},
    {"unpaid", "Fizetetlen"},
}};
std::string status_label(std::string_view key);

inline constexpr const char* UNNAMED_RIDER = "Névtelen lovas";

// Held for every write of the send log and the preferences file, within this process.
extern std::recursive_mutex EMAIL_LOG_LOCK;

// A value of a document as text: strings as they are, numbers in their JSON form, null as empty.
std::string json_text(const common::Json& value);

// Trimmed and case-folded when the whole input is an address; empty (invalid) otherwise.
std::string normalized_email_address(std::string_view value);
// Normalised, invalid entries and later duplicates dropped, order kept.
std::vector<std::string> normalized_email_list(const common::Json& values);

// The addresses of a recipient that get notifications: all valid ones without "selected_emails",
// else those it names, in the order of "emails".
std::vector<std::string> selected_email_addresses(const common::Json& recipient);

// "<base>/rider?event_id=<id>" with the id percent-encoded; an empty base takes fallback_base.
std::string rider_lookup_url(std::string_view base_url, std::string_view event_id,
                             std::string_view fallback_base);

// One recipient per rider (grouped by the folded name), sorted by it; items are copied with "paid".
std::vector<common::Json>
rider_email_recipients(const std::vector<common::Json>& items, const std::vector<std::string>& paid_item_ids,
                       const std::map<std::string, std::vector<std::string>>& emails_by_rider);

// One e-mail to one address as the centre hands it to the sender.
struct RiderEmailPayload
{
    std::string id;
    std::string recipient;
    std::string subject;
    std::string text;
    std::string html;
    std::string event_id;
    std::string rider_name;
    std::string message_type;
    std::vector<std::string> item_ids;
};
OrderedJson to_json(const RiderEmailPayload& payload);

// The outcome of one payload, as the send log stores it.
struct RiderEmailLogRecord
{
    std::string id;
    std::string event_id;
    std::string rider;
    std::string recipient;
    std::string message_type;
    std::string subject;
    std::vector<std::string> item_ids;
    std::string attempted_at;
    std::string status; // "sent" or "failed"
    std::string sent_at;
    std::string sender;
    std::string error;
};
// Keys in the order the log writes them.
OrderedJson to_json(const RiderEmailLogRecord& record);
RiderEmailLogRecord log_record_from_json(const OrderedJson& value);

// The send log's records in file order; missing, unreadable or malformed content reads as empty.
std::vector<OrderedJson> read_email_log(const std::filesystem::path& path);
// Appends under EMAIL_LOG_LOCK. A file that exists but is no list is first moved aside (see below).
// A failed write throws std::filesystem::filesystem_error.
void append_email_log(const std::filesystem::path& path, const std::vector<RiderEmailLogRecord>& records);

// The preferences file: folded rider name -> stored entry; anything but an object reads as empty.
std::map<std::string, common::Json> read_email_preferences(const std::filesystem::path& path);
// Rewrites the file whole from the recipients under EMAIL_LOG_LOCK; throws as append_email_log.
void write_email_preferences(const std::filesystem::path& path, const std::vector<common::Json>& recipients);

// An existing file that does not read as the expected type is renamed to
// "<name>.unreadable-<local stamp>" so that the next write never destroys its bytes. Returns the new
// path, empty when nothing was moved.
std::filesystem::path set_aside_unreadable(const std::filesystem::path& path, bool expect_list);

// The plain-text statement of a rider's items (begins with an empty line).
std::string itemized_plain_text(std::string_view rider, const std::vector<common::Json>& items);

// The greeting and message paragraphs right after the report's first "<body>"; unchanged without one.
std::string insert_email_intro(std::string_view report_html, std::string_view rider,
                               std::string_view message);

} // namespace vyx::payments
