#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::net::client
{

// The venue server tables whose rows of the event a complete reset must have cleared.
inline constexpr std::array<const char*, 6> AUTHORITATIVE_RESET_TABLES = {"live_state",
                                                                          "event_files",
                                                                          "payment_rows",
                                                                          "payment_item_claims",
                                                                          "accounting_settlements",
                                                                          "applied_extra_operations"};

// The venue server's reset answer unchanged when its "cleared" names every table above; else UserError
// naming the missing ones, so that an older server's partial reset keeps the local data.
nlohmann::json validate_authoritative_reset(const nlohmann::json& result);

// The nine local places of an event, in removal order. The id is trimmed and must be decimal digits, else
// UserError "Invalid event id". workspace defaults to the working folder, home to the user's home; with an
// explicit home the data and output folders are derived from it.
std::vector<std::filesystem::path>
event_factory_reset_targets(const std::string& event_id,
                            const std::optional<std::filesystem::path>& workspace = std::nullopt,
                            const std::optional<std::filesystem::path>& home = std::nullopt);

struct LocalResetResult
{
    std::vector<std::filesystem::path> removed;
    std::vector<std::pair<std::filesystem::path, std::string>> failed;
};

// Removes every existing target whole; an entry that resists is made writable and tried once more. A
// failed target never stops the others.
LocalResetResult
reset_event_local_storage(const std::string& event_id,
                          const std::optional<std::filesystem::path>& workspace = std::nullopt,
                          const std::optional<std::filesystem::path>& home = std::nullopt);

// The settings store an event's local settings live in (the desktop implements it over its store).
class EventSettingsStore
{
public:
    virtual ~EventSettingsStore() = default;
    // Removes the key and every key below it.
    virtual void remove_group(const std::string& group) = 0;
    // Writes the store out now; false when it can't be written.
    virtual bool sync() = 0;
};

// Removes the group event/<id> and writes the store out at once.
void reset_event_local_settings(EventSettingsStore& settings, const std::string& event_id);

} // namespace vyx::net::client
