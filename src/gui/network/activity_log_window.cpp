/*
 * Shows the local activity journal as a tree grouped by category, with the venue server's audit
 * rows for extra items merged in. A reload reads the entries afresh, refills the two selectors
 * from them if asked, filters by the current selection and rebuilds the tree. The first show and
 * the refresh button refill the selectors; a change of selector only filters again. Entries stay
 * sorted oldest first through loading and filtering, and the tree turns that order round inside a
 * category.
 */
#include "gui/network/activity_log_window.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"
#include "gui/look/theme.h"

namespace vyx::gui::network
{
namespace
{

// Row 0 of each selector. It stands for "no filter" by its position, not by its text, so
// translating it does not affect the filtering.
const QString ALL_CATEGORIES = QStringLiteral("Minden kategória");
const QString ALL_OPERATORS = QStringLiteral("Minden kezelő");
const std::string OTHER_CATEGORY = "Egyéb";

// A missing key, a null value or a non-object gives an empty text. Other values that are not
// strings come back as their JSON text, so the number 7 gives "7".
std::string text_of(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

std::string first_present(const nlohmann::json& payload, const nlohmann::json& row)
{
    // The order is the priority: a target name hides a horse name, which hides a rider name. The
    // row's own item key is the last resort and may itself be empty.
    for (const char* key : {"target_name", "horse_name", "rider_name"}) {
        std::string value = text_of(payload, key);
        if (!value.empty())
            return value;
    }
    return text_of(row, "item_key");
}

// Filter list, filter test and tree grouping all go through this substitution, so entries without
// a category can be both seen and selected under the same name.
std::string shown_category(const app::ActivityEntry& entry)
{
    return entry.category.empty() ? OTHER_CATEGORY : entry.category;
}

// Operators are compared without surrounding blanks, so " Anna" and "Anna" share one filter row.
std::string trimmed_operator(const app::ActivityEntry& entry)
{
    return QString::fromStdString(entry.operator_name).trimmed().toStdString();
}

// Case-insensitive order, ties in their first-seen order.
std::vector<std::string> sorted_without_case(std::vector<std::string> values)
{
    // Stability matters for names that differ only in case: they compare equal here, and a plain
    // sort could swap them from one reload to the next.
    std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
        return common::fold_text(a) < common::fold_text(b);
    });
    return values;
}

// Compares exactly, so "Anna" and "anna" both stay. The first occurrence keeps its place, which
// gives the later stable sort its order for ties. Each value is searched for in the result so far,
// which suits the short lists of a selector.
std::vector<std::string> distinct(const std::vector<std::string>& values)
{
    std::vector<std::string> result;
    for (const auto& value : values) {
        if (std::find(result.begin(), result.end(), value) == result.end())
            result.push_back(value);
    }
    return result;
}

void fill(QComboBox* box, const QString& first, const std::vector<std::string>& values, const QString& keep)
{
    // Clearing and adding items changes the current index, and each change would call reload()
    // through the connected signal while the list is half filled.
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItem(first);
    for (const auto& value : values)
        box->addItem(QString::fromStdString(value));
    // findText gives -1 for a choice that no longer exists; that falls back to row 0, so a
    // vanished category or operator lifts its filter.
    const int index = keep.isEmpty() ? 0 : box->findText(keep, Qt::MatchExactly);
    box->setCurrentIndex(index > 0 ? index : 0);
}

// An empty text means no filter. Both row 0 and the index -1 of an empty box lead to it.
QString selected(const QComboBox* box)
{
    return box->currentIndex() > 0 ? box->currentText() : QString();
}

} // namespace

std::string format_forint_amount(double amount)
{
    const double rounded = common::round_half_even(amount, 0);
    const long long whole = static_cast<long long>(std::llround(rounded));
    // The digits are taken without the sign, so that the minus does not count towards the groups
    // of three.
    const std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string grouped;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        // A blank goes in where the number of remaining digits is a multiple of three: for 12500
        // that is index 2, with three digits left, giving "12 500". The index > 0 test keeps
        // 125000 from starting with a blank.
        if (index > 0 && (digits.size() - index) % 3 == 0)
            grouped += ' ';
        grouped += digits[index];
    }
    return whole < 0 ? "-" + grouped : grouped;
}

