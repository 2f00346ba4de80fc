#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QDialog>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/activity_log.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;

namespace vyx::gui::screens
{

class PhotocellLogModel;
class PhotocellLogSorter;

// Category of the raw beam packet entries; their decisions are the other "Fotocella..." entries.
inline constexpr const char* RAW_PHOTOCELL_CATEGORY = "Fotocella nyers esemény";
// How long after a packet a decision of the same gate still belongs to it, in seconds.
inline constexpr double CORRELATION_WINDOW_SECONDS = 2.0;

// A journal entry of the log, with the metadata of the raw packet a decision belongs to (kept in
// memory only).
struct PhotocellLogEntry
{
    app::ActivityEntry entry;
    // Shared: one packet serves every decision of its gate within its window.
    std::shared_ptr<const nlohmann::json> correlated;
    // photocell_gate of the entry, worked out once.
    QString gate;
};

// What a line shows: its own metadata when it has some, else its packet's; the event and rider maps
// inside it (empty objects when absent).
struct PhotocellEntryContext
{
    nlohmann::json context = nlohmann::json::object();
    nlohmann::json event = nlohmann::json::object();
    nlohmann::json rider = nlohmann::json::object();
};

bool is_photocell_entry(const app::ActivityEntry& entry);
bool is_raw_photocell_entry(const app::ActivityEntry& entry);
// "1", "2", "3" or empty: the packet's node id, else the gate number named in the action text.
QString photocell_gate(const app::ActivityEntry& entry);
// A journal time stamp as ISO 8601: milliseconds of its own clock fields, and whether it names its
// offset ("Z" or "+01:00"); such a time is counted in UTC. Naive and offset times can't be compared.
struct JournalTime
{
    long long milliseconds = 0;
    bool has_offset = false;
};
std::optional<JournalTime> read_journal_time(std::string_view text);
// Seconds from one time to the other; nothing when they can't be compared.
std::optional<double> seconds_between(const JournalTime& from, const JournalTime& to);
// The photocell entries in the order given, each decision with the metadata of the latest packet of
// its gate that came 0 to 2 s before it.
std::vector<PhotocellLogEntry> correlate_photocell_entries(std::vector<app::ActivityEntry> entries);
PhotocellEntryContext entry_context(const PhotocellLogEntry& entry);
// "1.234567 s" for a whole number of microseconds, "—" for anything else.
QString format_microseconds(const nlohmann::json& value);
// The radio delay of an event map ("12.4 ms"), "—" when it can't be told.
QString format_delay(const nlohmann::json& event);
// The text of one cell of the table.
QString photocell_log_cell(const PhotocellLogEntry& entry, int column);
// The detail pane's JSON object with its keys in the pane's order.
nlohmann::ordered_json photocell_entry_details(const PhotocellLogEntry& entry);

// The measurement log: every photocell packet and what the program decided about it, filtered by
// competition, rider and gate. The caller runs it modally.
class PhotocellLogDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column
    {
        COLUMN_LOGGED,
        COLUMN_COMPETITION,
        COLUMN_RIDER,
        COLUMN_GATE,
        COLUMN_EVENT,
        COLUMN_SEQUENCE,
        COLUMN_DEVICE_TIME,
        COLUMN_SYNCED_TIME,
        COLUMN_RECEIVE_TIME,
        COLUMN_DELAY,
        COLUMN_COUNT
    };

    explicit PhotocellLogDialog(QWidget* parent = nullptr, const QString& competition_id = {},
                                const QString& rider_name = {});

    // Reads and correlates the journal, refills the filters keeping their choices, refills the table.
    void reload_entries();
    void reload_table();
    void show_selected_details();

    const std::vector<PhotocellLogEntry>& entries() const { return m_entries; }
    QComboBox* competition_filter() const { return m_competition_filter; }
    QComboBox* rider_filter() const { return m_rider_filter; }
    QComboBox* gate_filter() const { return m_gate_filter; }
    QTableView* table() const { return m_table; }
    // Lines in the view's order.
    int row_count() const;
    QString cell_text(int row, int column) const;
    QPlainTextEdit* detail() const { return m_detail; }
    QPushButton* refresh_button() const { return m_refresh_button; }
    QSplitter* splitter() const { return m_splitter; }

private:
    bool shown(const PhotocellLogEntry& entry) const;

    QString m_initial_competition;
    QString m_initial_rider;
    std::vector<PhotocellLogEntry> m_entries;
    QComboBox* m_competition_filter = nullptr;
    QComboBox* m_rider_filter = nullptr;
    QComboBox* m_gate_filter = nullptr;
    QPushButton* m_refresh_button = nullptr;
    QSplitter* m_splitter = nullptr;
    PhotocellLogModel* m_model = nullptr;
    PhotocellLogSorter* m_sorted = nullptr;
    QTableView* m_table = nullptr;
    QPlainTextEdit* m_detail = nullptr;
};

} // namespace vyx::gui::screens
