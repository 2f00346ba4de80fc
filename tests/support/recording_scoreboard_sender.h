/*
 * Records what scoreboard senders are told to do, as short text commands in one log that the test
 * shares with them. The factory hands the same log to each sender it makes; a sender takes the
 * next number from it, and its calls then append entries under that number. The test reads the
 * entries back, and sets the error that the senders report, through the same object. The log has
 * no lock of its own, so its users must not touch it from several threads at once.
 */
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "led/led_settings.h"
#include "led/scoreboard_sender.h"

namespace vyx::test
{

// What the scoreboard's senders were handed, in order, over every sender the factory made.
struct ScoreboardSendLog
{
    struct Entry
    {
        int sender = 0;         // 1 for the first sender made, 2 for the next, ...
        std::string command;    // "bitmap", "digit 12.34", "running 96x16 1.50 '5.'", ...
        led::MonoBitmap bitmap; // for "bitmap"
    };
    std::vector<Entry> entries;
    // What last_error answers, for every sender.
    std::optional<std::string> error;
    // Raised by each sender's constructor, so it is also the number of the newest sender.
    int senders_made = 0;

    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        for (const Entry& entry : entries)
            out.push_back(entry.command);
        return out;
    }
    std::vector<led::MonoBitmap> bitmaps() const
    {
        std::vector<led::MonoBitmap> out;
        for (const Entry& entry : entries) {
            if (entry.command == "bitmap")
                out.push_back(entry.bitmap);
        }
        return out;
    }
    // Keeps error and senders_made, so senders made later go on with the next number.
    void clear() { entries.clear(); }
};

// A sender that coalesces nothing: every call the driver makes is one entry of the shared log.
class RecordingScoreboardSender final : public led::ScoreboardSender
{
public:
    // m_log is declared before m_id and so is set first; the number has to come through the
    // member, as the parameter has been moved from by then.
    RecordingScoreboardSender(std::shared_ptr<ScoreboardSendLog> log, std::string host)
        : m_log(std::move(log)), m_id(++m_log->senders_made), m_host(std::move(host))
    {}

    void submit(const led::MonoBitmap& bitmap) override { add("bitmap", bitmap); }
    void submit_digit(double value) override { add("digit " + fixed(value)); }
    void start_running_time_display(int width, int height, double value, const std::string& prefix) override
    {
        add("running " + size(width, height) + " " + fixed(value) + " '" + prefix + "'");
    }
    void start_scrolling_text(int width, int height, const std::string& text,
                              const std::optional<std::string>& start_order, bool scroll,
                              std::optional<int> font_height, const std::string& font_name) override
    {
        // Optional parts are added only when given, in a fixed order: 96 by 16, text Hi,
        // scrolling, font height 12 and no order or font name gives "scroll 96x16 'Hi' font 12".
        std::string command =
            std::string(scroll ? "scroll " : "static ") + size(width, height) + " '" + text + "'";
        if (start_order)
            command += " order " + *start_order;
        if (font_height)
            command += " font " + std::to_string(*font_height);
        if (!font_name.empty())
            command += " " + font_name;
        add(command);
    }
    void start_clock_display(int width, int height) override { add("clock " + size(width, height)); }
    void close(double) override { add("close " + m_host); }
    bool clear_and_close(double) override
    {
        add("clear_and_close " + m_host);
        return true;
    }
    // Read from the log at each call, so a test can set or clear the error after the senders were
    // made.
    std::optional<std::string> last_error() const override { return m_log->error; }

    // Two decimals at all times, so that expected commands can be written out as text: 1.5 becomes
    // 1.50.
    static std::string fixed(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

private:
    static std::string size(int width, int height)
    {
        return std::to_string(width) + "x" + std::to_string(height);
    }
    void add(std::string command, const led::MonoBitmap& bitmap = {})
    {
        m_log->entries.push_back({m_id, std::move(command), bitmap});
    }

    std::shared_ptr<ScoreboardSendLog> m_log;
    int m_id;
    std::string m_host;
};

// The factory for MainWindowDeps: every sender writes into `log`.
inline auto recording_sender_factory(std::shared_ptr<ScoreboardSendLog> log)
{
    // The lambda holds its own share of the log, which therefore lives as long as the factory or a
    // sender does. Only the host is taken from the settings.
    return [log](const led::LedSettings& settings) -> std::unique_ptr<led::ScoreboardSender> {
        return std::make_unique<RecordingScoreboardSender>(log, settings.host);
    };
}

} // namespace vyx::test
