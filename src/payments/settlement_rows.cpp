/*
 * Rewrites the payment fields of the given rows from the settlements that cover their items. Items
 * are grouped by source_key and settlements looked up by item id; a row then finds its group
 * through key_of, so both must yield the same key text. Costs and prizes are kept apart: together
 * they give the document label and the sums, and the coverage of the costs decides between paid,
 * partly paid and cleared. The groups hold plain pointers into items, which must not change during
 * the call.
 */
#include "payments/settlement_rows.h"

#include <algorithm>
#include <map>
#include <set>

#include "billing/payment_summary.h"
#include "common/text.h"
#include "payments/checkout_settlements.h"
#include "payments/checkout_summary.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

// A missing key and a value that is not a string (null, a number) both read as empty text, so
// callers only have to test for emptiness.
std::string trimmed(const Json& settlement, const char* key)
{
    const auto found = settlement.find(key);
    return found != settlement.end() && found->is_string() ? common::trim(found->get<std::string>())
                                                           : std::string();
}

// The set has already sorted the names and dropped repeats: B, A, A gives "A, B". An empty set
// gives empty text.
std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

void apply_settlements_to_rows(std::vector<PaymentRow>& rows, const std::vector<billing::PaymentItem>& items,
                               const std::vector<Json>& settlements,
                               const std::function<std::string(const PaymentRow&)>& key_of)
{
    std::map<std::string, std::vector<const billing::PaymentItem*>> by_row;
    for (const auto& item : items)
        by_row[item.source_key].push_back(&item);
    const std::map<std::string, const Json*> covering = paid_settlements_by_item(settlements);
    const auto cover_of = [&](const billing::PaymentItem* item) -> const Json* {
        const auto found = covering.find(item->id);
        return found == covering.end() ? nullptr : found->second;
    };

    for (auto& row : rows) {
        // A row whose key matches no item keeps both lists empty, yet still runs through
        // everything below: its label and sums are reset, and an old settlement note is cleared.
        const auto group = by_row.find(key_of(row));
        std::vector<const billing::PaymentItem*> costs;
        std::vector<const billing::PaymentItem*> prizes;
        if (group != by_row.end())
            for (const auto* item : group->second)
                (item->kind == "prize" ? prizes : costs).push_back(item);

        std::vector<std::string> labels;
        std::set<const Json*> labelled;
        for (const auto* list : {&costs, &prizes})
            for (const auto* item : *list) {
                const Json* settlement = cover_of(item);
                // The set of pointers lets a settlement covering three items of the row add its
                // label once.
                if (!settlement || !labelled.insert(settlement).second)
                    continue;
                std::string label;
                if (const std::string invoice = trimmed(*settlement, "invoice_number"); !invoice.empty())
                    label = "Számla: " + invoice;
                else if (const std::string receipt = trimmed(*settlement, "receipt_number"); !receipt.empty())
                    label = "Nyugta: " + receipt;
                // Two different settlements can still carry the same document number, so the
                // finished text is compared too. A vector keeps the order: costs first, then
                // prizes.
                if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end())
                    labels.push_back(label);
            }
        std::string document_label;
        for (const auto& label : labels)
            document_label += (document_label.empty() ? "" : ", ") + label;
        row.checkout_billing_document_label = document_label;

        double paid_cost = 0.0;
        double total_cost = 0.0;
        double paid_prize = 0.0;
        bool covered_any = false;
        // Starts false without costs, so a row that has only prizes cannot become paid here.
        bool all_costs_covered = !costs.empty();
        std::set<const Json*> cost_settlements;
        std::set<std::string> buyers;
        for (const auto* item : costs) {
            // Cost amounts are negative and are flipped to positive sums; prizes are added as they
            // stand. Costs of -1000 (covered) and -500 (open) with a covered prize of 300 give
            // paid 1000, total 1500 and net 700, which is partly paid.
            total_cost += -item->amount;
            if (const Json* settlement = cover_of(item)) {
                paid_cost += -item->amount;
                covered_any = true;
                cost_settlements.insert(settlement);
                if (const std::string name = trimmed(*settlement, "billing_name"); !name.empty())
                    buyers.insert(name);
            } else {
                all_costs_covered = false;
            }
        }
        for (const auto* item : prizes)
            if (const Json* settlement = cover_of(item)) {
                paid_prize += item->amount;
                covered_any = true;
                if (const std::string name = trimmed(*settlement, "billing_name"); !name.empty())
                    buyers.insert(name);
            }
        row.settled_cost_total = paid_cost;
        row.settled_prize_total = paid_prize;
        row.settlement_net = paid_cost - paid_prize;
        row.partially_paid = covered_any && paid_cost < total_cost;

        if (all_costs_covered) {
            std::set<std::string> methods;
            std::set<std::string> names;
            std::string paid_at;
            for (const Json* settlement : cost_settlements) {
                if (const std::string method = trimmed(*settlement, "payment_method"); !method.empty())
                    methods.insert(method);
                if (const std::string name = trimmed(*settlement, "billing_name"); !name.empty())
                    names.insert(name);
                // The greatest text wins, which is the latest time as long as the saved_at values
                // share a format that sorts by time.
                paid_at = std::max(paid_at, trimmed(*settlement, "saved_at"));
            }
            row.paid = true;
            // "Vegyes" stands for several methods, and also for none being named.
            row.payment_method = methods.size() == 1 ? *methods.begin() : std::string("Vegyes");
            row.payment_note = "Elszámolás: " + joined(names);
            row.paid_at = paid_at;
            row.partially_paid = false;
            row.payment_modified = true;
        } else if (row.partially_paid) {
            row.paid = false;
            row.payment_note =
                "Részben elszámolva: " + joined(buyers) + " | " + billing::money_text(row.settlement_net);
            row.payment_modified = true;
        } else if (is_settlement_payment_note(row.payment_note)) {
            // Reached when the costs are neither fully nor partly settled; the note test keeps a
            // payment entered by hand untouched.
            row.paid = false;
            row.payment_method.clear();
            row.payment_note.clear();
            row.paid_at.clear();
            row.payment_modified = true;
        }
    }
}

} // namespace vyx::payments
