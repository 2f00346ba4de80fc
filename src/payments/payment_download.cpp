#include "payments/payment_download.h"

#include <system_error>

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

DownloadResult perform_payment_download(const std::string& url, const fs::path& target_dir,
                                        const portal::PortalTransport& transport,
                                        const portal::ChargesFallback& fallback)
{
    DownloadResult result;
    result.file_name = portal::download_charges_file(url, target_dir, transport, fallback);
    result.rows = excel::read_charges_file(result.file_name);
    return result;
}

std::string payment_url_setting_key(const std::optional<std::string>& event_id)
{
    if (!event_id || event_id->empty())
        return "payments/url";
    return "event/" + *event_id + "/payments/url";
}

} // namespace vyx::payments
