/*
 * Converts payment rows and fee settings to and from their saved JSON form and works out where
 * that state is kept. On saving, rows worth keeping are picked, reduced to one per key and turned
 * into either a JSON tree or directly written text, two forms that must stay in step. On loading,
 * apply_saved_row lays a saved entry over a current row, while restore_local_only_rows rebuilds
 * rows for entries whose key no longer matches one. Both read amounts through parse_money, which
 * gives 0 for what it cannot read. The payments folder lies under the event's directory, or under
 * the application data directory without an event.
 */
#include "payments/payment_state.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "app/paths.h"
#include "common/errors.h"
#include "common/ordered_json.h"
#include "common/safe_names.h"
#include "common/text.h"

namespace vyx::payments
{

namespace
{

using Json = StateJson;

// Null, false, 0, empty text and empty containers are false. Text is judged by length alone, so
// "0" and "false" both count as true.
bool truthy(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    return false;
}

// The pointer refers into the object, so it holds only while that object lives unchanged. A
// missing name gives nullptr, but a member stored as null gives a pointer to a null value; callers
// rely on the difference to tell "not saved" from "cleared".
const Json* field(const Json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Text is returned without quotes and null becomes empty; other values become their JSON text, so
// a horse number saved as the number 45 reads as "45".
std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return common::dumps(value);
}

std::string text_field(const Json& object, const char* name)
{
    const Json* value = field(object, name);
    return value ? text_of(*value) : std::string{};
}

bool non_empty(const Json* value)
{
    return value != nullptr && truthy(*value);
}

template <typename Value>
Json map_json(const excel::OrderedMap<Value>& map)
{
    Json object = Json::object();
    for (const auto& [key, value] : map)
        object[key] = value;
    return object;
}

template <typename Value>
nlohmann::ordered_json ordered_map_json(const excel::OrderedMap<Value>& map)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object.get_ref<nlohmann::ordered_json::object_t&>().reserve(map.size());
    for (const auto& [key, value] : map)
        common::append_new_member(object, key, value);
    return object;
}

// Anything but an object gives an empty map. A label whose amount cannot be read stays in the map
// with 0.0.
excel::OrderedMap<double> money_map(const Json& object)
{
    excel::OrderedMap<double> map;
    if (object.is_object())
        for (const auto& [key, value] : object.items())
            map.set(key, parse_money(value));
    return map;
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text must be a whole number
// from end to end after trimming: " 3 " gives 3, but "3.5" and "3 days" give no value.
std::optional<int> whole_number(const Json& value)
{
    if (value.is_number_integer())
        return value.get<int>();
    if (value.is_number())
        return static_cast<int>(std::trunc(value.get<double>()));
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        int number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc{} && end == text.data() + text.size())
            return number;
    }
    return std::nullopt;
}

// Brings an override to one text form: 3, 3.7 and "03" all become "3". Null and empty text mean no
// override, and other text is kept as it stands.
std::optional<std::string> override_text(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (const auto number = whole_number(value))
        return std::to_string(*number);
    const std::string text = text_of(value);
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Folded with the same to_lower as the labels, so both sides of the comparison in manual_label
// treat accented letters alike. The static is built once, on first use.
const std::string& fold_prefix()
{
    static const std::string prefix = common::to_lower("kézzel módosított");
    return prefix;
}

// Searching backwards from position 0 can match only at the very start, which makes this a "begins
// with" test.
bool manual_label(const std::string& label)
{
    return common::to_lower(label).rfind(fold_prefix(), 0) == 0;
}

} // namespace

// Each label goes into both maps, so every default extra has a price and a VAT flag.
FeeSettings FeeSettings::defaults()
{
    FeeSettings settings;
    for (const char* label : {"Kis széna", "Nagy széna", "Kis szalma", "Nagy szalma", "Áram"}) {
        settings.extra_prices.set(label, 0.0);
        settings.extra_vat.set(label, false);
    }
    return settings;
}

