/*
 * Checks a server's reset answer and removes what one event left on this machine. The event id is
 * validated first and then becomes the last part of each target path and of the settings group.
 * Targets are removed one by one, depth first, and the outcome of each removal is collected
 * instead of ending the run. The server check throws when the answer is incomplete, so it has to
 * come before the local removal if that data is to survive a partial reset.
 */
#include "net/client/event_factory_reset.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "app/paths.h"
#include "common/errors.h"
#include "common/text.h"

namespace vyx::net::client
{
namespace
{

namespace fs = std::filesystem;

constexpr const char* INVALID_EVENT_ID = "Invalid event id";
constexpr const char* PARTIAL_RESET =
    "A toronyszerver régi gyári-visszaállítást használ; nem törölte az összes pénzügyi adatforrást. "
    "Frissítsd és indítsd újra a toronyszervert, majd ismételd meg a visszaállítást. Hiányzik: ";

// The id becomes a path part: an empty one would make a target the folder of all events, and
// separators or dots could lead elsewhere. " 42 " gives "42"; "4/2" throws.
std::string checked_event_id(const std::string& event_id)
{
    const std::string id = common::trim(event_id);
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UserError(INVALID_EVENT_ID);
    return id;
}

void make_owner_writable(const fs::path& path)
{
    std::error_code ignored;
    const auto status = fs::symlink_status(path, ignored);
    // Setting permissions follows a link and would change the file it points to, so links are left
    // alone.
    if (ignored || fs::is_symlink(status))
        return;
    // A folder also needs read to be listed and execute to be entered. Errors are dropped here,
    // because the caller's second try reports the one that matters.
    auto wanted = fs::perms::owner_write;
    if (fs::is_directory(status))
        wanted |= fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(path, wanted, fs::perm_options::add, ignored);
}

// Removes one entry; a refusal makes the entry and its folder writable for their owner and tries once more.
void remove_entry(const fs::path& path)
{
    std::error_code error;
    // An entry that is already gone sets no error, so it counts as removed.
    fs::remove(path, error);
    if (!error)
        return;
    make_owner_writable(path);
    make_owner_writable(path.parent_path());
    fs::remove(path, error);
    if (error)
        throw fs::filesystem_error("cannot remove", path, error);
}

// Empties a folder before removing it, since fs::remove takes only empty folders. The status is
// that of the link itself, so a link to a folder is removed as an entry and its target's contents
// stay.
void remove_tree(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (!error && fs::is_directory(status)) {
        // A folder that can't be listed gets the same second chance as an entry.
        auto list = [&] {
            // The names are collected before anything is removed, so the folder doesn't change
            // under the iterator.
            std::vector<fs::path> children;
            for (const auto& entry : fs::directory_iterator(path))
                children.push_back(entry.path());
            return children;
        };
        std::vector<fs::path> children;
        try {
            children = list();
        } catch (const fs::filesystem_error&) {
            make_owner_writable(path);
            children = list();
        }
        // A child that can't be removed throws out of the whole tree; what was removed before it
        // stays removed.
        for (const auto& child : children)
            remove_tree(child);
    }
    remove_entry(path);
}

} // namespace

nlohmann::json validate_authoritative_reset(const nlohmann::json& result)
{
    std::vector<std::string> missing;
    const bool has_cleared =
        result.is_object() && result.contains("cleared") && result["cleared"].is_object();
    // Only the presence of the table's name counts, so a table with 0 cleared rows passes. Without
    // a "cleared" object all the tables are missing.
    for (const char* table : AUTHORITATIVE_RESET_TABLES) {
        if (!has_cleared || !result["cleared"].contains(table))
            missing.emplace_back(table);
    }
    if (missing.empty())
        return result;
    std::sort(missing.begin(), missing.end());
    std::string message = PARTIAL_RESET;
    for (std::size_t i = 0; i < missing.size(); ++i)
        message += (i ? ", " : "") + missing[i];
    throw UserError(message);
}

std::vector<fs::path> event_factory_reset_targets(const std::string& event_id,
                                                  const std::optional<fs::path>& workspace,
                                                  const std::optional<fs::path>& home)
{
    const std::string id = checked_event_id(event_id);
    // Paths are made absolute, so a later change of the working folder doesn't move the targets.
    const fs::path work = fs::absolute(workspace.value_or(fs::current_path()));
    const fs::path user_home = fs::absolute(home.value_or(app::current_folder_inputs().home));
    fs::path data;
    fs::path output;
    if (home) {
        data = user_home / "AppData" / "Local" / "VYX" / "KavroManager";
        output = user_home / "Documents" / app::PRODUCT_DIR;
    } else {
        data = app::app_data_dir();
        output = app::output_root();
    }
    const fs::path dot_folder = user_home / ".vyx_kavro_manager";
    return {work / "eredmenyek_feltolteshez" / id,
            work / "jegyzokonyvek" / id,
            output / "eredmenyek_feltolteshez" / id,
            output / "jegyzokonyvek" / id,
            output / "kozponti-adattar" / id,
            data / "events" / id,
            data / "protocols" / id,
            dot_folder / "events" / id,
            dot_folder / "protocols" / id};
}

LocalResetResult reset_event_local_storage(const std::string& event_id,
                                           const std::optional<fs::path>& workspace,
                                           const std::optional<fs::path>& home)
{
    LocalResetResult result;
    // The id is checked while the list is built, so a bad one throws before anything is removed.
    // If workspace and output folder coincide, the repeated target is gone by its second turn and
    // is skipped.
    for (const auto& target : event_factory_reset_targets(event_id, workspace, home)) {
        std::error_code error;
        // The link's own status is read, so a link whose target is gone is still found and
        // removed. A missing target lands in neither list.
        const auto status = fs::symlink_status(target, error);
        if (error || !fs::exists(status))
            continue;
        try {
            if (fs::is_directory(status))
                remove_tree(target);
            else
                remove_entry(target);
            result.removed.push_back(target);
        } catch (const std::exception& failure) {
            result.failed.emplace_back(target, failure.what());
        }
    }
    return result;
}

void reset_event_local_settings(EventSettingsStore& settings, const std::string& event_id)
{
    // The check comes before the removal, so an empty id can't widen the group beyond one event.
    const std::string id = checked_event_id(event_id);
    settings.remove_group("event/" + id);
    settings.sync();
}

} // namespace vyx::net::client
