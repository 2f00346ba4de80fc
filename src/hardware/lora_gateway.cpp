/*
 * Drives the serial link from timers and port notices: a scan opens a port, arriving bytes are cut
 * into lines, and parsed lines update the state kept per gate before signals go out. The scan,
 * error and stop paths clear m_port_name when they close the port, so a non-empty name means a
 * held connection. Neither timer runs before start(), though connect_receiver() and expire_gates()
 * can also be called directly.
 */
#include "hardware/lora_gateway.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "common/text.h"

namespace vyx::hardware
{

namespace
{

const QByteArray MONITOR_ON = QByteArrayLiteral("MONITOR,1\n");
const QByteArray MONITOR_OFF = QByteArrayLiteral("MONITOR,0\n");

// Blank lines, such as a lone CR left after the LF is cut off, have no text and stay out of the
// ignored-line count.
bool has_text(const QByteArray& line)
{
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
}

} // namespace

// The clock is held by reference and must outlive the gateway. Empty parts are filled in before
// the signals are connected, because m_port must exist by then.
LoRaGateway::LoRaGateway(const common::Clock& clock, std::filesystem::path power_log_dir,
                         LoRaGatewayParts parts, QObject* parent)
    : QObject(parent), m_clock(clock), m_port(std::move(parts.port)),
      m_list_ports(std::move(parts.list_ports)), m_power_logger(std::move(parts.power_logger)),
      m_activity_logger(std::move(parts.activity_logger)), m_scan_timer(new QTimer(this)),
      m_expiry_timer(new QTimer(this))
{
    if (!m_port) {
        m_port = std::make_unique<QtSerialPortIo>();
    }
    if (!m_list_ports) {
        // The system's listing runs beside the GUI thread; a receiver it finds is connected at once.
        auto* scan = new BackgroundPortScan(available_serial_ports, this);
        // The check on m_started keeps a listing that finishes after stop() from opening the port
        // again.
        scan->changed = [this] {
            if (m_started) {
                connect_receiver();
            }
        };
        m_list_ports = [scan] { return scan->ports(); };
    }
    if (!m_power_logger) {
        m_power_logger = std::make_unique<PhotocellPowerLogger>(std::move(power_log_dir), clock);
    }
    m_scan_timer->setInterval(SCAN_INTERVAL_MS);
    m_expiry_timer->setInterval(EXPIRY_INTERVAL_MS);
    connect(m_scan_timer, &QTimer::timeout, this, &LoRaGateway::connect_receiver);
    connect(m_expiry_timer, &QTimer::timeout, this, &LoRaGateway::expire_gates);
    connect(m_port.get(), &SerialPortIo::ready_read, this, &LoRaGateway::on_ready_read);
    connect(m_port.get(), &SerialPortIo::error_occurred, this, &LoRaGateway::on_port_error);
}

LoRaGateway::~LoRaGateway()
{
    // The port goes before the QObject base, so no notice reaches a half-destroyed gateway.
    if (m_port) {
        m_port->disconnect(this);
        m_port->close();
    }
}

std::optional<GateStatus> LoRaGateway::last_seen(int gate) const
{
    if (gate < 1 || gate > GATE_COUNT) {
        return std::nullopt;
    }
    return m_last_seen[static_cast<std::size_t>(gate - 1)];
}

void LoRaGateway::start()
{
    // Set before the first attempt, since the scan callback ignores its results while this is
    // false.
    m_started = true;
    m_scan_timer->start();
    m_expiry_timer->start();
    connect_receiver();
}

void LoRaGateway::stop()
{
    // Must come before close(): write_monitor_line() sends nothing on a closed port, so the
    // receiver would not be told that monitoring ended.
    set_monitoring_active(false);
    m_started = false;
    m_scan_timer->stop();
    m_expiry_timer->stop();
    m_port->close();
    m_port_name.clear();
}

void LoRaGateway::set_monitoring_active(bool active)
{
    // Stored even while the port is closed; connect_receiver() sends the current value once a port
    // opens. It also selects the expiry limit in expire_gates().
    m_monitoring_active = active;
    if (m_port->is_open()) {
        write_monitor_line();
    }
}

void LoRaGateway::connect_receiver()
{
    std::vector<SerialPortInfo> ports;
    for (auto& port : m_list_ports()) {
        if (is_lora_receiver_port(port)) {
            ports.push_back(std::move(port));
        }
    }
    const auto listed = [&](const std::string& name) {
        const std::string key = common::fold_text(name);
        return std::any_of(ports.begin(), ports.end(),
                           [&](const SerialPortInfo& port) { return common::fold_text(port.name) == key; });
    };

    if (m_port->is_open()) {
        if (listed(m_port_name)) {
            return;
        }
        // The held port is no longer listed. After closing it the search goes on in the same call,
        // so another listed receiver can take over without waiting for the next scan.
        m_port->close();
        const std::string name = std::exchange(m_port_name, std::string());
        if (!name.empty()) {
            emit connection_changed(false, name + " eltűnt");
            send_diagnostic("LoRa vevő eltűnt: " + name + "; automatikus újrakeresés");
        }
    }
    // Emitted again on every attempt that finds no receiver, so listeners must accept repeats.
    if (ports.empty()) {
        emit connection_changed(false, "nincs LoRa vevő");
        return;
    }
    std::string busy;
    for (const auto& port : ports) {
        if (m_port->open(port.name, BAUD_RATE)) {
            m_port_name = port.name;
            // The tail of a line from the previous connection must not be joined to the first
            // bytes of this one. The name and buffer are settled before the signal, so slots see
            // the new state.
            m_buffer.clear();
            m_skipping_line = false;
            emit connection_changed(true, m_port_name);
            send_diagnostic("LoRa vevő csatlakozott: " + m_port_name);
            write_monitor_line();
            return;
        }
        busy += (busy.empty() ? "" : ", ") + port.name;
    }
    m_port_name.clear();
    emit connection_changed(false, busy + " foglalt");
}

void LoRaGateway::expire_gates()
{
    // With a pass every 3 s, a gate that falls silent during monitoring is reported after roughly
    // 6 to 9 s.
    const double limit = m_monitoring_active ? EXPIRY_MONITORING_SECONDS : EXPIRY_IDLE_SECONDS;
    const double now = monotonic_seconds(m_clock);
    for (std::size_t index = 0; index < m_last_seen.size(); ++index) {
        auto& stored = m_last_seen[index];
        // Testing online reports each silence once; the next accepted status sets it to true
        // again.
        if (stored && stored->online && now - stored->last_seen_monotonic > limit) {
            GateStatus copy = *stored;
            copy.online = false;
            stored = copy;
            emit gate_updated(static_cast<int>(index) + 1, copy);
        }
    }
}

void LoRaGateway::on_port_error(SerialPortError error)
{
    if (error != SerialPortError::resource && error != SerialPortError::device_not_found) {
        return;
    }
    // A failed open attempt reports errors too; only a held port can break.
    if (m_port_name.empty() && !m_port->is_open()) {
        return;
    }
    m_port->close();
    // The name is emptied before the signal, so later errors from the closed port stop at the
    // check above.
    const std::string name = std::exchange(m_port_name, std::string());
    emit connection_changed(false, name + " megszakadt");
    // Reconnecting waits for the event loop, so the port is not reopened inside its own error
    // notice. With this as context, the call is dropped if the gateway is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // A stop in between means the owner no longer wants the receiver.
        if (m_started) {
            connect_receiver();
        }
    });
}

