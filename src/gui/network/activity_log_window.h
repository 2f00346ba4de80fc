#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDialog>

#include "app/activity_log.h"

class QComboBox;
class QPushButton;
class QShowEvent;
class QTreeWidget;

namespace vyx::gui::network
{

// The venue server's audit rows of one area of an event, newest first (the venue server client gives
// them). Throws on any failure.
class AuditSource
{
public:
    virtual ~AuditSource() = default;
    virtual nlohmann::json audit_entries(const std::string& event_id, const std::string& area, int limit) = 0;
};

inline constexpr const char* EXTRA_ITEMS_CATEGORY = "Extra tételek";
inline constexpr int AUDIT_ROW_LIMIT = 2000;

// A whole number of forints with a blank between groups of three digits: -12 500.
std::string format_forint_amount(double amount);

// One "extra_items" audit row of the venue server as a journal entry.
app::ActivityEntry audit_row_entry(const nlohmann::json& row);

// With audit rows, the server's rows replace the local "Extra tételek" entries (the server is
// authoritative for them); without rows the local entries stay. Sorted by the timestamp text.
std::vector<app::ActivityEntry> merge_extra_item_audit(std::vector<app::ActivityEntry> local,
                                                       const nlohmann::json& rows);

// The journal grouped by category, with category and operator filters.
class ActivityLogWindow : public QDialog
{
public:
    ActivityLogWindow(QWidget* parent, AuditSource* network_client, std::optional<std::string> event_id);

    // Rebuilds the view; with refresh_filters the selectors are refilled from the entries.
    void reload(bool refresh_filters);

    QComboBox* category_filter() const { return m_category; }
    QComboBox* operator_filter() const { return m_operator; }
    QTreeWidget* tree() const { return m_tree; }
    QPushButton* refresh_button() const { return m_refresh; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<app::ActivityEntry> load_entries() const;
    void refill_filters(const std::vector<app::ActivityEntry>& entries);
    void rebuild_tree(const std::vector<app::ActivityEntry>& entries);

    AuditSource* m_client;
    std::optional<std::string> m_event_id;
    QComboBox* m_category = nullptr;
    QComboBox* m_operator = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_refresh = nullptr;
    bool m_loaded_once = false;
};

} // namespace vyx::gui::network
