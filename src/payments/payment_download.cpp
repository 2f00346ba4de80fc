#include "payments/payment_download.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "app/paths.h"
#include "common/text.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

namespace fs = std::filesystem;

fs::path payment_download_dir(const std::optional<std::string>& event_id)
{
    if (!event_id || event_id->empty())
        return app::downloads_dir();
    return payments_base_dir(event_id) / "payments_cache";
}

std::optional<fs::path> cached_payment_file(const std::optional<std::string>& event_id)
{
    const fs::path folder = payment_download_dir(event_id);
    std::error_code error;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || name.rfind("~$", 0) == 0)
            continue;
        std::error_code entry_error;
        if (common::ascii_lower(path.extension().string()) != ".xlsx" || !it->is_regular_file(entry_error))
            continue;
        const auto time = fs::last_write_time(path, entry_error);
        if (entry_error)
            continue;
        if (!newest || time > newest_time || (time == newest_time && path < *newest)) {
            newest = path;
            newest_time = time;
        }
    }
    return newest;
}

namespace
{

// A folder of one download beside the cache, removed with what is left in it.
struct PrivateFolder
{
    explicit PrivateFolder(const fs::path& target_dir)
    {
        static std::atomic<unsigned> counter{0};
        fs::create_directories(target_dir);
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = target_dir / fmt::format(".download-{}-{}-{}", ::getpid(), counter.fetch_add(1), stamp);
        fs::create_directory(path);
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    fs::path path;
};

} // namespace

DownloadResult perform_payment_download(const std::string& url, const fs::path& target_dir,
                                        const portal::PortalTransport& transport,
                                        const portal::ChargesFallback& fallback)
{
    // The window, the main window's prefetch and the closed-window publisher may download into the
    // cache at the same time under the same name: each writes into its own folder, reads the workbook
    // there and only then renames it over the cache, so the cache is always a whole, readable workbook.
    PrivateFolder folder(target_dir);
    const fs::path downloaded = portal::download_charges_file(url, folder.path, transport, fallback);
    DownloadResult result;
    result.rows = excel::read_charges_file(downloaded);
    const fs::path target = target_dir / fs::path(downloaded).filename();
    fs::rename(downloaded, target);
    result.file_name = target.string();
    return result;
}

std::string payment_url_setting_key(const std::optional<std::string>& event_id)
{
    if (!event_id || event_id->empty())
        return "payments/url";
    return "event/" + *event_id + "/payments/url";
}

} // namespace vyx::payments
