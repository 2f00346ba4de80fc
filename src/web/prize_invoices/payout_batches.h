#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::prize_invoices
{

inline constexpr const char* PAIN_NS = "urn:iso:std:iso:20022:tech:xsd:pain.001.001.03";

// Adds the MBH transfer batch of the ready invoices and marks them exported, in the caller's
// transaction; gives the batch record and the exact document bytes. Throws PrizeInvoiceError.
std::pair<Record, std::string> create_mbh_batch(Session& session, std::vector<Record>& invoices,
                                                const std::string& debtor_name,
                                                const std::string& debtor_account,
                                                std::int64_t created_by_account_id);

// The deflate ZIP of named entries, in the order given.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries);

// The office's routes: the MBH export and marking a batch paid.
void register_payout_routes(App& app);

} // namespace vyx::web::prize_invoices
