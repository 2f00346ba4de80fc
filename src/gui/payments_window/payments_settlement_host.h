#pragma once

#include "gui/settlement/settlement_host.h"

namespace vyx::gui::payments_window
{

class PaymentsWindow;

// The payments window as the settlement desk's host: each member forwards to the window's member of
// the same name. Fees, transfers, facility days, the saved-settlement callback, the venue-server
// commits, the network synchronisation and the e-mail centre keep the host-less fallback until the
// window brings them.
class PaymentsSettlementHost final : public settlement::SettlementHost
{
public:
    explicit PaymentsSettlementHost(PaymentsWindow& window);

    QWidget* payment_window() override;
    settlement::SettlementHostSignals* host_signals() override { return &m_signals; }
    std::optional<std::vector<payments::PaymentRow>> current_rows() const override;
    std::string row_key(const payments::PaymentRow& row) const override;
    void refresh_customer_display() override;
    void start_network_sync() override;
    void activate(const QString& key) override;
    void show_settings(const QString& key) override;

private:
    PaymentsWindow& m_window;
    settlement::SettlementHostSignals m_signals;
};

} // namespace vyx::gui::payments_window
