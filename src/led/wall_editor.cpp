/*
 * Supplies the logic of the LED wall editor that can run without a window: layer defaults and
 * geometry, text drawing, media files, server choice, viewer status and schedule rules. Layer and
 * program data travel as JSON objects, which default_layer builds and default_programs assembles
 * into complete programs. The row found by type_index ties a layer type to both its label and its
 * default box. Text passes through wrapped_text_lines both when a font size is sought and when it
 * is drawn, so the two agree on the lines. The functions keep no state between calls; the time
 * comes in through a clock or a millisecond argument.
 */
#include "led/wall_editor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QUrl>

#include "common/errors.h"
#include "common/rounding.h"
#include "net/client/server_discovery.h"

namespace vyx::led
{

using nlohmann::json;

// The row number is the key shared with LAYER_DEFAULTS: type_index searches here and default_layer
// uses the result in both tables. A row inserted or moved here needs the same change there, or the
// types after it get the wrong box and text.
const std::array<LayerType, 14> LAYER_LABELS{{
    {"text", "Szöveg"},
    {"competition_name", "Versenyszám neve"},
    {"competition_number_name", "Versenyszám sorszáma – magassága"},
    {"adjudication", "Elbírálás"},
    {"jump_off_obstacles", "Összevetés akadályai"},
    {"clock", "Pontos idő"},
    {"start_time", "Kezdési idő"},
    {"countdown", "Visszaszámlálás"},
    {"start_countdown", "Kezdési időig visszaszámlálás"},
    {"image", "Kép / logó"},
    {"video", "Videó"},
    {"youtube", "YouTube"},
    {"championship", "Bajnoksági eredmények"},
    {"ticker", "Görgetett szöveg"},
}};

namespace
{

// Default box (at 512 x 256) and text of each type, in the order of LAYER_LABELS.
struct LayerDefaults
{
    int x, y, width, height;
    // Names in braces are copied into the new layer as they stand; default_layer does not fill
    // them in.
    const char* text;
};
// A forgotten last row would still compile and leave a zero-sized box with a null text pointer,
// which default_layer then passes on to JSON.
constexpr std::array<LayerDefaults, 14> LAYER_DEFAULTS{{
    {30, 32, 452, 70, "Egyedi felirat"},
    {20, 18, 472, 52, "{competition}"},
    {20, 18, 472, 52, "{competition_number}.) {competition_height_label} – {competition_category}"},
    {20, 76, 472, 44, "{adjudication}"},
    {20, 126, 472, 44, "{jump_off_obstacles}"},
    {145, 74, 222, 82, ""},
    {95, 74, 322, 80, "Kezdés: {time}"},
    {85, 65, 342, 105, "Kezdésig: {countdown}"},
    {85, 65, 342, 105, "Kezdésig: {countdown}"},
    {16, 16, 150, 90, ""},
    {0, 0, 512, 256, ""},
    {0, 0, 512, 256, ""},
    {12, 10, 488, 224, "Bajnoksági eredmények"},
    {0, 211, 512, 45, "Következő program hamarosan kezdődik"},
}};

// Gives -1 for an unknown type, so a caller has to test the result before using it as an index:
// layer_label turns it into an empty label, default_layer into an exception.
int type_index(std::string_view type)
{
    for (std::size_t i = 0; i < LAYER_LABELS.size(); ++i) {
        if (type == LAYER_LABELS[i].type)
            return static_cast<int>(i);
    }
    return -1;
}

// Rounding has to come before a cast to an integer type, because the cast alone cuts the fraction
// off.
double even(double value)
{
    return common::round_half_even(value);
}

// Puts the dot back that QFileInfo::suffix leaves out, so that "Logo.PNG" gives ".png" and can be
// compared with extensions written with their dot. Only the part after the last dot counts. A name
// without a suffix gives an empty string, not a lone dot.
QString lower_suffix(const QString& file_name)
{
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
}

// Network rank of a venue server address: the most private kinds first.
int network_rank(const std::string& url)
{
    const std::string host = QUrl(QString::fromStdString(url)).host().toStdString();
    if (host.rfind("192.168.", 0) == 0)
        return 0;
    if (host.rfind("10.", 0) == 0)
        return 1;
    if (host.rfind("172.", 0) == 0)
        return 2;
    return 3;
}

std::string host_of(const std::string& url)
{
    return QUrl(QString::fromStdString(url)).host().toStdString();
}

// A JSON value as the wall shows it in plain text; null and missing give empty.
std::string plain_text(const json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float())
        return fmt::format("{}", value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Arrays and objects end here too, so nested data never reaches the screen as raw JSON.
    return {};
}

// Accepts a value of any JSON kind as `object`, so callers can read from a malformed row or
// category without testing it first; they just get empty text.
std::string text_at(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found == object.end() ? std::string() : plain_text(*found);
}

// Takes numbers and also numbers written as text, so both 12.5 and " 12.5 " give 12.5. Null, other
// kinds and unreadable text give the fallback, which callers choose so that missing data leads to
// the result they want.
double number_at(const json& object, const char* key, double fallback)
{
    if (!object.is_object())
        return fallback;
    const auto found = object.find(key);
    if (found == object.end())
        return fallback;
    if (found->is_number())
        return found->get<double>();
    if (found->is_string()) {
        bool ok = false;
        const double value = QString::fromStdString(found->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return value;
    }
    return fallback;
}

long long epoch_ms(const common::Clock& clock)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_utc().time_since_epoch()).count();
}

} // namespace

