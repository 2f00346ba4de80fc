/*
 * Draws a second-screen window that shows a paying customer the person, billing data, items and
 * total of a checkout. A JSON snapshot enters through update_snapshot and render turns it into
 * label texts and painted item rows, while the display options are read from the settings store
 * again at each use. The widgets sit on a fixed-size canvas inside a graphics scene, and
 * update_content_transform rotates and scales that canvas to fit whatever window
 * show_on_customer_screen has placed. A separate passive layer with a logo covers the canvas when
 * no checkout is to be seen. The constructor must build the widgets, the scroll timer and the
 * passive layer before it first applies settings, because rendering and transforming use them.
 */
#include "gui/checkout/payment_customer_display.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/settings_store.h"
#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/checkout/customer_display_settings_dialog.h"
#include "gui/look/branding.h"
#include "payments/rider_email.h"

namespace vyx::gui::checkout
{
namespace
{

// Logical canvas size in pixels, before the view scales it. Portrait uses 560 by 920 and landscape
// swaps the two, so fonts and margins are chosen against these numbers and not against the real
// screen.
constexpr int CANVAS_SHORT = 560;
constexpr int CANVAS_LONG = 920;
// The list moves one pixel per tick, about 22 pixels a second. A pause of 32 ticks of 45 ms holds
// it still for about 1.4 seconds at either end.
constexpr int SCROLL_INTERVAL_MS = 45;
constexpr int SCROLL_PAUSE_TICKS = 32;
// Serves both as a visible text and as a marker: item_day returns it when an item names no day,
// and is_direct compares against it. A day field holding this same text is therefore treated as no
// particular day.
const QString WHOLE_EVENT = QStringLiteral("Verseny egészére");

QString key(const char* name)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(CUSTOMER_DISPLAY_SETTINGS_PREFIX), QLatin1String(name));
}

// Goes through text, so a number stored as a string is accepted as well as a real integer: " 90 "
// gives 90. Text such as "12.5" is not a whole number and yields nullopt, which lets the caller
// choose its own default.
std::optional<int> whole_number(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

int setting_int(const app::SettingsStore& settings, const char* name, int fallback)
{
    return whole_number(settings.value(key(name))).value_or(fallback);
}

// Colours of one theme as pointers to string literals, which live as long as the program, so
// copying the struct into the rows is cheap and leaves nothing to free. The values are filled by
// position, so a reordered field would shift the colours of the three themes.
struct Palette
{
    const char* background;
    const char* card;
    const char* border;
    const char* text;
    const char* muted;
    const char* accent;
    const char* total;
};

// Any name other than the two tested here falls through to the blue colours, the same default that
// read_customer_display_settings uses.
Palette palette_of(const QString& theme)
{
    if (theme == QStringLiteral("contrast"))
        return {"#000000", "#0b1118", "#f5f7fa", "#ffffff", "#d6dde5", "#49cfff", "#132c3a"};
    if (theme == QStringLiteral("light"))
        return {"#eef7fb", "#ffffff", "#1885b5", "#062238", "#3f677c", "#007eaf", "#e0f4fc"};
    return {"#020d19", "#061c30", "#168bc1", "#eef8ff", "#8fc5df", "#43c9ff", "#073857"};
}

// Gives an empty string for a non-object, a missing key or blank text, so callers need one
// emptiness test and may pass array elements of any type.
QString text_of(const common::Json& document, const char* name)
{
    if (!document.is_object())
        return {};
    const auto it = document.find(name);
    if (it == document.end())
        return {};
    return QString::fromStdString(payments::json_text(*it)).trimmed();
}

// Missing or unreadable values count as 0. Parsing follows the C locale whatever the language of
// the system: "12.5" gives 12.5, but "12,5" fails and gives 0.
double number_of(const common::Json& document, const char* name)
{
    const QString text = text_of(document, name);
    if (text.isEmpty())
        return 0.0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// Drops the sign on purpose of layout: callers put their own plus, minus or caption next to the
// amount, so a value of -1500 is formatted as 1500.
QString display_money(double amount)
{
    return QString::fromStdString(billing::money(std::fabs(amount)));
}

std::string folded(const QString& text)
{
    return common::fold_text(text.toStdString());
}

// Position of a kind inside its horse and day group. Expects folded text, as the names here are
// lower case. The loop bound must grow with the array, and an unlisted kind gets 99 so that it
// sorts after the listed ones.
int kind_rank(const std::string& kind)
{
    static const char* order[] = {"box", "extra", "facility", "entry", "start", "prize"};
    for (int i = 0; i < 6; ++i)
        if (kind == order[i])
            return i;
    return 99;
}

// A direct item is listed straight under its horse, without a day heading. Boxes and extras are
// direct even when they carry a date; other kinds are direct only if item_day finds no day for
// them.
bool is_direct(const common::Json& item)
{
    const std::string kind = folded(text_of(item, "kind"));
    return kind == "box" || kind == "extra" || PaymentCustomerDisplay::item_day(item) == WHOLE_EVENT;
}

// Sizes are in pixels because the canvas has a fixed pixel size and is scaled as a whole later. A
// base of 12 at scale 1.5 gives 18. The lower bound of 1 is there since Qt rejects a pixel size of
// zero or less.
QFont sized_font(double scale, int base_px, int weight)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(base_px * scale))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The role property is what the style sheet in apply_style selects colours by. It is set at
// creation, before the label is first styled; Qt does not restyle a widget by itself when such a
// property changes later.
QLabel* make_label(QWidget* parent, const char* object_name, const char* role)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(object_name));
    label->setProperty("role", QLatin1String(role));
    return label;
}

// The kind property picks the frame style in apply_style: "card" for ordinary boxes and "total"
// for the box with the amount due.
QFrame* make_card(QWidget* parent, const char* object_name, const char* kind = "card")
{
    auto* card = new QFrame(parent);
    card->setObjectName(QLatin1String(object_name));
    card->setProperty("kind", QLatin1String(kind));
    return card;
}

// Turns the percentage into a factor and limits it again, so a settings struct that was filled by
// other means than the reader still gives 0.8 to 1.5.
double font_scale_of(const CustomerDisplaySettings& settings)
{
    return std::clamp(settings.font_scale / 100.0, 0.8, 1.5);
}

