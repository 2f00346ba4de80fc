#pragma once

#include <QGraphicsView>

namespace vyx::gui::led
{

class WallCanvasOwner;

// The wall canvas, always fitted into the view with its proportions kept, painted with the editor's
// canvas colour and background image; Delete removes the selected layer.
class WallGraphicsView : public QGraphicsView
{
public:
    WallGraphicsView(QGraphicsScene* scene, WallCanvasOwner& owner, QWidget* parent = nullptr);

    void fit_canvas();

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    WallCanvasOwner& m_owner;
};

} // namespace vyx::gui::led
