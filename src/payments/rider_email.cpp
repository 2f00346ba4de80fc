/*
 * Groups payment items into one recipient document per rider, cleans e-mail addresses, builds the
 * plain-text and HTML parts of a message, and keeps the send log and address preferences in JSON
 * files. The case-folded rider name ties these together: it is the grouping key, the key for
 * looking up addresses and the key in the preferences file. Both file writers hold the same mutex,
 * move a file of the wrong shape aside, and then replace the whole file. Readers take no lock and
 * turn bad content into an empty result.
 */
#include "payments/rider_email.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <system_error>

#include "billing/payment_summary.h"
#include "common/files.h"
#include "common/text.h"
#include "http/request.h"

namespace vyx::payments
{

// Recursive, so a thread that already holds it around a larger step can still call
// append_email_log or write_email_preferences without deadlocking.
std::recursive_mutex EMAIL_LOG_LOCK;

namespace
{

namespace fs = std::filesystem;

const common::DumpOptions FILE_FORMAT{.spaced = true, .sort_keys = false, .ensure_ascii = false, .indent = 2};

// Explicit ASCII ranges keep the test independent of the locale and reject the bytes of accented
// letters.
bool is_local_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '%' || c == '+' || c == '-';
}

bool is_domain_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits at the first @, so a second one lands in the domain and fails there. With the domain
// "mail.example.hu" the top-level part is "hu". The domains ".hu" (nothing before the dot) and
// "x.c" (one letter) are refused.
bool has_address_form(std::string_view text)
{
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    for (char c : local)
        if (!is_local_char(c))
            return false;
    for (char c : domain)
        if (!is_domain_char(c))
            return false;
    // The top-level part is what follows the last dot: no dot may follow it, since it is letters only.
    const auto dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view top = domain.substr(dot + 1);
    // Also catches a domain ending in a dot, whose top-level part is empty.
    if (top.size() < 2)
        return false;
    for (char c : top)
        if (!is_letter(c))
            return false;
    return true;
}

// A missing kind gives empty text, which is not "prize", so such an item counts as a cost.
std::string folded_kind(const common::Json& item)
{
    return common::fold_text(json_text(item.value("kind", common::Json())));
}

// Never throws for a bad amount: a missing key, another type or text without a leading number
// gives 0.
double number_of(const common::Json& item, const char* key)
{
    const auto it = item.find(key);
    if (it == item.end())
        return 0.0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        try {
            // stod stops at the first character that is not part of the number, so "1500 Ft" reads
            // as 1500.
            return std::stod(common::trim(it->get<std::string>()));
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    return 0.0;
}

std::string local_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's struct instead of the shared one localtime returns, so another thread
    // cannot change it before it is formatted.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Only the expected top-level type counts as readable; the file is left alone when it is missing.
bool file_reads_as(const fs::path& path, bool expect_list)
{
    // A file that exists but cannot be read counts as a mismatch, so set_aside_unreadable moves it
    // away too.
    const auto bytes = common::read_file(path);
    if (!bytes)
        return false;
    try {
        const auto value = OrderedJson::parse(*bytes);
        return expect_list ? value.is_array() : value.is_object();
    } catch (const std::exception&) {
        return false;
    }
}

// Unreadable and unparsable files both give nullopt. The top-level type is not checked here, so
// callers test for a list or an object themselves.
std::optional<OrderedJson> parse_file(const fs::path& path)
{
    const auto bytes = common::read_file(path);
    if (!bytes)
        return std::nullopt;
    try {
        return OrderedJson::parse(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void prepare_folder(const fs::path& path)
{
    // A bare file name has no parent folder to create.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
}

std::vector<std::string> text_list(const common::Json& value)
{
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& entry : value)
            out.push_back(json_text(entry));
    return out;
}

} // namespace

std::string email_type_label(std::string_view key)
{
    for (const auto& type : EMAIL_TYPES)
        if (key == type.key)
            return type.label;
    return std::string(key);
}

std::string status_label(std::string_view key)
{
    for (const auto& status : STATUS_LABELS)
        if (key == status.key)
            return status.label;
    // An unknown status is shown as its raw key rather than as an empty label.
    return std::string(key);
}

std::string json_text(const common::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    // Whole floats lose their decimal part, so an id or amount of 1500.0 reads "1500" while 2.5
    // stays "2.5". The 1e15 bound keeps the cast well inside long long; larger values keep their
    // JSON form.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return std::to_string(static_cast<long long>(number));
    }
    return value.dump();
}

std::string normalized_email_address(std::string_view value)
{
    const std::string trimmed = common::trim(value);
    if (!has_address_form(trimmed))
        return {};
    // The part before the @ is folded as well, so spellings that differ only in case become one
    // address.
    return common::fold_text(trimmed);
}

std::vector<std::string> normalized_email_list(const common::Json& values)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    if (!values.is_array())
        return out;
    for (const auto& value : values) {
        std::string address = normalized_email_address(json_text(value));
        // Empty results are dropped before they reach the set. The set stores its own copy, so
        // moving the address afterwards does not disturb later duplicate checks.
        if (!address.empty() && seen.insert(address).second)
            out.push_back(std::move(address));
    }
    return out;
}

std::vector<std::string> selected_email_addresses(const common::Json& recipient)
{
    std::vector<std::string> all = normalized_email_list(recipient.value("emails", common::Json::array()));
    const auto selected = recipient.find("selected_emails");
    // A missing or null selection means all addresses, whereas an empty list means none. Keep the
    // two apart, or a rider with everything deselected would get mail again.
    if (selected == recipient.end() || selected->is_null())
        return all;
    // Both lists go through the same normalisation, so case or spaces cannot break the match. With
    // emails a, b, c and a selection of c, a, x the result is a, c: x is not among the rider's
    // emails and is ignored.
    const auto wanted_list = normalized_email_list(*selected);
    const std::set<std::string> wanted(wanted_list.begin(), wanted_list.end());
    std::vector<std::string> out;
    for (auto& address : all)
        if (wanted.contains(address))
            out.push_back(std::move(address));
    return out;
}

std::string rider_lookup_url(std::string_view base_url, std::string_view event_id,
                             std::string_view fallback_base)
{
    std::string base(common::trim(base_url).empty() ? fallback_base : base_url);
    // Removes trailing slashes from whichever base was taken, so the path that follows has exactly
    // one.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/rider?event_id=" + http::percent_encode(event_id);
}

// Works in two passes: the first groups the items by folded name, the second derives counts,
// status and balance for each group. The keys of emails_by_rider must be folded names too, because
// they are looked up with the group key.
std::vector<common::Json>
rider_email_recipients(const std::vector<common::Json>& items, const std::vector<std::string>& paid_item_ids,
                       const std::map<std::string, std::vector<std::string>>& emails_by_rider)
{
    const std::set<std::string> paid(paid_item_ids.begin(), paid_item_ids.end());
    std::vector<std::string> order;
    std::map<std::string, common::Json> groups;
    for (const auto& source : items) {
        std::string rider = common::trim(json_text(source.value("rider", common::Json())));
        // Items without a rider share one group under the placeholder name instead of being lost.
        if (rider.empty())
            rider = UNNAMED_RIDER;
        const std::string key = common::fold_text(rider);
        // The first spelling met becomes the displayed name: "Anna" followed by "ANNA" gives one
        // group shown as "Anna".
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) {
            order.push_back(key);
            it->second = {{"rider", rider}, {"items", common::Json::array()}};
        }
        // The whole item is copied so that its extra keys survive. Its id is compared as text, so
        // a numeric 17 matches "17" in the paid list.
        common::Json item = source;
        item["paid"] = paid.contains(json_text(source.value("id", common::Json())));
        it->second["items"].push_back(std::move(item));
    }

