#pragma once

#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include <QBrush>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

#include "payments/checkout_item.h"
#include "payments/payment_row.h"

namespace vyx::gui::checkout
{

class CheckoutTreeOwner;

inline constexpr const char* PAYMENT_ITEM_MIME = "application/x-vyx-payment-item";
inline constexpr const char* CHECKOUT_TREE_HEADER_KEY = "payments/checkout_tree_header_v4";

// Paints a rider's "<name> · <birth year>" with the year smaller and greyed; other cells as usual.
class RiderBirthYearDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

struct CheckoutViewState
{
    std::set<QString> expanded_keys;
    int vertical_value = 0;
    int horizontal_value = 0;
    QString top_identity;
    int top_offset = 0;
    QString current_identity;
    int current_column = 0;
    std::vector<std::pair<QString, int>> selected_cells;
};

// Riders, under them one node per payment row, under those the row's items, built on first
// expansion. The checked item ids are the truth; rider and horse boxes follow from them. The tree
// only shows and signals: the payments window owns the money decisions.
class PaymentCheckoutTree : public QTreeWidget
{
    Q_OBJECT
public:
    static constexpr int ROLE_KIND = Qt::UserRole;
    static constexpr int ROLE_SOURCE_ROW = Qt::UserRole + 1;
    static constexpr int ROLE_ITEM_ID = Qt::UserRole + 2;
    static constexpr int ROLE_EXTRA_LABEL = Qt::UserRole + 3;
    static constexpr int ROLE_PAYMENT_ITEMS = Qt::UserRole + 4;
    static constexpr int ROLE_LOADED = Qt::UserRole + 5;
    static constexpr int ROLE_PAYMENT_STATE = Qt::UserRole + 6;
    static constexpr int ROLE_PAYMENT_KIND = Qt::UserRole + 7;
    static constexpr int ROLE_NODE_KEY = Qt::UserRole + 8;
    static constexpr int ROLE_BOX_SWITCHABLE = Qt::UserRole + 9;
    static constexpr int ROLE_SORT_VALUE = Qt::UserRole + 10;
    static constexpr int ROLE_SEARCH_TEXT = Qt::UserRole + 11;
    static constexpr int HISTORY_LIMIT = 100;

    explicit PaymentCheckoutTree(CheckoutTreeOwner* owner, QWidget* parent = nullptr);

    void rebuild(const std::vector<payments::PaymentRow>& rows,
                 const std::vector<payments::CheckoutItem>& items,
                 const std::set<QString>& paid_item_ids = {}, const std::set<QString>& keep_checked = {},
                 const std::map<QString, QString>& paid_item_dates = {});
    std::set<QString> paid_item_ids() const { return m_paid_ids; }
    void set_unpaid_items_only(bool enabled);
    void set_paid_selection_enabled(bool enabled);
    int apply_search(const QString& text);

    QString item_identity(const QTreeWidgetItem* node) const;
    QTreeWidgetItem* item_by_identity(const QString& identity) const;
    CheckoutViewState capture_view_state() const;
    void restore_view_state(const CheckoutViewState& state);
    std::set<QString> expanded_node_keys() const;
    void restore_expanded_node_keys(const std::set<QString>& keys);

    QStringList checked_item_ids() const;
    std::vector<int> checked_source_rows() const;
    std::optional<int> current_source_row() const;
    QStringList visible_item_ids() const;
    void set_visible_items_checked(bool checked);
    void clear_all_items_checked();
    int set_items_checked(const QStringList& item_ids, bool checked);
    void set_item_checked(const QString& item_id, bool checked);
    void undo_selection();
    void redo_selection();
    bool can_undo_selection() const { return m_history_index > 0; }
    bool can_redo_selection() const { return m_history_index + 1 < static_cast<int>(m_history.size()); }

    // The drag payload of a node, or nothing when it may not be dragged.
    std::optional<QByteArray> drag_payload(const QTreeWidgetItem* node) const;
    // (row, "horse" or "rider") where an item dropped on the node goes.
    std::optional<std::pair<int, QString>> drop_target(const QTreeWidgetItem* node) const;

    // Where the check box of the node's first cell is drawn.
    QRect check_indicator_rect(const QTreeWidgetItem* node) const;