app::ActivityEntry audit_row_entry(const nlohmann::json& row)
{
    nlohmann::json payload =
        row.is_object() && row.contains("payload") ? row.at("payload") : nlohmann::json();
    // The payload may arrive as an object or as JSON text holding one. Text that does not parse
    // stays a string and is replaced by an empty object below, so a bad payload still yields an
    // entry with fallback texts.
    if (payload.is_string()) {
        if (auto parsed = common::parse_json(payload.get<std::string>()))
            payload = *parsed;
    }
    if (!payload.is_object())
        payload = nlohmann::json::object();
    const double delta = common::get_number(payload, "delta", 0.0);
    std::string label = text_of(payload, "label");
    if (label.empty())
        label = "Extra tétel";

    app::ActivityEntry entry;
    entry.timestamp = text_of(row, "changed_at");
    // Must be the same constant that merge_extra_item_audit() removes by; otherwise local and
    // server entries for one change would stand side by side.
    entry.category = EXTRA_ITEMS_CATEGORY;
    entry.action = delta > 0 ? "Extra tétel hozzáadva" : "Extra tétel eltávolítva";
    entry.operator_name = text_of(row, "changed_by");
    entry.details = "Címzett: " + first_present(payload, row) + " | tétel: " + label +
                    " | változás: " + format_forint_amount(delta) + " Ft";
    return entry;
}

std::vector<app::ActivityEntry> merge_extra_item_audit(std::vector<app::ActivityEntry> local,
                                                       const nlohmann::json& rows)
{
    // An empty array does not count as an answer that there are no items. Failed requests arrive
    // here in the same form, and erasing on them would lose the local entries.
    if (rows.is_array() && !rows.empty()) {
        local.erase(std::remove_if(local.begin(), local.end(),
                                   [](const app::ActivityEntry& entry) {
                                       return entry.category == EXTRA_ITEMS_CATEGORY;
                                   }),
                    local.end());
        for (const auto& row : rows)
            local.push_back(audit_row_entry(row));
    }
    // The server gives its rows newest first and they are appended after the local ones, so the
    // joint list has to be sorted before rebuild_tree() can walk it backwards. The comparison is
    // on raw text and follows time only while the timestamps share one layout.
    std::stable_sort(
        local.begin(), local.end(),
        [](const app::ActivityEntry& a, const app::ActivityEntry& b) { return a.timestamp < b.timestamp; });
    return local;
}

