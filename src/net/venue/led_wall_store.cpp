// The LED wall document of the venue server's database.
#include "net/venue/led_wall_store.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <stdexcept>

#include "common/json.h"
#include "common/text.h"
#include "net/venue/json_values.h"
#include "net/venue/led_wall_status.h"

namespace vyx::net::venue
{
namespace
{

constexpr const char* SETTINGS_INVALID = LED_WALL_SETTINGS_INVALID;
constexpr const char* MEDIA_REFUSED = "A LED-fal mediaforrasa nem engedelyezett.";
constexpr const char* UNKNOWN_MODE = "Ismeretlen LED-fal megjelenitesi mod.";
// The limits stand as digits inside this text and the size text below, so a change to
// LED_WALL_MAX_LAYERS, LED_WALL_MIN_SIZE or LED_WALL_MAX_SIZE has to be repeated here by hand.
constexpr const char* TOO_MANY_LAYERS = "Legfeljebb 64 reteg hasznalhato.";
constexpr const char* SIZE_INVALID = "A LED-fal pixelmerete ervenytelen.";
constexpr const char* SIZE_OUT_OF_RANGE = "A LED-fal merete 64 es 2048 pixel kozott adható meg.";

// Answers the fallback for a layout that is no object and for a missing or null key, and throws
// for a value that is no whole number. The range is left to put_led_wall, so a result such as 5 or
// -3 is possible here.
long long wall_dimension(const Json& layout, const char* key, long long fallback)
{
    if (!layout.is_object() || !layout.contains(key) || layout[key].is_null())
        return fallback;
    const Json& value = layout[key];
    // A numeric 0 and an empty text mean "not set"; the text "0" is a size, and out of range.
    if ((value.is_number() && value.get<double>() == 0.0) ||
        (value.is_string() && value.get<std::string>().empty()))
        return fallback;
    // A JSON boolean is not a number to nlohmann, so false gets past the zero test above and is
    // refused here instead of counting as "not set".
    if (value.is_boolean())
        throw LedWallError(SIZE_INVALID);
    // LLONG_MIN serves as the "no whole number" mark; it lies far outside the accepted sizes, so
    // no usable size is lost to it.
    const long long number = whole_number(value, LLONG_MIN);
    if (number == LLONG_MIN)
        throw LedWallError(SIZE_INVALID);
    return number;
}

// Whether a media address would make the wall page load something other than web content: a URL
// scheme other than http(s) (javascript:, data:, file:, ...). Addresses without a scheme are paths on
// the venue server. Blanks and controls are skipped as a browser's URL parser skips them.
bool foreign_media_scheme(const std::string& address)
{
    // Example: a blank, "java", a tab and "script:x" become "javascript:x", whose scheme is
    // refused. "venue:8080/a.png" is refused too, because "venue" before the first colon reads as
    // a scheme.
    std::string cleaned;
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\t' || byte == '\n' || byte == '\r')
            continue;
        if (cleaned.empty() && byte <= 0x20)
            continue;
        cleaned.push_back(c);
    }
    const std::size_t colon = cleaned.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(cleaned[0])))
        return false;
    // A character that cannot stand in a scheme means the colon belongs to a path: "img/a:b.png"
    // stops at the slash and passes. The cast matters, as isalnum is undefined for negative char
    // values, which UTF-8 bytes can be.
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(cleaned[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    const std::string scheme = common::ascii_lower(cleaned.substr(0, colon));
    return scheme != "http" && scheme != "https";
}

// Looks at the layout's background_image and each layer's source. Only text values are judged; a
// missing, null or non-text member passes, and so does a layer that is no object.
void check_media(const Json& layout, const Json& layers)
{
    auto refused = [](const Json& object, const char* key) {
        const Json value = member_or_null(object, key);
        return value.is_string() && foreign_media_scheme(value.get<std::string>());
    };
    if (layout.is_object() && refused(layout, "background_image"))
        throw LedWallError(MEDIA_REFUSED);
    for (const Json& layer : layers) {
        if (layer.is_object() && refused(layer, "source"))
            throw LedWallError(MEDIA_REFUSED);
    }
}

std::string wall_writer(const std::string& client_id)
{
    return client_id.empty() ? std::string("ismeretlen") : client_id;
}

} // namespace

Json default_led_wall_payload()
{
    return Json{
        {"mode", "live"},
        {"layout", {{"width", 512}, {"height", 256}, {"background", "#000000"}, {"layers", Json::array()}}},
        {"return_at_epoch_ms", nullptr}};
}

