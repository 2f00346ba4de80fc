/*
 * Paints the wall's colour and background picture beneath the scene items and keeps the whole
 * scene rectangle fitted to the view. Colour, picture and fit are asked from the owner at each
 * background paint, so a change there shows after a repaint.
 */
#include "gui/led/wall_graphics_view.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "gui/led/layer_graphics_item.h"
#include "led/wall_editor.h"

namespace vyx::gui::led
{

WallGraphicsView::WallGraphicsView(QGraphicsScene* scene, WallCanvasOwner& owner, QWidget* parent)
    : QGraphicsView(scene, parent), m_owner(owner)
{}

void WallGraphicsView::fit_canvas()
{
    if (scene())
        fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
}

void WallGraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawBackground(painter, rect);
    if (!scene())
        return;
    const QRectF canvas = scene()->sceneRect();
    QColor colour = vyx::led::wall_color(m_owner.canvas_color_text());
    if (!colour.isValid())
        colour = Qt::black;
    painter->fillRect(canvas, colour);
    const QPixmap image = m_owner.background_preview_pixmap();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return;
    // A 400 x 400 picture on a 512 x 256 canvas becomes 256 x 256 with "contain", leaving 128 at
    // each side, and 512 x 512 otherwise, losing 128 above and below.
    const bool contain = m_owner.canvas_background_fit() == QLatin1String("contain");
    const QSizeF scaled =
        QSizeF(image.size())
            .scaled(canvas.size(), contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    const QRectF target(canvas.center().x() - scaled.width() / 2, canvas.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    painter->save();
    // In cover mode the target reaches beyond the canvas, and the clip cuts that part off.
    painter->setClipRect(canvas);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawPixmap(target, image, QRectF(image.rect()));
    painter->restore();
}

void WallGraphicsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    fit_canvas();
}

void WallGraphicsView::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    fit_canvas();
}

void WallGraphicsView::keyPressEvent(QKeyEvent* event)
{
    // Delete stops here; other keys keep the base view's handling.
    if (event->key() == Qt::Key_Delete) {
        m_owner.remove_selected();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

} // namespace vyx::gui::led
