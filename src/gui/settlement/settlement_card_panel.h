#pragma once

#include <QString>

namespace vyx::gui::settlement
{

// How a card payment state is shown: its text, its colour and whether it counts as paid by card.
struct CardStatusLook
{
    QString text;
    QString colour;
    bool confirmed = false;
};

// "pending", "successful", "legacy" or "failed"; anything else looks like "pending".
CardStatusLook card_status_look(const QString& status);

// The panel's state line: the status text, the confirmation time with a space for the "T", and for a
// successful payment its amount in whole forints, joined by " · ".
QString card_state_line(const QString& status, const QString& paid_at, double amount);

// The terminal line from card_terminal/mode and card_terminal/provider.
QString card_configuration_line(const QString& mode, const QString& provider);

// Whether a paid save may go on with this card state for the payable amount.
bool card_payment_covers(const QString& status, const QString& transaction_id, double recorded_amount,
                         double payable);

} // namespace vyx::gui::settlement
