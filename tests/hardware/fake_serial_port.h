/*
 * Replaces the serial hardware with memory. A test sets the busy names and the write result
 * beforehand, feeds input through receive() or fail(), whose signals reach the code under test,
 * and afterwards reads the recorded attempts and writes.
 */
#pragma once

#include <set>
#include <string>
#include <vector>

#include <QByteArray>

#include "hardware/serial_port.h"

namespace vyx::hardware::test
{

// A serial port without hardware: the test pushes received bytes and reads what was written.
class FakeSerialPort final : public SerialPortIo
{
    Q_OBJECT

public:
    struct Write
    {
        QByteArray data;
        // Writes to a closed port are recorded too, and this tells them apart.
        bool while_open;
    };

    bool open(const std::string& name, std::int32_t baud_rate) override
    {
        open_attempts.push_back(name);
        // The attempt is already recorded, so refused names show up in open_attempts, while an
        // earlier open port stays as it was.
        if (busy.count(name) != 0) {
            return false;
        }
        m_open = true;
        opened_name = name;
        this->baud_rate = baud_rate;
        return true;
    }
    void close() override { m_open = false; }
    bool is_open() const override { return m_open; }
    // Hands over the buffer and leaves it empty, so each byte is read once.
    QByteArray read_all() override { return std::exchange(m_received, QByteArray()); }
    std::optional<std::int64_t> write(const QByteArray& data) override
    {
        writes.push_back({data, m_open});
        // Unless a result is set, the whole length counts as written.
        return write_result ? write_result : std::optional<std::int64_t>(data.size());
    }

    // Bytes arrive from the receiver.
    void receive(const QByteArray& bytes)
    {
        m_received.append(bytes);
        emit ready_read();
    }
    void fail(SerialPortError error) { emit error_occurred(error); }

    QByteArray written() const
    {
        QByteArray all;
        for (const auto& w : writes) {
            all.append(w.data);
        }
        return all;
    }

    std::set<std::string> busy;
    std::vector<std::string> open_attempts;
    std::string opened_name;
    std::int32_t baud_rate = 0;
    std::vector<Write> writes;
    std::optional<std::int64_t> write_result;

private:
    bool m_open = false;
    QByteArray m_received;
};

} // namespace vyx::hardware::test
