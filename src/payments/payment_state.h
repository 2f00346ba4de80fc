#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "excel/charges_workbook.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// The state file is read and written in its own key order (saved extras keep their order).
using StateJson = nlohmann::ordered_json;

// The event's fee settings as the state file keeps them.
struct FeeSettings
{
    excel::OrderedMap<double> extra_prices; // extra label -> net price
    excel::OrderedMap<bool> extra_vat;      // extra label -> VAT added to the price
    bool box_vat_enabled = true;
    bool box_vat_configured = false;
    double facility_fee_net = 0.0;
    bool facility_fee_automatic_without_box = true;
    bool web_operator_extras_enabled = true;
    std::string facility_vat_rate = "27";

    // The catalogue a new window starts with: hay, straw and power at 0, without VAT.
    static FeeSettings defaults();
    // Box VAT counts as on until the operator has set it once.
    bool box_vat_on() const { return !box_vat_configured || box_vat_enabled; }
};

nlohmann::ordered_json settings_json(const FeeSettings& settings);
// Lays a saved "settings" object over the settings; an empty or non-object value changes nothing.
void read_settings(const StateJson& saved, FeeSettings& settings);

// A money text as a number: every "Ft" and blank removed, a decimal comma read as a point; 0 when
// that is no number. A JSON number is taken as it is.
double parse_money(std::string_view value);
double parse_money(const common::Json& value);
double parse_money(const StateJson& value);
inline double parse_money(const std::string& value)
{
    return parse_money(std::string_view(value));
}
inline double parse_money(const char* value)
{
    return parse_money(std::string_view(value));
}

// Not empty, and every label in lower case begins with "kézzel módosított".
bool is_legacy_manual_mapping(const StateJson& mapping);
bool is_legacy_manual_mapping(const excel::OrderedMap<double>& mapping);
// Moves the mapping's sum to the target: the difference goes onto the last label, or "Korrekció"
// in an empty mapping; differences below 0.005 change nothing.
void adjust_mapping_total(excel::OrderedMap<double>& mapping, double target_total);

// Whether the row goes into the state file: it carries local data, extras or transfers.
bool row_is_saved(const PaymentRow& row);
// The row's saved form, keys in the file's order.
nlohmann::ordered_json saved_row_json(const PaymentRow& row);
// The state file's "rows": the saved rows under their keys in row order; a later row of a key
// replaces the earlier one's entry in its place.
nlohmann::ordered_json saved_rows_json(const std::vector<PaymentRow>& rows);
// The text append_dumps writes for saved_rows_json(rows) standing `depth` levels down, written from
// the rows, so that neither the rows' document nor a row's is ever built.
void append_saved_rows_text(std::string& out, const std::vector<PaymentRow>& rows,
                            const common::DumpOptions& options, std::size_t depth);
// The same text as the writer's next value.
void write_saved_rows(common::JsonTextWriter& out, const std::vector<PaymentRow>& rows);
// The layout of the state file's text.
inline constexpr common::DumpOptions STATE_FILE_LAYOUT{.spaced = true, .indent = 2};
// Whether a saved row holds data that only this machine has (a vanished row with it comes back).
bool holds_local_data(const StateJson& saved);
// Lays one saved entry over a row (the reader's step for rows that found their entry).
void apply_saved_row(PaymentRow& row, const StateJson& saved);

// Appends the saved rows whose source vanished but which hold local data, as local-only rows, and
// returns how many came back. Entries under a current row's key or older three-part key are not
// vanished. A paid (or already source-deleted) row keeps its fees and, when exactly
// one current row has its horse number, takes that row's rider, licence and club. A rider-only entry
// (no horse number or name) is marked source-deleted only when it was saved so.
std::size_t
restore_local_only_rows(std::vector<PaymentRow>& rows, const StateJson& saved_rows,
                        const std::function<std::string(const PaymentRow&)>& key_getter = row_key);

// The last path component of a workbook path ("/" or "\\" separated) when it is a safe single name,
// else "charges.xlsx": the state and history file names are built from it.
std::string workbook_file_name(std::string_view workbook_path);

// An event id that becomes a path part must be digits; anything else is refused with a Hungarian text.
void require_event_id(std::string_view event_id);
// The event folder, or the application data folder without an event id.
std::filesystem::path payments_base_dir(const std::optional<std::string>& event_id);
// payments/<workbook file name>.json under the base folder (the folder is not created here).
std::filesystem::path state_file_path(const std::optional<std::string>& event_id,
                                      std::string_view workbook_path);
// payments/settlements.json under the base folder.
std::filesystem::path settlements_file_path(const std::optional<std::string>& event_id);

inline constexpr const char* STATE_SAVE_FAILED =
    "A fizetési adatok helyi mentése nem sikerült; a korábbi mentés változatlan maradt.";

} // namespace vyx::payments