// One item row, painted in one widget: a render builds up to the item cap of them, and child labels
// under the style sheet would cost several times as much.
class ItemRow : public QWidget
{
public:
    ItemRow(QWidget* parent, const Palette& palette, double scale, QString label, QString detail,
            QString amount)
        : QWidget(parent), m_palette(palette), m_label_font(sized_font(scale, 12, 650)),
          m_detail_font(sized_font(scale, 10, QFont::Normal)), m_amount_font(sized_font(scale, 13, 800)),
          m_label(std::move(label)), m_detail(std::move(detail)), m_amount(std::move(amount))
    {
        setObjectName(QStringLiteral("customerDisplayItemRow"));
        // The texts are painted and not held in child labels, so they are also published as
        // properties. The members are used here because the parameters have already been moved
        // from.
        setProperty("label", m_label);
        setProperty("detail", m_detail);
        setProperty("amount", m_amount);
        // Ignoring the horizontal hint keeps a long label from widening the list; the text is
        // shortened in paintEvent instead. The height stays fixed, which lets many rows overflow
        // the scroll area.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The tallest of the three fonts decides the height, plus 5 pixels above and below: a text
        // height of 18 gives a row of 28.
        const int text_height =
            std::max({QFontMetrics(m_label_font).height(), QFontMetrics(m_detail_font).height(),
                      QFontMetrics(m_amount_font).height()});
        m_height = text_height + 2 * (2 + 3);
    }

    QSize sizeHint() const override { return {200, m_height}; }
    QSize minimumSizeHint() const override { return {0, m_height}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(QPen(QColor(QLatin1String(m_palette.border)), 1));
        painter.setBrush(QColor(QLatin1String(m_palette.card)));
        // The half-pixel inset puts the centre of the one-pixel pen on pixel centres, so the
        // border is sharp and stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

        // Margins 28 left and 8 right, spacing 6; the amount at least 92 wide, the detail at most 210, a gap
        // of at least 20 before it, and the label takes what is left.
        const QRect area = rect().adjusted(28, 2, -8, -2);
        const int amount_width = std::max(92, QFontMetrics(m_amount_font).horizontalAdvance(m_amount));
        const int detail_advance = QFontMetrics(m_detail_font).horizontalAdvance(m_detail);
        const int detail_width = std::min(210, detail_advance + 2);
        const QRect amount_box(area.right() - amount_width + 1, area.top(), amount_width, area.height());
        const QRect detail_box(amount_box.left() - 6 - detail_width, area.top(), detail_width, area.height());
        // In a row 520 wide the area runs from 28 to 511. An amount of 92 starts at 420, a detail
        // with an advance of 100 gets 102 pixels and starts at 312, so the label ends at 286 and
        // is 258 wide. Without a detail it ends at 394 instead.
        const int label_right = (m_detail.isEmpty() ? amount_box.left() : detail_box.left()) - 6 - 20;
        const QRect label_box(area.left(), area.top(), std::max(0, label_right - area.left()), area.height());

        painter.setFont(m_label_font);
        painter.setPen(QColor(QLatin1String(m_palette.text)));
        painter.drawText(label_box, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(m_label_font).elidedText(m_label, Qt::ElideRight, label_box.width()));
        if (!m_detail.isEmpty()) {
            painter.setFont(m_detail_font);
            painter.setPen(QColor(QLatin1String(m_palette.muted)));
            // The unshortened width decides whether to elide, so a detail of 209 or 210 pixels is
            // still drawn whole although the box has no slack left. A longer one loses its
            // beginning and keeps its end.
            painter.drawText(
                detail_box, Qt::AlignRight | Qt::AlignVCenter,
                detail_advance <= 210
                    ? m_detail
                    : QFontMetrics(m_detail_font).elidedText(m_detail, Qt::ElideLeft, detail_box.width()));
        }
        painter.setFont(m_amount_font);
        painter.setPen(QColor(QLatin1String(m_palette.accent)));
        painter.drawText(amount_box, Qt::AlignRight | Qt::AlignVCenter, m_amount);
    }

private:
    Palette m_palette;
    QFont m_label_font;
    QFont m_detail_font;
    QFont m_amount_font;
    QString m_label;
    QString m_detail;
    QString m_amount;
    int m_height = 0;
};

} // namespace

// The fallback applies only to a missing or null value. Text that is present but not one of the
// four accepted words, such as "maybe", means false even where the fallback is true.
bool customer_display_flag(const app::SettingsStore& settings, const QString& name, bool fallback)
{
    const QVariant value = settings.value(name);
    if (!value.isValid() || value.isNull())
        return fallback;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QStringLiteral("1") || text == QStringLiteral("on") || text == QStringLiteral("yes") ||
           text == QStringLiteral("true");
}

// The orientation key wins as soon as it exists, and any text in it other than "portrait" means
// landscape. The hint is consulted only without that key, and portrait is the result if neither is
// set.
bool customer_display_portrait(const app::SettingsStore& settings)
{
    if (settings.contains(key("orientation")))
        return settings.text(key("orientation")).trimmed() == QStringLiteral("portrait");
    return customer_display_flag(settings, key("portrait_hint"), true);
}

// A stored offset takes precedence over the direction, even if it can't be read as a whole number,
// in which case it counts as 0. The result is not reduced to one turn here;
// update_content_transform does that.
int customer_display_rotation(const app::SettingsStore& settings)
{
    if (settings.contains(key("rotation_offset")))
        return whole_number(settings.value(key("rotation_offset"))).value_or(0);
    return settings.text(key("rotation_direction"), QStringLiteral("right")).trimmed() ==
                   QStringLiteral("left")
               ? 180
               : 0;
}

