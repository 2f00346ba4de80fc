/*
 * Declares the adapter through which the settlement desk reaches the payments window. It overrides
 * the desk's host interface, answers the capability questions with fixed values and holds only a
 * reference to the window plus the object that carries its signals.
 */
#pragma once

#include "gui/settlement/settlement_host.h"

namespace vyx::gui::payments_window
{

// A name is enough for the reference below; the members that use the window are defined in the
// source file.
class PaymentsWindow;

// The payments window as the settlement desk's host: each member forwards to the window's member of
// the same name. The network synchronisation and the e-mail centre keep the host-less fallback until
// the window brings them.
class PaymentsSettlementHost final : public settlement::SettlementHost
{
public:
    // The host does not own the window and stores a reference, so the window must outlive it.
    explicit PaymentsSettlementHost(PaymentsWindow& window);

    QWidget* payment_window() override;
    settlement::SettlementHostSignals* host_signals() override { return &m_signals; }
    // Filled at every call here: an event without rows gives an empty list, not nullopt. The rows
    // are copies, and edits to them do not reach the window.
    std::optional<std::vector<payments::PaymentRow>> current_rows() const override;
    std::string row_key(const payments::PaymentRow& row) const override;
    std::optional<double> box_fee(const payments::PaymentRow& row) const override;
    std::optional<double> facility_fee(const payments::PaymentRow& row) const override;
    // The fixed true answers in this class tell the desk which features this host backs, so each
    // has to agree with the members that do the work.
    bool has_box_fee() const override { return true; }
    bool has_facility_fee() const override { return true; }
    std::vector<vyx::billing::BoxFeeOption> settlement_box_fee_options() const override;
    long long accounting_items_revision() const override;
    bool offers_item_transfers() const override { return true; }
    void import_item_transfers(const std::map<std::string, std::string>& transfers) override;
    std::optional<std::map<std::string, std::string>> collect_item_transfers() const override;
    // A target of nullopt is a request to undo the transfer, not an error.
    bool apply_item_transfer(const std::string& item_id, const std::optional<std::string>& target) override;
    std::vector<std::pair<QString, std::pair<int, QString>>>
    payment_transfer_targets(const std::set<std::string>& excluded_keys) const override;
    std::string resolve_payment_transfer_target(const std::pair<int, QString>& target) override;
    void edit_facility_days(int row_index, QWidget* dialog_parent) override;
    // The row is both input and output: its key finds the window's row, whose new state is then
    // written back into it.
    void set_charge_box_fee(payments::PaymentRow& row, double net_amount) override;
    bool has_saved_callback() const override { return true; }
    void apply_settlements_to_payment_rows(const std::vector<common::Json>& settlements) override;
    bool has_authority_commit() const override { return true; }
    settlement::TowerCommitResult commit_settlement_to_tower(const common::Json& settlement) override;
    // May return an empty task, so test it before calling.
    settlement::TowerCommitTask prepare_settlement_authority_commit(const common::Json& settlement) override;
    void refresh_customer_display() override;
    void start_network_sync() override;
    void activate(const QString& key) override;
    void show_settings(const QString& key) override;
    bool offers_rider_email() const override { return true; }
    void open_rider_email_dialog(QWidget* parent) override;

private:
    PaymentsWindow& m_window;
    // Owned by value, so the pointer from host_signals is valid only while the host lives.
    settlement::SettlementHostSignals m_signals;
};

} // namespace vyx::gui::payments_window