QString layer_label(std::string_view type)
{
    const int index = type_index(type);
    return index < 0 ? QString() : QString::fromUtf8(LAYER_LABELS[static_cast<std::size_t>(index)].label);
}

bool is_media_file(const QString& file_name)
{
    const QString suffix = lower_suffix(file_name);
    return std::any_of(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(),
                       [&](const char* extension) { return suffix == QLatin1String(extension); });
}

bool is_video_file(const QString& file_name)
{
    const QString suffix = lower_suffix(file_name);
    return suffix == QLatin1String(".mov") || suffix == QLatin1String(".mp4") ||
           suffix == QLatin1String(".webm");
}

// Defined as media that is not video, so an extension added to MEDIA_EXTENSIONS counts as an image
// unless is_video_file is extended as well.
bool is_image_file(const QString& file_name)
{
    return is_media_file(file_name) && !is_video_file(file_name);
}

// Candidates are tried in a fixed order: the best local address, then a configured address that is
// not loopback, then the saved one, and last the configured one even if it is loopback or empty.
// All of them are normalized first, so the result may differ in form from the text passed in.
std::string preferred_led_wall_server_url(const std::string& configured_url,
                                          const std::vector<std::string>& local_urls,
                                          const std::string& saved_url)
{
    const std::string configured = net::client::normalize_server_url(configured_url);
    std::vector<std::string> locals;
    for (const std::string& url : local_urls) {
        std::string normal = net::client::normalize_server_url(url);
        if (!normal.empty())
            locals.push_back(std::move(normal));
    }
    if (!locals.empty()) {
        return *std::min_element(
            locals.begin(), locals.end(), [](const std::string& a, const std::string& b) {
                return std::make_tuple(network_rank(a), a) < std::make_tuple(network_rank(b), b);
            });
    }
    const std::string host = host_of(configured);
    // A loopback address reaches only the machine it is used on, so it yields to a saved address
    // here.
    if (!configured.empty() && host != "localhost" && host != "::1" && host != "127.0.0.1")
        return configured;
    const std::string saved = net::client::normalize_server_url(saved_url);
    if (!saved.empty())
        return saved;
    return configured;
}

