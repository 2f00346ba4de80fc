// The course cards' memory over the day and the official course map read through the public web.
#include "gui/event_session/course_memory_keeper.h"

#include <system_error>

#include "app/activity_log.h"
#include "common/text.h"
#include "gui/event_session/course_card_fields.h"
#include "gui/event_session/course_map.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/prompter.h"
#include "net/client/public_web_client.h"
#include "pdf/pdf_text.h"

namespace vyx::gui::event_session
{

namespace
{

// Each of the public web's requests; the download itself takes at least the client's own minimum.
constexpr double COURSE_MAP_TIMEOUT = 3.0;

// Accepts an id given as a number or as text, so 12 and " 12 " both compare as "12". Null,
// boolean, fractional and structured values give an empty string, which the callers treat as
// missing.
std::string text_of(const nlohmann::json& value)
{
    if (value.is_string())
        return common::trim(value.get<std::string>());
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return {};
}

// Takes an integer or text of digits alone: "045" gives 45, while "-4", "4.5" and blank text give
// nothing. More digits than long long can hold make std::stoll throw, which
// import_online_course_map_data turns into a log entry.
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

CourseMemoryKeeper::CourseMemoryKeeper(CourseMemoryView& view, JudgeRound& round, CourseCardFields& cards,
                                       look::Prompter& prompter, std::vector<std::string> course_map_hosts)
    : m_view(view), m_round(round), m_cards(cards), m_prompter(prompter),
      m_course_map_hosts(std::move(course_map_hosts))
{}

// Worked out afresh from the class name and event the view gives at the moment of the call. A
// missing event is passed on as an empty string; without a key the height memory is neither read
// nor written.
std::optional<std::pair<std::string, int>> CourseMemoryKeeper::height_key() const
{
    return class_height_key(m_view.class_name().toStdString(),
                            m_view.event_id().value_or(QString()).toStdString());
}

// Replaces whatever the height held, even with an empty course, since the cards' state is stored
// unchecked.
void CourseMemoryKeeper::remember_course_data_for_height()
{
    const auto key = height_key();
    if (key)
        m_round.course.course_data_by_height[*key] = m_cards.course_data_state();
}

void CourseMemoryKeeper::restore_course_data_for_height()
{
    const auto key = height_key();
    if (!key)
        return;
    if (const auto found = m_round.course.course_data_by_height.find(*key);
        found != m_round.course.course_data_by_height.end())
        m_cards.restore_course_data(found->second.to_json(), false);
}

// Has to run while the cards and the setup cache still hold the outgoing competition, because both
// are read here as the previous course. With no file loaded before, only the identity is stored.
void CourseMemoryKeeper::remember_previous_competition_course_data(const std::filesystem::path& incoming_file)
{
    std::error_code error;
    // weakly_canonical gives one spelling per file, so "a/../b" and "b" compare equal, and it
    // accepts a path whose last parts do not exist. If it fails, the absolute path is tidied as
    // text only and symbolic links stay unresolved.
    std::filesystem::path incoming = std::filesystem::weakly_canonical(incoming_file, error);
    if (error)
        incoming = std::filesystem::absolute(incoming_file, error).lexically_normal();
    // Loading the same file again keeps what was remembered before it.
    if (!m_round.course.loaded_course_competition_identity.empty() &&
        m_round.course.loaded_course_competition_identity != incoming) {
        // Empty cards wipe the older memory instead of leaving it, so the copy question can offer
        // only the competition just before this one.
        const CourseDataState current = m_cards.course_data_state();
        m_round.course.previous_competition_course_data =
            current.has_values() ? std::optional<CourseDataState>(current) : std::nullopt;
        m_round.course.previous_competition_protocol_setup =
            protocol_course_layout_values(m_round.state().protocol_setup_cache);
    }
    m_round.course.loaded_course_competition_identity = incoming;
}

// Course figures are looked for first, then layout values, so a competition with nothing but a
// layout also counts. This is wider than the test in import_online_course_map_data, which looks at
// the snapshot alone.
bool CourseMemoryKeeper::current_competition_course_data_has_values() const
{
    const nlohmann::json& setup = m_round.state().protocol_setup_cache;
    if (course_data_snapshot_has_values(setup))
        return true;
    const auto layout = protocol_course_layout_values(setup);
    if (!layout)
        return false;
    for (const auto& [key, value] : layout->items())
        if (course_layout_value_present(value))
            return true;
    return false;
}

// Either half of the memory, the cards' course or the layout, is enough to ask. A "no" also
// changes the competition: it is emptied and marked as cleared, yet the result is the same false
// as when nothing was asked.
bool CourseMemoryKeeper::prompt_copy_previous_competition_course_data()
{
    const bool previous_course = m_round.course.previous_competition_course_data &&
                                 m_round.course.previous_competition_course_data->has_values();
    if (!previous_course && !m_round.course.previous_competition_protocol_setup)
        return false;
    if (current_competition_course_data_has_values())
        return false;
    if (!m_prompter.question(m_view.dialog_parent(), QStringLiteral("Pályaadatok másolása"),
                             QStringLiteral("Ugyanaz-e a pálya, mint az előző versenyszámban?"), false)) {
        clear_current_competition_course_data();
        return false;
    }
    nlohmann::json setup = m_round.state().protocol_setup_cache.is_object()
                               ? m_round.state().protocol_setup_cache
                               : nlohmann::json::object();
    // The copied course ends the cleared state; a mark left from an earlier clearing would
    // contradict the values written next.
    setup.erase("course_data_cleared");
    if (m_round.course.previous_competition_protocol_setup)
        for (const auto& [key, value] : m_round.course.previous_competition_protocol_setup->items())
            setup[key] = value;
    m_round.state().protocol_setup_cache = setup;
    if (previous_course) {
        // Kept aside and put back once the cards are filled, so that course_data_changed compares
        // against the course from before the copy and sees the difference.
        const auto before = m_round.course.last_course_data_state;
        m_cards.restore_course_data(m_round.course.previous_competition_course_data->to_json(), true);
        m_round.course.last_course_data_state = before;
        m_view.course_data_changed();
    }
    return true;
}

void CourseMemoryKeeper::clear_current_competition_course_data()
{
    nlohmann::json setup = m_round.state().protocol_setup_cache.is_object()
                               ? m_round.state().protocol_setup_cache
                               : nlohmann::json::object();
    for (const char* key : COURSE_LAYOUT_KEYS)
        setup.erase(key);
    // The loop goes on from the iterator that erase returns, as the erased one is no longer valid.
    // The prefix also takes course_map_url and course_map_competition_id, so an imported map's
    // source goes together with its course.
    for (auto it = setup.begin(); it != setup.end();) {
        const std::string& key = it.key();
        if (key.starts_with("course_") || key.starts_with("jump_off_course_") ||
            key == "qualification_percent")
            it = setup.erase(it);
        else
            ++it;
    }
    // Set after the loop, because the mark itself begins with "course_" and would be erased there.
    setup["course_data_cleared"] = true;
    m_round.state().protocol_setup_cache = setup;

    // The fan-out writes the emptied course under the class height; the course typed for the height stays.
    const auto key = height_key();
    // Stays empty when the height had no course; put_back then erases the entry made during the
    // clearing instead of leaving an empty course under the height.
    std::optional<CourseDataState> remembered;
    if (key)
        if (const auto found = m_round.course.course_data_by_height.find(*key);
            found != m_round.course.course_data_by_height.end())
            remembered = found->second;
    const auto put_back = [&] {
        if (!key)
            return;
        if (remembered)
            m_round.course.course_data_by_height[*key] = *remembered;
        else
            m_round.course.course_data_by_height.erase(*key);
    };
    // The height memory is put back on both paths, and an exception still reaches the caller
    // afterwards.
    try {
        m_cards.clear_course_data_fields();
        m_view.course_data_changed();
    } catch (...) {
        put_back();
        throw;
    }
    put_back();
}

// Goes from the class id to the public web's own id, from there to the map's address, and from the
// downloaded PDF to setup keys. A step that finds nothing ends the search with nothing.
std::optional<nlohmann::json> CourseMemoryKeeper::fetch_online_course_map_data()
{
    const std::string event_id = common::trim(m_view.event_id().value_or(QString()).toStdString());
    const std::string competition_id = common::trim(m_view.protocol_competition_id().toStdString());
    if (event_id.empty() || competition_id.empty())
        return std::nullopt;
    const net::client::SyncConfig config = m_view.network_config();
    net::client::PublicWebClient client(config.normalized_public_url(), config.public_admin_token,
                                        COURSE_MAP_TIMEOUT, net::client::SystemSleeper::instance(),
                                        m_course_map_hosts.empty() ? net::client::default_course_map_hosts()
                                                                   : m_course_map_hosts);
    client.bound_lock_wait();
    const nlohmann::json competitions = client.event_competitions(event_id);
    if (!competitions.is_array())
        return std::nullopt;
    std::optional<long long> web_id;
    for (const auto& record : competitions) {
        // The first record with the class id ends the search, even if its own id proves unusable.
        // A record without external_id gives empty text, which cannot match because competition_id
        // is known to be filled.
        if (record.is_object() && text_of(record.value("external_id", nlohmann::json())) == competition_id) {
            web_id = whole_number(record.value("id", nlohmann::json()));
            break;
        }
    }
    if (!web_id)
        return std::nullopt;
    const nlohmann::json map = client.competition_course_map(*web_id);
    const std::string url = map.is_object() ? text_of(map.value("url", nlohmann::json())) : std::string();
    // Only the boolean true counts as available; 1 or "true" does not. The object test comes first
    // because value() throws on other JSON types.
    if (!map.is_object() || map.value("available", nlohmann::json()) != true || url.empty())
        return std::nullopt;
    const std::string bytes = client.download_official_course_map(url);
    // The mode of the rule in force steers the parsing, so the competition's rule must be set
    // before the fetch.
    const nlohmann::json data = parse_official_course_map_text(
        course_map_pdf_text(bytes,
                            [](const std::filesystem::path& path) { return pdf::extract_pdf_text(path); }),
        m_round.rule_engine().mode());
    if (data.empty())
        return std::nullopt;
    // The competition_id given back is the public web's number as text, not the class id used for
    // the lookup.
    return nlohmann::json{{"url", url}, {"competition_id", std::to_string(*web_id)}, {"data", data}};
}

bool CourseMemoryKeeper::import_online_course_map_data()
{
    // A course typed (or saved) for this competition is its own: the map never overwrites it.
    if (course_data_snapshot_has_values(m_round.state().protocol_setup_cache))
        return false;
    std::optional<nlohmann::json> fetched;
    // A fetch that throws ends as a log entry and false. Setup and cards are still untouched then,
    // since nothing is written before the data is in hand.
    try {
        fetched = fetch_online_course_map_data();
    } catch (const std::exception& error) {
        app::log_activity("Pályarajz", "A webes pályarajz adatai nem tölthetők be", error.what());
        return false;
    }
    if (!fetched)
        return false;
    const nlohmann::json& data = (*fetched)["data"];
    nlohmann::json setup = m_round.state().protocol_setup_cache.is_object()
                               ? m_round.state().protocol_setup_cache
                               : nlohmann::json::object();
    // Only the keys the map gave are replaced; the layout and the other setup entries stay.
    for (const auto& [key, value] : data.items())
        setup[key] = value;
    setup.erase("course_data_cleared");
    setup["course_map_url"] = (*fetched)["url"];
    setup["course_map_competition_id"] = (*fetched)["competition_id"];
    m_round.state().protocol_setup_cache = setup;
    // The fan-out compares with the course before the import, so the new course clears the overrides.
    const auto before = m_round.course.last_course_data_state;
    m_cards.restore_course_data(data, false);
    m_round.course.last_course_data_state = before;
    m_view.course_data_changed();
    const QString details =
        m_view.class_name().trimmed().isEmpty() ? m_view.protocol_competition_id() : m_view.class_name();
    app::log_activity("Pályarajz", "Pályaadatok automatikusan betöltve a webes pályarajzból",
                      details.toStdString());
    return true;
}

} // namespace vyx::gui::event_session
