#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/record.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"
#include "web/platform/untrusted_pdf.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

// The linked start rows of the links: every entry whose licence matches one, naming the first.
nlohmann::ordered_json linked_entries(Session& session, const std::vector<Record>& links);
// The linked billing per event (newest first) with the overall totals and the payment summary.
nlohmann::ordered_json linked_billing(const Settings& settings, Session& session, std::int64_t account_id,
                                      const std::vector<Record>& links,
                                      const nlohmann::ordered_json& entries);
// enabled, available, provider, environment of the online payment configuration, compensation_enabled.
nlohmann::ordered_json payment_summary(const Settings& settings, Session& session);
// The compensation a verified prize invoice of the account grants for the event (0 while off).
std::int64_t verified_compensation(Session& session, std::int64_t account_id, const std::string& event_id);

// The bank account of an uploaded PDF invoice ("" when none), read by the limited child; throws
// UserError for a document the child cannot read.
std::string bank_account_from_pdf(const PdfReading& reading, std::string_view content);
// The same search over extracted text.
std::string bank_account_from_text(const std::string& text);

// The answer of GET /api/app/dashboard as JSON text.
std::string dashboard_text(const Settings& settings, Session& session, const Record& account);

// GET /api/app/dashboard.
void register_dashboard_routes(App& app);

} // namespace vyx::web::portal
