#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "common/json.h"
#include "payments/prize_payouts.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::payments_window
{

// A read-only table of the paid settlements of one payment channel, with its details, a bank CSV and a PDF.
class PaymentChannelDialog : public QDialog
{
public:
    PaymentChannelDialog(std::vector<common::Json> rows, const QString& title, look::Prompter& prompter,
                         QWidget* parent = nullptr);

    static std::vector<std::string> display_values(const common::Json& item);
    void show_details();
    void save_bank_export();
    void save_pdf();

    QTableWidget* table = nullptr;
    QPushButton* details_button = nullptr;
    QPushButton* pdf_button = nullptr;
    QPushButton* csv_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    std::vector<common::Json> m_rows;
    QString m_title;
    look::Prompter& m_prompter;
};

// Prizes still owed, one row per beneficiary, with a CSV for the bank and a PDF.
class OutgoingTransferDialog : public QDialog
{
public:
    static constexpr const char* DEFAULT_TITLE = "Kimenő utalások – utalandó nyeremények";

    OutgoingTransferDialog(std::vector<payments::PrizeTransferRow> rows, look::Prompter& prompter,
                           QWidget* parent = nullptr,
                           const QString& title = QString::fromUtf8(DEFAULT_TITLE));

    static std::vector<std::string> display_values(const payments::PrizeTransferRow& row);
    void save_csv();
    void save_pdf();

    QLabel* notice = nullptr;
    QTableWidget* table = nullptr;
    QLabel* total_label = nullptr;
    QPushButton* pdf_button = nullptr;
    QPushButton* csv_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    std::vector<payments::PrizeTransferRow> m_rows;
    QString m_title;
    look::Prompter& m_prompter;
};

} // namespace vyx::gui::payments_window
