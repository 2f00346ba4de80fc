#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "competition/local_time.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// history/payments-<workbook file name>.json under the event folder (the application data folder
// without an event); "charges.xlsx" stands for a missing or unsafe name.
std::filesystem::path history_file_path(const std::optional<std::string>& event_id,
                                        std::string_view workbook_path);

// Adds a download to the history and returns the number of rows changed in the last 30 minutes.
// A history that cannot be written is journalled ("Fizetés") and answers the rows that differ from
// the previous download instead, so the load goes on.
std::size_t record_download_history(const std::filesystem::path& path, const PaymentSnapshot& snapshot,
                                    const PaymentSnapshot* previous, competition::LocalDateTime now);

// The viewer's HTML sections over the history entries; nothing when there are none. Every inserted
// text is escaped.
std::optional<std::string> download_history_html(const std::vector<common::Json>& entries);

// A stored value as the viewer writes it: "üres" for nothing, lists joined by ", ", pairs as "a: b".
std::string history_value_text(const common::Json& value);

inline constexpr const char* HISTORY_TITLE = "Letöltött adatok változásnaplója";
inline constexpr const char* HISTORY_EMPTY = "Még nincs eltárolt letöltési előzmény ehhez a versenyhez.";
inline constexpr const char* HISTORY_HEADING = "Változások az első eltárolt versenynaptól";
inline constexpr const char* HISTORY_NOTE =
    "A napló csak az internetről letöltött adatok változásait mutatja; a helyben megadott fizetések és "
    "extra díjak nem szerepelnek benne.";

} // namespace vyx::payments
