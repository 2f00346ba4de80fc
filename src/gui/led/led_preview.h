#pragma once

#include <QWidget>

#include "led/mono_bitmap.h"

namespace vyx::gui::led
{

// A dot-matrix picture of the scoreboard: lit pixels as red dots, panel borders as thin grey lines.
class LedPreview : public QWidget
{
    Q_OBJECT

public:
    explicit LedPreview(QWidget* parent = nullptr);

    void set_bitmap(const vyx::led::MonoBitmap& bitmap, int panels_x, int panels_y);
    const vyx::led::MonoBitmap& bitmap() const { return m_bitmap; }
    int panels_x() const { return m_panels_x; }
    int panels_y() const { return m_panels_y; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    vyx::led::MonoBitmap m_bitmap;
    int m_panels_x = 1;
    int m_panels_y = 1;
};

} // namespace vyx::gui::led
