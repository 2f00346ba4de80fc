#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "excel/payment_workbook.h"

namespace vyx::gui::payments_window
{

// `fizetesek.xlsx` in the event's payments folder of the output folder ("local" without an event).
std::filesystem::path payment_excel_path(const std::optional<std::string>& event_id);

// Target, event label ("local" without an event), rows, settlement records.
using PaymentExcelExporter =
    std::function<void(const std::filesystem::path&, const std::string&,
                       const std::vector<excel::PaymentWorkbookRow>&, const std::vector<nlohmann::json>&)>;

// The workbook exporter of the excel library.
PaymentExcelExporter default_payment_excel_exporter();

// What one export came to; made on the worker, read on the GUI thread.
struct PaymentExcelOutcome
{
    bool written = false;
    bool file_error = false; // the file could not be written or moved, so the operator can act
    std::string error;
};

// Runs the exporter and turns its failure into an outcome instead of letting it leave the worker.
PaymentExcelOutcome run_payment_excel_export(const PaymentExcelExporter& exporter,
                                             const std::filesystem::path& target,
                                             const std::string& event_label,
                                             const std::vector<excel::PaymentWorkbookRow>& rows,
                                             const std::vector<nlohmann::json>& settlements);

} // namespace vyx::gui::payments_window
