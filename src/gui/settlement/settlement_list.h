#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "billing/settlement_items.h"
#include "common/json.h"

namespace vyx::gui::settlement
{

// The saved-settlement list of the desk without its widgets: one row per record, in file order, a
// search index per row and the summary line. The index is built with the rows, so a keystroke in
// the search field only compares terms with stored texts.

using LinkedItems = std::vector<const vyx::billing::PaymentItem*>;
// An item's net amount (its gross split by its VAT code).
using NetAmount = std::function<double(const vyx::billing::PaymentItem&)>;

// Whether a record still holds its items: every record does until its assignment is released.
bool holds_items(const common::Json& record);
// Neither reversed nor released: shown in the list and counted in the summary.
bool is_active_settlement(const common::Json& record);

// The current items named by the record's item ids, in that order; unknown ids are skipped.
LinkedItems linked_items(const common::Json& record,
                         const std::map<std::string, const vyx::billing::PaymentItem*>& items_by_id);

// "Sztornó: <number>", the invoice or receipt number, the test-mode words, "Fizetve" or
// "Tervezet"; "Visszavonva · " in front of a reversed payment.
std::string settlement_status_text(const common::Json& record);
// The distinct riders of the items, else the buyer's name, else "Névtelen"; cut to 14 characters
// and "…" beyond 15.
std::string settlement_row_name(const common::Json& record, const LinkedItems& linked);
// "KP", "BK", "ÁU", the method itself, or "-".
std::string payment_method_short(std::string_view method);
// "<name> | <method> | <amount> Ft | <status>", with the issuer on a second line when the record has one.
std::string settlement_row_text(const common::Json& record, const LinkedItems& linked);
std::string settlement_summary_text(const std::vector<common::Json>& records);

// The texts a typed amount may match: its own text, two decimals, grouped by spaces, and for a
// whole number the integer, grouped and with " Ft". Nothing for a value that is not a number.
std::vector<std::string> settlement_search_amount_values(const common::Json& value);
// Normalised text of the record's items, buyer, document and amount fields.
std::string settlement_search_index(const common::Json& record, const LinkedItems& linked,
                                    const NetAmount& net_amount);
// The normalised search text split into words.
std::vector<std::string> settlement_search_terms(std::string_view text);
bool settlement_index_matches(const std::string& index, const std::vector<std::string>& terms);

// Item id -> index of the record holding it, over the holding records other than excluding_id;
// the later record wins.
std::map<std::string, std::size_t>
assigned_settlement_indexes(const std::vector<common::Json>& records,
                            const std::optional<std::string>& excluding_id);
std::set<std::string> assigned_item_ids(const std::vector<common::Json>& records,
                                        const std::optional<std::string>& excluding_id);

// One built list: the rows and their index texts, parallel to the records.
struct SettlementListRow
{
    std::string text;
    std::string index;
    bool active = true;
};

struct SettlementListModel
{
    std::vector<SettlementListRow> rows;
    std::string summary;

    void rebuild(const std::vector<common::Json>& records,
                 const std::vector<vyx::billing::PaymentItem>& items, const NetAmount& net_amount);
    // Per row: whether the search hides it.
    std::vector<bool> hidden_rows(std::string_view search_text) const;
};

} // namespace vyx::gui::settlement