nlohmann::ordered_json settings_json(const FeeSettings& settings)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["extra_prices"] = ordered_map_json(settings.extra_prices);
    object["extra_vat"] = ordered_map_json(settings.extra_vat);
    object["box_vat_enabled"] = settings.box_vat_enabled;
    object["box_vat_configured"] = settings.box_vat_configured;
    object["facility_fee_net"] = settings.facility_fee_net;
    object["facility_fee_automatic_without_box"] = settings.facility_fee_automatic_without_box;
    object["web_operator_extras_enabled"] = settings.web_operator_extras_enabled;
    object["facility_vat_rate"] = settings.facility_vat_rate;
    return object;
}

// Empty or non-object input leaves the settings untouched. Otherwise the single-value settings are
// all set again, a missing one taking its fallback rather than keeping the value passed in.
void read_settings(const Json& saved, FeeSettings& settings)
{
    if (!saved.is_object() || saved.empty())
        return;
    // Saved prices replace the whole list, and the VAT flags are rebuilt from the price labels so
    // that both maps hold the same ones. A flag without a price is dropped, and a price without a
    // flag gets false. Without a price object both maps stay as they were.
    if (const Json* prices = field(saved, "extra_prices"); prices && prices->is_object()) {
        const Json* flags = field(saved, "extra_vat");
        settings.extra_prices = money_map(*prices);
        settings.extra_vat.clear();
        for (const auto& [label, price] : settings.extra_prices) {
            const Json* flag = flags ? field(*flags, label.c_str()) : nullptr;
            settings.extra_vat.set(label, flag != nullptr && truthy(*flag));
        }
    }
    const Json* configured = field(saved, "box_vat_configured");
    settings.box_vat_configured = configured != nullptr && truthy(*configured);
    const Json* enabled = field(saved, "box_vat_enabled");
    // The saved switch counts only once it has been configured. A saved false with
    // box_vat_configured missing therefore still reads as true.
    settings.box_vat_enabled = settings.box_vat_configured ? (enabled == nullptr || truthy(*enabled)) : true;
    const Json* facility = field(saved, "facility_fee_net");
    settings.facility_fee_net = facility ? parse_money(*facility) : 0.0;
    const Json* automatic = field(saved, "facility_fee_automatic_without_box");
    settings.facility_fee_automatic_without_box = automatic == nullptr || truthy(*automatic);
    const Json* web = field(saved, "web_operator_extras_enabled");
    settings.web_operator_extras_enabled = web == nullptr || truthy(*web);
    const std::string vat = common::trim(text_field(saved, "facility_vat_rate"));
    settings.facility_vat_rate = vat.empty() ? "27" : vat;
}

// Strips spaces and "Ft", turns commas into points and then needs the whole remainder to be one
// finite number. "1 234,50 Ft" becomes "1234.50" and gives 1234.5. Anything else gives 0.0,
// including empty text and text with two separators such as "1.234,50", so a caller cannot tell an
// unreadable amount from a real zero.
double parse_money(std::string_view value)
{
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // Dropped wherever it stands, in this exact case only. The extra step passes the "t", and
        // the loop's own step passes the "F".
        if (value.compare(i, 2, "Ft") == 0) {
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            continue;
        // No-break, narrow no-break and thin spaces of formatted amounts.
        if (value.compare(i, 2, "\u00a0") == 0) {
            ++i;
            continue;
        }
        // These two spaces take three bytes each in UTF-8, against two for the no-break space
        // above, so two are skipped here and the loop skips the third.
        if (value.compare(i, 3, "\u202f") == 0 || value.compare(i, 3, "\u2009") == 0) {
            i += 2;
            continue;
        }
        text += c == ',' ? '.' : static_cast<char>(c);
    }
    // std::from_chars accepts a leading minus but not a plus, so "+500" would otherwise read as 0.
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end check refuses trailing text such as "12abc", of which from_chars would read just the
    // 12. The finite check is needed because from_chars also accepts "inf" and "nan".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(number))
        return 0.0;
    return number;
}