LedWallConnectionSummary led_wall_connection_summary(const nlohmann::json& state)
{
    const json record = state.is_object() ? state : json::object();
    // The contains test must come first: record is const, and the const operator[] of
    // nlohmann::json may not be used with a key that is absent.
    const bool has_viewer = record.contains("viewer") && record["viewer"].is_object();
    const json viewer = has_viewer ? record["viewer"] : json::object();
    // The fallback of 999 lies far above the limit of 8 seconds below, so a viewer that reports no
    // age counts as offline instead of fresh.
    const double age = number_at(viewer, "age_seconds", 999.0);
    LedWallConnectionSummary summary;
    summary.server_online = !record.empty();
    // An age of exactly 8.0 seconds still counts as online. The status text and the age shown both
    // follow from this one flag.
    summary.viewer_online = has_viewer && age <= 8.0;
    summary.status = summary.viewer_online ? "Online" : "Nincs friss visszajelzés";
    summary.client_id = viewer.contains("client_id") ? text_at(viewer, "client_id") : "LEDFAL";
    const auto size = [&](const char* width, const char* height) {
        // The cast drops any fraction, and a missing size shows as 0.
        return fmt::format("{} × {} px", static_cast<long long>(number_at(viewer, width, 0)),
                           static_cast<long long>(number_at(viewer, height, 0)));
    };
    summary.screen = size("screen_width", "screen_height");
    summary.canvas = size("canvas_width", "canvas_height");
    summary.page_version = viewer.contains("page_version") ? text_at(viewer, "page_version") : "–";
    // The rate is rounded, not cut, so 59.7 shows as 60. A viewer without the value shows 0, while
    // the dash is kept for no viewer at all.
    summary.render_fps =
        has_viewer ? fmt::format("{}", static_cast<long long>(even(number_at(viewer, "render_fps", 0))))
                   : "–";
    summary.age = summary.viewer_online ? fmt::format("{:.1f} mp", age) : "–";
    return summary;
}

// Works on the four edges instead of on a size, so the edge opposite to a dragged one stays where
// it is: a box with x 100 and width 200 dragged by 30 at "l" becomes x 130 and width 170, as long
// as the minimum size allows it. Two letters such as "lt" move a corner.
QRectF resized_layer_geometry(const QRectF& original, std::string_view handle, double dx, double dy,
                              int canvas_width, int canvas_height)
{
    double x = even(original.x());
    double y = even(original.y());
    double right = x + even(original.width());
    double bottom = y + even(original.height());
    dx = even(dx);
    dy = even(dy);
    // The handle is a set of letters, not a word: "right" also contains a "t" and would move the
    // top edge too.
    const auto has = [&](char side) { return handle.find(side) != std::string_view::npos; };
    const double min_size = MIN_LAYER_SIZE;
    // The inner max keeps the upper limit from falling below 0, since std::clamp requires that its
    // low bound is not above its high one.
    if (has('l'))
        x = std::clamp(x + dx, 0.0, std::max(0.0, right - min_size));
    // The canvas limit is applied first and the minimum size last, so the minimum wins where both
    // cannot hold, and a box starting close to the right border may then reach past it.
    if (has('r'))
        right = std::max(std::min(right + dx, static_cast<double>(canvas_width)), x + min_size);
    if (has('t'))
        y = std::clamp(y + dy, 0.0, std::max(0.0, bottom - min_size));
    if (has('b'))
        bottom = std::max(std::min(bottom + dy, static_cast<double>(canvas_height)), y + min_size);
    // Catches boxes that were already below the minimum size, or whose left or top edge was
    // stopped at 0 before there was room enough.
    return {x, y, std::max(min_size, right - x), std::max(min_size, bottom - y)};
}

// Images may hang over any border as long as a strip of MIN_VISIBLE_IMAGE_SIZE remains on the
// canvas to grab. Other layers must lie inside: with a canvas 512 wide and a layer 472 wide, x may
// run from 0 to 40. A layer larger than the canvas is pinned to 0.
QPointF constrained_layer_position(std::string_view kind, double x, double y, double width, double height,
                                   int canvas_width, int canvas_height)
{
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    if (kind == "image") {
        const double visible = MIN_VISIBLE_IMAGE_SIZE;
        // An image narrower than the visible strip would give a positive limit here; the cap at 0
        // still lets it sit at the left border.
        min_x = std::min(0.0, visible - width);
        max_x = std::max(0.0, canvas_width - visible);
        min_y = std::min(0.0, visible - height);
        max_y = std::max(0.0, canvas_height - visible);
    } else {
        max_x = std::max(0.0, canvas_width - width);
        max_y = std::max(0.0, canvas_height - height);
    }
    return {std::clamp(x, min_x, max_x), std::clamp(y, min_y, max_y)};
}

