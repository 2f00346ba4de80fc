#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

namespace vyx::gui::protocol
{

// "--:--:--" without a planned start, else the whole seconds left (rounded up, never below 0) as
// hh:mm:ss with at least two digits each.
QString countdown_text(const std::optional<QDateTime>& start, const QDateTime& now);

// "Verseny kezdete": counts down to the planned start on a dark display preview and asks whether the
// competition begins; accepted means IGEN.
class CompetitionStartPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    using StartGetter = std::function<std::optional<QDateTime>()>;
    using NowGetter = std::function<QDateTime()>;
    using CountdownCallback = std::function<void(const QString&)>;

    // An empty now_getter reads the local clock.
    explicit CompetitionStartPreviewDialog(StartGetter start_getter, QWidget* parent = nullptr,
                                           NowGetter now_getter = {},
                                           CountdownCallback countdown_callback = {});

    void refresh_countdown();

    QLabel* countdown_label() const { return m_countdown_label; }
    QLabel* start_label() const { return m_start_label; }
    QPushButton* yes_button() const { return m_yes_button; }
    QPushButton* no_button() const { return m_no_button; }
    QTimer* update_timer() const { return m_update_timer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    StartGetter m_start_getter;
    NowGetter m_now_getter;
    CountdownCallback m_countdown_callback;
    QLabel* m_countdown_label = nullptr;
    QLabel* m_start_label = nullptr;
    QPushButton* m_yes_button = nullptr;
    QPushButton* m_no_button = nullptr;
    QTimer* m_update_timer = nullptr;
};

} // namespace vyx::gui::protocol
