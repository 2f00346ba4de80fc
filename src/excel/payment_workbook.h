#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace vyx::excel
{

// Named amounts in the order the payments window lists them.
using AmountList = std::vector<std::pair<std::string, double>>;

// One payment row as the payments window shows it, every value already computed.
struct PaymentWorkbookRow
{
    std::string rider_name;
    std::string license_no;
    std::string payer;
    std::string horse_name;
    std::string horse_no;
    std::string club;
    double box_fee = 0.0;
    double facility_fee = 0.0;
    AmountList entry_fees;
    AmountList starts;
    AmountList extras;
    double prize_total = 0.0;
    double total = 0.0;
    bool paid = false;
    std::string payment_method;
    std::string paid_at;
    std::string payment_note;
};

// From the window's row document; a missing key reads as empty text, an empty map, 0 or not paid.
PaymentWorkbookRow payment_workbook_row_from_json(const nlohmann::json& row);

// "Parkolás, 2 nap: 1 500 Ft; Box: 12 000 Ft": amounts rounded to forints, thousands apart.
std::string payment_item_list(const AmountList& values);

// Writes the event's payment workbook (sheets "Fizetések", "Elszámolások", "Mentési információ")
// through ".<stem>.tmp<suffix>" beside the target and returns the target. Settlements are the
// records of the event's settlements file. A failure leaves the former workbook as it was; one of the
// file itself (folder, temporary file, the move) throws WorkbookFileError (excel/new_workbook.h).
std::filesystem::path export_payment_workbook(const std::filesystem::path& target,
                                              const std::optional<std::string>& event_id,
                                              const std::vector<PaymentWorkbookRow>& charges,
                                              const std::vector<nlohmann::json>& settlements = {},
                                              const common::Clock& clock = common::SystemClock::instance());

} // namespace vyx::excel
