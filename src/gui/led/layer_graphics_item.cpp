/*
 * Draws one wall layer as a scene item and turns mouse actions into changes of the shared JSON
 * record. Data flows both ways: refresh() copies the record into the item, while a move (through
 * itemChange) or a resize (through mouseMoveEvent) writes whole numbers back and then notifies the
 * owner. The owner's loading flag mutes the position notices while geometry is set by code.
 * paint() reads the record afresh on each call, so a changed text or colour needs just a repaint,
 * but a changed box, stacking or opacity needs refresh().
 */
#include "gui/led/layer_graphics_item.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QFileInfo>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPen>
#include <QTime>

#include "common/rounding.h"
#include "gui/led/wall_layer_fields.h"
#include "led/wall_editor.h"

namespace vyx::gui::led
{

using nlohmann::json;
namespace wall = vyx::led;

namespace
{

// Says which layer kinds are painted in bold; a kind missing from the list, such as plain text,
// gets the normal weight. The list is static because paint() asks on each repaint of a text layer.
bool bold_type(const QString& kind)
{
    static const QStringList bold{QStringLiteral("clock"),
                                  QStringLiteral("countdown"),
                                  QStringLiteral("start_time"),
                                  QStringLiteral("adjudication"),
                                  QStringLiteral("championship"),
                                  QStringLiteral("start_countdown"),
                                  QStringLiteral("competition_name"),
                                  QStringLiteral("jump_off_obstacles"),
                                  QStringLiteral("competition_number_name")};
    return bold.contains(kind);
}

// Maps the record's align word to Qt flags. A word other than left or right, an empty one
// included, ends up centred, and the text is centred vertically in all three cases.
Qt::Alignment text_alignment(const QString& align)
{
    if (align == QLatin1String("left"))
        return Qt::AlignLeft | Qt::AlignVCenter;
    if (align == QLatin1String("right"))
        return Qt::AlignRight | Qt::AlignVCenter;
    return Qt::AlignHCenter | Qt::AlignVCenter;
}

// Coordinates and sizes pass through here before they enter the record, so it holds integers even
// while the item itself sits on a fraction of a pixel.
int whole(double value)
{
    return static_cast<int>(common::round_half_even(value));
}

} // namespace

// The layer pointer must not be null, since refresh() dereferences it at once. The flags come
// before refresh() because Qt reports position changes to itemChange only with
// ItemSendsGeometryChanges set; this way the first position is constrained like later ones. Unless
// the owner is loading, that first placement can already notify it.
LayerGraphicsItem::LayerGraphicsItem(WallCanvasOwner& owner, std::shared_ptr<json> layer)
    : m_owner(owner), m_layer(std::move(layer))
{
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setCursor(Qt::OpenHandCursor);
    refresh();
}

QString LayerGraphicsItem::layer_id() const
{
    return field_text(*m_layer, "id");
}

QString LayerGraphicsItem::kind() const
{
    return field_text(*m_layer, "type", QStringLiteral("text"));
}

void LayerGraphicsItem::refresh()
{
    const json& layer = *m_layer;
    // The size must be set before the position: setPos() runs itemChange, which constrains the
    // move by the current rect(). The floor of 1 keeps a zero or negative size from giving an
    // empty box that nobody could grab.
    setRect(0, 0, std::max(1.0, field_number(layer, "width", 1)),
            std::max(1.0, field_number(layer, "height", 1)));
    setPos(field_number(layer, "x", 0), field_number(layer, "y", 0));
    // A box that grew keeps its old position when that is allowed no more: the item moved nowhere, so
    // the position rule's answer is written back here.
    if (!m_owner.canvas_loading() &&
        (field_int(layer, "x", 0) != whole(pos().x()) || field_int(layer, "y", 0) != whole(pos().y()))) {
        (*m_layer)["x"] = whole(pos().x());
        (*m_layer)["y"] = whole(pos().y());
        // The record is corrected before the owner is told, so a handler that reads layer() sees
        // the final position.
        m_owner.graphics_position_changed(*this);
    }
    setZValue(field_number(layer, "z", 1));
    setVisible(field_bool(layer, "visible", true));
    // The record holds a percentage: 45 becomes 0.45, a missing value is fully opaque, and 250 or
    // -10 is clamped to 1.0 or 0.0.
    setOpacity(std::clamp(field_number(layer, "opacity", 100) / 100.0, 0.0, 1.0));
    update();
}

// Must enclose everything paint() draws, and the border pen and the selection handles reach beyond
// rect(). Handles are centred on the edges, so half their size sticks out; with too small a margin
// Qt would leave traces behind when the item moves.
QRectF LayerGraphicsItem::boundingRect() const
{
    const double margin = wall::LAYER_PAINT_MARGIN;
    return rect().adjusted(-margin, -margin, margin, margin);
}

// Takes a position in item coordinates and measures its distance to the four edge lines. Empty
// means the body of the box, where a drag moves the layer instead of resizing it.
QString LayerGraphicsItem::handle_at(const QPointF& position) const
{
    const QRectF box = rect();
    // A third of the shorter side limits the grab zone, so a small box keeps a middle part for
    // moving. A 60 by 12 box gives 12 / 3 = 4 pixels, unless RESIZE_HANDLE_MARGIN is smaller; a
    // side of 6 would give 2 and is raised to 3.
    const double grab = std::min<double>(wall::RESIZE_HANDLE_MARGIN,
                                         std::max(3.0, std::min(box.width(), box.height()) / 3.0));
    const bool left = std::abs(position.x() - box.left()) <= grab;
    const bool right = std::abs(position.x() - box.right()) <= grab;
    const bool top = std::abs(position.y() - box.top()) <= grab;
    const bool bottom = std::abs(position.y() - box.bottom()) <= grab;
    // Corners are tested before single edges because a corner position satisfies both of its edges
    // and would otherwise be taken for "l" or "r". In a tiny box where the zones overlap, left and
    // top win.
    if (top && left)
        return QStringLiteral("tl");
    if (top && right)
        return QStringLiteral("tr");
    if (bottom && left)
        return QStringLiteral("bl");
    if (bottom && right)
        return QStringLiteral("br");
    if (left)
        return QStringLiteral("l");
    if (right)
        return QStringLiteral("r");
    if (top)
        return QStringLiteral("t");
    if (bottom)
        return QStringLiteral("b");
    return {};
}

// Opposite corners share a diagonal cursor. The open hand is the answer for an empty handle, the
// sign that a drag will move the layer.
Qt::CursorShape LayerGraphicsItem::handle_cursor(const QString& handle)
{
    if (handle == QLatin1String("tl") || handle == QLatin1String("br"))
        return Qt::SizeFDiagCursor;
    if (handle == QLatin1String("tr") || handle == QLatin1String("bl"))
        return Qt::SizeBDiagCursor;
    if (handle == QLatin1String("l") || handle == QLatin1String("r"))
        return Qt::SizeHorCursor;
    if (handle == QLatin1String("t") || handle == QLatin1String("b"))
        return Qt::SizeVerCursor;
    return Qt::OpenHandCursor;
}

void LayerGraphicsItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    setCursor(handle_cursor(handle_at(event->pos())));
    QGraphicsRectItem::hoverMoveEvent(event);
}

void LayerGraphicsItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    // Drops the open hand set in the constructor too; the next hover move sets a cursor again.
    unsetCursor();
    QGraphicsRectItem::hoverLeaveEvent(event);
}

// A left press on a handle starts a resize and is kept from the base class, which would begin a
// move of its own. Presses elsewhere, or with other buttons, go to the base class as usual.
void LayerGraphicsItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    const QString handle = handle_at(event->pos());
    if (event->button() == Qt::LeftButton && !handle.isEmpty()) {
        const json& layer = *m_layer;
        m_resize_handle = handle;
        // The start is kept in scene coordinates because dragging the left or top edge moves the
        // item, and with it the item's own coordinate system.
        m_resize_start = event->scenePos();
        m_resize_original = QRectF(field_number(layer, "x", 0), field_number(layer, "y", 0),
                                   field_number(layer, "width", 1), field_number(layer, "height", 1));
        // The base class does not see this press, so the selection it would make has to be made
        // here; itemChange then passes it to the owner.
        setSelected(true);
        event->accept();
        return;
    }
    setCursor(Qt::ClosedHandCursor);
    QGraphicsRectItem::mousePressEvent(event);
}

void LayerGraphicsItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_resize_handle.isEmpty()) {
        QGraphicsRectItem::mouseMoveEvent(event);
        return;
    }
    // The offset is counted from the press and applied to the original box, not to the last one,
    // so rounding never adds up. Pressed at 200 and dragged to 230, then back to 210, the offsets
    // are 30 and 10.
    const QPointF delta = event->scenePos() - m_resize_start;
    const QRectF box =
        wall::resized_layer_geometry(m_resize_original, m_resize_handle.toStdString(), delta.x(), delta.y(),
                                     m_owner.wall_width(), m_owner.wall_height());
    json& layer = *m_layer;
    layer["x"] = whole(box.x());
    layer["y"] = whole(box.y());
    layer["width"] = whole(box.width());
    layer["height"] = whole(box.height());
    const bool was_loading = m_owner.canvas_loading();
    // With the loading flag set, the setPos() below does not make itemChange write the position
    // and send its own notice; the owner gets one geometry notice for the whole step. The earlier
    // value is put back instead of false, so a load already in progress stays muted.
    m_owner.set_canvas_loading(true);
    prepareGeometryChange();
    setRect(0, 0, box.width(), box.height());
    setPos(box.topLeft());
    m_owner.set_canvas_loading(was_loading);
    m_owner.graphics_geometry_changed(*this);
    update();
    event->accept();
}

void LayerGraphicsItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (!m_resize_handle.isEmpty()) {
        // The empty handle is what ends the resize: mouseMoveEvent() tests it to choose between
        // resizing and the base class move.
        m_resize_handle.clear();
        setCursor(Qt::OpenHandCursor);
        event->accept();
        return;
    }
    QGraphicsRectItem::mouseReleaseEvent(event);
    setCursor(Qt::OpenHandCursor);
}

// Qt calls this before and after a position change and after a selection change, whether the mouse
// or code caused it.
QVariant LayerGraphicsItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // The returned point replaces the proposed one, so drags and setPos() calls obey the same
    // rule. This holds during loading as well, since the flag mutes only the write and the notice
    // below.
    if (change == ItemPositionChange) {
        const QPointF proposed = value.toPointF();
        const QRectF box = rect();
        return wall::constrained_layer_position(kind().toStdString(), proposed.x(), proposed.y(), box.width(),
                                                box.height(), m_owner.wall_width(), m_owner.wall_height());
    }
    if (change == ItemPositionHasChanged && !m_owner.canvas_loading()) {
        const QPointF now = pos();
        (*m_layer)["x"] = whole(now.x());
        (*m_layer)["y"] = whole(now.y());
        m_owner.graphics_position_changed(*this);
    }
    // Only becoming selected is passed on; losing the selection goes unreported.
    if (change == ItemSelectedHasChanged && value.toBool())
        m_owner.select_layer_by_id(layer_id());
    return QGraphicsRectItem::itemChange(change, value);
}

// An existing local file takes precedence over the source, even if it does not decode: the null
// pixmap is then returned and paint() shows the label. A file that has disappeared falls through
// to the source although its pixmap is still held.
QPixmap LayerGraphicsItem::image_pixmap()
{
    const QString local = field_text(*m_layer, "local_path");
    if (!local.isEmpty() && QFileInfo::exists(local)) {
        if (local != m_local_path) {
            m_local_path = local;
            m_local_pixmap = QPixmap(local);
        }
        return m_local_pixmap;
    }
    return m_owner.asset_pixmap(field_text(*m_layer, "source"));
}

// Builds the text shown while editing by putting sample values in place of the placeholders:
// "Start {competition_number}" shows as "Start 24". An empty text is replaced by the kind's label
// first, and text without a placeholder stays as it is. The clock ignores the text and shows the
// time of the last repaint.
QString LayerGraphicsItem::preview_text() const
{
    const json& layer = *m_layer;
    const QString type = kind();
    const QString label = wall::layer_label(type.toStdString());
    QString text = field_text(layer, "text");
    if (text.isEmpty())
        text = label;
    if (type == QLatin1String("clock"))
        return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (type == QLatin1String("start_time"))
        return text.replace(QStringLiteral("{time}"), m_owner.layer_time_text(layer));
    if (type == QLatin1String("countdown") || type == QLatin1String("start_countdown"))
        return text.replace(QStringLiteral("{countdown}"), QStringLiteral("01:23:45"));
    if (type == QLatin1String("competition_name"))
        return text.replace(QStringLiteral("{competition}"), QStringLiteral("Aktuális versenyszám"));
    if (type == QLatin1String("competition_number_name")) {
        return text.replace(QStringLiteral("{competition_number}"), QStringLiteral("24"))
            .replace(QStringLiteral("{competition_height_label}"), QStringLiteral("80-90 cm"))
            .replace(QStringLiteral("{competition_category}"), QStringLiteral("Nyitott"));
    }
    if (type == QLatin1String("adjudication"))
        return text.replace(QStringLiteral("{adjudication}"), QStringLiteral("238.2.1 Hiba-idő"));
    if (type == QLatin1String("jump_off_obstacles"))
        return text.replace(QStringLiteral("{jump_off_obstacles}"), QStringLiteral("1, 2, 3, 4"));
    if (type == QLatin1String("video") || type == QLatin1String("youtube"))
        return QStringLiteral("▶  ") + label;
    if (type == QLatin1String("championship"))
        return text + QStringLiteral("\n1. Lovas / Ló\n2. Lovas / Ló\n3. Lovas / Ló");
    return text;
}

void LayerGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    const json& layer = *m_layer;
    const QRectF box = rect();
    painter->save();
    // The wall's rectangle is in scene coordinates and is mapped to the item's, so parts of a
    // layer beyond the wall, border and handles included, are not drawn.
    painter->setClipRect(mapRectFromScene(QRectF(0, 0, m_owner.wall_width(), m_owner.wall_height())));

    const QColor background = wall::wall_color(field_text(layer, "background"));
    if (background.isValid())
        painter->fillRect(box, background);

    const QString type = kind();
    // An image layer with neither path nor source takes the text branch and shows its text or
    // label, so it remains visible on the canvas.
    if (type == QLatin1String("image") && (field_set(layer, "local_path") || field_set(layer, "source"))) {
        const QPixmap image = image_pixmap();
        if (!image.isNull()) {
            // The picture is stretched to fill the box; its proportions are not kept.
            painter->drawPixmap(box, image, QRectF(image.rect()));
        } else {
            painter->setPen(Qt::white);
            painter->drawText(box, Qt::AlignCenter, wall::layer_label("image"));
        }
    } else {
        const QString text = preview_text();
        QString family = field_text(layer, "font_family").trimmed();
        if (family.isEmpty())
            family = QStringLiteral("Arial");
        int size = std::max(7, field_int(layer, "font_size", 24));
        if (field_bool(layer, "auto_font_size", false)) {
            // Trying every size is slow and the canvas repaints often: the answer is kept per text and box.
            const QString key = text + QChar(0x1f) + family + QChar(0x1f) + QString::number(box.width()) +
                                QChar(0x1f) + QString::number(box.height());
            if (key != m_auto_font_key) {
                m_auto_font_key = key;
                m_auto_font_size = wall::auto_font_size(text, family, size, box);
            }
            size = m_auto_font_size;
        }
        QFont font(family);
        font.setPointSize(size);
        font.setBold(bold_type(type));
        QColor fill = wall::wall_color(field_text(layer, "color"));
        if (!fill.isValid())
            fill = Qt::white;
        const QString align = field_text(layer, "align", QStringLiteral("center"));
        const int outline_width = field_int(layer, "outline_width", 0);
        const QColor outline = wall::wall_color(field_text(layer, "outline_color"));
        // An outline needs both a positive width and a readable colour; failing either, the text
        // is drawn plainly, inset by 4 pixels at the sides and 2 above and below, so a 100 by 30
        // box leaves 92 by 26.
        if (outline_width > 0 && outline.isValid()) {
            wall::draw_outlined_text(*painter, box, text, font, align, fill, outline, outline_width);
        } else {
            painter->setFont(font);
            painter->setPen(fill);
            painter->drawText(box.adjusted(4, 2, -4, -2), static_cast<int>(text_alignment(align)), text);
        }
    }

    const bool selected = isSelected();
    QPen border(QColor(selected ? "#ffd449" : "#3a86b8"), selected ? 2 : 1, Qt::DashLine);
    painter->setPen(border);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(box);

    if (selected) {
        const double half = wall::SELECTION_HANDLE_SIZE / 2.0;
        painter->setPen(QPen(QColor("#07121f"), 1));
        painter->setBrush(QColor("#ffd449"));
        // The four corners and four edge middles, matching the eight handles handle_at() can name.
        // They are only marks: the grab zone runs along the whole edge.
        const QPointF centres[] = {box.topLeft(),
                                   box.topRight(),
                                   box.bottomLeft(),
                                   box.bottomRight(),
                                   {box.center().x(), box.top()},
                                   {box.center().x(), box.bottom()},
                                   {box.left(), box.center().y()},
                                   {box.right(), box.center().y()}};
        for (const QPointF& centre : centres) {
            painter->drawRect(QRectF(centre.x() - half, centre.y() - half, wall::SELECTION_HANDLE_SIZE,
                                     wall::SELECTION_HANDLE_SIZE));
        }
    }
    painter->restore();
}

} // namespace vyx::gui::led
