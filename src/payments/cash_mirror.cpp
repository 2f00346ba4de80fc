/*
 * Walks the settlements in one ledger batch and turns each into ledger calls: reversal when the
 * method isn't cash or the payment was reversed, otherwise up to two new entries for an active
 * one. The small readers at the top take loosely typed JSON fields and fall back to empty text,
 * zero or false, so an incomplete settlement doesn't stop the walk. Errors from ledger calls are
 * collected as failures and returned rather than thrown.
 */
#include "payments/cash_mirror.h"

#include <cmath>
#include <exception>

#include "common/text.h"
#include "payments/checkout_settlements.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

// Missing and null give empty text, strings are trimmed, integers become decimal digits, so an id
// stored as 42 reads the same as "42". Other values come back as their JSON text, such as "true".
std::string text_of(const Json& settlement, const char* key)
{
    const auto found = settlement.find(key);
    if (found == settlement.end() || found->is_null())
        return {};
    if (found->is_string())
        return common::trim(found->get<std::string>());
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    return found->dump();
}

// Accepts a number or text that std::stod can read; missing fields, other types and text that
// throws there count as 0.0. Callers therefore can't tell an absent amount from a zero one.
double number_of(const Json& settlement, const char* key)
{
    const auto found = settlement.find(key);
    if (found == settlement.end())
        return 0.0;
    if (found->is_number())
        return found->get<double>();
    if (found->is_string()) {
        try {
            return std::stod(found->get<std::string>());
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    return 0.0;
}

// Truth test for a field of unknown type: missing, null, false, zero and empty text, arrays or
// objects are unset. Non-empty text is set whatever it says, so "0" counts as true while the
// number 0 doesn't.
bool is_set(const Json& settlement, const char* key)
{
    const auto found = settlement.find(key);
    if (found == settlement.end() || found->is_null())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string() || found->is_array() || found->is_object())
        return !found->empty() && !(found->is_string() && found->get<std::string>().empty());
    return true;
}

// The result becomes the entry's description. A blank billing name is replaced by a fixed text,
// and the organiser part is added only when issuer_company is an object with a non-blank name.
std::string identity_of(const Json& settlement)
{
    std::string identity = text_of(settlement, "billing_name");
    if (identity.empty())
        identity = "Helyszíni készpénzes elszámolás";
    const auto issuer = settlement.find("issuer_company");
    if (issuer != settlement.end() && issuer->is_object()) {
        if (const std::string name = text_of(*issuer, "name"); !name.empty())
            identity += " · Rendező: " + name;
    }
    return identity;
}

// Cycle 1, and anything below it or missing, keeps the bare id; later cycles add a suffix so a new
// payment round gets its own entries. Id "S7" with cycle 2 gives "S7:2", and the income entry then
// ends up as "S7:2:income".
std::string cycle_base(const Json& settlement, const std::string& id)
{
    const long long cycle =
        std::max(1LL, static_cast<long long>(std::trunc(number_of(settlement, "payment_cycle"))));
    return cycle == 1 ? id : id + ":" + std::to_string(cycle);
}

} // namespace

std::vector<CashMirrorFailure> sync_cash_settlements_batch(billing::CashLedger& ledger,
                                                           const std::vector<Json>& settlements,
                                                           const std::string& current_operator,
                                                           const std::string& current_machine)
{
    std::vector<CashMirrorFailure> failures;
    const auto walk = [&] {
        for (const auto& settlement : settlements) {
            if (!settlement.is_object())
                continue;
            const std::string id = text_of(settlement, "id");
            if (id.empty())
                continue;
            const std::string method = text_of(settlement, "payment_method");
            // This test comes before the reversed and active checks, so a settlement outside cash
            // is always sent for reversal, an empty method included. The reversal is booked under
            // the current operator and machine, not those stored in the settlement.
            if (method != "Készpénz") {
                try {
                    ledger.reverse_settlement_entries(
                        id, current_operator, current_machine,
                        "Fizetési mód módosítása: Készpénz → " +
                            (method.empty() ? std::string("nem készpénzes fizetés") : method) +
                            "; a bevétel kikerült a házipénztárból.");
                } catch (const std::exception& error) {
                    failures.push_back(
                        {"Fizetési mód módosításának pénztári visszavezetési hibája", error.what()});
                }
                continue;
            }
            const std::string identity = identity_of(settlement);
            std::string entry_operator = text_of(settlement, "operator");
            if (entry_operator.empty())
                entry_operator = current_operator;
            std::string entry_machine = text_of(settlement, "machine");
            if (entry_machine.empty())
                entry_machine = current_machine;
            // Must precede the active check and the entry loop, so that a reversed payment never
            // reaches add_entry.
            if (is_set(settlement, "payment_reversed")) {
                try {
                    ledger.reverse_settlement_entries(id, entry_operator, entry_machine);
                } catch (const std::exception& error) {
                    failures.push_back({"Készpénzes elszámolás visszavonási hiba", error.what()});
                }
                continue;
            }
            if (!settlement_is_active(settlement, true))
                continue;
            const std::string base = cycle_base(settlement, id);
            const std::string saved_at = text_of(settlement, "saved_at");
            // One try covers both directions: if adding the income entry throws, the expense entry
            // of the same settlement is not attempted.
            try {
                const struct
                {
                    const char* flow;
                    const char* type;
                    const char* category;
                    const char* suffix;
                } flows[] = {{"competitor_pays", "income", "Versenyzői befizetés", ":income"},
                             {"organizer_pays", "expense", "Versenyzői kifizetés", ":expense"}};
                for (const auto& flow : flows) {
                    const double amount = number_of(settlement, flow.flow);
                    // Written as a negation so that NaN is skipped together with zero and negative
                    // amounts.
                    if (!(amount > 0))
                        continue;
                    billing::NewCashEntry entry;
                    entry.type = flow.type;
                    entry.amount = amount;
                    entry.category = flow.category;
                    entry.description = identity;
                    entry.operator_name = entry_operator;
                    entry.machine = entry_machine;
                    entry.source = "settlement";
                    // Built only from id, cycle and direction, so a repeated run yields the same
                    // source id for the same payment.
                    entry.source_id = base + flow.suffix;
                    if (!saved_at.empty())
                        entry.created_at = saved_at;
                    ledger.add_entry(entry);
                }
            } catch (const std::exception& error) {
                failures.push_back({"Automatikus készpénztétel mentési hiba", error.what()});
            }
        }
    };
    // Catches what the inner handlers don't cover: errors thrown by the batch itself, or while a
    // settlement's fields are being read.
    try {
        ledger.batch(walk);
    } catch (const std::exception& error) {
        failures.push_back({"Kötegelt készpénztétel mentési hiba", error.what()});
    }
    return failures;
}

} // namespace vyx::payments
