/*
 * Builds one paid settlement record from selected payment items and adds it to a JSON settlements
 * file. Building the record touches no file; appending takes the state lock, reads the document,
 * gathers the ids held by active settlements and writes only when the record shares none of them.
 * A caller therefore builds first and learns from the append result whether the record was stored.
 * Ids are compared as text throughout.
 */
#include "payments/quick_settlement.h"

#include <system_error>

#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "payments/checkout_settlements.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// The integer 17 and the string "17" both become 17, so ids stored either way meet in one set.
// Other types fall back to their JSON text.
std::string id_text(const common::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return value.dump();
}

} // namespace

std::string selection_billing_name(const std::vector<billing::PaymentItem>& items)
{
    std::set<std::string> seen;
    std::string names;
    for (const auto& item : items) {
        const std::string rider = common::trim(item.rider);
        // Names are compared after trimming but with case kept: "Anna", " Anna " and "anna" give
        // "Anna, anna".
        if (rider.empty() || !seen.insert(rider).second)
            continue;
        names += (names.empty() ? "" : ", ") + rider;
    }
    return names;
}

OrderedJson quick_settlement_record(const std::vector<billing::PaymentItem>& items,
                                    const QuickSettlementInput& input)
{
    const billing::SettlementBreakdown breakdown = billing::settlement_breakdown(items);
    // The method must equal this text exactly; a compensating selection paid in another way stays
    // false.
    const bool cash_compensation = billing::settlement_uses_compensation(items) && input.method == "Készpénz";
    const std::string billing_name = selection_billing_name(items);
    OrderedJson ids = OrderedJson::array();
    for (const auto& item : items)
        ids.push_back(item.id);
    // The ordered type keeps insertion order, so the sequence of assignments below is the key
    // order in the file.
    OrderedJson record = OrderedJson::object();
    record["id"] = input.id;
    record["billing_name"] = billing_name.empty() ? std::string("Helyszíni fizetés") : billing_name;
    for (const char* key :
         {"billing_address", "tax_number", "billing_email", "contact_name", "contact_phone"})
        record[key] = "";
    record["payment_method"] = input.method;
    record["counter_document_type"] = "";
    record["counter_document_number"] = "";
    record["organizer_claim"] = breakdown.organizer_claim;
    record["competitor_claim"] = breakdown.competitor_claim;
    record["setoff_amount"] = breakdown.setoff;
    record["competitor_pays"] = breakdown.competitor_pays;
    record["organizer_pays"] = breakdown.organizer_pays;
    record["note"] = common::trim(input.note);
    record["item_ids"] = std::move(ids);
    record["paid"] = true;
    record["cash_compensation"] = cash_compensation;
    record["saved_at"] = input.saved_at;
    record["operator"] = input.operator_name;
    record["machine"] = input.machine;
    return record;
}

std::set<std::string> assigned_item_ids(const std::vector<common::Json>& settlements)
{
    std::set<std::string> ids;
    for (const auto& settlement : settlements) {
        // An inactive settlement no longer holds its items, so they can be settled again.
        if (!settlement_is_active(settlement))
            continue;
        const auto found = settlement.find("item_ids");
        if (found == settlement.end() || !found->is_array())
            continue;
        for (const auto& id : *found)
            ids.insert(id_text(id));
    }
    return ids;
}

OrderedJson read_settlements_document(const fs::path& file)
{
    OrderedJson document = OrderedJson::object();
    std::error_code missing;
    if (fs::exists(file, missing)) {
        // Read as empty, a damaged file would be written back without every settlement it holds.
        const auto text = common::read_file(file);
        // With exceptions turned off, a parse failure yields a discarded value. The missing text
        // needs its own test below because document is then still the valid empty object.
        if (text)
            document = OrderedJson::parse(*text, nullptr, false);
        if (!text || document.is_discarded() || !document.is_object())
            throw UserError("az elszámolások fájlja nem olvasható.");
    }
    return document;
}

QuickSettlementWrite append_quick_settlement(const fs::path& file, const OrderedJson& record,
                                             const std::map<std::string, std::string>& row_transfers)
{
    // Taken before the read and held until return, so the ids tested and the document written back
    // belong to the same state.
    billing::SettlementStateLock lock(file);
    OrderedJson document = read_settlements_document(file);
    // Dumping and parsing again converts the ordered document to the JSON type assigned_item_ids
    // takes.
    const common::Json settlements = document.contains("settlements") && document["settlements"].is_array()
                                         ? common::Json::parse(document["settlements"].dump())
                                         : common::Json::array();
    const std::set<std::string> assigned =
        assigned_item_ids(std::vector<common::Json>(settlements.begin(), settlements.end()));
    // One hit refuses the whole record: if b is assigned, a record with b and c stores neither.
    for (const auto& id : record.value("item_ids", OrderedJson::array()))
        if (assigned.count(id.is_string() ? id.get<std::string>() : id.dump()) > 0)
            return QuickSettlementWrite::already_assigned;

    if (!document.contains("settlements") || !document["settlements"].is_array())
        document["settlements"] = OrderedJson::array();
    document["settlements"].push_back(record);
    document["version"] = 1;
    // The map iterates in id order, and an empty map still replaces earlier transfers with {}.
    OrderedJson transfers = OrderedJson::object();
    for (const auto& [id, target] : row_transfers)
        transfers[id] = target;
    document["item_transfers"] = std::move(transfers);
    // Folder and write failures both leave as UserError, so callers handle one exception type.
    try {
        fs::create_directories(file.parent_path());
        common::write_json_atomic(file, document, {.spaced = true, .indent = 2});
    } catch (const std::exception& error) {
        throw UserError(error.what());
    }
    return QuickSettlementWrite::appended;
}

} // namespace vyx::payments
