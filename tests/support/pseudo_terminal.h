#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vyx::test
{

// Both ends of a pseudo-terminal; the code under test opens the follower end by name (a real QSerialPort),
// the test talks through the leader end.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char name[256] = {};
        if (openpty(&m_leader, &m_follower, name, nullptr, nullptr) == 0) {
            m_name = name;
        }
    }
    ~PseudoTerminal()
    {
        if (!m_name.empty()) {
            ::close(m_leader);
            ::close(m_follower);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& name() const { return m_name; }

    void send(const std::string& text) const
    {
        ASSERT_EQ(::write(m_leader, text.data(), text.size()), ssize_t(text.size()));
    }

    // Reads until the text holds `count` LFs; the wait only guards against a hang.
    std::string receive_lines(int count) const
    {
        std::string text;
        while (std::count(text.begin(), text.end(), '\n') < count) {
            pollfd ready{m_leader, POLLIN, 0};
            if (::poll(&ready, 1, 30000) <= 0) {
                break;
            }
            char buffer[256];
            const ssize_t n = ::read(m_leader, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int m_leader = -1;
    int m_follower = -1;
    std::string m_name;
};

} // namespace vyx::test
