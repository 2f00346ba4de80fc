#pragma once

#include <memory>

#include <QGraphicsRectItem>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

namespace vyx::gui::led
{

class LayerGraphicsItem;

// What the wall canvas needs of the editor that owns it.
class WallCanvasOwner
{
public:
    virtual ~WallCanvasOwner() = default;
    // While set, the editor is setting widgets or rebuilding the scene itself and wants no notifications.
    virtual bool canvas_loading() const = 0;
    virtual void set_canvas_loading(bool loading) = 0;
    virtual int wall_width() const = 0;
    virtual int wall_height() const = 0;
    // Called after the item wrote a new position or box into its layer.
    virtual void graphics_position_changed(LayerGraphicsItem& item) = 0;
    virtual void graphics_geometry_changed(LayerGraphicsItem& item) = 0;
    virtual void select_layer_by_id(const QString& layer_id) = 0;
    virtual void remove_selected() = 0;
    // A media address's decoded image, fetched once and kept; null when it cannot be had.
    virtual QPixmap asset_pixmap(const QString& source) = 0;
    // The layer's target time as hours and minutes, "--:--" when unreadable.
    virtual QString layer_time_text(const nlohmann::json& layer) const = 0;
    virtual QString canvas_color_text() const = 0;
    virtual QPixmap background_preview_pixmap() = 0;
    virtual QString canvas_background_fit() const = 0;
};

// One wall layer on the canvas: dragged to move, resized by its edges and corners; writes position and
// size back into the layer record it shares with the editor.
class LayerGraphicsItem : public QGraphicsRectItem
{
public:
    LayerGraphicsItem(WallCanvasOwner& owner, std::shared_ptr<nlohmann::json> layer);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The handle ("tl", "tr", "bl", "br", "l", "r", "t", "b") under an item position, or empty.
    QString handle_at(const QPointF& position) const;
    static Qt::CursorShape handle_cursor(const QString& handle);
    // Takes box, position, stacking, visibility and opacity from the layer and repaints.
    void refresh();

    nlohmann::json& layer() { return *m_layer; }
    const nlohmann::json& layer() const { return *m_layer; }
    QString layer_id() const;

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    QString kind() const;
    QString preview_text() const;
    QPixmap image_pixmap();

    WallCanvasOwner& m_owner;
    std::shared_ptr<nlohmann::json> m_layer;
    QString m_resize_handle;
    QPointF m_resize_start;
    QRectF m_resize_original;
    // The decoded local file of an image layer, read again only when the path changes.
    QString m_local_path;
    QPixmap m_local_pixmap;
    QString m_auto_font_key;
    int m_auto_font_size = 7;
};

} // namespace vyx::gui::led
