#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QDialog>
#include <QString>

#include "excel/charges_workbook.h"
#include "payments/extra_items.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::payments_window
{

// What the fee editor starts from: the window's fee settings, codes and the rows' figures.
struct ExtraSettingsInputs
{
    excel::OrderedMap<double> prices; // configured extra label -> net price
    excel::OrderedMap<bool> vat_by_item;
    bool box_vat_enabled = true;
    std::map<std::string, std::string> invoice_vat_rates; // extra label -> code
    std::string box_vat_rate = "27";
    double box_net_price = 0.0;
    double facility_fee_net = 0.0;
    std::string facility_vat_rate = "27";
    std::string event_information;
    std::vector<payments::ExternalStaffCost> external_costs;
    std::map<std::string, int> extra_usage_counts; // folded label -> rows
    bool facility_automatic = true;
    bool web_operator_extras_enabled = true;
};

// What a saved editor gives the window, all prices net.
struct ExtraSettingsValues
{
    excel::OrderedMap<double> extra_prices;
    excel::OrderedMap<bool> extra_vat; // code "27"
    bool box_vat_enabled = true;
    excel::OrderedMap<std::string> extra_vat_rates; // configured rows, then other operators' rows
    std::string box_vat_rate;
    double facility_fee_net = 0.0;
    std::string facility_vat_rate;
};

// Facility net, facility code and automatic assessment, as last saved.
using FacilitySettings = std::tuple<double, std::string, bool>;

// The fee and extra-item editor: box VAT, the daily facility fee, the extra catalogue with prices and
// codes, the web staff switch and the removal of other operators' items. Prices show net or gross; every
// amount field converts with its own row's code.
class ExtraSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PRICE_NAME_WIDTH = 255;
    static constexpr int PRICE_INPUT_WIDTH = 180;
    static constexpr int VAT_INPUT_WIDTH = 140;

    ExtraSettingsDialog(ExtraSettingsInputs inputs, look::Prompter& prompter, QWidget* parent = nullptr);

    ExtraSettingsValues values() const;
    bool facility_automatic() const;
    bool web_operator_extras_enabled() const;
    FacilitySettings facility_settings() const;

    void add_extra_row(const QString& label, double price, const QString& invoice_vat_rate,
                       bool price_is_gross = false);
    void remove_extra_row(const QString& label);
    bool confirm_global_extra_removal(const QString& label);
    void remove_external_extra_row(const QString& label, double unit_price);
    void load_prices_from_event_information();
    void add_extra_item();
    void update_price_display_mode(bool show_gross);
    void sync_box_vat_combos(QComboBox* source);
    double display_price(double net_price, const QString& vat_rate) const;
    static void add_vat_options(QComboBox* combo);
    // "27%" for a numeric code, the code itself otherwise.
    static QString vat_option_text(const QString& code);
    static QString vat_option_tooltip(const QString& code);

    // Labels whose removal the operator confirmed since the last save.
    std::vector<std::string> deleted_extra_labels;
    std::optional<FacilitySettings> saved_facility_settings;

    // Widgets the tests and the window reach.
    QCheckBox* price_mode_switch() const { return m_mode; }
    QDoubleSpinBox* extra_amount(const QString& label) const;
    QComboBox* extra_vat(const QString& label) const;
    QStringList extra_labels() const;
    std::vector<QComboBox*> box_vat_combos() const;
    QDoubleSpinBox* facility_amount() const { return m_facility_amount; }
    QComboBox* facility_vat() const { return m_facility_vat; }
    QCheckBox* facility_automatic_box() const { return m_facility_auto; }
    QCheckBox* web_staff_box() const { return m_web_staff; }
    QLineEdit* new_name() const { return m_new_name; }
    QDoubleSpinBox* new_amount() const { return m_new_amount; }
    QComboBox* new_vat() const { return m_new_vat; }
    int external_row_count() const { return static_cast<int>(m_external.size()); }

private:
    struct PriceField
    {
        QDoubleSpinBox* field = nullptr;
        QComboBox* vat = nullptr;
        bool gross = false;
        bool box = false;
    };
    struct NameLabel
    {
        QLabel* widget = nullptr;
        QString label;
        bool colon = false;
    };
    struct ExtraRow
    {
        QString label;
        QDoubleSpinBox* amount = nullptr;
        QComboBox* vat = nullptr;
        QWidget* row = nullptr;
    };
    struct BoxRow
    {
        QString label;
        QDoubleSpinBox* amount = nullptr;
        QComboBox* vat = nullptr;
    };
    struct ExternalRow
    {
        QString label;
        double unit_price = 0.0;
        QComboBox* vat = nullptr;
        QWidget* row = nullptr;
    };

    QDoubleSpinBox* amount_field(double maximum = 10000000.0, const QString& suffix = QStringLiteral(" Ft"));
    QComboBox* vat_combo(const QString& code);
    QLabel* price_name_label(const QString& label, bool colon);
    void update_price_name_label(NameLabel& name);
    void register_price_field(QDoubleSpinBox* field, QComboBox* vat, bool box = false);
    void unregister_row(QWidget* row);
    QString field_code(const PriceField& field) const;
    double net_of(const QDoubleSpinBox* field) const;
    void set_displayed_net(QDoubleSpinBox* field, double net);
    void build_box_rows(QVBoxLayout* layout);
    void build_external_rows(QVBoxLayout* layout);

    ExtraSettingsInputs m_inputs;
    look::Prompter& m_prompter;
    bool m_show_gross = true;
    QCheckBox* m_mode = nullptr;
    std::vector<PriceField> m_fields;
    std::vector<NameLabel> m_names;
    std::vector<ExtraRow> m_extras;
    std::vector<BoxRow> m_boxes;
    std::vector<ExternalRow> m_external;
    QVBoxLayout* m_extra_layout = nullptr;
    QDoubleSpinBox* m_facility_amount = nullptr;
    QComboBox* m_facility_vat = nullptr;
    QCheckBox* m_facility_auto = nullptr;
    QCheckBox* m_web_staff = nullptr;
    QLineEdit* m_new_name = nullptr;
    QDoubleSpinBox* m_new_amount = nullptr;
    QComboBox* m_new_vat = nullptr;
};

} // namespace vyx::gui::payments_window