// Collects the stored options into one struct with defaults and limits applied, so the drawing
// code need not handle missing or odd values. It reads the store afresh on each call and keeps no
// cache, which is why a saved change takes effect at the next render or transform.
CustomerDisplaySettings read_customer_display_settings(const app::SettingsStore& settings)
{
    CustomerDisplaySettings out;
    const auto flag = [&](const char* name, bool fallback) {
        return customer_display_flag(settings, key(name), fallback);
    };
    out.enabled = flag("enabled", false);
    out.screen_name = settings.text(key("screen_name")).trimmed();
    out.portrait = customer_display_portrait(settings);
    out.rotation_offset = customer_display_rotation(settings);
    out.fullscreen = flag("fullscreen", true);
    out.auto_show = flag("auto_show", true);
    out.keep_on_top = flag("keep_on_top", true);
    out.show_rider = flag("show_rider", true);
    out.show_horse = flag("show_horse", true);
    out.show_billing = flag("show_billing", true);
    out.show_tax = flag("show_tax", true);
    out.mask_tax = flag("mask_tax", false);
    out.show_contact = flag("show_contact", true);
    out.show_method = flag("show_method", true);
    out.show_items = flag("show_items", true);
    out.show_breakdown = flag("show_breakdown", true);
    out.show_logo = flag("show_logo", true);
    out.compact_items = flag("compact_items", false);
    const QString theme = settings.text(key("theme"), QStringLiteral("blue")).trimmed();
    // Unknown theme names become blue, so the struct holds one of three known names.
    out.theme = theme == QStringLiteral("contrast") || theme == QStringLiteral("light")
                    ? theme
                    : QStringLiteral("blue");
    out.font_scale = std::clamp(setting_int(settings, "font_scale", 100), 80, 150);
    out.display_scale = std::clamp(setting_int(settings, "display_scale", 100), 60, 140);
    // Has a lower limit of 3 but no upper one. The list builder applies the same minimum again.
    out.max_items = std::max(3, setting_int(settings, "max_items", 50));
    return out;
}

// The two pictures are loaded once here and then reused by each paint. Either may turn out null,
// and paintEvent handles both cases.
PassiveCustomerDisplay::PassiveCustomerDisplay(QWidget* parent)
    : QWidget(parent), m_background(look::WEB_BACKGROUND_PATH), m_logo(look::CUSTOMER_DISPLAY_LOGO_PATH)
{
    setObjectName(QStringLiteral("customerDisplayStandby"));
    // Tells Qt not to clear the widget before painting, so paintEvent has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PassiveCustomerDisplay::set_rotation(int degrees)
{
    // The remainder keeps the sign of its operand in C++, so a full turn is added before the
    // second reduction: -90 becomes 270. Equal angles then compare equal and cause no repaint.
    const int rotation = ((degrees % 360) + 360) % 360;
    if (rotation == m_rotation)
        return;
    m_rotation = rotation;
    update();
}

void PassiveCustomerDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF area = size();
    // Moves the origin to the centre, turns, then moves it back by half the drawing area. For 90
    // and 270 degrees the area swaps width and height, so an 800 by 600 widget is drawn as 600 by
    // 800 and, once turned, covers the widget exactly.
    if (m_rotation != 0) {
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_rotation);
        if (m_rotation == 90 || m_rotation == 270)
            area.transpose();
        painter.translate(-area.width() / 2.0, -area.height() / 2.0);
    }
    const QRectF target(QPointF(0, 0), area);
    if (!m_background.isNull()) {
        // Fills the area without distortion by cropping the picture around its centre. A 1600 by
        // 900 picture in a 1000 by 1000 area has a factor of about 1.11, so a 900 by 900 piece
        // starting at x 350 is used.
        const QSizeF covered = QSizeF(m_background.size()).scaled(area, Qt::KeepAspectRatioByExpanding);
        const double factor = covered.width() / m_background.width();
        const QSizeF cut(area.width() / factor, area.height() / factor);
        const QRectF source(
            QPointF((m_background.width() - cut.width()) / 2.0, (m_background.height() - cut.height()) / 2.0),
            cut);
        painter.drawPixmap(target, m_background, source);
    } else {
        painter.fillRect(target, QColor(0x02, 0x0d, 0x19));
    }
    // A translucent dark layer dims the background so that the logo stands out.
    painter.fillRect(target, QColor(2, 13, 25, 90));
    if (!m_logo.isNull()) {
        QSizeF logo =
            QSizeF(m_logo.size()).scaled(area.width() * 0.72, area.height() * 0.28, Qt::KeepAspectRatio);
        // Keeps the logo at least one pixel in each direction when the window is tiny.
        logo = logo.expandedTo(QSizeF(1, 1));
        const QRectF place(
            QPointF((area.width() - logo.width()) / 2.0, (area.height() - logo.height()) / 2.0), logo);
        painter.drawPixmap(place, m_logo, QRectF(m_logo.rect()));
    }
}

