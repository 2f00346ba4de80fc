// The official course map of the open competition, read through the public web when a protocol opens.
#include "app/activity_log.h"
#include "common/text.h"
#include "gui/main_window/course_map.h"
#include "gui/main_window/main_window.h"
#include "net/client/public_web_client.h"
#include "pdf/pdf_text.h"

namespace vyx::gui::main_window
{

namespace
{

// Each of the public web's requests; the download itself takes at least the client's own minimum.
constexpr double COURSE_MAP_TIMEOUT = 3.0;

// Fills the open protocol's course setup from the official course map on the public web, unless
// the setup already holds values. The import asks the fetch for a record of url, competition id
// and parsed data, merges it into the cached setup, then restores the course from it and announces
// the change. The fetch goes from the competition list to the map record to the PDF text and gives
// nothing as soon as a step lacks its data. Exceptions on that way are caught and journalled in
// the import, not in the fetch.
std::string text_of(const nlohmann::json& value)
{
    if (value.is_string())
        return common::trim(value.get<std::string>());
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return {};
}

// Takes 42 and " 42 " alike, while "-5", "4.2" and an empty text give nothing. The digit check
// matters because std::stoll would read "42abc" as 42; a digit run beyond long long still throws
// and ends in the import's catch block.
std::optional<long long> whole_number(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
            return std::stoll(text);
    }
    return std::nullopt;
}

} // namespace

std::optional<nlohmann::json> MainWindow::fetch_online_course_map_data()
{
    const std::string event_id = common::trim(session().current_event_id.value_or(QString()).toStdString());
    const std::string competition_id = common::trim(current_protocol_competition_id().toStdString());
    if (event_id.empty() || competition_id.empty())
        return std::nullopt;
    const net::client::SyncConfig config = network_config();
    net::client::PublicWebClient client(
        config.normalized_public_url(), config.public_admin_token, COURSE_MAP_TIMEOUT,
        net::client::SystemSleeper::instance(),
        m_deps.course_map_hosts.empty() ? net::client::default_course_map_hosts() : m_deps.course_map_hosts);
    client.bound_lock_wait();
    const nlohmann::json competitions = client.event_competitions(event_id);
    if (!competitions.is_array())
        return std::nullopt;
    std::optional<long long> web_id;
    for (const auto& record : competitions) {
        // Compared as text, so an external_id of 123 matches the id "123". The first match ends
        // the search even when its own id is unusable, and then nothing is imported.
        if (record.is_object() && text_of(record.value("external_id", nlohmann::json())) == competition_id) {
            web_id = whole_number(record.value("id", nlohmann::json()));
            break;
        }
    }
    if (!web_id)
        return std::nullopt;
    const nlohmann::json map = client.competition_course_map(*web_id);
    const std::string url = map.is_object() ? text_of(map.value("url", nlohmann::json())) : std::string();
    // Only the JSON value true counts as available; 1 or "true" stops here, and so does a missing
    // key, which reads as null.
    if (!map.is_object() || map.value("available", nlohmann::json()) != true || url.empty())
        return std::nullopt;
    const std::string bytes = client.download_official_course_map(url);
    const nlohmann::json data = parse_official_course_map_text(
        course_map_pdf_text(bytes,
                            [](const std::filesystem::path& path) { return pdf::extract_pdf_text(path); }),
        rule_engine.mode());
    if (data.empty())
        return std::nullopt;
    // competition_id here is the public web's own id, not the external_id the record was found by.
    return nlohmann::json{{"url", url}, {"competition_id", std::to_string(*web_id)}, {"data", data}};
}

bool MainWindow::import_online_course_map_data()
{
    // A course typed (or saved) for this competition is its own: the map never overwrites it.
    if (course_data_snapshot_has_values(session().round().state().protocol_setup_cache))
        return false;
    std::optional<nlohmann::json> fetched;
    try {
        // The requests run within this call, so the caller waits until they end.
        fetched = fetch_online_course_map_data();
    } catch (const std::exception& error) {
        app::log_activity("Pályarajz", "A webes pályarajz adatai nem tölthetők be", error.what());
        return false;
    }
    if (!fetched)
        return false;
    const nlohmann::json& data = (*fetched)["data"];
    nlohmann::json setup = session().round().state().protocol_setup_cache.is_object()
                               ? session().round().state().protocol_setup_cache
                               : nlohmann::json::object();
    // Merged key by key: the map's values replace equal keys, while other keys of the cached setup
    // stay.
    for (const auto& [key, value] : data.items())
        setup[key] = value;
    setup.erase("course_data_cleared");
    setup["course_map_url"] = (*fetched)["url"];
    setup["course_map_competition_id"] = (*fetched)["competition_id"];
    session().round().state().protocol_setup_cache = setup;
    // The fan-out compares with the course before the import, so the new course clears the overrides.
    const auto before = session().round().course.last_course_data_state;
    restore_course_data(data, false);
    session().round().course.last_course_data_state = before;
    course_data_changed();
    const QString details = session().current_class_name.trimmed().isEmpty()
                                ? current_protocol_competition_id()
                                : session().current_class_name;
    app::log_activity("Pályarajz", "Pályaadatok automatikusan betöltve a webes pályarajzból",
                      details.toStdString());
    return true;
}

} // namespace vyx::gui::main_window
