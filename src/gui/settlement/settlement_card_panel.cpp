// The card payment panel: the office charges the card on a stand-alone terminal and records the
// charge here by hand; a paid card settlement is closed only for the amount that was recorded.
#include "gui/settlement/settlement_card_panel.h"

#include <cmath>

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/billing/card_terminal_settings_dialog.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"

namespace vyx::gui::settlement
{
namespace
{

// update_card_payment_panel() and validate_card_payment() compare the payment method's text with
// this constant. It must stay equal to that entry: otherwise the panel stays hidden and the card
// check lets a paid save through without a recorded charge.
const QString CARD_METHOD = QStringLiteral("Bankkártya");
// Serves both as the default of the provider setting and as a value that card_configuration_line()
// leaves out of its text.
const QString NO_PROVIDER = QStringLiteral("Nincs kiválasztva");

} // namespace

// The confirmed flag does more than pick a look: update_card_payment_panel() uses it to disable
// the confirm button and lock the transaction field. The status is compared exactly, so an empty
// or unknown one stays open for recording.
CardStatusLook card_status_look(const QString& status)
{
    if (status == QStringLiteral("successful"))
        return {QStringLiteral("Sikeres terminálfizetés"), QStringLiteral("#66e3a4"), true};
    if (status == QStringLiteral("legacy"))
        return {QStringLiteral("Korábban fizetettként rögzítve"), QStringLiteral("#8edcff"), true};
    if (status == QStringLiteral("failed"))
        return {QStringLiteral("Sikertelen fizetés"), QStringLiteral("#ff8290"), false};
    return {QStringLiteral("Fizetésre vár"), QStringLiteral("#ffd166"), false};
}

QString card_state_line(const QString& status, const QString& paid_at, double amount)
{
    QString line = card_status_look(status).text;
    // replace() edits in place, so it works on a copy of the const argument. An empty time adds
    // neither text nor separator.
    if (!paid_at.isEmpty())
        line += QStringLiteral(" · ") + QString(paid_at).replace(QLatin1Char('T'), QLatin1Char(' '));
    if (status == QStringLiteral("successful"))
        line += QStringLiteral(" · ") + QString::fromStdString(money(amount)) + QStringLiteral(" Ft");
    return line;
}

QString card_configuration_line(const QString& mode, const QString& provider)
{
    QString line = QStringLiteral("Kézi POS-mód: nincs közvetlen terminálkapcsolat");
    if (mode == QStringLiteral("network"))
        line = QStringLiteral("Előkészítve hálózati ECR/POS kapcsolathoz");
    else if (mode == QStringLiteral("serial"))
        line = QStringLiteral("Előkészítve USB/soros ECR kapcsolathoz");
    else if (mode == QStringLiteral("api"))
        line = QStringLiteral("Előkészítve szolgáltatói API-kapcsolathoz");
    const QString chosen = provider.trimmed();
    // A provider of blanks only counts as none, and in manual mode a stored provider is not shown.
    if (mode != QStringLiteral("manual") && !chosen.isEmpty() && chosen != NO_PROVIDER)
        line += QStringLiteral(" · ") + chosen;
    return line;
}

// A legacy payment passes on its status alone. A successful one also needs a non-blank transaction
// id and the recorded amount within 0.01 of the payable: 12000 recorded covers 12000, but after
// another item raises the payable to 15000 the difference is 3000 and the charge no longer counts.
bool card_payment_covers(const QString& status, const QString& transaction_id, double recorded_amount,
                         double payable)
{
    const bool legacy = status == QStringLiteral("legacy");
    const bool confirmed = legacy || status == QStringLiteral("successful");
    return confirmed && (legacy || !transaction_id.trimmed().isEmpty()) &&
           (legacy || std::abs(recorded_amount - payable) < 0.01);
}

void SettlementManagerDialog::payment_method_changed()
{
    const QString method = payment_method->currentText();
    if (method == QStringLiteral("Nyugta") || method == QStringLiteral("Pénztárgép")) {
        // findData() gives -1 when the list has no receipt entry, and the chosen document type
        // then stays as it is.
        if (const int receipt = manual_company_document_type->findData(QStringLiteral("receipt"));
            receipt >= 0)
            manual_company_document_type->setCurrentIndex(receipt);
    }
    // The refreshes run for every method, not just the two above, because the panel's visibility
    // and the receipt caption depend on the method itself even when the document type does not
    // change.
    update_card_payment_panel();
    update_manual_company_document_labels();
    refresh_customer_display();
}

void SettlementManagerDialog::update_card_payment_panel()
{
    // Without a panel there is nothing to refresh, so callers need not check for it first.
    if (!card_payment_panel)
        return;
    card_payment_panel->setVisible(payment_method->currentText() == CARD_METHOD);
    const CardStatusLook look = card_status_look(card_payment_status);
    card_payment_state_label->setText(
        card_state_line(card_payment_status, card_payment_at, card_payment_amount));
    card_payment_state_label->setStyleSheet(QStringLiteral("color:%1; font-weight:700;").arg(look.colour));
    const QString mode =
        m_deps.settings->text(QStringLiteral("card_terminal/mode"), QStringLiteral("manual"));
    const QString provider = m_deps.settings->text(QStringLiteral("card_terminal/provider"), NO_PROVIDER);
    card_configuration_label->setText(card_configuration_line(mode, provider));
    card_confirm_button->setEnabled(!look.confirmed);
    card_transaction_id->setReadOnly(look.confirmed);
    // The height is worked out from the event loop, after the visibility and text changes above.
    // With this as the context object, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { update_billing_scroll_height(); });
}

// Nothing is stored until the transaction id, the selection and the payable amount have passed, so
// a false return leaves the earlier card state untouched.
bool SettlementManagerDialog::mark_card_payment_successful()
{
    const QString transaction = card_transaction_id->text().trimmed();
    if (transaction.isEmpty()) {
        m_deps.prompter->information(
            this, QStringLiteral("Hiányzó tranzakcióazonosító"),
            QStringLiteral("Add meg a POS-terminál tranzakcióazonosítóját vagy engedélyszámát."));
        card_transaction_id->setFocus();
        return false;
    }
    const std::vector<vyx::billing::PaymentItem> chosen = selected_items();
    if (!validate_compensation_selection(chosen))
        return false;
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(chosen);
    // The net of both directions, computed as in validate_card_payment(), so the recorded amount
    // matches as long as the selection does. With 10000 due from the competitor and 4000 from the
    // organizer, 6000 is recorded.
    const double payable = split.competitor_pays - split.organizer_pays;
    if (payable <= 0) {
        m_deps.prompter->information(
            this, QStringLiteral("Nincs bankkártyával fizetendő összeg"),
            QStringLiteral(
                "Jelölj ki olyan tételeket, amelyeknél a versenyzőnek pozitív összeget kell fizetnie."));
        return false;
    }
    card_transaction_id->setText(transaction);
    card_payment_status = QStringLiteral("successful");
    // An injected clock wins over the system clock; the stored time is local, to the second.
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    card_payment_at = QString::fromStdString(common::local_iso_seconds(clock.now_utc()));
    card_payment_amount = payable;
    update_card_payment_panel();
    return true;
}

// Going back to pending also unlocks the transaction field and the confirm button, through the
// panel refresh at the end.
void SettlementManagerDialog::reset_card_payment()
{
    card_payment_status = QStringLiteral("pending");
    card_payment_at.clear();
    card_payment_amount = 0.0;
    card_transaction_id->clear();
    update_card_payment_panel();
}

bool SettlementManagerDialog::validate_card_payment(bool paid,
                                                    const vyx::billing::SettlementBreakdown& values)
{
    const double payable = values.competitor_pays - values.organizer_pays;
    // The card check concerns only a paid save with a positive net amount and the card method; the
    // others pass without a look at the card state.
    if (!paid || payable <= 0 || payment_method->currentText() != CARD_METHOD)
        return true;
    if (card_payment_covers(card_payment_status, card_transaction_id->text(), card_payment_amount, payable))
        return true;
    update_card_payment_panel();
    m_deps.prompter->information(this, QStringLiteral("Bankkártyás fizetés nincs visszaigazolva"),
                                 QStringLiteral("Előbb végezd el a terhelést a POS-terminálon, add meg a "
                                                "tranzakcióazonosítót, majd kattints a „Sikeres fizetés "
                                                "rögzítése” gombra."));
    card_transaction_id->setFocus();
    return false;
}

bool SettlementManagerDialog::configure_card_terminal()
{
    // In embedded mode the host shows its own settings page, so false here means that no dialog
    // was accepted, not that something failed.
    if (embedded) {
        m_host->show_settings(QStringLiteral("terminal"));
        return false;
    }
    billing::CardTerminalSettingsDialog editor(*m_deps.settings, *m_deps.prompter, this);
    if (look::run_dialog(m_deps.dialog_runner, editor) != QDialog::Accepted)
        return false;
    update_card_payment_panel();
    return true;
}

} // namespace vyx::gui::settlement
