#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QSerialPort>

namespace vyx::hardware
{

// What the port lister tells of one serial port.
struct SerialPortInfo
{
    std::string name;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::string description;
    std::string manufacturer;
    bool operator==(const SerialPortInfo&) const = default;
};

using PortLister = std::function<std::vector<SerialPortInfo>()>;

// The ports of the machine, as the serial library lists them.
std::vector<SerialPortInfo> available_serial_ports();

// The ports as the last scan found them, each look starting the next scan on a thread of its own: the
// system's device listing (many milliseconds of reads under /sys) never holds up the caller's thread.
// When a scan finds another list than the one last handed out, `changed` runs on the owner's thread.
class BackgroundPortScan final : public QObject
{
public:
    explicit BackgroundPortScan(PortLister scan = available_serial_ports, QObject* parent = nullptr);
    ~BackgroundPortScan() override;
    BackgroundPortScan(const BackgroundPortScan&) = delete;
    BackgroundPortScan& operator=(const BackgroundPortScan&) = delete;

    // The last scan's ports (none before the first has ended); starts a scan unless one is running.
    std::vector<SerialPortInfo> ports();
    std::function<void()> changed;

private:
    void scanned(std::vector<SerialPortInfo> ports);

    PortLister m_scan;
    std::thread m_thread;
    bool m_scanning = false;
    std::vector<SerialPortInfo> m_ports;
    std::vector<SerialPortInfo> m_handed_out;
};

// The receiver's CH9102 USB-serial bridge, by its USB ids or by its description and maker.
bool is_lora_receiver_port(const SerialPortInfo& info);

// Error kinds the gateway tells apart; the others are ignored.
enum class SerialPortError
{
    none,
    resource,
    device_not_found,
    other,
};

// The serial port the gateway reads, behind an interface so tests feed lines without hardware.
class SerialPortIo : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SerialPortIo() override = default;

    // Selects the port, sets the baud rate (8N1, no flow control) and opens it for reading and writing.
    virtual bool open(const std::string& name, std::int32_t baud_rate) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual QByteArray read_all() = 0;
    // Writes and flushes: the byte count the port reports, -1 on failure, no value when it reports none.
    virtual std::optional<std::int64_t> write(const QByteArray& data) = 0;

signals:
    void ready_read();
    void error_occurred(vyx::hardware::SerialPortError error);
};

// The real port over QSerialPort.
class QtSerialPortIo final : public SerialPortIo
{
    Q_OBJECT

public:
    explicit QtSerialPortIo(QObject* parent = nullptr);

    bool open(const std::string& name, std::int32_t baud_rate) override;
    void close() override;
    bool is_open() const override;
    QByteArray read_all() override;
    std::optional<std::int64_t> write(const QByteArray& data) override;

private:
    QSerialPort* m_port;
};

} // namespace vyx::hardware