    std::vector<common::Json> recipients;
    for (const auto& key : order) {
        // Each key occurs once in order, so no group is read again after being moved from.
        common::Json recipient = std::move(groups[key]);
        int paid_count = 0;
        int unpaid_count = 0;
        double balance = 0.0;
        for (const auto& item : recipient["items"]) {
            // Paid items are counted but leave the balance untouched.
            if (item["paid"].get<bool>()) {
                ++paid_count;
                continue;
            }
            ++unpaid_count;
            const double amount = std::fabs(number_of(item, "amount"));
            // The kind decides the direction and any stored sign is ignored. An unpaid cost of
            // 12000 and an unpaid prize of 5000 give 7000; the result is negative when unpaid
            // prizes exceed unpaid costs.
            balance += folded_kind(item) == "prize" ? -amount : amount;
        }
        // A group has at least one item, so no unpaid items means all are paid. Two paid and one
        // unpaid give "partial".
        recipient["status"] = unpaid_count == 0 ? "paid" : paid_count == 0 ? "unpaid" : "partial";
        recipient["paid_count"] = paid_count;
        recipient["unpaid_count"] = unpaid_count;
        recipient["unpaid_balance"] = balance;
        const auto emails = emails_by_rider.find(key);
        recipient["emails"] =
            emails == emails_by_rider.end() ? common::Json::array() : common::Json(emails->second);
        recipients.push_back(std::move(recipient));
    }
    // Compares the bytes of the folded names, not the alphabetical order of a language.
    std::stable_sort(recipients.begin(), recipients.end(), [](const common::Json& a, const common::Json& b) {
        return common::fold_text(a["rider"].get<std::string>()) <
               common::fold_text(b["rider"].get<std::string>());
    });
    return recipients;
}