// Starts from the default state and overwrites it with what the row holds, so the answer has the
// same members with or without a row. server_time is set on both paths.
Json get_led_wall(KavroDatabase& database)
{
    Json state{{"payload", default_led_wall_payload()},
               {"version", 0},
               {"updated_at", nullptr},
               {"updated_by", nullptr}};
    auto statement = database.connection().prepare(
        "SELECT payload, version, updated_at, updated_by FROM led_wall_state WHERE id = 1");
    if (statement.step()) {
        auto parsed = common::parse_json(statement.text("payload"));
        // Text that does not parse, or parses to something other than an object, leaves the
        // default payload in place, while the version below still comes from the row so that a
        // guarded write can replace it.
        if (parsed && parsed->is_object())
            state["payload"] = std::move(*parsed);
        state["version"] = statement.integer("version");
        state["updated_at"] = statement.text("updated_at");
        state["updated_by"] = statement.text("updated_by");
    }
    state["server_time"] = database.utc_now();
    return state;
}

// Validation and normalising finish before the transaction opens, so a refused document never
// takes the write lock. Within the transaction come the version check, the row and the queue
// entry, in that order.
LedWallWriteResult put_led_wall(KavroDatabase& database, const Json& payload, const std::string& client_id,
                                const Json& base_version)
{
    if (!payload.is_object())
        throw LedWallError(SETTINGS_INVALID);
    // A copy of the whole document: members not handled below, such as return_at_epoch_ms, are
    // stored as they were sent.
    Json stored = payload;
    std::string mode = "live";
    if (payload.contains("mode") && !payload["mode"].is_null())
        mode = json_text(payload["mode"]);
    if (mode.empty())
        mode = "live";
    if (mode != "live" && mode != "black" && mode != "custom")
        throw LedWallError(UNKNOWN_MODE);
    stored["mode"] = mode;

    // A layout that is null or no object is not refused: it ends up stored as an object with width
    // 512, height 256 and an empty layers array.
    const Json layout = payload.contains("layout") ? payload["layout"] : Json::object();
    Json layers = layout.is_object() && layout.contains("layers") && layout["layers"].is_array()
                      ? layout["layers"]
                      : Json::array();
    if (layers.size() > LED_WALL_MAX_LAYERS)
        throw LedWallError(TOO_MANY_LAYERS);
    check_media(layout, layers);
    const long long width = wall_dimension(layout, "width", 512);
    const long long height = wall_dimension(layout, "height", 256);
    for (long long size : {width, height}) {
        if (size < LED_WALL_MIN_SIZE || size > LED_WALL_MAX_SIZE)
            throw LedWallError(SIZE_OUT_OF_RANGE);
    }
    // Keeps the other layout members, such as background, and replaces only the three normalised
    // ones. Readers therefore find whole-number sizes and a layers array in what is stored here.
    Json stored_layout = layout.is_object() ? layout : Json::object();
    stored_layout["width"] = width;
    stored_layout["height"] = height;
    stored_layout["layers"] = std::move(layers);
    stored["layout"] = std::move(stored_layout);

    auto& connection = database.connection();
    // Taken once, so the row and the queued event carry the same time.
    const std::string now = database.utc_now();
    const std::string writer = wall_writer(client_id);
    long long version = 1;
    {
        // The outermost transaction begins with BEGIN IMMEDIATE, so no other writer can change the
        // version between the read below and the upsert.
        WriteTransaction transaction(connection);
        auto current = connection.prepare("SELECT version FROM led_wall_state WHERE id = 1");
        // No row counts as version 0, the version get_led_wall reports then; a caller sending
        // base_version 0 can thus create the first row, at version 1.
        const long long stored_version = current.step() ? current.integer("version") : 0;
        if (!base_version.is_null()) {
            const auto base = led_wall_version_value(base_version);
            // A base in either answer form matches, 7 as well as "7"; one that is no version
            // counts as a conflict. Returning here leaves the transaction uncommitted, and its
            // destructor rolls it back.
            if (!base || *base != static_cast<LedWallVersion>(stored_version))
                return LedWallWriteResult{get_led_wall(database), true};
        }
        version = stored_version + 1;
        // The fixed id keeps the wall in a single row, inserted by the first write and updated by
        // later ones. Without a base_version the row is replaced whatever its version, but the
        // version still rises by one.
        connection
            .prepare("INSERT INTO led_wall_state (id, payload, version, updated_at, updated_by) "
                     "VALUES (1, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                     "version = excluded.version, updated_at = excluded.updated_at, "
                     "updated_by = excluded.updated_by")
            .bind_all(common::dumps(stored), version, now, writer)
            .run();
        // Queued in the write's own transaction: a stored wall always reaches the public web, and a
        // failed enqueue leaves nothing stored.
        database.enqueue_cloud(connection, entity::LED_WALL_EVENT, entity::LED_WALL, "state", version,
                               Json{{"payload", stored}, {"updated_at", now}, {"updated_by", writer}});
        transaction.commit();
    }
    return LedWallWriteResult{get_led_wall(database), false};
}