// Numbers pass through as they are if finite, and text goes through the parser above. Null,
// booleans and containers give 0.0.
double parse_money(const common::Json& value)
{
    if (value.is_number())
        return std::isfinite(value.get<double>()) ? value.get<double>() : 0.0;
    if (value.is_string())
        return parse_money(std::string_view(value.get_ref<const std::string&>()));
    return 0.0;
}

double parse_money(const StateJson& value)
{
    if (value.is_number())
        return std::isfinite(value.get<double>()) ? value.get<double>() : 0.0;
    if (value.is_string())
        return parse_money(std::string_view(value.get_ref<const std::string&>()));
    return 0.0;
}

// One label without the manual prefix is enough to make this false, and so is an empty mapping.
// The answer decides whether apply_saved_row treats the saved extras as a bare total or as real
// items.
bool is_legacy_manual_mapping(const Json& mapping)
{
    if (!mapping.is_object() || mapping.empty())
        return false;
    for (const auto& [label, value] : mapping.items())
        if (!manual_label(label))
            return false;
    return true;
}

bool is_legacy_manual_mapping(const excel::OrderedMap<double>& mapping)
{
    if (mapping.empty())
        return false;
    for (const auto& [label, value] : mapping)
        if (!manual_label(label))
            return false;
    return true;
}

// Puts the whole difference on the last entry and leaves the others alone. With 100 and 50 and a
// target of 180, the 50 becomes 80; with a target of 90 it becomes -10. An empty mapping gets a
// single correction entry holding the full target.
void adjust_mapping_total(excel::OrderedMap<double>& mapping, double target_total)
{
    double current = 0.0;
    for (const auto& [label, value] : mapping)
        current += value;
    const double difference = target_total - current;
    // A gap below half a hundredth is treated as floating-point noise, so no entry is changed for
    // it.
    if (std::fabs(difference) < 0.005)
        return;
    if (mapping.empty()) {
        mapping.set("Korrekció", difference);
        return;
    }
    // Copied, so the label passed to set does not refer into the map being changed.
    const std::string last = mapping.entries().back().first;
    mapping.set(last, mapping.entries().back().second + difference);
}

// Being paid or having a note is not tested here, so code that changes such a field must also set
// payment_modified, or the row is left out of the saved state.
bool row_is_saved(const PaymentRow& row)
{
    return row.payment_modified || !row.extras.empty() || !row.item_transfers.empty();
}

// Holds the same members in the same order as write_saved_row, so a field added to one must be
// added to the other. The row's key is not among them: it becomes the member name in
// saved_rows_json.
nlohmann::ordered_json saved_row_json(const PaymentRow& row)
{
    nlohmann::ordered_json saved = nlohmann::ordered_json::object();
    // Room for the 22 members added below, so the object does not have to grow while it is filled.
    saved.get_ref<nlohmann::ordered_json::object_t&>().reserve(24);
    const auto add = [&](const char* key, nlohmann::ordered_json value) {
        common::append_new_member(saved, key, std::move(value));
    };
    add("rider_name", row.rider_name);
    add("payer", row.payer);
    add("horse_no", row.horse_no);
    add("horse_name", row.horse_name);
    add("club", row.club);
    add("stable_fee", row.stable_fee);
    // The override is held as text but saved as a number: "3" is stored as 3, and text that is not
    // a whole number is stored as null.
    std::optional<int> days;
    if (row.facility_days_override)
        days = whole_number(Json(*row.facility_days_override));
    add("facility_days_override", days ? nlohmann::ordered_json(*days) : nlohmann::ordered_json(nullptr));
    add("facility_fee_note", row.facility_fee_note);
    add("item_transfers", ordered_map_json(row.item_transfers));
    add("extras", ordered_map_json(row.extras));
    add("manual_total",
        row.manual_total ? nlohmann::ordered_json(*row.manual_total) : nlohmann::ordered_json(nullptr));
    add("paid", row.paid);
    add("payment_method", row.payment_method);
    add("payment_note", row.payment_note);
    add("paid_at", row.paid_at);
    add("entry_fees", ordered_map_json(row.entry_fees));
    add("starts", ordered_map_json(row.starts));
    add("start_dates", ordered_map_json(row.start_dates));
    add("start_counts", ordered_map_json(row.start_counts));
    add("source_deleted", row.source_deleted);
    add("source_relocated", row.source_relocated);
    add("original_rider_name", row.original_rider_name);
    return saved;
}

