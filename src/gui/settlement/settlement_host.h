#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "billing/settlement_items.h"
#include "common/json.h"
#include "payments/payment_row.h"

class QWidget;

namespace vyx::gui::settlement
{

// The unsaved settlement form as one flat JSON object (buyer, payment method, card state, item ids,
// attached-invoice keys).
using SettlementDraft = common::Json;

// What the venue server answered to a settlement commit.
struct TowerCommitResult
{
    bool committed = false;
    std::string server_id;
    std::optional<long long> version;
    common::Json reply = common::Json::object(); // every field of the answer
};

// A blocking commit for the dispatcher, made on the GUI thread.
using TowerCommitTask = std::function<TowerCommitResult()>;

// The two signals of the host the settlement desk follows: fresh rows, and a changed facility-day
// override on one row.
class SettlementHostSignals : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void payment_rows_refreshed(const std::vector<vyx::payments::PaymentRow>& rows);
    void facility_days_changed(const vyx::payments::PaymentRow& row);
};

// What the settlement desk needs of the payments window and its accounting workspace. Every member
// has the fallback of a desk without a host, so a host offers only what it has.
class SettlementHost
{
public:
    virtual ~SettlementHost() = default;

    // The widget the desk belongs to (its parent when stand-alone).
    virtual QWidget* payment_window() { return nullptr; }
    // Null: no signals to follow.
    virtual SettlementHostSignals* host_signals() { return nullptr; }

    // Rows and their prices. Nothing: the desk keeps its own rows.
    virtual std::optional<std::vector<payments::PaymentRow>> current_rows() const { return std::nullopt; }
    virtual std::string row_key(const payments::PaymentRow& row) const { return payments::row_key(row); }
    // Nothing: the row's stable fee.
    virtual std::optional<double> box_fee(const payments::PaymentRow&) const { return std::nullopt; }
    // Nothing: no facility item.
    virtual std::optional<double> facility_fee(const payments::PaymentRow&) const { return std::nullopt; }
    virtual bool has_box_fee() const { return false; }
    virtual bool has_facility_fee() const { return false; }
    virtual std::vector<vyx::billing::BoxFeeOption> settlement_box_fee_options() const { return {}; }
    // Raised each time the host rebuilds its payment items; 0 without a host.
    virtual long long accounting_items_revision() const { return 0; }

    // Transfers and facility days.
    virtual bool offers_item_transfers() const { return false; }
    virtual void import_item_transfers(const std::map<std::string, std::string>&) {}
    // Nothing: the host does not keep transfers.
    virtual std::optional<std::map<std::string, std::string>> collect_item_transfers() const
    {
        return std::nullopt;
    }
    virtual bool apply_item_transfer(const std::string&, const std::optional<std::string>&) { return false; }
    // Label -> (row index, "rider" or "horse").
    virtual std::vector<std::pair<QString, std::pair<int, QString>>>
    payment_transfer_targets(const std::set<std::string>&) const
    {
        return {};
    }
    virtual std::string resolve_payment_transfer_target(const std::pair<int, QString>&) { return {}; }
    virtual void edit_facility_days(int, QWidget*) {}
    virtual void set_charge_box_fee(payments::PaymentRow&, double) {}

    // Saved settlements go back to the rows; false: nothing took them.
    virtual bool has_saved_callback() const { return false; }
    virtual void apply_settlements_to_payment_rows(const std::vector<common::Json>&) {}

    // The venue server's confirmation; without them nothing is committed.
    virtual bool has_authority_commit() const { return false; }
    virtual TowerCommitResult commit_settlement_to_tower(const common::Json& settlement)
    {
        (void)settlement;
        return {};
    }
    // Empty: no task factory, the callback is used.
    virtual TowerCommitTask prepare_settlement_authority_commit(const common::Json&) { return {}; }

    // The checkout's own picture on the shared customer display.
    virtual void refresh_customer_display() {}
    virtual bool offers_network_sync() const { return false; }
    virtual void start_network_sync() {}
    virtual bool offers_rider_email() const { return false; }
    virtual void open_rider_email_dialog(QWidget*) {}

    // The workspace around an embedded desk.
    virtual void activate(const QString&) {}
    virtual void show_settings(const QString&) {}
};

} // namespace vyx::gui::settlement