QStringList wrapped_text_lines(const QString& text, const QFontMetricsF& metrics, double max_width)
{
    Q_UNUSED(metrics);
    Q_UNUSED(max_width);
    QString normal = text;
    // Done before the split, so that no carriage return stays at the end of a line to be measured
    // and drawn. An empty text still gives one empty line, so the line count is at least 1.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return normal.split(QLatin1Char('\n'));
}

void draw_outlined_text(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                        const QString& align, const QColor& fill, const QColor& outline, int width)
{
    const QRectF box = rect.adjusted(4, 2, -4, -2);
    const QFontMetricsF metrics(font);
    const QStringList lines = wrapped_text_lines(text, metrics, box.width());
    const double line_height = metrics.height();
    // Centres the block of lines vertically and steps down by the ascent, because addText places
    // text by its baseline. With a box 100 high and three lines of 20, the block starts 20 below
    // the top. A block taller than the box starts at the top and runs out at the bottom.
    double baseline =
        box.top() + std::max(0.0, (box.height() - line_height * lines.size()) / 2.0) + metrics.ascent();
    QPainterPath path;
    for (const QString& line : lines) {
        const double line_width = metrics.horizontalAdvance(line);
        double left = box.center().x() - line_width / 2.0;
        if (align == QLatin1String("left"))
            left = box.left();
        else if (align == QLatin1String("right"))
            left = box.right() - line_width;
        path.addText(QPointF(left, baseline), font, line);
        baseline += line_height;
    }
    // The pen is centred on the contour, so half of its width lies outside the glyph and half
    // covers the fill. The lower bound of 1 matters because Qt draws a pen of width 0 as a
    // one-pixel line that ignores the painter's scaling. Round joins avoid spikes at sharp
    // corners.
    QPen pen(outline, std::max(1, width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Save and restore keep the pen, brush and render hint from leaking into what the caller
    // paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(fill);
    painter.drawPath(path);
    painter.restore();
}

int auto_font_size(const QString& text, const QString& family, int base_size, const QRectF& rect)
{
    Q_UNUSED(base_size);
    const double available_width = std::max(1.0, rect.width() - 2);
    const double available_height = std::max(1.0, rect.height() - 2);
    // Searches downwards, so the first size that fits is also the largest one. The font must have
    // the same family and weight as the one drawn later, or the measured widths do not apply.
    for (int size = 120; size >= 7; --size) {
        QFont font(family);
        font.setPointSize(size);
        font.setBold(true);
        const QFontMetricsF metrics(font);
        const QStringList lines = wrapped_text_lines(text, metrics, available_width);
        double widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        if (widest <= available_width && metrics.height() * lines.size() <= available_height)
            return size;
    }
    // Reached when even 7 points does not fit; the text then overflows its box, so a result of 7
    // is no proof that it fits.
    return 7;
}

// Flattens a championship layer to plain lines: the title, then each category name followed by its
// rows. A row without a rank, with rider "A", horse "B" and score 8.5, becomes "1.  A / B    8.5"
// when it is the first of its category.
std::string championship_legacy_text(const nlohmann::json& layer)
{
    const json data =
        layer.is_object() && layer.contains("championship_data") && layer["championship_data"].is_object()
            ? layer["championship_data"]
            : json::object();
    std::vector<std::string> lines;
    // The layer's own text takes precedence over the name in the data, so a title typed by the
    // user is kept.
    std::string title = text_at(layer, "text");
    if (title.empty())
        title = text_at(data, "name");
    if (title.empty())
        title = "Bajnoksági eredmények";
    lines.push_back(title);
    const json categories = data.value("categories", json::array());
    for (const json& category : categories.is_array() ? categories : json::array()) {
        lines.push_back(text_at(category, "name"));
        const json rows = category.is_object() ? category.value("rows", json::array()) : json::array();
        int number = 0;
        for (const json& row : rows.is_array() ? rows : json::array()) {
            // Counts every row, also those with a rank of their own, so a filled-in rank is the
            // row's position within its category.
            ++number;
            std::string rank = text_at(row, "rank");
            if (rank.empty())
                rank = std::to_string(number);
            std::string rider = text_at(row, "rider");
            if (rider.empty())
                rider = text_at(row, "name");
            std::string line = rank + ".  " + rider;
            const std::string horse = text_at(row, "horse");
            if (!horse.empty())
                line += " / " + horse;
            std::string value;
            // The first key with a non-empty text wins. A numeric 0 becomes "0" and therefore
            // counts as a result, while null or a missing key moves on to the next one.
            for (const char* key : {"score", "total", "points"}) {
                value = text_at(row, key);
                if (!value.empty())
                    break;
            }
            line += "    " + (value.empty() ? std::string("-") : value);
            lines.push_back(std::move(line));
        }
    }
    std::string text;
    for (const std::string& line : lines) {
        // Drops lines such as that of a category without a name, so no blank lines appear in the
        // result.
        if (line.empty())
            continue;
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

// Scales the default box from the standard wall size to the given canvas, each axis by its own
// factor: at twice the standard width, a "text" layer starts at x 60 instead of 30. An unknown
// kind throws std::invalid_argument.
nlohmann::json default_layer(std::string_view kind, int index, int canvas_width, int canvas_height,
                             const common::Clock& clock)
{
    const int at = type_index(kind);
    if (at < 0)
        throw std::invalid_argument("unknown wall layer type: " + std::string(kind));
    const LayerDefaults& box = LAYER_DEFAULTS[static_cast<std::size_t>(at)];
    // The lower limit keeps a zero or negative canvas size from giving a zero or negative scale.
    const double scale_x = std::max(0.01, canvas_width / static_cast<double>(WALL_WIDTH));
    const double scale_y = std::max(0.01, canvas_height / static_cast<double>(WALL_HEIGHT));
    const bool scrolling = kind == "ticker" || kind == "championship";
    // Read once, so that the id and the default countdown target rest on the same instant; the
    // target lies 3,600,000 ms, one hour, after it. The index in the id tells layers apart that
    // are made within the same millisecond.
    const long long now = epoch_ms(clock);
    json layer{
        {"id", fmt::format("layer-{}-{}", now, index)},
        {"type", std::string(kind)},
        {"name", std::string(LAYER_LABELS[static_cast<std::size_t>(at)].label)},
        {"visible", true},
        {"x", static_cast<int>(even(box.x * scale_x))},
        {"y", static_cast<int>(even(box.y * scale_y))},
        {"width", static_cast<int>(even(box.width * scale_x))},
        {"height", static_cast<int>(even(box.height * scale_y))},
        {"z", index + 1},
        {"opacity", 100},
        {"text", box.text},
        {"font_size",
         std::max(7, static_cast<int>(even((scrolling ? 22 : 34) * std::min(scale_x, scale_y))))},
        {"auto_font_size", false},
        {"font_family", "Arial"},
        {"color", "#ffffff"},
        {"outline_width", 0},
        {"outline_color", "#000000"},
        {"background", "#00000000"},
        {"align", "center"},
        {"scroll_direction", "left"},
        {"scroll_speed", 45},
        {"category_duration_seconds", 6},
        {"target_epoch_ms", now + 3'600'000},
        {"use_next_competition_start", false},
        {"source", ""},
        {"local_path", ""},
        {"loop", true},
        {"muted", true},
        {"championship_id", ""},
        {"championship_data", nullptr},
    };
    if (kind == "championship") {
        layer["scroll_direction"] = "up";
        layer["scroll_speed"] = 18;
    }
    if (kind == "start_countdown")
        layer["use_next_competition_start"] = true;
    return layer;
}

// Builds the programs anew on each call, so their layer ids and countdown targets follow the
// clock. Layers are made at the standard wall size, where the scale is 1 and the boxes in
// LAYER_DEFAULTS apply unchanged; logo and placed then overwrite the fields that differ.
nlohmann::json default_programs(const common::Clock& clock)
{
    const auto logo = [&] {
        json layer = default_layer("image", 0, WALL_WIDTH, WALL_HEIGHT, clock);
        layer["name"] = "VYX logó";
        layer["x"] = 18;
        layer["y"] = 30;
        layer["width"] = 140;
        layer["height"] = 105;
        layer["source"] = "/static/led-assets/vyx-startup-transparent-logo.png";
        return layer;
    };
    const auto placed = [&](const char* kind, int index, int x, int y, int width, int height, int font) {
        json layer = default_layer(kind, index, WALL_WIDTH, WALL_HEIGHT, clock);
        layer["x"] = x;
        layer["y"] = y;
        layer["width"] = width;
        layer["height"] = height;
        layer["font_size"] = font;
        return layer;
    };
    // Both times are null, so a built-in program carries no start or return time of its own.
    const auto program = [](const char* id, const char* name, json layers, const char* background_image) {
        return json{{"id", id},
                    {"name", name},
                    {"layout",
                     {{"width", WALL_WIDTH},
                      {"height", WALL_HEIGHT},
                      {"background", "#000000"},
                      {"background_image", background_image},
                      {"background_fit", "cover"},
                      {"layers", std::move(layers)}}},
                    {"start_at_epoch_ms", nullptr},
                    {"return_at_epoch_ms", nullptr},
                    {"builtin", true}};
    };
    return json::array({
        program("builtin-start-countdown", "Kezdés és visszaszámlálás",
                json::array({logo(), placed("countdown", 1, 170, 42, 330, 116, 38),
                             default_layer("ticker", 2, WALL_WIDTH, WALL_HEIGHT, clock)}),
                ""),
        program("builtin-clock", "Pontos idő", json::array({placed("clock", 0, 70, 55, 372, 130, 66)}), ""),
        program("builtin-vyx", "VYX Kavro háttér", json::array({logo()}),
                "/static/led-assets/vyx-web-bg.png"),
        program("builtin-championship", "Bajnoksági eredmények",
                json::array({default_layer("championship", 0, WALL_WIDTH, WALL_HEIGHT, clock),
                             default_layer("ticker", 1, WALL_WIDTH, WALL_HEIGHT, clock)}),
                ""),
    });
}

// Turns a published state back into one that can be edited, working on a copy. A layer with text
// "Grand Prix" and template_text "{competition}" comes back with text "{competition}" and no
// template_text. A state without the expected payload, layout and layers is returned as it is.
nlohmann::json editable_led_wall_state(const nlohmann::json& state)
{
    json result = state;
    if (!result.is_object() || !result.contains("payload") || !result["payload"].is_object())
        return result;
    json& payload = result["payload"];
    if (!payload.contains("layout") || !payload["layout"].is_object())
        return result;
    json& layout = payload["layout"];
    if (!layout.contains("layers") || !layout["layers"].is_array())
        return result;
    json kept = json::array();
    for (json& layer : layout["layers"]) {
        if (layer.is_object()) {
            // Publishing makes these anew; kept, they would come back beside a fresh one with the same id.
            const auto legacy = layer.find("legacy_only");
            // The type test guards get<bool>, which throws on any other kind of value.
            if (legacy != layer.end() && legacy->is_boolean() && legacy->get<bool>())
                continue;
            // The server resolves from the template first, so an edited resolved text would be ignored.
            const auto original = layer.find("template_text");
            if (original != layer.end()) {
                if (original->is_string())
                    layer["text"] = *original;
                layer.erase("template_text");
            }
        }
        kept.push_back(std::move(layer));
    }
    // Has to follow the loop: the kept layers were moved out of the old array, which now holds
    // only emptied values in their places.
    layout["layers"] = std::move(kept);
    return result;
}

// Builds the stored name from the time, a cleaned stem and the extension in lower case: "Döntő
// 2.PNG" at 1000 ms becomes "1000-D-nt-2.png". The time prefix separates files of the same name
// stored at different milliseconds.
QString safe_media_name(const QString& path, long long now_ms)
{
    const QString file = QFileInfo(path).fileName();
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const QString stem = dot > 0 ? file.left(dot) : file;
    const QString extension = dot > 0 ? file.mid(dot).toLower() : QString();
    QString cleaned;
    bool in_run = false;
    for (const QChar c : stem) {
        const bool allowed = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                             c == QLatin1Char('_') || c == QLatin1Char('-');
        if (allowed) {
            cleaned += c;
            in_run = false;
        } else if (!in_run) {
            // A whole run of replaced characters gives a single dash, as with the "ő" and the
            // space in "Döntő 2".
            cleaned += QLatin1Char('-');
            in_run = true;
        }
    }
    const auto trimmable = [](QChar c) {
        return c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_');
    };
    qsizetype begin = 0;
    qsizetype end = cleaned.size();
    while (begin < end && trimmable(cleaned[begin]))
        ++begin;
    while (end > begin && trimmable(cleaned[end - 1]))
        --end;
    // The limit of 80 characters holds for the stem alone; the time prefix and the extension are
    // added on top.
    cleaned = cleaned.mid(begin, end - begin).left(80);
    // Reached when the stem has nothing left after trimming, for example when it consists only of
    // accented letters.
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("media");
    return QString::number(now_ms) + QLatin1Char('-') + cleaned + extension;
}

// Returns normally only for a regular file within the size limit, and otherwise throws a UserError
// with text for the user. The path is appended directly to `missing_text`, so that text must bring
// its own separator.
void check_local_media(const QString& path, const QString& missing_text)
{
    std::error_code error;
    const std::filesystem::path file = std::filesystem::path(path.toStdString());
    // The overloads with an error code do not throw, so a missing or unreadable file ends in the
    // UserError below and not in a filesystem exception. The error is tested before the size,
    // since file_size returns the largest possible value when it fails.
    const bool regular = std::filesystem::is_regular_file(file, error);
    const auto size = regular ? std::filesystem::file_size(file, error) : 0;
    if (!regular || error)
        throw UserError((missing_text + path).toStdString());
    if (size > static_cast<std::uintmax_t>(MAX_LED_MEDIA_BYTES))
        throw UserError("A kiválasztott média legfeljebb 512 MB lehet.");
}

QString led_media_source(const QString& stored_name)
{
    // Percent-encoding also covers the slash, so the stored name remains a single path segment; "a
    // b.png" becomes "a%20b.png".
    return QString::fromLatin1(LED_MEDIA_PATH) + QString::fromLatin1(QUrl::toPercentEncoding(stored_name));
}

namespace
{

// Gives the competition ids of a rule as text, so that the number 12 and the string "12" compare
// as equal. Null and empty ids are left out.
std::vector<std::string> ticked_competitions(const nlohmann::json& rule)
{
    std::vector<std::string> values;
    const auto text_of = [](const nlohmann::json& value) {
        if (value.is_string())
            return value.get<std::string>();
        return value.is_null() ? std::string() : value.dump();
    };
    const auto ids = rule.find("competition_ids");
    if (ids != rule.end() && ids->is_array()) {
        for (const nlohmann::json& id : *ids) {
            if (const std::string text = text_of(id); !text.empty())
                values.push_back(text);
        }
        // A competition_ids array settles the matter even when it is empty; the single
        // competition_id is read only in rules without such an array.
        return values;
    }
    const auto id = rule.find("competition_id");
    if (id != rule.end()) {
        if (const std::string text = text_of(*id); !text.empty())
            values.push_back(text);
    }
    return values;
}

// A value that is not a string counts as empty, so a program_id stored as a number is refused as
// missing.
std::string rule_text(const nlohmann::json& rule, const char* key)
{
    const auto found = rule.is_object() ? rule.find(key) : rule.end();
    return found != rule.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool protocol_trigger(const std::string& trigger)
{
    return trigger == "protocol_open" || trigger == "protocol_close";
}

} // namespace

// Runs three separate passes, so a missing program anywhere in the list is reported before a
// missing competition, and both before a clash. No value means that the rules may be accepted;
// anything but an array counts as an empty list.
std::optional<ScheduleRefusal> schedule_refusal(const nlohmann::json& rules)
{
    const nlohmann::json list = rules.is_array() ? rules : nlohmann::json::array();
    for (const nlohmann::json& rule : list) {
        if (rule_text(rule, "program_id").empty())
            return ScheduleRefusal{QStringLiteral("Hiányzó LED-program"),
                                   QStringLiteral("Minden szabályhoz válassz ki egy mentett LED-programot.")};
    }
    for (const nlohmann::json& rule : list) {
        if (protocol_trigger(rule_text(rule, "trigger")) && ticked_competitions(rule).empty())
            return ScheduleRefusal{
                QStringLiteral("Hiányzó versenyszám"),
                QStringLiteral("Minden jegyzőkönyves szabályhoz pipálj ki legalább egy versenyszámot.")};
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string trigger = rule_text(list[i], "trigger");
        if (!protocol_trigger(trigger))
            continue;
        const auto first = ticked_competitions(list[i]);
        // Starting after i compares each pair once and never a rule with itself.
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (rule_text(list[j], "trigger") != trigger)
                continue;
            const auto second = ticked_competitions(list[j]);
            const auto has = [](const std::vector<std::string>& values, const std::string& value) {
                return std::find(values.begin(), values.end(), value) != values.end();
            };
            // A "*" stands for every competition, so it clashes with whatever the other rule has
            // ticked. Otherwise one shared id is enough: ["3", "5"] and ["5"] clash under the same
            // trigger, but not when one opens and the other closes a protocol.
            bool clash = has(first, "*") || has(second, "*");
            for (const std::string& value : first)
                clash = clash || has(second, value);
            if (clash && !first.empty() && !second.empty())
                return ScheduleRefusal{
                    QStringLiteral("Ütköző LED-programozás"),
                    QStringLiteral("Ugyanaz a versenyszám ennél az indítási eseménynél már "
                                   "egy másik LED-programhoz van rendelve.")};
        }
    }
    return std::nullopt;
}

// Orders by kind of trigger, then by time, then by descending priority; unknown triggers come
// last. Anything but an array gives an empty array.
nlohmann::json sorted_schedule_rules(const nlohmann::json& rules)
{
    if (!rules.is_array())
        return nlohmann::json::array();
    std::vector<nlohmann::json> list(rules.begin(), rules.end());
    const auto key = [](const nlohmann::json& rule) {
        const std::string trigger = rule_text(rule, "trigger");
        const int rank = trigger == "datetime"         ? 0
                         : trigger == "protocol_open"  ? 1
                         : trigger == "protocol_close" ? 2
                                                       : 9;
        const auto number = [&rule](const char* name, double fallback) {
            const auto found = rule.is_object() ? rule.find(name) : rule.end();
            return found != rule.end() && found->is_number() ? found->get<double>() : fallback;
        };
        // Negating the priority makes the ascending tuple comparison put high values first: 5 and
        // 1 become -5 and -1, so 5 leads.
        return std::make_tuple(rank, number("at_epoch_ms", 0), -number("priority", 0));
    };
    // The stable sort keeps rules with equal keys in the order in which they were entered.
    std::stable_sort(list.begin(), list.end(),
                     [&key](const nlohmann::json& a, const nlohmann::json& b) { return key(a) < key(b); });
    return nlohmann::json(list);
}

// Reads "#RRGGBB" or "#RRGGBBAA" and gives an invalid QColor for other lengths or a missing "#",
// so callers can tell bad input from black with isValid.
QColor wall_color(const QString& text)
{
    const QString value = text.trimmed();
    if (!value.startsWith(QLatin1Char('#')) || (value.size() != 7 && value.size() != 9))
        return {};
    for (const QChar c : value.mid(1)) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return {};
    }
    const uint digits = value.mid(1).toUInt(nullptr, 16);
    if (value.size() == 7)
        return QColor::fromRgb((digits >> 16) & 0xff, (digits >> 8) & 0xff, digits & 0xff);
    // The last pair is the alpha value, whereas QColor's own parser expects it first. Here
    // "#ff000080" is red at alpha 128; QColor would read it as an opaque dark blue.
    return QColor::fromRgb((digits >> 24) & 0xff, (digits >> 16) & 0xff, (digits >> 8) & 0xff, digits & 0xff);
}

} // namespace vyx::led
