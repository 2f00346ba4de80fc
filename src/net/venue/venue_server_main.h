#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/venue/kavro_http_server.h"

namespace vyx::net::venue
{

// The venue server over a new database: database_path, else server/kavro.db in the data folder (with the
// file store in kozponti-adattar of the output folder; beside a named database otherwise). Bound and
// listening when it returns.
std::unique_ptr<KavroHTTPServer>
create_server(const std::string& host = "127.0.0.1", std::uint16_t port = 8765,
              const std::optional<std::filesystem::path>& database_path = {});

// Sets the allocator up for the server's load: a live write builds and frees documents of a few
// megabytes, and the free memory is kept for the next one instead of being given back each time.
// Process-wide; the server's entry calls it before anything is started.
void keep_freed_memory();

// The process entry of --kavro-server (arguments without that switch): --host, --port, --database.
// Serves until SIGINT or SIGTERM; 2 for a bad command line, 1 when the ports can't be bound.
int server_main(const std::vector<std::string>& arguments);

} // namespace vyx::net::venue
