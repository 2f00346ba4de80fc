#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QTimer>

#include "common/clock.h"
#include "hardware/lora_protocol.h"
#include "hardware/photocell_power_logger.h"
#include "hardware/serial_port.h"

namespace vyx::hardware
{

// An activity-journal entry: category, action, details, severity ("info" or "error").
using ActivityLogger = std::function<void(const std::string& category, const std::string& action,
                                          const std::string& details, const std::string& severity)>;

// Substitutes for the gateway's outside world; anything left empty gets the real one.
struct LoRaGatewayParts
{
    std::unique_ptr<SerialPortIo> port;
    PortLister list_ports;
    std::unique_ptr<PowerLog> power_logger;
    // Receives every diagnostic line as a "LoRa" entry besides the diagnostic signal.
    ActivityLogger activity_logger;
};

// Finds the USB LoRa receiver, keeps it open, turns its lines into gate statuses and beam events,
// drops repeated events and late status packets, and marks silent gates offline.
class LoRaGateway : public QObject
{
    Q_OBJECT

public:
    static constexpr int SCAN_INTERVAL_MS = 2000;
    static constexpr int EXPIRY_INTERVAL_MS = 3000;
    static constexpr std::int32_t BAUD_RATE = 115200;
    static constexpr double EXPIRY_MONITORING_SECONDS = 6.0;
    static constexpr double EXPIRY_IDLE_SECONDS = 90.0;
    static constexpr std::size_t EVENT_KEYS_PER_GATE = 256;
    // Longest line accepted; a well-formed line is far below it.
    static constexpr qsizetype MAX_LINE_BYTES = 1024;

    // power_log_dir is the folder of the default power logger (app_data_dir()/logs/photocell-power).
    LoRaGateway(const common::Clock& clock, std::filesystem::path power_log_dir, LoRaGatewayParts parts = {},
                QObject* parent = nullptr);
    ~LoRaGateway() override;

    void start();
    void stop();
    void set_monitoring_active(bool active);

    // One connection attempt, as the scan tick makes it.
    void connect_receiver();
    // One expiry pass, as the expiry tick makes it.
    void expire_gates();

    bool monitoring_active() const { return m_monitoring_active; }
    const std::string& port_name() const { return m_port_name; }
    std::optional<GateStatus> last_seen(int gate) const;
    // Lines dropped as malformed, foreign, over-long or cut short.
    std::uint64_t ignored_line_count() const { return m_ignored_lines; }

signals:
    void connection_changed(bool connected, const std::string& detail);
    void gate_updated(int gate, const vyx::hardware::GateStatus& status);
    void event_received(const vyx::hardware::GateEvent& event);
    void diagnostic(const std::string& message);

private:
    using EventKey = std::pair<std::int64_t, std::int64_t>;

    void on_ready_read();
    void on_port_error(SerialPortError error);
    void handle_line(const QByteArray& line);
    void handle_gate_record(const LoraRecord& record, int gate);
    bool write_monitor_line();
    void send_diagnostic(const std::string& message);

    const common::Clock& m_clock;
    std::unique_ptr<SerialPortIo> m_port;
    PortLister m_list_ports;
    std::unique_ptr<PowerLog> m_power_logger;
    ActivityLogger m_activity_logger;
    QTimer* m_scan_timer;
    QTimer* m_expiry_timer;

    bool m_started = false;
    bool m_monitoring_active = false;
    std::string m_port_name;
    QByteArray m_buffer;
    // Set while the rest of an over-long line is skipped up to its LF.
    bool m_skipping_line = false;
    std::uint64_t m_ignored_lines = 0;
    std::array<std::optional<GateStatus>, GATE_COUNT> m_last_seen;
    std::array<std::deque<EventKey>, GATE_COUNT> m_event_keys;
};

} // namespace vyx::hardware

Q_DECLARE_METATYPE(vyx::hardware::GateStatus)
Q_DECLARE_METATYPE(vyx::hardware::GateEvent)
