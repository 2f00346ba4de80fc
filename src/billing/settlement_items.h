#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "excel/charges_workbook.h"

namespace vyx::billing
{

using excel::ChargeRow;

// One payable (negative) or receivable (positive) line of one charge row.
struct PaymentItem
{
    std::string id; // source key|kind|suffix; compared whole, the source key may hold "|"
    std::string kind;
    std::string label;
    double amount = 0.0;
    std::string source_key;
    std::string rider;
    std::string horse;
    std::string original_source_key; // only on transferred items
    std::string original_horse;
    bool transferred = false;
    std::optional<double> quantity; // issuer snapshots; absent counts as 1
    std::string issuer_vat_rate;    // frozen with a saved settlement's issuer
};

common::Json to_json(const PaymentItem& item);
PaymentItem payment_item_from_json(const common::Json& value);

struct BoxFeeOption
{
    std::string label;
    double net = 0.0;
    double gross = 0.0;
};

// Facility fees with the rows they are assessed over.
struct FacilityPolicy
{
    std::function<std::optional<double>(const ChargeRow&)> fee_getter;
    std::vector<ChargeRow>* event_rows = nullptr; // the event's complete rows, when known
    bool automatic_without_box = true;
};

struct SettlementItemOptions
{
    std::function<std::optional<double>(const ChargeRow&)> box_fee_getter;
    std::optional<FacilityPolicy> facility;
    std::map<std::string, std::string> item_transfers; // item id -> target source key
    std::vector<BoxFeeOption> box_fee_options;
};

// Rows are changed only by the facility assessment.
std::vector<PaymentItem>
build_settlement_items(std::vector<ChargeRow>& rows,
                       const std::function<std::string(const ChargeRow&)>& row_key_getter,
                       const SettlementItemOptions& options = {});

struct InvoiceLine
{
    std::string name;
    double quantity = 0.0;
    double gross = 0.0;
    double net = 0.0; // not rounded here
    std::string vat_rate;
    std::string note;
};

struct SettlementBreakdown
{
    double organizer_claim = 0.0;
    double competitor_claim = 0.0;
    double setoff = 0.0;
    double competitor_pays = 0.0;
    double organizer_pays = 0.0;
};

// "<kind>|<label>" or "<kind>|*" -> VAT code (the setting szamlazz_hu/vat_defaults).
using VatDefaults = std::map<std::string, std::string>;

extern const std::vector<std::string> VAT_OPTIONS;
extern const std::vector<std::pair<std::string, std::string>> SPECIAL_VAT_DESCRIPTIONS;
extern const std::vector<std::pair<std::string, std::string>> KIND_NAMES;
extern const std::vector<std::pair<std::string, std::string>> DOCUMENT_KIND_SEARCH_LABELS;

inline constexpr std::string_view DESKTOP_COMPENSATION_SETTING = "szamlazz_hu/desktop_compensation_enabled";
inline constexpr std::string_view WEB_COMPENSATION_SETTING = "szamlazz_hu/web_compensation_enabled";
inline constexpr std::string_view NAV_SETTINGS_PREFIX = "nav_online";
inline constexpr int CUSTOMER_DISPLAY_IDLE_TIMEOUT_MS = 300000;

std::string default_item_vat_rate(std::string_view kind, std::string_view legacy_vat = "27");
// Frozen issuer rate, the label's default, the kind's default, then the built-in default.
std::string resolve_item_vat_rate(const PaymentItem& item, const VatDefaults& vat_defaults,
                                  std::string_view legacy_vat = "27");
double net_from_gross(double gross, std::string_view vat_code);
std::string vat_option_label(std::string_view code);

std::vector<InvoiceLine> group_invoice_items(const std::vector<PaymentItem>& items,
                                             const VatDefaults& vat_defaults,
                                             std::string_view legacy_vat = "27", bool include_rider = true,
                                             bool include_horse = true);

SettlementBreakdown settlement_breakdown(const std::vector<PaymentItem>& items);
// The saved "setoff_amount" (at least 0, 0 when no number); the items' set-off only without it.
double recorded_setoff_amount(const common::Json& settlement, const std::vector<PaymentItem>& items);
bool settlement_uses_compensation(const std::vector<PaymentItem>& items);

// Folded, accents dropped, runs of letters and digits joined by single spaces.
std::string normalized_search_text(std::string_view value);
std::string payment_recorded_message(std::string_view payment_method);

struct PaymentRule
{
    std::string api_name;
    int completion_days = 0;
    int due_days = 0;
};
extern const std::vector<std::pair<std::string, PaymentRule>> DEFAULT_PAYMENT_RULES;
// The defaults with a saved szamlazz_hu/payment_rules JSON text laid over them key by key.
std::vector<std::pair<std::string, PaymentRule>> payment_rules(const common::Json& saved);

// Held around every read-modify-write of an event's settlements file. Re-entrant within the
// process; the outermost hold also takes a file lock beside the file, shared with other processes.
// Take it before the finance queue's lock, never after.
class SettlementStateLock
{
public:
    explicit SettlementStateLock(const std::filesystem::path& settlements_file);
    ~SettlementStateLock();
    SettlementStateLock(const SettlementStateLock&) = delete;
    SettlementStateLock& operator=(const SettlementStateLock&) = delete;
};

} // namespace vyx::billing
