#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "common/clock.h"

class QPainter;

namespace vyx::led
{

// The default canvas, and the size at which the default layer boxes are given.
inline constexpr int WALL_WIDTH = 512;
inline constexpr int WALL_HEIGHT = 256;
// Largest grab distance of a resize edge, in scene pixels.
inline constexpr int RESIZE_HANDLE_MARGIN = 8;
inline constexpr int SELECTION_HANDLE_SIZE = 7;
// How far an item paints outside its box: half a handle and the border.
inline constexpr double LAYER_PAINT_MARGIN = 5.0;
inline constexpr int MIN_LAYER_SIZE = 8;
// How much of an image layer must stay on the canvas.
inline constexpr int MIN_VISIBLE_IMAGE_SIZE = 8;
inline constexpr const char* BACKGROUND_LAYER_ID = "__vyx-led-wall-background__";
inline constexpr const char* LEGACY_CHAMPIONSHIP_PREFIX = "__vyx-championship-scroll__";
inline constexpr std::array<const char*, 8> MEDIA_EXTENSIONS{".gif",  ".jpg", ".jpeg", ".png",
                                                             ".webp", ".mov", ".mp4",  ".webm"};

// The fourteen layer types with the editor's label of each, in the order of the add-layer menu.
struct LayerType
{
    const char* type;
    const char* label;
};
extern const std::array<LayerType, 14> LAYER_LABELS;

// The label of a layer type; empty for an unknown one.
QString layer_label(std::string_view type);

// Whether a file name's lower-case extension is a medium the editor accepts, and whether it is a video.
bool is_media_file(const QString& file_name);
bool is_video_file(const QString& file_name);
bool is_image_file(const QString& file_name);

// Where the venue server keeps an uploaded wall medium, and the address layers store for it.
inline constexpr const char* LED_MEDIA_PATH = "/api/events/_led-wall/files/led-media/";
// The largest local medium the editor uploads.
inline constexpr long long MAX_LED_MEDIA_BYTES = 536'870'912;

// The stored name of an uploaded file: "<now_ms>-" and the file's base name with every run of other
// characters than letters, digits, ".", "_" and "-" made one "-", trimmed of "-", "." and "_" ("media"
// when nothing is left) and cut to 80 characters, then the extension in lower case.
QString safe_media_name(const QString& path, long long now_ms);
// Refuses a local medium before anything is sent (vyx::UserError): a missing file with missing_text
// followed by the path ("A médiafájl nem található: " for media), one over MAX_LED_MEDIA_BYTES with
// "A kiválasztott média legfeljebb 512 MB lehet.". Only the size is read, never the content.
void check_local_media(const QString& path, const QString& missing_text);

// The address of a stored medium: LED_MEDIA_PATH and the percent-encoded name.
QString led_media_source(const QString& stored_name);

// The venue server address to offer the wall computer: a local address on the most private network,
// else the configured one unless it is loopback, else the saved one; empty when there is none.
std::string preferred_led_wall_server_url(const std::string& configured_url,
                                          const std::vector<std::string>& local_urls,
                                          const std::string& saved_url);

// The display texts of a wall state and its viewer.
struct LedWallConnectionSummary
{
    bool server_online = false;
    bool viewer_online = false;
    std::string status;
    std::string client_id;
    std::string screen;
    std::string canvas;
    std::string page_version;
    std::string render_fps;
    std::string age;
};
LedWallConnectionSummary led_wall_connection_summary(const nlohmann::json& state);

// A layer box after dragging a handle ("tl", "tr", "bl", "br", "l", "r", "t", "b") by dx, dy: whole
// pixels, inside the canvas, never smaller than MIN_LAYER_SIZE.
QRectF resized_layer_geometry(const QRectF& original, std::string_view handle, double dx, double dy,
                              int canvas_width, int canvas_height);

// The nearest allowed position: an image may hang over the edges with 8 pixels on the canvas, every
// other layer stays inside. May be fractional.
QPointF constrained_layer_position(std::string_view kind, double x, double y, double width, double height,
                                   int canvas_width, int canvas_height);

// The text's lines; only line breaks split it, the width is not considered.
QStringList wrapped_text_lines(const QString& text, const QFontMetricsF& metrics, double max_width);

// Text as filled glyph outlines inside rect shrunk by 4 and 2 pixels, centred vertically, aligned by
// align ("left", "right", else centred).
void draw_outlined_text(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                        const QString& align, const QColor& fill, const QColor& outline, int width);

// The largest bold size from 120 down to 7 at which every line fits the box less 2 pixels; 7 when
// none does. The base size plays no part.
int auto_font_size(const QString& text, const QString& family, int base_size, const QRectF& rect);

// The standings of a championship layer as plain lines, for wall pages older than the table renderer.
std::string championship_legacy_text(const nlohmann::json& layer);

// A new editor layer of a type (std::invalid_argument for an unknown one), its box scaled to the canvas;
// index sets its z and the end of its id.
nlohmann::json default_layer(std::string_view kind, int index, int canvas_width = WALL_WIDTH,
                             int canvas_height = WALL_HEIGHT,
                             const common::Clock& clock = common::SystemClock::instance());

// The four factory programs, built anew on each call.
nlohmann::json default_programs(const common::Clock& clock = common::SystemClock::instance());

// A wall state as read from the venue server in the form the editor and later writers work on: each
// layer's unresolved template back in its text, and the layers meant only for older wall pages left out
// (publishing makes them anew). Anything not an object comes back unchanged.
nlohmann::json editable_led_wall_state(const nlohmann::json& state);

// Why a schedule cannot be stored: the first rule without program ("Hiányzó LED-program"), then the
// first protocol rule without competitions ("Hiányzó versenyszám"), then two rules of one protocol
// trigger holding a shared competition or "*" beside any ("Ütköző LED-programozás"); none when it can.
// A rule's competitions are its competition_ids, else its competition_id; disabled rules count.
struct ScheduleRefusal
{
    QString title;
    QString text;
};
std::optional<ScheduleRefusal> schedule_refusal(const nlohmann::json& rules);

// The rules in schedule order: datetime rules by their moment, then protocol_open, then protocol_close
// (others last), each by falling priority; equal keys keep their order.
nlohmann::json sorted_schedule_rules(const nlohmann::json& rules);

// A colour text of the wall document: "#rrggbb", or "#rrggbbaa" with the alpha last; invalid otherwise.
QColor wall_color(const QString& text);

} // namespace vyx::led
