#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace vyx::gui::main_window
{

// Keeps a window from painting while another window of the program covers it whole, as the protocol
// window maximized over the main window does: what a clock tick changes beneath it is not painted. The
// window is painted again once it shows, and when the watch ends.
class CoveringWindowWatch final : public QObject
{
public:
    CoveringWindowWatch(QWidget& covered, QWidget& cover);
    ~CoveringWindowWatch() override;
    CoveringWindowWatch(const CoveringWindowWatch&) = delete;
    CoveringWindowWatch& operator=(const CoveringWindowWatch&) = delete;

    bool covered() const { return m_covered_now; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();
    void set_covered(bool covered);

    QPointer<QWidget> m_covered;
    QPointer<QWidget> m_cover;
    bool m_covered_now = false;
};

} // namespace vyx::gui::main_window
