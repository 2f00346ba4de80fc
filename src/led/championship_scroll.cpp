// The championship scroller: standings drawn with QPainter and encoded frame by frame.
#include "led/championship_scroll.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include "common/errors.h"
#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"

namespace vyx::led
{
namespace
{

using Json = nlohmann::json;

// 48 frames at 12 per second. The count is in frames, not milliseconds, because
// championship_frame_offsets compares it with frame positions inside a cycle.
constexpr int HOLD_FRAMES = 4 * CHAMPIONSHIP_FRAMES_PER_SECOND;
constexpr QRgb BACKGROUND = 0x061522;
constexpr QRgb HEADING_BAND = 0x0a2030;
constexpr QRgb HEADING_LINE = 0x244861;
constexpr QRgb HEADING_TEXT = 0x72c7ff;
constexpr QRgb TITLE_TEXT = 0xffd449;
constexpr QRgb HEADER_LINE = 0x38a8ff;
constexpr QRgb ROW_LINE = 0x173b55;
constexpr QRgb RANK_TEXT = 0xffd449;
constexpr QRgb VALUE_TEXT = 0x8ee7a5;
constexpr float WEBP_QUALITY = 82.0F;
constexpr int WEBP_METHOD = 4;

// QColor::fromRgb ignores the alpha byte, so the constants above, written without one, come out
// fully opaque.
QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}

// Looks a key up without throwing: a value that is no object and a key that is absent both give
// null. The result can be passed straight to text_of, whole_or or another member call, which is
// how the renderer walks the layer without checking each level.
Json member(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found == object.end() ? Json() : *found;
}

// Null becomes an empty string, which the callers use as the sign to try their next fallback.
// Strings are returned without quotes; other kinds go through dumps, so a numeric rank or score
// can be drawn as well.
std::string text_of(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

// A value as an integer: integers, truncated reals and integer texts; fallback for 0 and the rest.
int whole_or(const Json& value, int fallback)
{
    // Stays 0 for unsupported kinds, and 0 is the marker that leads to the fallback below. The 1e9
    // bound on reals is tested before the cast, since converting a double outside the target's
    // range is undefined.
    long long number = 0;
    if (value.is_number_integer())
        number = value.get<long long>();
    else if (value.is_number_float() && std::isfinite(value.get<double>()) &&
             std::fabs(value.get<double>()) < 1e9)
        number = static_cast<long long>(std::trunc(value.get<double>()));
    else if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        // The whole trimmed text must be a number: "24" gives 24, while "24px" and "24.5" stop
        // before the end and are reset to 0. A number too large for long long reports an error and
        // ends the same way.
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (failure != std::errc() || end != text.data() + text.size())
            number = 0;
    }
    // A real such as 0.6 has been truncated to 0 by now and takes the fallback too. Negative
    // values pass, so callers still have to clamp, and the limit of one million makes the
    // narrowing to int lossless.
    if (number == 0 || std::llabs(number) > 1'000'000)
        return fallback;
    return static_cast<int>(number);
}

// The Arial files the scroller asks for; where the system has none, the metric-compatible
// Liberation Sans stands in for them.
QString font_family(bool bold)
{
    // The font files are registered with Qt once per process, and later calls only read the two
    // family names. call_once also makes a second thread wait until both names are set.
    static std::once_flag loaded;
    static std::array<QString, 2> families;
    std::call_once(loaded, [] {
        const std::array<std::array<const char*, 2>, 2> files = {{
            {"arial.ttf", "LiberationSans-Regular.ttf"},
            {"arialbd.ttf", "LiberationSans-Bold.ttf"},
        }};
        const QStringList folders = {QStringLiteral("C:/Windows/Fonts"),
                                     QStringLiteral("/usr/share/fonts/truetype/msttcorefonts"),
                                     QStringLiteral("/usr/share/fonts/truetype/liberation2"),
                                     QStringLiteral("/usr/share/fonts/truetype/liberation")};
        for (std::size_t weight = 0; weight < files.size(); ++weight) {
            // Folders are tried in order and, inside a folder, the Arial file before the
            // Liberation one. The first family name obtained for a weight is kept; later files
            // that exist are still registered but do not replace it.
            for (const QString& folder : folders) {
                for (const char* file : files[weight]) {
                    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(file);
                    if (!QFile::exists(path))
                        continue;
                    const int id = QFontDatabase::addApplicationFont(path);
                    const QStringList names =
                        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
                    if (!names.isEmpty() && families[weight].isEmpty())
                        families[weight] = names.front();
                }
            }
        }
        // The bold file missing: the regular face, drawn bold.
        if (families[1].isEmpty())
            families[1] = families[0];
    });
    return families[bold ? 1 : 0];
}

// Sizes are set in pixels, so the layout does not depend on the screen's DPI and matches the fixed
// line height. With no family found, Qt's default font is used at the same size and weight.
QFont wall_font(bool bold, int pixel_size)
{
    const QString family = font_family(bold);
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Built once per rendering and passed by reference, so drawing and measuring use the same fonts.
// Building it needs the font database, hence a running QGuiApplication.
struct Fonts
{
    QFont title = wall_font(true, 22);
    QFont category = wall_font(true, 16);
    QFont row = wall_font(false, 15);
    QFont rank = wall_font(true, 15);
    QFont value = wall_font(true, 19);
};

// Returns the text unchanged when it fits, otherwise the longest beginning that fits together with
// an ellipsis. If not even one character fits, the ellipsis alone is returned, whether or not it
// is narrower than width.
QString fitted(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis = QStringLiteral("\u2026");
    QString shortened = text;
    // The ellipsis is measured together with the text, so the joined string is what fits. A
    // character outside the basic plane takes two UTF-16 units, and both are removed at once;
    // removing one would leave half a surrogate pair to be drawn.
    while (!shortened.isEmpty() && metrics.horizontalAdvance(shortened + ellipsis) > width)
        shortened.chop(shortened.size() >= 2 && shortened.back().isLowSurrogate() ? 2 : 1);
    // Spaces left at the cut are dropped, so "Anna Maria" cut after the space becomes "Anna…" and
    // not "Anna …". This only shortens the text, so it still fits.
    while (!shortened.isEmpty() && shortened.back().isSpace())
        shortened.chop(1);
    return shortened + ellipsis;
}

// Text whose ascender line starts at (x, top).
void draw_text(QPainter& painter, const QFont& font, int x, int top, QRgb color, const QString& text)
{
    painter.setFont(font);
    painter.setPen(rgb(color));
    // drawText takes the y of the baseline, so the ascent is added to turn a top edge into a
    // baseline. Fonts of different sizes can thus be placed by their top within a row.
    painter.drawText(x, top + QFontMetrics(font).ascent(), text);
}

// Chooses the first of score, total and points. A null score is passed over, but a total that is
// present wins even when it is null, and then the value is drawn empty.
QString value_text(const Json& row)
{
    Json value;
    if (row.contains("score") && !row["score"].is_null())
        value = row["score"];
    else if (row.contains("total"))
        value = row["total"];
    else
        value = member(row, "points");
    std::string text = text_of(value);
    // A real that is whole loses its decimal part: "12.0" is shown as "12", while "12.5" and
    // "12.05" stay as they are.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.resize(text.size() - 2);
    return QString::fromStdString(text);
}

// Draws one category as a single tall image, the heading in the first line and one line per row
// below, which the renderer then crops for each frame. The category must be an object with a rows
// array, as the filter in championship_scroll_webp ensures.
QImage category_strip(const Json& category, int width, const Fonts& fonts)
{
    const Json& rows = category["rows"];
    // One extra line makes room for the heading: 9 rows give 23 * 10 = 230 pixels. This height is
    // also the distance after which the scroll repeats.
    const int content = std::max(1, CHAMPIONSHIP_LINE_HEIGHT * (static_cast<int>(rows.size()) + 1));
    QImage strip(width, content, QImage::Format_RGB32);
    strip.fill(rgb(BACKGROUND));
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(0, 0, width, 24, rgb(HEADING_BAND));
    painter.fillRect(0, 22, width, 1, rgb(HEADING_LINE));
    draw_text(painter, fonts.category, 5, 2, HEADING_TEXT,
              QString::fromStdString(text_of(member(category, "name"))));

    const QFontMetrics value_metrics(fonts.value);
    const QFontMetrics row_metrics(fonts.row);
    int number = 0;
    for (const Json& row : rows) {
        ++number;
        // number starts at 1, so the first row begins at 23, directly below the heading's line.
        const int top = CHAMPIONSHIP_LINE_HEIGHT * number;
        std::string rank = text_of(member(row, "rank"));
        // A missing, blank or zero rank is replaced by the row's position in the list, counted
        // from 1.
        if (common::trim(rank).empty() || rank == "0")
            rank = std::to_string(number);
        std::string name = text_of(member(row, "rider"));
        if (name.empty())
            name = text_of(member(row, "name"));
        const std::string horse = text_of(member(row, "horse"));
        if (!horse.empty())
            name += " / " + horse;
        const QString value = value_text(row);
        const int value_width = value_metrics.horizontalAdvance(value);

        painter.fillRect(0, top + CHAMPIONSHIP_LINE_HEIGHT - 1, width, 1, rgb(ROW_LINE));
        draw_text(painter, fonts.rank, 5, top + 2, RANK_TEXT, QString::fromStdString(rank + "."));
        draw_text(painter, fonts.value, width - 6 - value_width, top, VALUE_TEXT, value);
        // The name starts at 34 and the value at width - 6 - value_width, so subtracting 48 leaves
        // 8 pixels between them. At width 512 with a value 40 wide, the name may reach from 34 to
        // 458 and the value starts at 466. The minimum of 20 keeps the limit positive on narrow
        // walls.
        const int name_width = std::max(20, width - value_width - 48);
        draw_text(painter, fonts.row, 34, top + 2, 0xffffff,
                  fitted(QString::fromStdString(name), row_metrics, name_width));
    }
    return strip;
}

QImage header_image(const QString& title, int width, const Fonts& fonts)
{
    QImage header(width, CHAMPIONSHIP_HEADER_HEIGHT, QImage::Format_RGB32);
    header.fill(rgb(BACKGROUND));
    QPainter painter(&header);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetrics metrics(fonts.title);
    // The 12 pixels taken off the width leave at least 6 on either side once the title is centred.
    // The shortened text is measured again below, because centring by the full title would shift
    // it to the left.
    const QString shown = fitted(title, metrics, width - 12);
    draw_text(painter, fonts.title, (width - metrics.horizontalAdvance(shown)) / 2, 4, TITLE_TEXT, shown);
    painter.fillRect(0, CHAMPIONSHIP_HEADER_HEIGHT - 1, width, 1, rgb(HEADER_LINE));
    return header;
}

// Lets unique_ptr release the mux when the writer goes away, also when an exception leaves the
// rendering halfway.
struct MuxDeleter
{
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Each frame is encoded whole and pushed with its own 83 ms. libwebp's animation encoder would fold
// a frame equal to the one before into that one's duration (the 4 s hold would become one frame),
// and wall software that grabs frames needs every frame.
class AnimationWriter
{
public:
    AnimationWriter(int width, int height) : m_mux(WebPMuxNew()), m_width(width), m_height(height)
    {
        if (!m_mux || !WebPConfigInit(&m_config))
            throw std::runtime_error("WebP encoder unavailable");
        m_config.lossless = 0;
        m_config.quality = WEBP_QUALITY;
        m_config.method = WEBP_METHOD;
    }

    // Encodes the picture, keeps its bitstream in m_last and appends it as a frame. The bitstream
    // is kept because a later repeat derives its patch from it.
    void add(const QImage& frame)
    {
        WebPPicture picture;
        if (!WebPPictureInit(&picture))
            throw std::runtime_error("WebP picture unavailable");
        picture.use_argb = 1;
        picture.width = frame.width();
        picture.height = frame.height();
        WebPMemoryWriter written;
        WebPMemoryWriterInit(&written);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &written;
        // Format_RGB32 lies in memory as B, G, R, 0xff.
        const bool encoded =
            WebPPictureImportBGRX(&picture, frame.constBits(), static_cast<int>(frame.bytesPerLine())) &&
            WebPEncode(&m_config, &picture);
        // The error code is saved and both libwebp buffers are released before the throw, so a
        // failed frame leaks nothing.
        const int failure = picture.error_code;
        WebPPictureFree(&picture);
        if (encoded)
            m_last.assign(written.mem, written.mem + written.size);
        WebPMemoryWriterClear(&written);
        if (!encoded)
            throw std::runtime_error("WebP frame not encoded: " + std::to_string(failure));
        // A patch holds pixels of the frame it was made from. Left in place, it would put the old
        // frame's corner over the new picture at the next repeat.
        m_patch.clear();
        push(m_last, 0, 0);
    }

    // The frame drawn last once more (a held frame is the same image). The file keeps one frame of
    // its own for it, 83 ms like every other, but only as a lossless 2 x 2 patch of exactly the pixels
    // already shown there, so a hold costs a few bytes instead of a whole picture.
    void repeat()
    {
        // Made at the first repeat after a new frame and reused for the rest of the hold, so a
        // long hold decodes the picture once. Needs an earlier add: with m_last empty the patch is
        // empty too, and push throws.
        if (m_patch.empty())
            m_patch = corner_patch();
        push(m_patch, 0, 0);
    }

    void push(const std::vector<std::uint8_t>& bitstream, int x, int y)
    {
        WebPMuxFrameInfo info{};
        info.bitstream.bytes = bitstream.data();
        info.bitstream.size = bitstream.size();
        info.x_offset = x;
        info.y_offset = y;
        info.id = WEBP_CHUNK_ANMF;
        info.duration = CHAMPIONSHIP_FRAME_MS;
        // The canvas is neither cleared after a frame nor blended with the next one. This is what
        // lets a 2 x 2 patch stand for a whole held frame: pixels outside it stay as they were.
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_NO_BLEND;
        // The last argument makes the mux copy the bytes, so m_last and m_patch may be overwritten
        // while earlier frames are still waiting to be assembled.
        if (bitstream.empty() || WebPMuxPushFrame(m_mux.get(), &info, 1) != WEBP_MUX_OK)
            throw std::runtime_error("WebP frame not added");
    }

    // The top-left 2 x 2 pixels of the last frame as the decoder shows them, encoded losslessly.
    std::vector<std::uint8_t> corner_patch() const
    {
        int width = 0;
        int height = 0;
        // The lossy encoding may have changed the colours, so the corner is taken from the decoded
        // frame; pixels from the original QImage could flicker against the picture around them.
        std::uint8_t* decoded = WebPDecodeBGRA(m_last.data(), m_last.size(), &width, &height);
        // A frame narrower or lower than 2 pixels has no such corner, so the whole bitstream is
        // repeated instead. A failed encoding below falls back the same way: a larger file, but
        // the same picture.
        if (!decoded || width < 2 || height < 2) {
            WebPFree(decoded);
            return m_last;
        }
        std::array<std::uint8_t, 16> corner{};
        // Two pixels of 4 bytes make 8 bytes per row. The second row starts width * 4 bytes into
        // the decoded image, while in the patch it follows directly, which gives the stride of 8
        // used for the import.
        std::copy_n(decoded, 8, corner.begin());
        std::copy_n(decoded + static_cast<std::size_t>(width) * 4, 8, corner.begin() + 8);
        WebPFree(decoded);
        WebPConfig lossless;
        WebPPicture picture;
        WebPMemoryWriter written;
        WebPMemoryWriterInit(&written);
        if (!WebPConfigInit(&lossless) || !WebPPictureInit(&picture))
            return m_last;
        lossless.lossless = 1;
        lossless.exact = 1;
        picture.use_argb = 1;
        picture.width = 2;
        picture.height = 2;
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &written;
        const bool encoded =
            WebPPictureImportBGRA(&picture, corner.data(), 8) && WebPEncode(&lossless, &picture);
        WebPPictureFree(&picture);
        std::vector<std::uint8_t> patch =
            encoded ? std::vector<std::uint8_t>(written.mem, written.mem + written.size) : m_last;
        WebPMemoryWriterClear(&written);
        return patch;
    }

    // Call once after the last frame. Frames have only been collected until now; here the canvas
    // size and the animation settings are added and the file is put together.
    QByteArray finish()
    {
        WebPMuxAnimParams params{};
        params.bgcolor = 0xff061522;
        // A loop count of 0 means that the animation repeats without end.
        params.loop_count = 0;
        WebPData data;
        WebPDataInit(&data);
        if (WebPMuxSetCanvasSize(m_mux.get(), m_width, m_height) != WEBP_MUX_OK ||
            WebPMuxSetAnimationParams(m_mux.get(), &params) != WEBP_MUX_OK ||
            WebPMuxAssemble(m_mux.get(), &data) != WEBP_MUX_OK)
            throw std::runtime_error("WebP animation not assembled");
        // The QByteArray takes its own copy, so libwebp's buffer can be released right after.
        QByteArray bytes(reinterpret_cast<const char*>(data.bytes), static_cast<qsizetype>(data.size));
        WebPDataClear(&data);
        return bytes;
    }

private:
    std::unique_ptr<WebPMux, MuxDeleter> m_mux;
    WebPConfig m_config{};
    std::vector<std::uint8_t> m_last;
    std::vector<std::uint8_t> m_patch;
    int m_width;
    int m_height;
};

} // namespace

std::vector<int> championship_frame_offsets(int content_height, int viewport_height, int speed,
                                            int category_seconds)
{
    const int count = std::max(0, category_seconds) * CHAMPIONSHIP_FRAMES_PER_SECOND;
    std::vector<int> offsets(static_cast<std::size_t>(count), 0);
    // Content that fits the viewport stands still, and the test on speed also protects the
    // division below.
    if (content_height <= viewport_height || speed <= 0 || content_height <= 0)
        return offsets;
    // The number of frames one pass takes, at least 1: 230 pixels at 24 per second give 230 / 24 *
    // 12 = 115, so a cycle is 48 + 115 = 163 frames.
    const auto moving =
        std::max(1LL, static_cast<long long>(common::round_half_even(
                          static_cast<double>(content_height) / speed * CHAMPIONSHIP_FRAMES_PER_SECOND)));
    const long long cycle = HOLD_FRAMES + moving;
    for (int i = 0; i < count; ++i) {
        const long long position = i % cycle;
        if (position < HOLD_FRAMES)
            continue;
        // Computed from the position each time, not summed up, so rounding errors do not build up.
        // At 24 pixels per second, position 50 gives 2 * 24 / 12 = 4 pixels.
        const auto travelled = static_cast<long long>(common::round_half_even(
            static_cast<double>(position - HOLD_FRAMES) * speed / CHAMPIONSHIP_FRAMES_PER_SECOND));
        // Rounding can reach the full height: with 230 pixels at speed 1, the last moving frame
        // gives 2759 / 12, rounded to 230. The remainder turns this into 0, so an offset is always
        // a valid row of the strip.
        offsets[static_cast<std::size_t>(i)] = static_cast<int>(travelled % content_height);
    }
    return offsets;
}

QByteArray championship_scroll_webp(const Json& layer, int width, int height)
{
    const Json standings = member(layer, "championship_data");
    const Json all_categories = member(standings, "categories");
    Json categories = Json::array();
    if (all_categories.is_array()) {
        for (const Json& category : all_categories) {
            const Json rows = member(category, "rows");
            // Categories without rows are left out, so category_strip can read rows directly and
            // no time is spent on a heading alone.
            if (category.is_object() && rows.is_array() && !rows.empty())
                categories.push_back(category);
        }
    }
    if (categories.empty())
        throw UserError(NO_CHAMPIONSHIP_ROWS);
    width = std::max(1, width);
    height = std::max(1, height);

    std::string title = text_of(member(layer, "text"));
    if (common::trim(title).empty())
        title = text_of(member(standings, "name"));
    if (common::trim(title).empty())
        title = "Bajnoksági eredmények";
    // Missing, unreadable and zero values take the default before the limits apply: 0 becomes 24,
    // 5 becomes 12 and 200 becomes 80. The duration works likewise, with 6 seconds as default and
    // 1 to 120 as limits.
    const int speed = std::clamp(whole_or(member(layer, "scroll_speed"), 24), 12, 80);
    const int seconds = std::clamp(whole_or(member(layer, "category_duration_seconds"), 6), 1, 120);
    // At height 256 this is 222 pixels: 8 rows need 207 and stand still, 9 rows need 230 and
    // scroll.
    const int viewport = std::max(1, height - CHAMPIONSHIP_HEADER_HEIGHT);

    const Fonts fonts;
    const QImage header = header_image(QString::fromStdString(title), width, fonts);
    AnimationWriter writer(width, height);
    // One frame image, drawn again for each frame and handed to the encoder as drawn.
    QImage frame(width, height, QImage::Format_RGB32);
    for (const Json& category : categories) {
        // The strip stands for its own endless tiling: a crop that runs past its end continues at
        // its top, which is what the tiled strip shows there.
        const QImage strip = category_strip(category, width, fonts);
        const int content = strip.height();
        // Starts empty for each category, so its first frame is always drawn. Kept across
        // categories, an offset of 0 on both sides would repeat the previous category's picture.
        std::optional<int> previous;
        for (int offset : championship_frame_offsets(content, viewport, speed, seconds)) {
            if (previous == offset) {
                writer.repeat();
                continue;
            }
            previous = offset;
            frame.fill(rgb(BACKGROUND));
            QPainter painter(&frame);
            painter.drawImage(0, 0, header);
            int drawn = 0;
            int source = offset;
            // Fills the viewport piece by piece, starting again at the strip's top when its end is
            // reached. With content 230, viewport 222 and offset 100, the pieces are 130 and 92
            // pixels. A short strip of 69 pixels is drawn three times, followed by its first 15.
            // The offset is below content, so every piece has at least one pixel and the loop
            // ends.
            while (drawn < viewport) {
                const int piece = std::min(viewport - drawn, content - source);
                painter.drawImage(QPoint(0, CHAMPIONSHIP_HEADER_HEIGHT + drawn), strip,
                                  QRect(0, source, width, piece));
                drawn += piece;
                source = 0;
            }
            // Painting is finished before the encoder reads the image's memory, and the image is
            // free for the next frame's painter.
            painter.end();
            writer.add(frame);
        }
    }
    return writer.finish();
}

} // namespace vyx::led