namespace
{

// The saved rows as the file lists them: each key's last row, in the order the keys first come.
struct SavedRows
{
    // The two lists run in step, keys[i] belonging to rows[i]. The pointers borrow from the
    // caller's vector, which must not be resized or destroyed while this is in use.
    std::vector<std::string> keys;
    std::vector<const PaymentRow*> rows;
};

// Rows with the keys A, B, A come out as A, B, with A pointing at the third row. Rows that need no
// saving are skipped before this, so an unchanged later duplicate does not push out an earlier
// changed one.
SavedRows saved_rows_in_order(const std::vector<PaymentRow>& rows)
{
    SavedRows saved;
    saved.keys.reserve(rows.size());
    saved.rows.reserve(rows.size());
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row_is_saved(row))
            continue;
        std::string key = row_key(row);
        // The index offered is the one the row will get if its key is new. The map takes a copy of
        // the key, which leaves the original free to be moved into the list below.
        const auto [found, added] = position.try_emplace(key, saved.rows.size());
        if (added) {
            saved.rows.push_back(&row);
            saved.keys.push_back(std::move(key));
        } else {
            saved.rows[found->second] = &row;
        }
    }
    return saved;
}

} // namespace

nlohmann::ordered_json saved_rows_json(const std::vector<PaymentRow>& rows)
{
    SavedRows in_order = saved_rows_in_order(rows);
    nlohmann::ordered_json saved = nlohmann::ordered_json::object();
    static_cast<nlohmann::ordered_json::object_t::Container&>(
        saved.get_ref<nlohmann::ordered_json::object_t&>())
        .reserve(in_order.rows.size());
    // The keys can be moved out because in_order is local and each is used once. They are already
    // unique, so every append really is a new member.
    for (std::size_t i = 0; i < in_order.rows.size(); ++i)
        common::append_new_member(saved, std::move(in_order.keys[i]), saved_row_json(*in_order.rows[i]));
    return saved;
}

namespace
{

// This and the next two overloads let write_map choose the JSON form from the map's value type:
// amounts, start counts and text.
void write_value(common::JsonTextWriter& out, double value)
{
    out.number(value);
}

void write_value(common::JsonTextWriter& out, int value)
{
    out.integer(value);
}

void write_value(common::JsonTextWriter& out, const std::string& value)
{
    out.string(value);
}

template <typename Value>
void write_map(common::JsonTextWriter& out, std::string_view key, const excel::OrderedMap<Value>& map)
{
    out.key(key);
    out.begin_object();
    for (const auto& [label, value] : map) {
        out.key(label);
        write_value(out, value);
    }
    out.end_object();
}

// saved_row_json's text, written from the row.
void write_saved_row(common::JsonTextWriter& out, const PaymentRow& row)
{
    const auto text = [&](std::string_view key, const std::string& value) {
        out.key(key);
        out.string(value);
    };
    const auto flag = [&](std::string_view key, bool value) {
        out.key(key);
        out.boolean(value);
    };
    // The member order from here on repeats saved_row_json. A change on one side only would make
    // the two saved forms differ.
    out.begin_object();
    text("rider_name", row.rider_name);
    text("payer", row.payer);
    text("horse_no", row.horse_no);
    text("horse_name", row.horse_name);
    text("club", row.club);
    out.key("stable_fee");
    out.number(row.stable_fee);
    // Read through whole_number as in saved_row_json, so that both forms store the same number or
    // null.
    std::optional<int> days;
    if (row.facility_days_override)
        days = whole_number(Json(*row.facility_days_override));
    out.key("facility_days_override");
    if (days)
        out.integer(*days);
    else
        out.null();
    text("facility_fee_note", row.facility_fee_note);
    write_map(out, "item_transfers", row.item_transfers);
    write_map(out, "extras", row.extras);
    out.key("manual_total");
    if (row.manual_total)
        out.number(*row.manual_total);
    else
        out.null();
    flag("paid", row.paid);
    text("payment_method", row.payment_method);
    text("payment_note", row.payment_note);
    text("paid_at", row.paid_at);
    write_map(out, "entry_fees", row.entry_fees);
    write_map(out, "starts", row.starts);
    write_map(out, "start_dates", row.start_dates);
    write_map(out, "start_counts", row.start_counts);
    flag("source_deleted", row.source_deleted);
    flag("source_relocated", row.source_relocated);
    text("original_rider_name", row.original_rider_name);
    out.end_object();
}

} // namespace

