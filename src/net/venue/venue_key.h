#pragma once

#include <filesystem>
#include <string>

namespace vyx::net::venue
{

// server/venue.key in the application data folder.
std::filesystem::path venue_key_file();

// The venue key every machine presents in X-Kavro-Key: VYX_VENUE_KEY when it is set to something other
// than blanks, else the key file, created on first start (32 random bytes, base64url, owner-only).
std::string load_venue_key();
std::string load_venue_key(const std::filesystem::path& key_file);

} // namespace vyx::net::venue
