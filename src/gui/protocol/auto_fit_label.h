#pragma once

#include <QLabel>

namespace vyx::gui::protocol
{

// A one-line heading whose bold font shrinks from the largest pixel size that fits down to a floor.
class AutoFitLabel : public QLabel
{
    Q_OBJECT

public:
    explicit AutoFitLabel(const QString& text = {}, int maximum_pixel_size = 18, int minimum_pixel_size = 11,
                          QWidget* parent = nullptr);

    void fit_text();
    int maximum_pixel_size() const { return m_maximum_pixel_size; }
    int minimum_pixel_size() const { return m_minimum_pixel_size; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_maximum_pixel_size;
    int m_minimum_pixel_size;
};

} // namespace vyx::gui::protocol