void LoRaGateway::on_ready_read()
{
    m_buffer.append(m_port->read_all());

    // Cut every complete line first: a receiver of our signals may reconnect and empty the buffer.
    std::vector<QByteArray> lines;
    qsizetype begin = 0;
    while (true) {
        const qsizetype end = m_buffer.indexOf('\n', begin);
        if (end < 0) {
            break;
        }
        // This LF ends a line already counted when it overflowed, so it is neither counted again
        // nor parsed.
        if (m_skipping_line) {
            m_skipping_line = false;
        } else if (end - begin > MAX_LINE_BYTES) {
            ++m_ignored_lines;
        } else {
            lines.push_back(m_buffer.mid(begin, end - begin));
        }
        begin = end + 1;
    }
    // Only the unfinished tail stays: "AB\nCD" yields the line "AB", leaves begin at 3 and keeps
    // "CD" for the next read.
    m_buffer.remove(0, begin);
    // A line that never ends must not grow the buffer without bound.
    if (m_buffer.size() > MAX_LINE_BYTES) {
        // One long line can overflow the buffer several times before its LF arrives; the flag
        // makes it count once.
        if (!m_skipping_line) {
            ++m_ignored_lines;
        }
        m_buffer.clear();
        m_skipping_line = true;
    }

    for (const QByteArray& line : lines) {
        handle_line(line);
    }
}