// Goes through put_led_wall, so the stored document is validated again and LedWallError can come
// out. With no row or an unreadable payload, the default document is what gets stored.
Json request_led_wall_reload(KavroDatabase& database, const std::string& client_id)
{
    // The document is read and written back guarded by its version, so a write that lands in between
    // is re-read instead of overwritten.
    constexpr int ATTEMPTS = 16;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const Json current = get_led_wall(database);
        Json payload = current["payload"];
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     database.clock().now_utc().time_since_epoch())
                                     .count();
        // The time makes the id differ from the previous one and the writer tells who asked; an
        // empty client_id gives a text ending in "-ismeretlen".
        payload["reload_request_id"] =
            std::to_string(nanoseconds) + "-" + utf8_prefix(wall_writer(client_id), 40);
        auto result = put_led_wall(database, payload, client_id, current["version"]);
        if (!result.conflict)
            return std::move(result.state);
    }
    // Reached only after 16 conflicts in a row. It is a plain runtime_error, not a LedWallError,
    // since the document itself was not refused.
    throw std::runtime_error(LED_WALL_CONFLICT);
}

// Reads the row on every call and saves only the parsing and copying of the document. Without a
// row it builds a fresh default state and leaves the cached one untouched.
std::shared_ptr<const Json> LedWallStateCache::stored(KavroDatabase& database)
{
    auto statement = database.connection().prepare(
        "SELECT payload, version, updated_at, updated_by FROM led_wall_state WHERE id = 1");
    if (!statement.step()) {
        Json state{{"payload", default_led_wall_payload()},
                   {"version", 0},
                   {"updated_at", nullptr},
                   {"updated_by", nullptr}};
        return std::make_shared<const Json>(std::move(state));
    }
    const long long version = statement.integer("version");
    std::string text = statement.text("payload");
    std::string updated_at = statement.text("updated_at");
    std::string updated_by = statement.text("updated_by");
    {
        std::lock_guard lock(m_lock);
        // The columns are compared along with the version, so a row rewritten under an unchanged
        // version is still parsed again. m_state is null until the first row has been parsed.
        if (m_state && m_version == version && m_text == text && m_updated_at == updated_at &&
            m_updated_by == updated_by)
            return m_state;
    }
    // Parsed outside the lock; two first readers of a new row parse the same text.
    Json state{{"payload", default_led_wall_payload()},
               {"version", version},
               {"updated_at", updated_at},
               {"updated_by", updated_by}};
    auto parsed = common::parse_json(text);
    if (parsed && parsed->is_object())
        state["payload"] = std::move(*parsed);
    auto shared = std::make_shared<const Json>(std::move(state));
    // The five members change together under the lock, so the remembered columns always describe
    // m_state. If a slower reader puts an older row back, the next call sees the difference and
    // parses again. Callers holding the replaced document keep it alive through their own pointer.
    std::lock_guard lock(m_lock);
    m_version = version;
    m_text = std::move(text);
    m_updated_at = std::move(updated_at);
    m_updated_by = std::move(updated_by);
    m_state = shared;
    return shared;
}

// Works on a copy, so a document shared by LedWallStateCache is not altered. Erasing an absent key
// does nothing, and a payload that is no object stays as it is.
Json led_wall_live_state(const Json& state)
{
    if (!state.is_object())
        return Json::object();
    Json copy = state;
    if (copy.contains("payload") && copy["payload"].is_object()) {
        copy["payload"].erase("protocol_rows");
        copy["payload"].erase("startlist");
    }
    return copy;
}

// Carries the mode, size, background and the two times but no layers, which the page already has.
// Each missing or null member gets its default, so even a state that is no object yields a
// complete answer.
Json unchanged_led_wall_state(const Json& state, const std::string& now)
{
    const Json payload = state.is_object() ? member_or_null(state, "payload") : Json();
    const Json layout = payload.is_object() ? member_or_null(payload, "layout") : Json();
    auto value_or = [](const Json& object, const char* key, Json fallback) {
        if (object.is_object() && object.contains(key) && !object[key].is_null())
            return object[key];
        return fallback;
    };
    // The state's own server_time wins; now fills in for a state without one, such as those from
    // LedWallStateCache.
    const Json server_time = value_or(state, "server_time", Json(now));
    return Json{
        {"payload",
         {{"mode", value_or(payload, "mode", "live")},
          {"layout",
           {{"width", value_or(layout, "width", 512)},
            {"height", value_or(layout, "height", 256)},
            {"background", value_or(layout, "background", "#000000")}}},
          {"start_at_epoch_ms", value_or(payload, "start_at_epoch_ms", nullptr)},
          {"return_at_epoch_ms", value_or(payload, "return_at_epoch_ms", nullptr)}}},
        {"version", state.is_object() && state.contains("version") && led_wall_version_value(state["version"])
                        ? state["version"]
                        : Json(0)},
        {"server_time", server_time},
        {"unchanged", true}};
}

} // namespace vyx::net::venue