// Builds a hidden window; showing it is left to set_enabled, auto_show_if_configured and shutdown.
// The settings and screen provider are held by reference and must outlive the window.
PaymentCustomerDisplay::PaymentCustomerDisplay(app::SettingsStore& settings,
                                               const look::ScreenProvider& screens, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_screens(screens)
{
    setObjectName(QStringLiteral("customerDisplay"));
    setWindowTitle(QStringLiteral("VYX – ügyfélkijelző"));
    setMinimumSize(340, 560);
    resize(560, 920);
    // Taken from the store once here. In the methods below it changes through set_enabled alone,
    // so applying other settings does not switch the display on or off.
    m_enabled = customer_display_flag(m_settings, key("enabled"), false);
    build();
    m_scroll_timer = new QTimer(this);
    m_scroll_timer->setInterval(SCROLL_INTERVAL_MS);
    connect(m_scroll_timer, &QTimer::timeout, this, &PaymentCustomerDisplay::scroll_tick);
    // A direct child that belongs to no layout, so its geometry has to be set by hand, in
    // set_passive and in resizeEvent. As a sibling of the view it can be raised above it.
    m_passive_layer = new PassiveCustomerDisplay(this);
    m_passive_layer->hide();
    apply_settings();
}

// Creates the widget tree once; later updates change texts, visibility and the item rows but keep
// the other widgets. The dialog holds only the view, and the visible parts hang below the canvas.
void PaymentCustomerDisplay::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_scene = new QGraphicsScene(this);
    m_view = new QGraphicsView(m_scene, this);
    m_view->setObjectName(QStringLiteral("customerDisplayView"));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setAlignment(Qt::AlignCenter);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    root->addWidget(m_view);

    // Created without a parent because only a top-level widget can be embedded in a scene. The
    // proxy made at the end of this method takes ownership of it.
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("customerDisplayCanvas"));
    m_canvas->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(m_canvas);
    column->setContentsMargins(20, 15, 20, 15);
    column->setSpacing(7);

    auto* header = new QHBoxLayout;
    m_logo = make_label(m_canvas, "customerDisplayLogo", "logo");
    m_logo->setFixedSize(210, 58);
    m_logo->setScaledContents(true);
    m_logo->setPixmap(QPixmap(look::CUSTOMER_DISPLAY_LOGO_PATH));
    m_stage = make_label(m_canvas, "customerDisplayStage", "stage");
    header->addWidget(m_logo);
    header->addStretch(1);
    header->addWidget(m_stage);
    column->addLayout(header);

    auto* person = make_card(m_canvas, "customerDisplayPersonCard");
    auto* person_row = new QHBoxLayout(person);
    person_row->setContentsMargins(16, 10, 16, 10);
    m_customer = make_label(person, "customerDisplayCustomer", "text");
    // A long name must not widen the fixed canvas, so its size hint is ignored and it takes what
    // the text on the right leaves over.
    m_customer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_horse = make_label(person, "customerDisplayHorse", "accent");
    m_horse->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    person_row->addWidget(m_customer, 1);
    person_row->addWidget(m_horse);
    column->addWidget(person);

    m_billing_card = make_card(m_canvas, "customerDisplayBillingCard");
    auto* billing = new QVBoxLayout(m_billing_card);
    billing->setContentsMargins(16, 10, 16, 10);
    m_billing_caption = make_label(m_billing_card, "customerDisplayBillingCaption", "caption");
    m_billing_caption->setText(QStringLiteral("SZÁMLÁZÁSI ADATOK"));
    m_billing_summary = make_label(m_billing_card, "customerDisplayBillingSummary", "text");
    // The summary is read as markup, so values placed in it must be HTML-escaped first, as render
    // does.
    m_billing_summary->setTextFormat(Qt::RichText);
    m_billing_summary->setWordWrap(true);
    billing->addWidget(m_billing_caption);
    billing->addWidget(m_billing_summary);
    column->addWidget(m_billing_card);

    m_items_caption = make_label(m_canvas, "customerDisplayItemsCaption", "caption");
    m_items_caption->setText(QStringLiteral("KIVÁLASZTOTT TÉTELEK"));
    column->addWidget(m_items_caption);
    m_scroll = new QScrollArea(m_canvas);
    m_scroll->setObjectName(QStringLiteral("customerDisplayItems"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the width of the area, so just its height can overflow. Both scroll bars
    // are hidden, yet the vertical one still holds the range and position that the automatic
    // scrolling uses.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_item_list = new QWidget;
    m_item_list->setObjectName(QStringLiteral("customerDisplayItemList"));
    m_item_layout = new QVBoxLayout(m_item_list);
    m_item_layout->setContentsMargins(0, 0, 0, 0);
    m_item_layout->setSpacing(3);
    // The list keeps the height of its rows, so that a long list overflows the area and scrolls.
    m_item_layout->setSizeConstraint(QLayout::SetMinimumSize);
    m_item_layout->addStretch(1);
    m_scroll->setWidget(m_item_list);
    column->addWidget(m_scroll, 1);

    m_breakdown_card = make_card(m_canvas, "customerDisplayBreakdownCard");
    auto* breakdown = new QHBoxLayout(m_breakdown_card);
    // Three pairs share the portrait width: tight margins keep every value whole.
    breakdown->setContentsMargins(12, 8, 12, 8);
    breakdown->setSpacing(6);
    // The index ties caption to value: 0 is costs, 1 is prizes and 2 is the difference. render
    // writes the values by the same indexes.
    const char* captions[3] = {"Költségek", "Nyeremények", "Különbözet"};
    for (int i = 0; i < 3; ++i) {
        m_breakdown_captions[i] = make_label(m_breakdown_card, "customerDisplayBreakdownCaption", "muted");
        m_breakdown_captions[i]->setText(QString::fromUtf8(captions[i]));
        m_breakdown_values[i] = make_label(m_breakdown_card, "customerDisplayBreakdownValue", "text");
        m_breakdown_values[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        breakdown->addWidget(m_breakdown_captions[i]);
        breakdown->addWidget(m_breakdown_values[i], 1);
    }
    column->addWidget(m_breakdown_card);

    m_total_card = make_card(m_canvas, "customerDisplayTotalCard", "total");
    auto* total = new QHBoxLayout(m_total_card);
    total->setContentsMargins(16, 10, 16, 10);
    m_total_caption = make_label(m_total_card, "customerDisplayTotalCaption", "muted");
    m_total_caption->setText(QStringLiteral("FIZETENDŐ"));
    m_total_value = make_label(m_total_card, "customerDisplayTotalValue", "text");
    m_total_value->setText(QStringLiteral("0 Ft"));
    total->addStretch(1);
    total->addWidget(m_total_caption);
    total->addSpacing(14);
    total->addWidget(m_total_value);
    total->addStretch(1);
    column->addWidget(m_total_card);

    // Embedding comes last, so a set m_proxy also means that the widgets above exist; resizeEvent
    // relies on this.
    m_proxy = m_scene->addWidget(m_canvas);
}

void PaymentCustomerDisplay::apply_window_flags(const CustomerDisplaySettings& settings)
{
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (settings.keep_on_top)
        flags |= Qt::WindowStaysOnTopHint;
    // Qt hides a window when its flags are set, so the call is skipped if nothing changes. When it
    // does run, apply_settings brings the window back.
    if (windowFlags() != flags)
        setWindowFlags(flags);
}

// Re-reads the store and brings window flags, style, content and transform in line with it. Runs
// at construction and whenever the settings dialog reports a save.
void PaymentCustomerDisplay::apply_settings()
{
    // Must be read before the flags are applied, since changing them hides the window and the
    // answer would then be false.
    const bool was_visible = isVisible();
    const CustomerDisplaySettings settings = read_customer_display_settings(m_settings);
    apply_window_flags(settings);
    m_logo->setVisible(settings.show_logo);
    apply_style(settings);
    render(settings);
    update_content_transform();
    if (was_visible)
        show_on_customer_screen();
    emit settings_changed();
}

// The rows and headings of the item list are not handled here: they take their font and palette
// when build_items creates them. A theme or scale change therefore needs a render after this call.
void PaymentCustomerDisplay::apply_style(const CustomerDisplaySettings& settings)
{
    const Palette p = palette_of(settings.theme);
    const double s = font_scale_of(settings);
    QFont window_font(QStringLiteral("Segoe UI"));
    // A scale of 1.0 gives 15 points and 1.5 gives 22.5; the floor of 12 is reached at 0.8.
    window_font.setPointSizeF(std::max(12.0, 15.0 * s));
    setFont(window_font);

    m_scene->setBackgroundBrush(QColor(QLatin1String(p.background)));
    const auto hex = [](const char* colour) { return QLatin1String(colour); };
    // The placeholders follow the field order of Palette, from %1 for the background to %7 for the
    // total card. The sheet names no font, which leaves the sizes to the setFont calls below.
    const QString sheet =
        QStringLiteral("QDialog#customerDisplay, QGraphicsView#customerDisplayView,"
                       " QWidget#customerDisplayCanvas, QWidget#customerDisplayItemList,"
                       " QScrollArea#customerDisplayItems { background: %1; border: none; }"
                       " QFrame[kind=\"card\"] { background: %2; border: 1px solid %3;"
                       " border-radius: 14px; }"
                       " QFrame[kind=\"total\"] { background: %7; border: 2px solid %6;"
                       " border-radius: 10px; }"
                       " QLabel { background: transparent; border: none; color: %4; }"
                       " QLabel[role=\"muted\"] { color: %5; }"
                       " QLabel[role=\"accent\"], QLabel[role=\"caption\"] { color: %6; }"
                       " QLabel[role=\"stage\"] { color: %6; background: %2; border: 1px solid %3;"
                       " border-radius: 12px; padding: 6px 14px; }")
            .arg(hex(p.background), hex(p.card), hex(p.border), hex(p.text), hex(p.muted), hex(p.accent),
                 hex(p.total));
    setStyleSheet(sheet);
    // The canvas lives in the scene, outside the window's widget tree, so it takes the sheet itself.
    m_canvas->setStyleSheet(sheet);

    QFont caption = sized_font(s, 12, 800);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_customer->setFont(sized_font(s, 21, 850));
    m_horse->setFont(sized_font(s, 14, QFont::Normal));
    m_billing_caption->setFont(caption);
    m_items_caption->setFont(caption);
    m_billing_summary->setFont(sized_font(s, 10, 600));
    for (int i = 0; i < 3; ++i) {
        m_breakdown_captions[i]->setFont(sized_font(s, 12, QFont::Normal));
        m_breakdown_values[i]->setFont(sized_font(s, 14, 650));
    }
    // The total caption and the stage badge keep the application's font size and do not follow the
    // font scale, unlike the other texts.
    QFont total_caption = QApplication::font();
    total_caption.setWeight(static_cast<QFont::Weight>(800));
    m_total_caption->setFont(total_caption);
    m_stage->setFont(QApplication::font());
    m_total_value->setFont(sized_font(s, 30, 900));
}

// Replaces the whole snapshot; nothing of the previous one is merged in. Anything but an object
// becomes an empty object, because render and build_items look up keys in it, and the window then
// shows its placeholder texts and zero amounts.
void PaymentCustomerDisplay::update_snapshot(const common::Json& snapshot)
{
    m_snapshot = snapshot.is_object() ? snapshot : common::Json::object();
    render(read_customer_display_settings(m_settings));
}

// Gives the day under which an item is grouped. A day field is used if there is one, otherwise the
// label is searched for a date. A day text without a recognisable date is returned unchanged, and
// the whole-event text is the result when the day is empty and the label holds no date.
QString PaymentCustomerDisplay::item_day(const common::Json& item)
{
    const QString day = text_of(item, "day");
    const QString source = day.isEmpty() ? text_of(item, "label") : day;
    // Accepts dots, slashes or hyphens between the parts. Month and day are padded below, so 5 and
    // 3 become 05 and 03; without this, day 12 would sort before day 3, as the days are compared
    // as text.
    static const QRegularExpression date(QStringLiteral("(20\\d\\d)[./-](\\d{1,2})[./-](\\d{1,2})"));
    const auto match = date.match(source);
    if (match.hasMatch())
        return QStringLiteral("%1.%2.%3.")
            .arg(match.captured(1), match.captured(2).rightJustified(2, QLatin1Char('0')),
                 match.captured(3).rightJustified(2, QLatin1Char('0')));
    return day.isEmpty() ? WHOLE_EVENT : day;
}

// Returns copies sorted by horse, direct items before dated ones, then day, kind and label.
// build_items depends on this grouping, because it starts a heading whenever the horse or day
// differs from the previous item. Anything but an array gives an empty list.
std::vector<common::Json> PaymentCustomerDisplay::ordered_items(const common::Json& items)
{
    using Key = std::tuple<std::string, int, std::string, int, std::string>;
    std::vector<std::pair<Key, common::Json>> keyed;
    if (items.is_array()) {
        for (const auto& item : items) {
            const bool direct = is_direct(item);
            // Direct items get an empty day, so a box with a date still sorts by kind among the
            // other direct items. Items without a horse have an empty first part and come before
            // the named horses.
            keyed.emplace_back(Key{folded(text_of(item, "horse")), direct ? 0 : 1,
                                   direct ? std::string() : item_day(item).toStdString(),
                                   kind_rank(folded(text_of(item, "kind"))), folded(text_of(item, "label"))},
                               item);
        }
    }
    // Stable, so items with equal keys, such as duplicates, keep their incoming order and do not
    // swap places between two updates.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<common::Json> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed)
        out.push_back(std::move(entry.second));
    return out;
}

// Fills every part of the canvas from the stored snapshot. It is called both for new data and for
// changed settings, so it must not depend on what was shown before.
void PaymentCustomerDisplay::render(const CustomerDisplaySettings& settings)
{
    const QString stage = text_of(m_snapshot, "stage");
    m_stage->setText(stage.isEmpty() ? QStringLiteral("FIZETÉS") : stage.toUpper());
    const QString customer = text_of(m_snapshot, "customer");
    m_customer->setText(customer.isEmpty() ? QStringLiteral("Válasszon lovast vagy tételeket") : customer);
    m_customer->setVisible(settings.show_rider);
    const QString subtitle = text_of(m_snapshot, "subtitle");
    m_horse->setText(subtitle);
    m_horse->setVisible(settings.show_horse && !subtitle.isEmpty());

    const common::Json billing = m_snapshot.value("billing", common::Json::object());
    // Treats a switched-off field like an empty one, so the steps below need to test for emptiness
    // alone.
    const auto counted = [](bool shown, const QString& value) {
        return shown && !value.isEmpty() ? value : QString();
    };
    const QString name = counted(settings.show_billing, text_of(billing, "name"));
    const QString address = counted(settings.show_billing, text_of(billing, "address"));
    QString tax = text_of(billing, "tax_number");
    // Shows the first three and last two characters with five dots between, whatever the real
    // length: 1234567890 becomes 123•••••90. Texts of four characters or fewer are left as they
    // are.
    if (settings.mask_tax && tax.size() > 4)
        tax = tax.left(3) + QString(5, QChar(0x2022)) + tax.right(2);
    tax = counted(settings.show_tax, tax);
    const QString email = counted(settings.show_contact, text_of(billing, "email"));
    const QString phone = counted(settings.show_contact, text_of(billing, "phone"));
    const QString method = counted(settings.show_method, text_of(m_snapshot, "payment_method"));

    // The same lines are gathered twice: escaped markup for the label and plain text for its
    // tooltip.
    QStringList rich;
    QStringList plain;
    if (!name.isEmpty()) {
        rich << QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped());
        plain << name;
    }
    if (!address.isEmpty()) {
        rich << address.toHtmlEscaped();
        plain << address;
    }
    QStringList details_rich;
    QStringList details_plain;
    const std::pair<const char*, QString> details[] = {
        {"Adószám", tax}, {"E-mail", email}, {"Telefon", phone}, {"Fizetési mód", method}};
    for (const auto& [caption, value] : details) {
        if (value.isEmpty())
            continue;
        const QString line = QStringLiteral("%1: %2").arg(QString::fromUtf8(caption), value);
        details_plain << line;
        details_rich << QStringLiteral("%1: %2").arg(QString::fromUtf8(caption), value.toHtmlEscaped());
    }
    // No-break spaces keep the dot on one line with the entries beside it when the summary wraps.
    const QString separator = QStringLiteral("\u00a0·\u00a0");
    if (!details_plain.isEmpty()) {
        rich << details_rich.join(separator);
        plain << details_plain.join(separator);
    }
    m_billing_summary->setText(rich.join(QStringLiteral("<br>")));
    m_billing_summary->setToolTip(plain.join(QLatin1Char('\n')));
    // With nothing left to show, the card disappears together with its caption, and the item list
    // gains the space.
    m_billing_card->setVisible(!plain.isEmpty());

    // Old rows have to go first, as build_items just appends to the layout.
    clear_items();
    build_items(settings);
    m_items_caption->setVisible(settings.show_items);
    m_scroll->setVisible(settings.show_items);
    // Waits for the next turn of the event loop, so the layout can take in the new rows first.
    // Read right away, the scroll range could still belong to the old list.
    QTimer::singleShot(0, this, &PaymentCustomerDisplay::start_auto_scroll);

    const bool has_items =
        m_snapshot.contains("items") && m_snapshot["items"].is_array() && !m_snapshot["items"].empty();
    // The signs here are fixed text and the amounts are magnitudes: costs carry a plus, prizes a
    // minus. The difference has no sign at all, and the caption of the total tells its direction.
    m_breakdown_values[0]->setText(
        QStringLiteral("+ %1 Ft").arg(display_money(number_of(m_snapshot, "costs"))));
    m_breakdown_values[1]->setText(
        QStringLiteral("− %1 Ft").arg(display_money(number_of(m_snapshot, "prizes"))));
    m_breakdown_values[2]->setText(
        QStringLiteral("%1 Ft").arg(display_money(number_of(m_snapshot, "setoff"))));
    m_breakdown_card->setVisible(settings.show_breakdown && has_items);

    const double payable = number_of(m_snapshot, "payable");
    // A negative payable means money goes to the competitor. The caption says so, and the value is
    // shown without a minus: -2000 appears as 2000 under the payout caption. Zero keeps the
    // ordinary caption.
    m_total_caption->setText(payable < 0 ? QStringLiteral("KIFIZETENDŐ A VERSENYZŐNEK")
                                         : QStringLiteral("FIZETENDŐ"));
    m_total_value->setText(QStringLiteral("%1 Ft").arg(display_money(payable)));
}

// Stops the scrolling before the rows vanish and puts the list back at its top. start_auto_scroll
// sets it going again after the rebuild.
void PaymentCustomerDisplay::clear_items()
{
    m_scroll_timer->stop();
    m_scroll->verticalScrollBar()->setValue(0);
    while (m_item_layout->count() > 0) {
        // takeAt hands over the layout item but not the widget inside it, so both need their own
        // disposal. The stretch at the end has no widget.
        QLayoutItem* entry = m_item_layout->takeAt(0);
        if (QWidget* widget = entry->widget()) {
            // deleteLater acts when control is back in the event loop, so the row is hidden at
            // once to keep it from being painted over the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
}

void PaymentCustomerDisplay::build_items(const CustomerDisplaySettings& settings)
{
    const double s = font_scale_of(settings);
    const Palette palette = palette_of(settings.theme);
    const common::Json items = m_snapshot.value("items", common::Json::array());
    const std::vector<common::Json> ordered = ordered_items(items);
    // The limit counts items and not headings. With 60 items and a limit of 50, the first 50 in
    // sorted order appear and the closing line reports 10 more.
    const std::size_t shown =
        std::min(ordered.size(), static_cast<std::size_t>(std::max(3, settings.max_items)));

    const auto header = [&](const char* object_name, const char* role, const QString& text, int px,
                            int weight) {
        QLabel* label = make_label(m_item_list, object_name, role);
        label->setText(text);
        label->setFont(sized_font(s, px, weight));
        m_item_layout->addWidget(label);
    };

    QString last_horse;
    QString last_day;
    bool any_horse = false;
    for (std::size_t i = 0; i < shown; ++i) {
        const common::Json& item = ordered[i];
        QString horse = text_of(item, "horse");
        if (horse.isEmpty())
            horse = QStringLiteral("Egyéb tételek");
        if (!any_horse || horse != last_horse) {
            header("customerDisplayHorseHeader", "accent", horse, 14, 900);
            last_horse = horse;
            // Forgetting the day makes a heading appear again under the next horse, even if its
            // first dated item falls on the same day as the last one above.
            last_day.clear();
            any_horse = true;
        }
        const QString day = item_day(item);
        // Direct items neither print a day heading nor change the remembered day.
        if (!is_direct(item) && day != last_day) {
            header("customerDisplayDayHeader", "muted", day, 10, 650);
            last_day = day;
        }

        const QString label_text = text_of(item, "label");
        const double amount = number_of(item, "amount");
        auto* row = new ItemRow(
            m_item_list, palette, s, label_text.isEmpty() ? QStringLiteral("Tétel") : label_text,
            text_of(item, "detail"),
            QStringLiteral("%1 %2 Ft")
                .arg(amount > 0 ? QStringLiteral("−") : QStringLiteral("+"), display_money(amount)));
        m_item_layout->addWidget(row);
    }
    if (ordered.size() > shown) {
        QLabel* more = make_label(m_item_list, "customerDisplayMoreLine", "muted");
        more->setText(QStringLiteral("+ még %1 tétel").arg(ordered.size() - shown));
        more->setFont(sized_font(s, 10, QFont::Normal));
        more->setAlignment(Qt::AlignCenter);
        m_item_layout->addWidget(more);
    }
    // clear_items removed the previous stretch along with the rows. This one keeps a short list at
    // the top of the area.
    m_item_layout->addStretch(1);
}

// Starts from the top with a full pause, so the first rows can be read before they move. If the
// list fits its area or is switched off in the settings, the timer stays stopped.
void PaymentCustomerDisplay::start_auto_scroll()
{
    m_scroll_direction = 1;
    m_scroll_pause = SCROLL_PAUSE_TICKS;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(0);
    if (bar->maximum() > 0 && m_scroll->isVisible())
        m_scroll_timer->start();
}

// Moves the list down and up in turn, resting at both ends. With a range of 200 pixels one way
// takes 200 ticks, or 9 seconds, plus the rest.
void PaymentCustomerDisplay::scroll_tick()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The range may shrink to nothing while the timer runs, for example after a change of
    // orientation gives the list more height.
    if (bar->maximum() <= 0) {
        m_scroll_timer->stop();
        bar->setValue(0);
        return;
    }
    if (m_scroll_pause > 0) {
        --m_scroll_pause;
        return;
    }
    const int next = bar->value() + m_scroll_direction;
    // Reaching an end sets the exact limit, reverses the direction and starts the pause in the
    // same tick, so the position does not leave the range.
    if (m_scroll_direction > 0 && next >= bar->maximum()) {
        bar->setValue(bar->maximum());
        m_scroll_direction = -1;
        m_scroll_pause = SCROLL_PAUSE_TICKS;
    } else if (m_scroll_direction < 0 && next <= 0) {
        bar->setValue(0);
        m_scroll_direction = 1;
        m_scroll_pause = SCROLL_PAUSE_TICKS;
    } else {
        bar->setValue(next);
    }
}

// Degrees from 0 to 359, as last set by update_content_transform.
double PaymentCustomerDisplay::content_rotation() const
{
    return m_proxy->rotation();
}

// Fits the canvas into the current window. It has to run after a change of size or settings, and
// leaves texts and rows alone.
void PaymentCustomerDisplay::update_content_transform()
{
    const CustomerDisplaySettings settings = read_customer_display_settings(m_settings);
    const QSize canvas =
        settings.portrait ? QSize(CANVAS_SHORT, CANVAS_LONG) : QSize(CANVAS_LONG, CANVAS_SHORT);
    m_canvas->setFixedSize(canvas);
    m_proxy->resize(canvas);
    const bool window_portrait = height() > width();
    int rotation = ((settings.rotation_offset % 360) + 360) % 360;
    // A quarter turn is added when the content and the window differ in orientation. Portrait
    // content in a 1920 by 1080 window with offset 0 is turned by 90 degrees; with offset 180 it
    // is turned by 270. A square window counts as landscape.
    if (settings.portrait != window_portrait)
        rotation += 90;
    rotation %= 360;
    // The origin depends on the canvas size, so it is set after the resize and before the bounds
    // are read. Turned by 90 degrees, the 560 by 920 canvas has bounds of 920 by 560.
    m_proxy->setTransformOriginPoint(canvas.width() / 2.0, canvas.height() / 2.0);
    m_proxy->setRotation(rotation);
    m_passive_layer->set_rotation(rotation);
    const QRectF bounds = m_proxy->sceneBoundingRect();
    m_scene->setSceneRect(bounds);
    // Starts from a plain transform, so the zoom of an earlier call is not multiplied with the new
    // one.
    m_view->resetTransform();
    m_view->fitInView(bounds, Qt::KeepAspectRatio);
    // Applied on top of the fit: below 1.0 it leaves a margin around the content, and above 1.0
    // the edges may run out of the view.
    const double zoom = std::clamp(settings.display_scale / 100.0, 0.6, 1.4);
    m_view->scale(zoom, zoom);
    m_view->centerOn(bounds.center());
}

// Switches the display on or off for good: the choice is saved at once and reported by a signal.
// With fewer than two screens, enabling does not open the window unless force is set, though the
// choice is still stored.
void PaymentCustomerDisplay::set_enabled(bool enabled, QWidget* owner, bool force)
{
    m_enabled = enabled;
    m_settings.set_value(key("enabled"), enabled);
    m_settings.sync();
    // Takes the passive layer away first, so the window opens with the live content.
    set_passive(false);
    if (enabled) {
        if (force || m_screens.screens().size() > 1)
            show_on_customer_screen(owner);
    } else {
        hide();
    }
    emit visibility_changed(m_enabled);
}

void PaymentCustomerDisplay::set_passive(bool passive)
{
    m_passive = passive;
    if (passive) {
        // The layer is outside the layout, so it takes the current window size here, and raise
        // puts it over the view.
        m_passive_layer->setGeometry(rect());
        m_passive_layer->show();
        m_passive_layer->raise();
        m_passive_layer->update();
    } else {
        m_passive_layer->hide();
    }
}

// The dialog lives on the stack, so it and its connection are gone when this method returns. Each
// save it reports goes straight to apply_settings.
void PaymentCustomerDisplay::open_settings(QWidget* owner)
{
    CustomerDisplaySettingsDialog dialog(m_settings, m_screens, owner != nullptr ? owner : parentWidget());
    connect(&dialog, &CustomerDisplaySettingsDialog::settings_saved, this,
            &PaymentCustomerDisplay::apply_settings);
    look::run_dialog(m_dialog_runner, dialog);
}

// Opens the window with the passive picture when the display is enabled, automatic showing is on
// and there is a second screen. The signal is sent in either case, so listeners learn the current
// state.
void PaymentCustomerDisplay::auto_show_if_configured(QWidget* owner)
{
    const CustomerDisplaySettings settings = read_customer_display_settings(m_settings);
    if (m_enabled && settings.auto_show && m_screens.screens().size() > 1) {
        // Set before the window is shown, so the live canvas is not visible first.
        set_passive(true);
        show_on_customer_screen(owner);
    }
    emit visibility_changed(m_enabled);
}

// Chooses in steps: the configured screen if it is connected, otherwise a screen away from the
// owner's window, otherwise from the full list. Empty just when there are no screens.
std::optional<look::ScreenInfo> PaymentCustomerDisplay::selected_screen(QWidget* owner) const
{
    const QList<look::ScreenInfo> all = m_screens.screens();
    if (all.isEmpty())
        return std::nullopt;
    const CustomerDisplaySettings settings = read_customer_display_settings(m_settings);
    if (!settings.screen_name.isEmpty())
        for (const auto& screen : all)
            if (screen.name == settings.screen_name)
                return screen;
    QList<look::ScreenInfo> candidates;
    if (owner != nullptr) {
        const QPoint centre = owner->window()->frameGeometry().center();
        for (const auto& screen : all)
            if (!screen.geometry.contains(centre))
                candidates.append(screen);
    }
    // With a single screen, the owner's own one is the only choice left, and it is used.
    if (owner == nullptr || candidates.isEmpty())
        candidates = all;
    if (!settings.portrait)
        return candidates.front();
    // Portrait content prefers the relatively tallest screen: 1080 by 1920 has a ratio of 1.78 and
    // beats 1920 by 1080 with 0.56. On a tie the earlier screen stays. The pointer refers into
    // candidates, which must not be changed after this point.
    const look::ScreenInfo* best = &candidates.front();
    const auto ratio = [](const look::ScreenInfo& screen) {
        return static_cast<double>(screen.geometry.height()) / std::max(1, screen.geometry.width());
    };
    for (const auto& screen : candidates)
        if (ratio(screen) > ratio(*best))
            best = &screen;
    return *best;
}

// Shows or moves the window and refits its content. It can be called repeatedly; if no screen is
// found the window is left as it is.
void PaymentCustomerDisplay::show_on_customer_screen(QWidget* owner)
{
    if (owner == nullptr)
        owner = parentWidget();
    const auto screen = selected_screen(owner);
    if (!screen)
        return;
    const CustomerDisplaySettings settings = read_customer_display_settings(m_settings);
    // With one screen the window stays a normal one even if full screen is configured, so it
    // doesn't cover the cashier's work.
    const bool preview = m_screens.screens().size() < 2;
    // The native window handle may not exist before the first show, and the screen can be assigned
    // only through it.
    show();
    if (QWindow* handle = windowHandle()) {
        for (QScreen* platform : QGuiApplication::screens())
            if (platform->name() == screen->name)
                handle->setScreen(platform);
    }
    if (settings.fullscreen && !preview) {
        // Lifts the minimum left by an earlier windowed showing, which could be larger than this
        // screen.
        setMinimumSize(0, 0);
        setGeometry(screen->geometry);
        showFullScreen();
    } else {
        if (isFullScreen())
            showNormal();
        const QRect area = screen->available_geometry;
        int width = 0;
        int height = 0;
        if (settings.portrait) {
            setMinimumSize(340, 560);
            // An available height of 1040 gives 1000, cut to 940, and a width of 573. The lower
            // bounds match the minimum size above, so on a very small screen the window may reach
            // past its edge.
            height = std::min(940, std::max(560, area.height() - 40));
            width = std::min(620, std::max(340, static_cast<int>(std::lround(height * 0.61))));
        } else {
            setMinimumSize(700, 420);
            // An available width of 1200 gives a window of 1120 by 700.
            width = std::min(1180, std::max(700, area.width() - 80));
            height = std::min(760, std::max(420, static_cast<int>(std::lround(width / 1.6))));
        }
        const int x = area.x() + std::max(20, (area.width() - width) / 2);
        const int y = area.y() + std::max(20, (area.height() - height) / 2);
        setGeometry(x, y, width, height);
    }
    // Needed even though a resize does the same: if the geometry is unchanged, no resize event
    // arrives, but the settings may have changed.
    update_content_transform();
    raise();
}

// With a second screen in use, the window stays open and shows the passive picture; otherwise it
// is hidden. The stored setting is not touched, so the display is still enabled at the next start.
void PaymentCustomerDisplay::shutdown()
{
    if (m_enabled && m_screens.screens().size() > 1) {
        set_passive(true);
        show_on_customer_screen(parentWidget());
    } else {
        hide();
    }
}

// Closing counts as switching the display off, and that is saved. The event is ignored so that the
// window is just hidden and can be shown again.
void PaymentCustomerDisplay::closeEvent(QCloseEvent* event)
{
    event->ignore();
    set_enabled(false);
}

// QDialog calls this for the Escape key. Going through set_enabled keeps the stored choice and the
// listeners in step with the hidden window.
void PaymentCustomerDisplay::reject()
{
    set_enabled(false);
}

void PaymentCustomerDisplay::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A resize may arrive while the constructor is still at work, so both members are tested
    // before use.
    if (m_passive_layer != nullptr)
        m_passive_layer->setGeometry(rect());
    if (m_proxy != nullptr)
        update_content_transform();
}

} // namespace vyx::gui::checkout
