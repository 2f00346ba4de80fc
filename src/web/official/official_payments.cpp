/*
 * Downloads the charges workbook of one event and turns it into JSON payment rows, each with its
 * fee items and a total in whole forints. The fetch builds the URL, sends the request and hands
 * the body to the parser, which finds the header row, maps the columns and reads the rows below.
 * Two further steps work on the JSON alone: one drops surplus entry fees from championship rows,
 * the other puts new items in place of stored official ones. They depend on the row keys and item
 * ids built by the parser, so changing their form breaks the match with stored data.
 */
#include "web/official/official_payments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "common/crypto.h"
#include "common/errors.h"
#include "common/rounding.h"
#include "common/text.h"
#include "excel/xlsx_reader.h"
#include "web/official/workbook_bytes.h"
#include "web/official/official_startlists.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web
{
namespace
{

using excel::XlsxValue;

const char* const MISSING_KEY =
    "A hivatalos fizetési export programkulcsa nincs beállítva; a letöltés nem indítható.";

// ICU folds accented capitals too, so "Á" and "á" give the same bytes. The accents themselves
// stay, which is why header_fold strips them in a second step.
std::string case_fold(std::string_view text)
{
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    value.foldCase();
    std::string out;
    value.toUTF8String(out);
    return out;
}

// Headers are compared trimmed, case-folded and without accents; inner white space stays.
std::string header_fold(std::string_view header)
{
    // "Igszám " becomes "igszam", the form in which the parser spells its lookups; a lookup
    // written with an accent or a capital would find no column.
    return common::strip_accents(case_fold(common::trim(header)));
}

std::string masked(std::string text, std::string_view secret)
{
    // An empty secret would be found at every position, and the loop below would insert stars
    // without end.
    if (secret.empty())
        return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

// Reads a number with a decimal comma or point, independent of the locale: "12,5" gives 12.5.
// Thousands separators are not understood: "1.234,5" turns into "1.234.5" and gives nothing.
std::optional<double> decimal_of(std::string text)
{
    std::replace(text.begin(), text.end(), ',', '.');
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and also accepts "inf" and "nan", so
    // both the end test and the finiteness test are needed.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Number cells are taken as they are. Text cells first lose their blanks, so "12 500" reads as
// 12500. Unreadable or other cells count as 0, which later means that no item is made.
double amount_of(const XlsxValue& value)
{
    if (value.is_number())
        return value.number;
    if (!value.is_text())
        return 0.0;
    std::string text;
    for (std::size_t i = 0; i < value.text.size(); ++i) {
        const char c = value.text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (value.text.compare(i, 2, "\xc2\xa0") == 0) { // a no-break space
            // The sequence is two bytes long: this step and the loop's own step pass over both.
            ++i;
            continue;
        }
        text += c;
    }
    return decimal_of(text).value_or(0.0);
}

// A half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Items and totals both round
// here, which keeps a total equal to the sum of its items.
long long whole_forints(double amount)
{
    return static_cast<long long>(common::round_half_even(amount, 0));
}

// The cell may hold a birth year or an age. With 2025 as the current year, 2010 stays 2010, 12
// becomes 2013, and 2021 gives null because it lies above 2020. Decimals are cut off, not rounded.
nlohmann::json birth_year_of(const std::string& text, int current_year)
{
    const auto value = decimal_of(common::trim(text));
    // The bound must come before the cast below: converting a double that does not fit into long
    // long is undefined.
    if (!value || std::fabs(*value) > 1e9)
        return nullptr;
    const auto whole = static_cast<long long>(*value);
    if (whole >= 1900 && whole <= current_year - 5)
        return whole;
    if (whole >= 5 && whole <= 119)
        return current_year - whole;
    return nullptr;
}

// Rounds each amount before adding, not the sum. Entries that are no objects or have no numeric
// amount are skipped.
long long item_total(const nlohmann::json& items)
{
    long long total = 0;
    for (const auto& item : items)
        if (item.is_object() && item.contains("amount") && item["amount"].is_number())
            total += whole_forints(item["amount"].get<double>());
    return total;
}

// The kind test catches stored items that lack the source tag. The item must be a JSON object,
// since value() throws on other types; the merge checks this before calling.
bool is_official_item(const nlohmann::json& item)
{
    if (item.value("source", nlohmann::json()) == OFFICIAL_PAYMENT_SOURCE)
        return true;
    const auto kind = item.find("kind");
    if (kind == item.end() || !kind->is_string())
        return false;
    const auto& kinds = official_payment_kinds();
    return std::find(kinds.begin(), kinds.end(), kind->get<std::string>()) != kinds.end();
}

} // namespace

const std::vector<std::string>& official_payment_kinds()
{
    static const std::vector<std::string> kinds = {"box", "entry", "start"};
    return kinds;
}

std::string official_charges_program_key(const Settings& settings, Session& session)
{
    return common::trim(
        decrypt_secret(settings, setting_text(session, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING, "")));
}

std::string official_charges_url(const OfficialPortal& portal, std::string_view event_id,
                                 std::string_view program_key)
{
    // The id is checked before the key, so when both are bad the error is about the id.
    const std::string id = checked_official_event_id(portal, event_id, 0);
    const std::string key = common::trim(program_key);
    if (key.empty())
        throw UserError(MISSING_KEY);
    return portal.charges_url + "?" + form_encode({{"progkey", key}, {"eventId", id}});
}

nlohmann::json fetch_official_payments(const OfficialPortal& portal, std::string_view event_id,
                                       std::string_view program_key, const OfficialPaymentsOptions& options)
{
    // Building the URL first makes a bad id or an empty key fail before a client is created.
    const std::string url = official_charges_url(portal, event_id, program_key);
    // The URL carries the trimmed key, so the masking has to search for the trimmed form as well.
    const std::string key = common::trim(program_key);
    // Owns the client just when the caller passes none; a passed opener stays the caller's. It is
    // declared out here so that it outlives the send.
    std::unique_ptr<http::HttpClient> own_client;
    http::HttpClient* client = options.opener;
    if (!client) {
        http::ClientOptions client_options;
        client_options.ca_file = portal.ca_file;
        own_client = std::make_unique<http::HttpClient>(client_options);
        client = own_client.get();
    }
    http::ClientRequest request;
    request.url = url;
    request.headers.set("User-Agent", "Mozilla/5.0 VYX-Kavro-Web/1.0");
    request.headers.set("Referer", portal.base_url);
    request.total_timeout = options.timeout;
    http::ClientResponse answer;
    try {
        answer = client->send(request);
    } catch (const http::HttpError& error) {
        // The key travels in the query: no text that leaves here may carry it.
        http::HttpError clean(error.status(), masked(error.what(), key), masked(error.body(), key));
        // The masked copy is a new exception built from status and texts, so the two flags must be
        // carried over by hand or the caller would lose them.
        clean.set_timed_out(error.timed_out());
        clean.set_too_large(error.too_large());
        throw clean;
    }
    const common::Clock& clock = options.clock ? *options.clock : common::SystemClock::instance();
    return parse_official_payment_workbook(answer.body, portal_host(portal), clock.now_utc());
}

// Brings three header forms to one shape. "3.) 100 cm" is returned as it is, "3) 100 cm" becomes
// "3.) 100 cm", and in "1120 cm" the competition number and the height are run together and must
// be split. The parser takes an empty result as a sign that the column is no start fee.
std::string start_fee_label(std::string_view header_text)
{
    const std::string header = common::trim(header_text);
    static const std::regex LABELLED(R"(^\d+[A-Za-z]?\.\))");
    static const std::regex BRACKETED(R"(^(\d+[A-Za-z]?)\)\s*(.*)$)");
    static const std::regex JOINED(R"(^(\d{3,5})\s*([Cc][Mm](?:[^A-Za-z0-9_].*)?)$)");
    std::smatch match;
    if (std::regex_search(header, LABELLED))
        return header;
    if (std::regex_match(header, match, BRACKETED))
        return match[1].str() + ".) " + common::trim(match[2].str());
    if (std::regex_match(header, match, JOINED)) {
        const std::string digits = match[1].str();
        // Tries the shortest competition number first, so a three-digit height wins over a
        // two-digit one. "1120" splits into 1 and 120; "1290" fails with 290 and then gives 12 and
        // 90; "1090" skips "090" for its leading zero and gives 10 and 90.
        for (std::size_t cut = 1; cut < digits.size(); ++cut) {
            const std::string height = digits.substr(cut);
            if (height.size() < 2 || height.size() > 3 || height.front() == '0')
                continue;
            const int value = std::stoi(height);
            if (value < 50 || value > 180)
                continue;
            return std::to_string(std::stoll(digits.substr(0, cut))) + ".) " + std::to_string(value) +
                   match[2].str();
        }
    }
    return {};
}

nlohmann::json parse_official_payment_workbook(std::string_view content, std::string_view host,
                                               common::UtcTime now)
{
    // An XLSX file is a ZIP archive and starts with "PK". Any other body is refused here, before
    // the workbook reader sees it.
    if (!has_signature(content, "PK"))
        throw UserError(fmt::format("A {} nem XLSX fizetési fájlt adott vissza.", host));
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const int current_year = static_cast<int>(std::chrono::year_month_day(days).year());

    // The sheet pointer below refers into this object, so it has to live until the last row is
    // read.
    const WorkbookBytes workbook(content, host);
    const excel::XlsxSheet* sheet = workbook.sheet("Fizetés");
    if (!sheet)
        sheet = &workbook.active_sheet();

    auto folded_row = [&](int row) {
        std::vector<std::string> cells;
        for (int column = 1; column <= sheet->max_column(); ++column)
            cells.push_back(header_fold(sheet->value(row, column).to_text()));
        return cells;
    };
    // Row 1 stands unless one of the first 20 rows holds both the licence and the rider header.
    // This lets title lines precede the table.
    int header_row = 1;
    for (int row = 1; row <= std::min(20, sheet->max_row()); ++row) {
        const auto cells = folded_row(row);
        if (std::find(cells.begin(), cells.end(), "igszam") != cells.end() &&
            std::find(cells.begin(), cells.end(), "lovas neve") != cells.end()) {
            header_row = row;
            break;
        }
    }

    std::map<std::string, int> by_header;
    std::vector<std::pair<int, std::string>> entry_columns;
    std::vector<std::pair<int, std::string>> start_columns;
    for (int column = 1; column <= sheet->max_column(); ++column) {
        const std::string header = common::trim(sheet->value(header_row, column).to_text());
        if (header.empty())
            continue;
        // When two columns fold to the same header, the later one wins.
        by_header[header_fold(header)] = column;
        // Compared with the header as written, accents and capitals included, unlike the folded
        // lookups. Such a header starts with a letter, so it cannot also be a start fee.
        if (header.starts_with("Nevezési díj"))
            entry_columns.emplace_back(column, header);
        if (const std::string label = start_fee_label(header); !label.empty())
            start_columns.emplace_back(column, label);
    }
    // A missing header falls back to a fixed position, counted from 1.
    auto column_of = [&](const char* header, int fallback) {
        const auto found = by_header.find(header);
        return found == by_header.end() ? fallback : found->second;
    };
    const int license_column = column_of("igszam", 1);
    const int rider_column = column_of("lovas neve", 2);
    const int age_column = column_of("kor", 3);
    const int payer_column = column_of("nevezo", 4);
    const int horse_no_column = column_of("startszam", 6);
    const int horse_name_column = column_of("lo neve", 7);
    // 0 is no column, so without this header there are no box items, rather than amounts from a
    // guessed column.
    const int box_column = column_of("boxdij", 0);

    auto text = [&](int row, int column) { return common::trim(sheet->value(row, column).to_text()); };
    nlohmann::json rows = nlohmann::json::array();
    for (int row = header_row + 1; row <= sheet->max_row(); ++row) {
        const std::string license = text(row, license_column);
        const std::string rider = text(row, rider_column);
        const std::string horse_name = text(row, horse_name_column);
        if (license.empty() && rider.empty() && horse_name.empty())
            continue;
        const std::string horse_no = text(row, horse_no_column);
        // Licence and horse number, such as "1234|56"; without a number the folded horse name
        // takes its place. It also begins each item id, which the merge uses to find billing
        // documents again.
        const std::string row_key = license + "|" + (horse_no.empty() ? case_fold(horse_name) : horse_no);

        nlohmann::json items = nlohmann::json::array();
        // Appends one item unless its amount rounds to 0. The returned pointer refers into the
        // array and may dangle after the next append, so it must be used at once.
        auto add_item = [&](double amount, const std::string& label, const char* kind,
                            const std::string& suffix, const char* vat_rate) -> nlohmann::json* {
            const long long whole = whole_forints(amount);
            if (whole == 0)
                return nullptr;
            items.push_back({{"label", label},
                             {"amount", whole},
                             {"kind", kind},
                             {"desktop_item_id", row_key + "|" + kind + "|" + suffix},
                             {"vat_rate", vat_rate},
                             {"source", OFFICIAL_PAYMENT_SOURCE}});
            return &items.back();
        };
        // The factor is applied before rounding: a cell of 10000 gives an item of 12700. Entry and
        // start fees below are taken without a factor.
        if (box_column > 0)
            add_item(amount_of(sheet->value(row, box_column)) * 1.27, "Boxdíj (27% ÁFA)", "box", "box", "27");
        for (const auto& [column, header] : entry_columns)
            add_item(amount_of(sheet->value(row, column)), header, "entry", header, "TAM");
        for (const auto& [column, label] : start_columns)
            if (auto* item = add_item(amount_of(sheet->value(row, column)), "Startdíj: " + label, "start",
                                      label, "TAM")) {
                (*item)["competition"] = label;
                (*item)["quantity"] = 1;
            }

        nlohmann::json out = nlohmann::json::object();
        out["row_key"] = row_key;
        out["license_no"] = license;
        out["rider_name"] = rider;
        out["payer"] = text(row, payer_column);
        out["horse_no"] = horse_no;
        out["horse_name"] = horse_name;
        out["birth_year"] = birth_year_of(text(row, age_column), current_year);
        // Must come before the next line, which moves the items away and would leave nothing to
        // add up.
        out["total_huf"] = item_total(items);
        out["items"] = std::move(items);
        rows.push_back(std::move(out));
    }
    return rows;
}

// Row keys are compared trimmed and case-folded on both sides. A row with entry fees of 5000 and
// 3000 and a start fee of 2000 keeps 5000 and 2000; its total becomes 7000 and the count rises by
// 1.
std::size_t limit_championship_entry_fees(nlohmann::json& rows,
                                          const std::vector<std::string>& championship_row_keys)
{
    std::vector<std::string> keys;
    for (const auto& key : championship_row_keys)
        if (const std::string folded = case_fold(common::trim(key)); !folded.empty())
            keys.push_back(folded);
    std::size_t removed = 0;
    for (auto& row : rows) {
        if (!row.is_object())
            continue;
        const auto key = row.find("row_key");
        if (key == row.end() || !key->is_string() ||
            std::find(keys.begin(), keys.end(), case_fold(common::trim(key->get<std::string>()))) ==
                keys.end())
            continue;
        nlohmann::json kept = nlohmann::json::array();
        bool entry_seen = false;
        for (const auto& item : row.value("items", nlohmann::json::array())) {
            const bool entry = item.is_object() && item.value("kind", nlohmann::json()) == "entry";
            if (entry && entry_seen) {
                ++removed;
                continue;
            }
            entry_seen = entry_seen || entry;
            kept.push_back(item);
        }
        // The total is worked out again from the kept items, also when nothing was removed.
        row["total_huf"] = item_total(kept);
        row["items"] = std::move(kept);
    }
    return removed;
}

// Runs in two passes. The first collects billing documents by item id and sets aside the stored
// items that are not official; the second copies the new items and attaches the documents. An
// argument that is no array counts as empty.
nlohmann::json merge_official_payment_items(const nlohmann::json& existing_items,
                                            const nlohmann::json& official_items)
{
    std::map<std::string, nlohmann::json> documents;
    nlohmann::json remaining = nlohmann::json::array();
    if (existing_items.is_array())
        for (const auto& item : existing_items) {
            if (!item.is_object())
                continue;
            // Documents are gathered from official items too, although those items are not kept
            // themselves. If an id occurs twice, the later document wins.
            if (const auto document = item.find("billing_document");
                document != item.end() && !document->is_null()) {
                const auto id = item.find("desktop_item_id");
                if (id != item.end() && id->is_string())
                    documents[id->get<std::string>()] = *document;
            }
            if (!is_official_item(item))
                remaining.push_back(item);
        }
    nlohmann::json merged = nlohmann::json::array();
    if (official_items.is_array())
        for (const auto& item : official_items) {
            if (!item.is_object())
                continue;
            nlohmann::json copy = item;
            const auto id = item.find("desktop_item_id");
            // The ids match when row key, kind and fee label are unchanged; the amount plays no
            // part, so a document stays attached when the fee changes.
            if (id != item.end() && id->is_string())
                if (const auto document = documents.find(id->get<std::string>()); document != documents.end())
                    copy["billing_document"] = document->second;
            merged.push_back(std::move(copy));
        }
    for (auto& item : remaining)
        merged.push_back(std::move(item));
    return merged;
}

} // namespace vyx::web