// Writes the same rows under the same keys as saved_rows_json, but straight from the rows without
// building a JSON tree first.
void write_saved_rows(common::JsonTextWriter& out, const std::vector<PaymentRow>& rows)
{
    const SavedRows saved = saved_rows_in_order(rows);
    out.begin_object();
    for (std::size_t i = 0; i < saved.rows.size(); ++i) {
        out.key(saved.keys[i]);
        write_saved_row(out, *saved.rows[i]);
    }
    out.end_object();
}

void append_saved_rows_text(std::string& out, const std::vector<PaymentRow>& rows,
                            const common::DumpOptions& options, std::size_t depth)
{
    common::JsonTextWriter writer(out, options, depth);
    write_saved_rows(writer, rows);
}

// Decides whether an entry without a current row is worth bringing back. A manual total of 0
// counts, since only null means unset, whereas extras and transfers must be non-empty. Names,
// payer, fees or a facility note alone are not enough.
bool holds_local_data(const Json& saved)
{
    if (!saved.is_object())
        return false;
    const auto present = [&](const char* name) {
        const Json* value = field(saved, name);
        return value != nullptr && !value->is_null();
    };
    return non_empty(field(saved, "extras")) || present("manual_total") ||
           present("facility_days_override") || non_empty(field(saved, "item_transfers")) ||
           non_empty(field(saved, "paid")) || !text_field(saved, "payment_method").empty() ||
           !text_field(saved, "payment_note").empty() || !text_field(saved, "paid_at").empty();
}

// Lays a saved entry over a row. Most fields change only if the entry has them, so a missing one
// keeps the row's value, while a saved null clears a text field. Entry fees and starts are not
// taken from the entry, so the row keeps its own.
void apply_saved_row(PaymentRow& row, const Json& saved)
{
    // A relocated row shows the rider of the row that now holds its horse, so the saved rider and
    // club (those of the vanished source) must not be laid back over it.
    const bool keep_relocated_rider = row.local_only && row.source_relocated;
    const auto copy_text = [&](const char* name, std::string& target) {
        if (const Json* value = field(saved, name))
            target = text_of(*value);
    };
    if (!keep_relocated_rider)
        copy_text("rider_name", row.rider_name);
    copy_text("payer", row.payer);
    copy_text("horse_no", row.horse_no);
    copy_text("horse_name", row.horse_name);
    if (!keep_relocated_rider)
        copy_text("club", row.club);
    // A saved null removes the manual total, while a missing member leaves the row's own in place.
    if (const Json* value = field(saved, "manual_total"))
        row.manual_total = value->is_null() ? std::nullopt : std::optional<double>(parse_money(*value));
    if (const Json* value = field(saved, "facility_days_override"))
        row.facility_days_override = override_text(*value);
    copy_text("facility_fee_note", row.facility_fee_note);
    // Replaces the transfers as a whole, so one that is absent from the entry does not linger on
    // the row.
    if (const Json* value = field(saved, "item_transfers")) {
        row.item_transfers.clear();
        if (value->is_object())
            for (const auto& [id, target] : value->items())
                row.item_transfers.set(id, text_of(target));
    }
    copy_text("billing_document_type", row.billing_document_type);
    copy_text("billing_document_number", row.billing_document_number);
    copy_text("billing_document_url", row.billing_document_url);
    copy_text("billing_document_issued_at", row.billing_document_issued_at);
    // For a local-only row the stable fee was already settled in restore_local_only_rows, which
    // leaves it at 0 for some entries; reading it again here would bring it back.
    if (!row.local_only)
        if (const Json* value = field(saved, "stable_fee"))
            row.stable_fee = parse_money(*value);
    // Extras made up only of manual labels are just a total, so the row keeps its own items and
    // the difference goes on the last. With row extras of 20 and 30 and a saved manual 70, the 30
    // becomes 50. Other extras replace the row's outright.
    if (const Json* extras = field(saved, "extras")) {
        if (is_legacy_manual_mapping(*extras)) {
            double target = 0.0;
            for (const auto& [label, amount] : extras->items())
                target += parse_money(amount);
            adjust_mapping_total(row.extras, target);
        } else {
            row.extras = money_map(*extras);
        }
    }
    // Unlike the fields above, these four are reset when missing, so an entry without them makes
    // the row unpaid, with no method, note or date.
    const Json* paid = field(saved, "paid");
    row.paid = paid != nullptr && truthy(*paid);
    row.payment_method = text_field(saved, "payment_method");
    row.payment_note = text_field(saved, "payment_note");
    row.paid_at = text_field(saved, "paid_at");
    // Keeps row_is_saved true for this row, so the entry is written again at the next save even if
    // it holds no extras or transfers.
    row.payment_modified = true;
}

