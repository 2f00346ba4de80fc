#pragma once

class QTimer;

namespace vyx::gui::main_window
{

// The main window's timers, in the order the window makes them; each is a child of the window.
struct WindowTimers
{
    QTimer* countdown_timer = nullptr;
    QTimer* led_display_timer = nullptr;
    QTimer* auto_excel_export_timer = nullptr;
    QTimer* event_refresh_timer = nullptr;
    QTimer* online_protocol_merge_timer = nullptr;
    QTimer* public_schedule_sync_timer = nullptr;
    QTimer* public_payment_sync_timer = nullptr;
    QTimer* led_wall_schedule_timer = nullptr;
    QTimer* live_publish_timer = nullptr;
    QTimer* server_observer_timer = nullptr;
    QTimer* web_request_timer = nullptr;
    QTimer* protocol_save_timer = nullptr;
    QTimer* central_file_sync_timer = nullptr;
    QTimer* server_health_timer = nullptr;
    QTimer* server_rendezvous_timer = nullptr;
    QTimer* header_clock_timer = nullptr;
    QTimer* schedule_advisor_flash_timer = nullptr;
    QTimer* schedule_advisor_timer = nullptr;
};

} // namespace vyx::gui::main_window