void LoRaGateway::handle_line(const QByteArray& line)
{
    const auto record =
        parse_lora_line(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!record) {
        if (has_text(line)) {
            ++m_ignored_lines;
        }
        return;
    }
    if (std::holds_alternative<ReadyRecord>(*record)) {
        emit connection_changed(true, m_port_name);
        return;
    }
    const auto* event = std::get_if<GateEvent>(&*record);
    const std::int64_t node_id = event != nullptr ? event->node_id : std::get<StatusRecord>(*record).node_id;
    // Checked while still 64 bits wide, before the narrowing cast and before handle_gate_record()
    // uses gate - 1 as an array index.
    if (node_id < 1 || node_id > GATE_COUNT) {
        send_diagnostic("Ismeretlen kapuazonosító: " + std::to_string(node_id));
        return;
    }
    handle_gate_record(*record, static_cast<int>(node_id));
}

// Expects a gate from 1 to GATE_COUNT and a status or event record; a ReadyRecord would leave both
// pointers below null.
void LoRaGateway::handle_gate_record(const LoraRecord& record, int gate)
{
    const auto index = static_cast<std::size_t>(gate - 1);
    const auto* event = std::get_if<GateEvent>(&record);
    const auto* status_record = std::get_if<StatusRecord>(&record);

    if (event != nullptr) {
        auto& keys = m_event_keys[index];
        // The boot id is part of the key, so a sequence number used again under another boot id is
        // not taken for a repeat.
        const EventKey key{event->boot_id, event->sequence};
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            send_diagnostic(std::to_string(gate) + ". kapu ismételt eseménye kiszűrve: " +
                            std::to_string(event->boot_id) + "/" + std::to_string(event->sequence));
            return;
        }
        keys.push_back(key);
        // The oldest key is forgotten first: the 257th distinct event pushes out the first.
        while (keys.size() > EVENT_KEYS_PER_GATE) {
            keys.pop_front();
        }
    }

    const GateStatus status =
        event != nullptr ? gate_status(*event, m_clock) : gate_status(*status_record, m_clock);
    if (status_record != nullptr && (status_record->flags & FLAG_POWER_TELEMETRY) != 0) {
        // A failing log costs only a diagnostic; the status below is still stored and reported.
        // Late status packets are logged too, as their order is checked afterwards.
        try {
            m_power_logger->append(record, m_clock.now_utc());
        } catch (const std::exception& error) {
            send_diagnostic(std::string("Fotocella fogyasztási napló hiba: ") + error.what());
        }
    }

    if (is_current_status(status, m_last_seen[index])) {
        m_last_seen[index] = status;
        emit gate_updated(gate, status);
    }
    // Outside the check above on purpose of order: a late event must not roll the stored status
    // back, yet its beam break is still passed on.
    if (event != nullptr) {
        emit event_received(*event);
    }
}

bool LoRaGateway::write_monitor_line()
{
    if (!m_port->is_open()) {
        return false;
    }
    const QByteArray& line = m_monitoring_active ? MONITOR_ON : MONITOR_OFF;
    const auto written = m_port->write(line);
    return !written || *written == line.size();
}

void LoRaGateway::send_diagnostic(const std::string& message)
{
    emit diagnostic(message);
    // Calling an empty std::function would throw, so the journal is skipped when no logger was
    // given.
    if (m_activity_logger) {
        m_activity_logger("LoRa", message, "", "info");
    }
}

} // namespace vyx::hardware