// Appends a row for each saved entry that matches no current key and holds local data, and returns
// how many were added. The key_getter must build keys the way the saved entries were named, or
// current rows would come back a second time.
std::size_t restore_local_only_rows(std::vector<PaymentRow>& rows, const Json& saved_rows,
                                    const std::function<std::string(const PaymentRow&)>& key_getter)
{
    if (!saved_rows.is_object())
        return 0;
    std::set<std::string> current_keys;
    std::map<std::string, std::vector<std::size_t>> by_horse_no;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        current_keys.insert(key_getter(rows[i]));
        // An entry saved under the older three-part key belongs to a current row, not a vanished one.
        current_keys.insert(legacy_row_key(rows[i]));
        const std::string number = common::trim(rows[i].horse_no);
        if (!number.empty())
            by_horse_no[number].push_back(i);
    }

    std::vector<PaymentRow> restored;
    for (const auto& [key, saved] : saved_rows.items()) {
        if (current_keys.contains(key) || !saved.is_object() || !holds_local_data(saved))
            continue;
        // Only a paid entry, or one already marked as deleted, brings its saved fees and starts
        // back. For the others they stay empty, so a vanished unpaid entry returns with its local
        // data but not its old charges.
        const bool keep_fees = non_empty(field(saved, "paid")) || non_empty(field(saved, "source_deleted"));
        const PaymentRow* target = nullptr;
        if (keep_fees) {
            // A single current row with this horse number is taken as the horse's new place. With
            // two or more the choice would be ambiguous, so there is no target, and a blank number
            // never matches because blanks are not indexed.
            const auto group = by_horse_no.find(common::trim(text_field(saved, "horse_no")));
            if (group != by_horse_no.end() && group->second.size() == 1)
                target = &rows[group->second.front()];
        }
        PaymentRow row;
        // Saved rows carry no licence of their own: it is the key's part before the first "|".
        std::string licence = text_field(saved, "license_no");
        // The key "12|45" gives "12". In a key without "|" find returns npos, and substr then
        // takes the whole key.
        if (licence.empty())
            licence = key.substr(0, key.find('|'));
        // With a target, the licence, rider and club are those of the current row, while payer,
        // horse and amounts still come from the entry. The saved rider is kept in
        // original_rider_name.
        row.license_no = target ? target->license_no : licence;
        row.rider_name = target ? target->rider_name : text_field(saved, "rider_name");
        row.club = target ? target->club : text_field(saved, "club");
        row.payer = text_field(saved, "payer");
        row.horse_no = text_field(saved, "horse_no");
        row.horse_name = text_field(saved, "horse_name");
        if (keep_fees) {
            if (const Json* fee = field(saved, "stable_fee"))
                row.stable_fee = parse_money(*fee);
            if (const Json* fees = field(saved, "entry_fees"))
                row.entry_fees = money_map(*fees);
            if (const Json* starts = field(saved, "starts"))
                row.starts = money_map(*starts);
            if (const Json* dates = field(saved, "start_dates"); dates && dates->is_object())
                for (const auto& [label, day] : dates->items())
                    row.start_dates.set(label, text_of(day));
            // A count that cannot be read as a whole number becomes 1, so the start itself is not
            // lost.
            if (const Json* counts = field(saved, "start_counts"); counts && counts->is_object())
                for (const auto& [label, count] : counts->items())
                    row.start_counts.set(label, whole_number(count).value_or(1));
        }
        if (const Json* extras = field(saved, "extras"))
            row.extras = money_map(*extras);
        if (const Json* manual = field(saved, "manual_total"); manual && !manual->is_null())
            row.manual_total = parse_money(*manual);
        // The entry's own key is frozen, so the row is saved under the same name again even if its
        // licence now comes from the target.
        row.payment_key = key;
        if (const Json* days = field(saved, "facility_days_override"))
            row.facility_days_override = override_text(*days);
        row.facility_fee_note = text_field(saved, "facility_fee_note");
        if (const Json* transfers = field(saved, "item_transfers"); transfers && transfers->is_object())
            for (const auto& [id, target_key] : transfers->items())
                row.item_transfers.set(id, text_of(target_key));
        row.local_only = true;
        // A rider-only row never had a source line that could vanish; marking it so would show it as
        // deleted from the entries and send that to every desk.
        const bool rider_only = common::trim(row.horse_no).empty() && common::trim(row.horse_name).empty();
        row.source_deleted = !rider_only || non_empty(field(saved, "source_deleted"));
        // Together with local_only, this flag stops apply_saved_row from putting the old rider and
        // club back.
        row.source_relocated = target != nullptr;
        row.original_rider_name = text_field(saved, "rider_name");
        restored.push_back(std::move(row));
    }
    for (auto& row : restored)
        rows.push_back(std::move(row));
    // Moving the rows out leaves empty shells in the vector but does not change its size, so the
    // count is still right.
    return restored.size();
}