OrderedJson to_json(const RiderEmailPayload& payload)
{
    OrderedJson out;
    out["id"] = payload.id;
    out["recipient"] = payload.recipient;
    out["subject"] = payload.subject;
    out["text"] = payload.text;
    out["html"] = payload.html;
    out["event_id"] = payload.event_id;
    out["rider_name"] = payload.rider_name;
    out["message_type"] = payload.message_type;
    out["item_ids"] = payload.item_ids;
    return out;
}

// log_record_from_json reads these same keys, so a key renamed here must be renamed there as well.
OrderedJson to_json(const RiderEmailLogRecord& record)
{
    OrderedJson out;
    out["id"] = record.id;
    out["event_id"] = record.event_id;
    out["rider"] = record.rider;
    out["recipient"] = record.recipient;
    out["message_type"] = record.message_type;
    out["subject"] = record.subject;
    out["item_ids"] = record.item_ids;
    out["attempted_at"] = record.attempted_at;
    out["status"] = record.status;
    out["sent_at"] = record.sent_at;
    out["sender"] = record.sender;
    out["error"] = record.error;
    return out;
}

// Tolerates incomplete records: a non-object gives a blank record, and missing or null fields
// become empty text.
RiderEmailLogRecord log_record_from_json(const OrderedJson& value)
{
    RiderEmailLogRecord record;
    if (!value.is_object())
        return record;
    // Converts through text because json_text and text_list take the unordered JSON type.
    const common::Json plain = common::Json::parse(value.dump());
    const auto text = [&](const char* key) { return json_text(plain.value(key, common::Json())); };
    record.id = text("id");
    record.event_id = text("event_id");
    record.rider = text("rider");
    record.recipient = text("recipient");
    record.message_type = text("message_type");
    record.subject = text("subject");
    record.item_ids = text_list(plain.value("item_ids", common::Json::array()));
    record.attempted_at = text("attempted_at");
    record.status = text("status");
    record.sent_at = text("sent_at");
    record.sender = text("sender");
    record.error = text("error");
    return record;
}

fs::path set_aside_unreadable(const fs::path& path, bool expect_list)
{
    std::error_code error;
    if (!fs::exists(path, error) || file_reads_as(path, expect_list))
        return {};
    // The stamp has a resolution of one second, so a second file set aside within it needs the
    // suffix added below: first "-2", then "-3".
    const std::string stem = path.filename().string() + ".unreadable-" + local_stamp();
    fs::path target = path.parent_path() / stem;
    for (int n = 2; fs::exists(target, error); ++n)
        target = path.parent_path() / (stem + "-" + std::to_string(n));
    // This overload throws on failure, which stops the calling writer before it can replace the
    // file that could not be moved.
    fs::rename(path, target);
    return target;
}

std::vector<OrderedJson> read_email_log(const fs::path& path)
{
    std::vector<OrderedJson> out;
    const auto value = parse_file(path);
    if (!value || !value->is_array())
        return out;
    // Entries are passed on without checking that they are objects.
    for (const auto& record : *value)
        out.push_back(record);
    return out;
}

void append_email_log(const fs::path& path, const std::vector<RiderEmailLogRecord>& records)
{
    const std::lock_guard lock(EMAIL_LOG_LOCK);
    prepare_folder(path);
    // Must come before the read: once a bad file has been moved, the read finds nothing and the
    // log starts afresh with the new records.
    set_aside_unreadable(path, true);
    OrderedJson list = OrderedJson::array();
    // Old entries are carried over as raw JSON, not through RiderEmailLogRecord, so keys that
    // struct does not know are kept.
    for (auto& record : read_email_log(path))
        list.push_back(std::move(record));
    for (const auto& record : records)
        list.push_back(to_json(record));
    common::write_json_atomic(path, list, FILE_FORMAT);
}

std::map<std::string, common::Json> read_email_preferences(const fs::path& path)
{
    std::map<std::string, common::Json> out;
    const auto value = parse_file(path);
    if (!value || !value->is_object())
        return out;
    for (const auto& [key, entry] : value->items())
        out[key] = common::Json::parse(entry.dump());
    return out;
}

