#pragma once

#include <QComboBox>

namespace vyx::gui::screens
{

// A small selector of two items with a short list; with toggle_on_click a left click selects the next
// item instead of opening the list.
class CompactComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit CompactComboBox(bool toggle_on_click = false, QWidget* parent = nullptr);

    bool toggles_on_click() const { return m_toggle_on_click; }
    void showPopup() override;
    // Places the open list on the screen (run on the next turn after it opens).
    void place_popup();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_toggle_on_click = false;
};

} // namespace vyx::gui::screens