// Both slash kinds are separators, so "C:\data\may.xlsx" and "data/may.xlsx" give "may.xlsx". The
// result becomes part of a file name, so a last part that is not a single path component is
// replaced by a fixed name.
std::string workbook_file_name(std::string_view workbook_path)
{
    const std::size_t slash = workbook_path.find_last_of("/\\");
    const std::string_view last =
        slash == std::string_view::npos ? workbook_path : workbook_path.substr(slash + 1);
    return common::is_single_component(last) ? std::string(last) : std::string("charges.xlsx");
}

void require_event_id(std::string_view event_id)
{
    common::require_digits_id(event_id, "Érvénytelen versenyazonosító: csak számjegyekből állhat.");
}

// A missing and an empty id both mean no event. Any other id is checked before event_dir gets it,
// and that order must stay, since the id chooses a directory.
std::filesystem::path payments_base_dir(const std::optional<std::string>& event_id)
{
    if (!event_id || event_id->empty())
        return app::app_data_dir();
    require_event_id(*event_id);
    return app::event_dir(*event_id);
}

// Only the workbook's file name counts, not its folder: for one event, "a/may.xlsx" and
// "b/may.xlsx" both lead to "payments/may.xlsx.json".
std::filesystem::path state_file_path(const std::optional<std::string>& event_id,
                                      std::string_view workbook_path)
{
    return payments_base_dir(event_id) / "payments" / (workbook_file_name(workbook_path) + ".json");
}

// Depends on the event alone, so all workbooks of an event share one settlements file.
std::filesystem::path settlements_file_path(const std::optional<std::string>& event_id)
{
    return payments_base_dir(event_id) / "payments" / "settlements.json";
}

} // namespace vyx::payments