void write_email_preferences(const fs::path& path, const std::vector<common::Json>& recipients)
{
    // Starts empty instead of from the stored file, so a rider missing from recipients loses the
    // saved entry. Callers must pass everyone whose preferences should remain.
    OrderedJson document = OrderedJson::object();
    for (const auto& recipient : recipients) {
        const std::string rider = common::trim(json_text(recipient.value("rider", common::Json())));
        if (rider.empty())
            continue;
        OrderedJson entry;
        entry["rider"] = rider;
        entry["emails"] = normalized_email_list(recipient.value("emails", common::Json::array()));
        entry["selected_emails"] = selected_email_addresses(recipient);
        // Two recipients with the same folded name share one key, and the later one wins.
        document[common::fold_text(rider)] = std::move(entry);
    }
    // The document depends only on the argument, so the lock is needed just for the file steps.
    const std::lock_guard lock(EMAIL_LOG_LOCK);
    prepare_folder(path);
    set_aside_unreadable(path, false);
    common::write_json_atomic(path, document, FILE_FORMAT);
}

std::string itemized_plain_text(std::string_view rider, const std::vector<common::Json>& items)
{
    std::vector<std::string> lines = {"", "Tételes összesítő", "Lovas: " + std::string(rider)};
    // These totals cover paid items too, unlike unpaid_balance. Costs of 12000 and prizes of 5000
    // give a closing balance of 7000, whatever has been paid.
    double costs = 0.0;
    double prizes = 0.0;
    for (const auto& item : items) {
        std::string horse = common::trim(json_text(item.value("horse", common::Json())));
        std::string label = common::trim(json_text(item.value("label", common::Json())));
        const double amount = std::fabs(number_of(item, "amount"));
        const bool prize = folded_kind(item) == "prize";
        (prize ? prizes : costs) += amount;
        // An item without the key is listed as not paid.
        const bool paid = item.value("paid", false);
        lines.push_back("- " + (horse.empty() ? std::string("Ló nélkül") : horse) + ": " +
                        (label.empty() ? std::string("Tétel") : label) + " — " + (prize ? "− " : "") +
                        billing::money(amount) + " Ft (" + (paid ? "fizetve" : "nincs fizetve") + ")");
    }
    lines.push_back("");
    lines.push_back("Költségek összesen: " + billing::money(costs) + " Ft");
    lines.push_back("Nyeremények összesen: − " + billing::money(prizes) + " Ft");
    lines.push_back("Egyenleg: " + billing::money(costs - prizes) + " Ft");
    std::string out;
    // Newlines go between lines only, so the text does not end with one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

namespace
{

// Direct comparison avoids isspace, whose behaviour is undefined for the negative char values that
// UTF-8 bytes can have.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Escaped text with every "https://" run linked to itself.
std::string linked_paragraph(std::string_view part)
{
    // Escaping comes first so that the anchor tags added below stay markup and the address enters
    // them in escaped form.
    const std::string escaped = common::html_escape(part);
    std::string out;
    std::size_t at = 0;
    while (at < escaped.size()) {
        const auto start = escaped.find("https://", at);
        if (start == std::string::npos) {
            out.append(escaped, at);
            break;
        }
        out.append(escaped, at, start - at);
        std::size_t end = start;
        while (end < escaped.size() && !is_space(escaped[end]) && escaped[end] != '<')
            ++end;
        const std::string url = escaped.substr(start, end - start);
        out += "<a href=\"" + url + "\">" + url + "</a>";
        at = end;
    }
    return "<p>" + out + "</p>";
}

} // namespace

std::string insert_email_intro(std::string_view report_html, std::string_view rider, std::string_view message)
{
    const std::string html(report_html);
    // Only the bare tag matches; a body tag with attributes leaves the report unchanged.
    const auto body = html.find("<body>");
    if (body == std::string::npos)
        return html;
    std::string block =
        "<div style=\"font-family:Segoe UI,sans-serif;font-size:10pt;margin:0 0 18px\"><p>Kedves " +
        common::html_escape(rider) + "!</p>";
    // Since \s also matches newlines, several blank lines in a row form one separator, while a
    // single newline stays inside its paragraph.
    static const std::regex blank_line(R"(\n\s*\n)");
    const std::string trimmed = common::trim(message);
    // Index -1 selects the text between matches. The iterator refers into trimmed, which must
    // therefore outlive the loop.
    for (std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), blank_line, -1), end; it != end;
         ++it) {
        const std::string part = it->str();
        // Blank pieces get no paragraph, so an empty message leaves just the greeting.
        if (common::trim(part).empty())
            continue;
        block += linked_paragraph(part);
    }
    block += "</div>";
    const auto insert_at = body + std::string_view("<body>").size();
    return html.substr(0, insert_at) + block + html.substr(insert_at);
}

} // namespace vyx::payments