    QTimer* header_save_timer() { return &m_header_timer; }
    QTimer* hover_timer() { return &m_hover_timer; }
    bool painting_suspended() const { return !viewport()->updatesEnabled(); }

signals:
    void checked_items_changed();
    void add_extra_requested(int row);
    void remove_extra_requested(int row, const QString& extra_label);
    void item_drop_requested(const QString& item_id, int row, const QString& target_kind);
    void box_fee_requested(int row);
    void history_availability_changed(bool can_undo, bool can_redo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Horse
    {
        QTreeWidgetItem* node = nullptr;
        QTreeWidgetItem* rider = nullptr;
        int row = -1;
        std::vector<const payments::CheckoutItem*> items; // into m_items
        std::vector<QString> ids;                         // items' ids as text, in their order
    };
    struct Rider
    {
        QTreeWidgetItem* node = nullptr;
        std::vector<int> horses; // indices into m_horses
        QString state;
    };

    Horse* horse_of(const QTreeWidgetItem* node);
    const Horse* horse_of(const QTreeWidgetItem* node) const;
    Rider* rider_of(const QTreeWidgetItem* node);
    bool is_paid(const QString& id) const { return m_paid_ids.count(id) > 0; }
    std::vector<QString> available_ids(const Horse& horse) const;
    Qt::CheckState derived_state(const std::vector<QString>& ids) const;
    void refresh_horse(Horse& horse);
    void refresh_rider(Rider& rider);
    void sync_all_nodes();
    void build_items(QTreeWidgetItem* horse_node);
    void on_item_changed(QTreeWidgetItem* node, int column);
    void on_item_clicked(QTreeWidgetItem* node, int column);
    void on_header_clicked(int section);
    void apply_sort();
    void apply_unpaid_view();
    void save_header();
    // The default widths from the viewport as it stands, columns 3 to 7 kept at their least widths.
    void apply_default_widths();
    void widen_action_columns();
    // The width column needs for its widest rider, horse or amount text; 0 before the tree is shown.
    int widest_text(int column) const;
    bool checkable(const QTreeWidgetItem* node) const;
    bool on_check_indicator(const QTreeWidgetItem* node, const QPoint& pos) const;
    void paint_node(QTreeWidgetItem* node);
    void begin_batch();
    void finish_batch();
    void changed_by_operator();
    void record_history();
    void announce_history();
    void restore_snapshot();
    void highlight(QTreeWidgetItem* node);
    void remove_highlight();
    void on_hover_timeout();
    QTreeWidgetItem* drop_node(QTreeWidgetItem* node) const;
    void suspend_painting(bool suspend);

    CheckoutTreeOwner* m_owner;
    std::vector<payments::CheckoutItem> m_items;
    std::vector<Horse> m_horses;
    std::vector<Rider> m_riders;
    std::set<QString> m_paid_ids;
    std::map<QString, QString> m_paid_dates;
    std::unordered_set<QString> m_item_ids;
    struct RememberedText
    {
        QString text;
        QString result;
        bool made = false;
    };
    // Rider names folded by row and horses' search texts normalised by place, in the last rebuild.
    std::vector<RememberedText> m_folded_names;
    std::vector<RememberedText> m_search_texts;
    std::set<QString> m_checked;
    std::vector<std::set<QString>> m_history{std::set<QString>{}};
    int m_history_index = 0;
    bool m_paid_selection = false;
    bool m_unpaid_only = false;
    int m_sort_column = -1;
    Qt::SortOrder m_sort_order = Qt::AscendingOrder;
    bool m_header_from_settings = false;
    // Without a stored header the defaults follow the viewport until the operator sizes a column.
    bool m_defaults_follow_viewport = false;
    bool m_applying_defaults = false;
    int m_suspended = 0;
    bool m_batch_active = false;
    bool m_batch_changed = false;
    bool m_gesture_active = false;
    Qt::CheckState m_gesture_state = Qt::Checked;
    std::set<const QTreeWidgetItem*> m_gesture_painted;
    QTreeWidgetItem* m_hovered = nullptr;
    struct SavedCell
    {
        QBrush background;
        QBrush foreground;
        QString text;
    };
    std::vector<SavedCell> m_highlight_saved;
    QTimer m_header_timer;
    QTimer m_hover_timer;
};

} // namespace vyx::gui::checkout
