#include "hardware/serial_port.h"

#include <exception>
#include <utility>

#include <QSerialPortInfo>
#include <QString>

#include "common/text.h"

namespace vyx::hardware
{

namespace
{

constexpr std::uint16_t RECEIVER_VENDOR_ID = 0x1A86;
constexpr std::uint16_t RECEIVER_PRODUCT_ID = 0x55D4;

SerialPortError error_kind(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
        return SerialPortError::none;
    case QSerialPort::ResourceError:
        return SerialPortError::resource;
    case QSerialPort::DeviceNotFoundError:
        return SerialPortError::device_not_found;
    default:
        return SerialPortError::other;
    }
}

} // namespace

std::vector<SerialPortInfo> available_serial_ports()
{
    std::vector<SerialPortInfo> ports;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        SerialPortInfo info;
        info.name = port.portName().toStdString();
        if (port.hasVendorIdentifier()) {
            info.vendor_id = port.vendorIdentifier();
        }
        if (port.hasProductIdentifier()) {
            info.product_id = port.productIdentifier();
        }
        info.description = port.description().toStdString();
        info.manufacturer = port.manufacturer().toStdString();
        ports.push_back(std::move(info));
    }
    return ports;
}

BackgroundPortScan::BackgroundPortScan(PortLister scan, QObject* parent)
    : QObject(parent), m_scan(std::move(scan))
{}

BackgroundPortScan::~BackgroundPortScan()
{
    // A scan ends within its listing; its answer, still queued for this object, goes with it.
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<SerialPortInfo> BackgroundPortScan::ports()
{
    if (!m_scanning) {
        if (m_thread.joinable())
            m_thread.join();
        m_scanning = true;
        m_thread = std::thread([this, scan = m_scan] {
            std::vector<SerialPortInfo> found;
            try {
                found = scan();
            } catch (const std::exception&) {
                // A failed listing reads as no ports; the next look scans again.
            }
            QMetaObject::invokeMethod(
                this, [this, found = std::move(found)]() mutable { scanned(std::move(found)); },
                Qt::QueuedConnection);
        });
    }
    m_handed_out = m_ports;
    return m_ports;
}

void BackgroundPortScan::scanned(std::vector<SerialPortInfo> ports)
{
    m_scanning = false;
    m_ports = std::move(ports);
    if (m_ports != m_handed_out && changed)
        changed();
}

bool is_lora_receiver_port(const SerialPortInfo& info)
{
    if (info.vendor_id && info.product_id && *info.vendor_id == RECEIVER_VENDOR_ID &&
        *info.product_id == RECEIVER_PRODUCT_ID) {
        return true;
    }
    const std::string text = common::to_lower(info.description + " " + info.manufacturer);
    return text.find("ch9102") != std::string::npos || text.find("usb-serial") != std::string::npos;
}

QtSerialPortIo::QtSerialPortIo(QObject* parent) : SerialPortIo(parent), m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &SerialPortIo::ready_read);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { emit error_occurred(error_kind(error)); });
}

bool QtSerialPortIo::open(const std::string& name, std::int32_t baud_rate)
{
    if (m_port->isOpen()) {
        m_port->close();
    }
    m_port->setPortName(QString::fromStdString(name));
    m_port->setBaudRate(baud_rate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    return m_port->open(QIODevice::ReadWrite);
}

void QtSerialPortIo::close()
{
    if (m_port->isOpen()) {
        m_port->close();
    }
}

bool QtSerialPortIo::is_open() const
{
    return m_port->isOpen();
}

QByteArray QtSerialPortIo::read_all()
{
    return m_port->readAll();
}

std::optional<std::int64_t> QtSerialPortIo::write(const QByteArray& data)
{
    const qint64 written = m_port->write(data);
    if (written < 0) {
        return -1;
    }
    m_port->flush();
    return written;
}

} // namespace vyx::hardware
