#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vyx::web
{

class App;

// (area, file name) of a replicated event file that the office may download: an .xlsx file
// directly or in a sub-folder of the protocols, results or payments area; nothing otherwise.
std::optional<std::pair<std::string, std::string>> office_file_key_parts(const std::string& entity_type,
                                                                         const std::string& entity_key);
// The file name reduced to letters, digits, ".", "_" and "-" for the plain filename parameter.
std::string ascii_download_name(const std::string& filename);

// The office files page and its two API routes, in the accounts router.
void register_office_files_routes(App& app);

} // namespace vyx::web
