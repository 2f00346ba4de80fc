#pragma once

#include <string>
#include <vector>

#include "billing/cash_ledger.h"
#include "common/json.h"

namespace vyx::payments
{

// One settlement the walk could not bring into the ledger: the journal action and the error text.
struct CashMirrorFailure
{
    std::string action;
    std::string details;
};

// Brings the ledger in line with the settlements inside one ledger batch: a paid cash settlement gets
// its "{base}:income" or "{base}:expense" entry once, one that left cash or whose payment was reversed
// gets its entries reversed. A failure skips that settlement and the walk goes on; a failing save at
// the end is reported last.
std::vector<CashMirrorFailure> sync_cash_settlements_batch(billing::CashLedger& ledger,
                                                           const std::vector<common::Json>& settlements,
                                                           const std::string& current_operator,
                                                           const std::string& current_machine);

} // namespace vyx::payments