// Builds the widgets but loads nothing; the tree stays empty until the first show. The audit
// source may be null and the event id absent, in which case only local entries appear.
ActivityLogWindow::ActivityLogWindow(QWidget* parent, AuditSource* network_client,
                                     std::optional<std::string> event_id)
    : QDialog(parent), m_client(network_client), m_event_id(std::move(event_id))
{
    setObjectName(QStringLiteral("activityLogWindow"));
    setWindowTitle(QStringLiteral("Tevékenységnapló"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(1180, 720);

    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Kategória:"), this));
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("activityCategoryFilter"));
    m_category->setMinimumContentsLength(18);
    m_category->addItem(ALL_CATEGORIES);
    filters->addWidget(m_category);
    filters->addSpacing(16);
    filters->addWidget(new QLabel(QStringLiteral("Kezelő:"), this));
    m_operator = new QComboBox(this);
    m_operator->setObjectName(QStringLiteral("activityOperatorFilter"));
    m_operator->setMinimumContentsLength(18);
    m_operator->addItem(ALL_OPERATORS);
    filters->addWidget(m_operator);
    filters->addStretch(1);
    layout->addLayout(filters);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("activityTree"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels(
        {QStringLiteral("Időpont / tevékenység"), QStringLiteral("Kezelő"), QStringLiteral("Részletek")});
    m_tree->header()->setStretchLastSection(true);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    m_tree->setColumnWidth(0, 390);
    m_tree->setColumnWidth(1, 190);
    // Lets the tree take the height of one row for all of them, which speeds up long journals but
    // requires rows of equal height.
    m_tree->setUniformRowHeights(true);
    layout->addWidget(m_tree, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_refresh = new QPushButton(QStringLiteral("Frissítés"), this);
    m_refresh->setObjectName(QStringLiteral("activityRefreshButton"));
    // Push buttons in a QDialog are auto-default, so Enter could otherwise trigger a reload.
    m_refresh->setAutoDefault(false);
    buttons->addWidget(m_refresh);
    layout->addLayout(buttons);

    // Connected only after the first items are in, because adding an item to an empty box changes
    // its index and would start a reload during construction. The selectors pass false, so
    // choosing a filter does not refill the lists.
    connect(m_category, &QComboBox::currentIndexChanged, this, [this] { reload(false); });
    connect(m_operator, &QComboBox::currentIndexChanged, this, [this] { reload(false); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { reload(true); });
    look::apply_modern_dialog_style(this);
}

void ActivityLogWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show loads. Showing the window again keeps its content until the refresh
    // button or a selector asks for a reload.
    if (!m_loaded_once) {
        m_loaded_once = true;
        reload(true);
    }
}

std::vector<app::ActivityEntry> ActivityLogWindow::load_entries() const
{
    nlohmann::json rows = nlohmann::json::array();
    // Without a client or an event id no request is made, and the empty array makes the merge keep
    // the local entries. With both, this runs for filter changes as well, since reload() always
    // loads.
    if (m_client && m_event_id && !m_event_id->empty()) {
        try {
            rows = m_client->audit_entries(*m_event_id, "extra_items", AUDIT_ROW_LIMIT);
        } catch (...) {
            // Unreachable or refused (only payment roles may read it): the local entries stand.
            rows = nlohmann::json::array();
        }
    }
    return merge_extra_item_audit(app::read_activities(), rows);
}

void ActivityLogWindow::refill_filters(const std::vector<app::ActivityEntry>& entries)
{
    // Both choices are read before fill() clears the boxes, then handed back to be selected again.
    const QString category = selected(m_category);
    const QString operator_name = selected(m_operator);
    std::vector<std::string> categories;
    std::vector<std::string> operators;
    for (const auto& entry : entries) {
        categories.push_back(shown_category(entry));
        std::string name = trimmed_operator(entry);
        if (!name.empty())
            operators.push_back(std::move(name));
    }
    fill(m_category, ALL_CATEGORIES, sorted_without_case(distinct(categories)), category);
    fill(m_operator, ALL_OPERATORS, sorted_without_case(distinct(operators)), operator_name);
}

void ActivityLogWindow::reload(bool refresh_filters)
{
    const std::vector<app::ActivityEntry> entries = load_entries();
    // Refilling comes before the selection is read: a choice that vanished has then fallen back to
    // "all" and does not filter everything out.
    if (refresh_filters)
        refill_filters(entries);

    const std::string category = selected(m_category).toStdString();
    const std::string operator_name = selected(m_operator).toStdString();
    std::vector<app::ActivityEntry> kept;
    for (const auto& entry : entries) {
        if (!category.empty() && shown_category(entry) != category)
            continue;
        if (!operator_name.empty() && trimmed_operator(entry) != operator_name)
            continue;
        kept.push_back(entry);
    }
    rebuild_tree(kept);
}

void ActivityLogWindow::rebuild_tree(const std::vector<app::ActivityEntry>& entries)
{
    std::vector<std::string> order;
    // Holds pointers into the entries vector, which stays unchanged for the whole call, so no
    // entry is copied. The separate order list is needed because the map sorts by bytes and not
    // without case.
    std::map<std::string, std::vector<const app::ActivityEntry*>> by_category;
    for (const auto& entry : entries) {
        const std::string name = shown_category(entry);
        auto& group = by_category[name];
        // An empty group has just been created by the look-up above, so each category enters the
        // order list once.
        if (group.empty())
            order.push_back(name);
        group.push_back(&entry);
    }
    order = sorted_without_case(order);

    // Deletes the old items, so item pointers obtained from tree() earlier are invalid after a
    // reload.
    m_tree->clear();
    for (const auto& name : order) {
        const auto& group = by_category[name];
        auto* top = new QTreeWidgetItem(m_tree);
        top->setText(0, QString::fromStdString(name));
        top->setText(2, QStringLiteral("%1 bejegyzés").arg(group.size()));
        // Newest first inside a category.
        for (auto it = group.rbegin(); it != group.rend(); ++it) {
            const app::ActivityEntry& entry = **it;
            auto* row = new QTreeWidgetItem(top);
            QString when = QString::fromStdString(entry.timestamp);
            when.replace(QLatin1Char('T'), QLatin1Char(' '));
            row->setText(0, when + QStringLiteral(" — ") + QString::fromStdString(entry.action));
            const std::string shown_operator = trimmed_operator(entry);
            // A name made only of blanks counts as missing and shows the dash as well.
            row->setText(1, shown_operator.empty() ? QStringLiteral("—")
                                                   : QString::fromStdString(entry.operator_name));
            row->setText(2, QString::fromStdString(entry.details));
        }
        top->setExpanded(true);
    }
}

} // namespace vyx::gui::network
