/*
 * Builds the editor for the prices and VAT codes of boxes, the facility fee and extra items.
 * Prices are shown net or gross; each registered field remembers which of the two it holds, and
 * the net is worked out again when the values are read. Rows can be added, removed or reloaded
 * from the event notice while the dialog is open. They are tracked through raw widget pointers, so
 * a row has to leave those lists before its widget goes. Nothing is stored here: saving merely
 * accepts the dialog, and the result is read from it through its getters.
 */
#include "gui/payments_window/extra_settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "billing/settlement_items.h"
#include "common/text.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"
#include "payments/checkout_settlements.h"
#include "payments/fee_rules.h"
#include "payments/notice_prices.h"
#include "payments/payment_text.h"

namespace vyx::gui::payments_window
{
namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Used for comparing labels only; the label itself is kept and shown as it was given.
std::string folded(const QString& text)
{
    return common::fold_text(text.toStdString());
}

// The editor's look: one sheet over object names.
const char* STYLE = R"(
QDialog#ExtraSettingsDialog, QWidget#ExtraSettingsBody { background: #03101e; color: #eef8ff;
    font-family: "Segoe UI"; font-size: 12px; }
QLabel, QCheckBox { color: #eef8ff; background: transparent; }
QLabel#ExtraSettingsTitle { color: #ffffff; font-size: 22px; font-weight: 600; }
QLabel#ExtraSettingsSubtitle, QLabel#ExtraSettingsHint, QLabel#PriceModeWord { color: #7fa8c2; }
QLabel#ExtraSettingsSection { color: #5fcfff; font-size: 14px; font-weight: bold; }
QLabel#ExternalOperator { color: #7ddcff; font-size: 11px; }
QCheckBox#PriceModeSwitch::indicator { width: 34px; height: 18px; border-radius: 9px; background: #17364b; }
QCheckBox#PriceModeSwitch::indicator:checked { background: #0ea5d8; }
QDoubleSpinBox, QLineEdit, QComboBox { background: #071f35; color: #eef8ff; border: 1px solid #2b6789;
    border-radius: 6px; padding: 4px 8px; }
QDoubleSpinBox:focus, QLineEdit:focus, QComboBox:focus { border-color: #38bdf8; }
QPushButton { background: #092b46; color: #eef8ff; border: 1px solid #2b6789; border-radius: 6px;
    padding: 6px 14px; }
QPushButton:hover { background: #0b5276; }
QPushButton#ExtraSettingsSave, QPushButton#ExtraSettingsAdd { background: #087ead; color: #ffffff; }
QPushButton#ExtraSettingsLoad { background: #071f35; color: #7ddcff; }
QToolButton#ExtraRemove { background: transparent; border: none; }
QFrame#NewExtraBar { background: #051d31; border: 1px solid #25739a; border-radius: 8px; }
QFrame#ExtraSettingsSeparator { background: #174f6d; max-height: 1px; min-height: 1px; border: none; }
)";

// The object name ties the label to its rule in STYLE. A name without a rule of its own gets the
// general QLabel colours.
QLabel* styled_label(const QString& text, const char* name, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// The line is drawn by the sheet, which gives this name a background and a height of one pixel, so
// the frame's own drawing is turned off.
QFrame* separator()
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("ExtraSettingsSeparator"));
    line->setFrameShape(QFrame::NoFrame);
    return line;
}

// The box variants ordered stone first, then mobile, then the rest, each group by folded label.
std::vector<std::pair<std::string, double>> ordered_box_variants(const excel::OrderedMap<double>& variants)
{
    std::vector<std::pair<std::string, double>> ordered(variants.begin(), variants.end());
    const auto group = [](const std::string& label) {
        const std::string key = common::fold_text(label);
        // This test comes first, so a label that holds both words belongs to the stone group.
        if (key.find("kő") != std::string::npos)
            return 0;
        if (key.find("mobil") != std::string::npos)
            return 1;
        return 2;
    };
    // The sort is stable, so labels that fold to the same text within a group keep the order in
    // which they came.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        const int ga = group(a.first);
        const int gb = group(b.first);
        return ga != gb ? ga < gb : common::fold_text(a.first) < common::fold_text(b.first);
    });
    return ordered;
}

// Reads the bare code stored as item data and not the visible text, which may carry a percent
// sign. Without a combo the code is 27.
QString combo_code(const QComboBox* combo)
{
    return combo ? combo->currentData().toString() : QStringLiteral("27");
}

} // namespace

// Codes that are plain numbers get a percent sign, so 27 shows as 27% and 5.5 as 5.5%; a code with
// letters is shown as it is. The pattern is static and so is compiled once.
QString ExtraSettingsDialog::vat_option_text(const QString& code)
{
    static const QRegularExpression numeric(QStringLiteral("^\\d+(\\.\\d+)?$"));
    return numeric.match(code).hasMatch() ? code + QStringLiteral("%") : code;
}

// The table of special codes is asked first, and an entry without a description falls back to the
// code itself. A code that is not in the table is worded as a percentage rate.
QString ExtraSettingsDialog::vat_option_tooltip(const QString& code)
{
    for (const auto& [special, description] : vyx::billing::SPECIAL_VAT_DESCRIPTIONS)
        if (q(special) == code)
            return description.empty() ? code : q(description);
    return code + s("% áfakulcs");
}

// The VAT combos of this dialog are all filled here, so they share one list in one order.
// sync_box_vat_combos relies on that when it copies an index from one combo to another.
void ExtraSettingsDialog::add_vat_options(QComboBox* combo)
{
    for (const std::string& code : vyx::billing::VAT_OPTIONS) {
        const QString value = q(code);
        combo->addItem(vat_option_text(value), value);
        combo->setItemData(combo->count() - 1, vat_option_tooltip(value), Qt::ToolTipRole);
    }
}

ExtraSettingsDialog::ExtraSettingsDialog(ExtraSettingsInputs inputs, look::Prompter& prompter,
                                         QWidget* parent)
    : QDialog(parent), m_inputs(std::move(inputs)), m_prompter(prompter)
{
    setObjectName(QStringLiteral("ExtraSettingsDialog"));
    setWindowTitle(s("Extra díjak beállítása"));
    resize(820, 650);
    setStyleSheet(QString::fromUtf8(STYLE));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    // 1. Header with the net/gross switch.
    auto* header = new QHBoxLayout;
    header->addWidget(styled_label(s("Díjtételek és árak"), "ExtraSettingsTitle"));
    header->addStretch(1);
    header->addWidget(new QLabel(s("Nettó")));
    m_mode = new QCheckBox;
    m_mode->setObjectName(QStringLiteral("PriceModeSwitch"));
    m_mode->setToolTip(s("Váltás a nettó és a bruttó árak megjelenítése között"));
    m_mode->setChecked(true);
    header->addWidget(m_mode);
    header->addWidget(new QLabel(s("Bruttó")));
    layout->addLayout(header);
    auto* subtitle = styled_label(
        s("Az itt létrehozott extra tételek jelennek meg az egyedi és tömeges extra-felvitelben. Az extra "
          "lovashoz vagy konkrét lóhoz is hozzárendelhető."),
        "ExtraSettingsSubtitle");
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    // 2. Box rows.
    layout->addWidget(styled_label(s("Alapdíjak"), "ExtraSettingsSection"));
    build_box_rows(layout);

    // 3. Facility fee.
    auto* facility = new QHBoxLayout;
    facility->addWidget(price_name_label(s("Létesítményhasználati díj"), true));
    m_facility_amount = amount_field(10000000.0, s(" Ft / nap"));
    facility->addWidget(m_facility_amount);
    facility->addWidget(new QLabel(s("Számla adókulcsa:")));
    m_facility_vat = vat_combo(q(m_inputs.facility_vat_rate));
    facility->addWidget(m_facility_vat);
    facility->addSpacing(48);
    facility->addStretch(1);
    // Registration has to come before the net is set: set_displayed_net looks the field up among
    // the registered ones to learn its mode and code, and an unregistered field would show the
    // bare net even in gross mode.
    register_price_field(m_facility_amount, m_facility_vat);
    set_displayed_net(m_facility_amount, m_inputs.facility_fee_net);
    layout->addLayout(facility);
    m_facility_auto =
        new QCheckBox(s("Létesítményhasználati díj automatikus felszámítása a boxfoglalás nélküli lovaknak"));
    m_facility_auto->setChecked(m_inputs.facility_automatic);
    layout->addWidget(m_facility_auto);
    auto* facility_hint = styled_label(
        s("A fenti összeg a létesítményhasználati díj egy lóra, egy napra. Automatikusan csak azokra a "
          "napokra számoljuk fel, amelyekre a lónál nevezési díj szerepel. A startdíj és a startok száma nem "
          "befolyásolja. A boxfoglalással rendelkező lovak mentesek; a kézi napbeállítások és mentességek "
          "megmaradnak."),
        "ExtraSettingsHint");
    facility_hint->setWordWrap(true);
    layout->addWidget(facility_hint);
    layout->addWidget(separator());

    // 4. The extra catalogue.
    auto* section = new QHBoxLayout;
    section->addWidget(styled_label(s("Választható extra tételek"), "ExtraSettingsSection"));
    section->addStretch(1);
    auto* load = new QPushButton(look::payment_icon(QStringLiteral("refresh"), QStringLiteral("#7ddcff")),
                                 s("Árak betöltése"));
    load->setObjectName(QStringLiteral("ExtraSettingsLoad"));
    load->setToolTip(
        s("A versenykiírásban szereplő extra tételekkel és árakkal lecseréli a jelenlegi listát."));
    connect(load, &QPushButton::clicked, this, [this] { load_prices_from_event_information(); });
    section->addWidget(load);
    layout->addLayout(section);
    auto* price_hint = styled_label(s("A fizetési ablakban az ár már nem írható át; mindig az itt beállított "
                                      "érték kerül a kiválasztott lóhoz."),
                                    "ExtraSettingsHint");
    price_hint->setWordWrap(true);
    layout->addWidget(price_hint);

    // 5. One row per configured item.
    m_extra_layout = new QVBoxLayout;
    m_extra_layout->setSpacing(8);
    layout->addLayout(m_extra_layout);
    for (const auto& [label, price] : m_inputs.prices.entries()) {
        // The code is looked up by the exact label, and an item without a stored code starts at
        // 27.
        const auto code = m_inputs.invoice_vat_rates.find(label);
        add_extra_row(q(label), price, code != m_inputs.invoice_vat_rates.end() ? q(code->second) : s("27"));
    }

    // 6. The new-item bar.
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("NewExtraBar"));
    auto* bar_layout = new QHBoxLayout(bar);
    m_new_name = new QLineEdit;
    m_new_name->setPlaceholderText(s("Új tétel neve, pl. Áramdíj"));
    bar_layout->addWidget(m_new_name, 1);
    m_new_amount = amount_field();
    bar_layout->addWidget(m_new_amount);
    m_new_vat = vat_combo(s("27"));
    bar_layout->addWidget(m_new_vat);
    auto* add = new QPushButton(s("+ Új extra hozzáadása"));
    add->setObjectName(QStringLiteral("ExtraSettingsAdd"));
    connect(add, &QPushButton::clicked, this, [this] { add_extra_item(); });
    connect(m_new_name, &QLineEdit::returnPressed, this, [this] { add_extra_item(); });
    bar_layout->addWidget(add);
    layout->addWidget(bar);

    // 7. The web staff switch.
    m_web_staff = new QCheckBox(s("Külső, regisztrált Staff felhasználók extra tételt vihetnek fel a weben"));
    m_web_staff->setChecked(m_inputs.web_operator_extras_enabled);
    layout->addWidget(m_web_staff);
    auto* web_hint = styled_label(
        s("A webes felvitel csak az aktuális vagy jövőbeli versenyekhez engedélyezett. Lezajlott versenyhez "
          "akkor sem vihető fel új extra tétel, ha ez a kapcsoló be van jelölve."),
        "ExtraSettingsHint");
    web_hint->setWordWrap(true);
    layout->addWidget(web_hint);

    // 8. Other operators' items.
    if (!m_inputs.external_costs.empty())
        build_external_rows(layout);

    // 9. Save and cancel.
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save = new QPushButton(look::payment_icon(QStringLiteral("check"), QStringLiteral("#ffffff")),
                                 s("Beállítások mentése"));
    save->setObjectName(QStringLiteral("ExtraSettingsSave"));
    // Saving only closes the dialog as accepted. Removals have been confirmed one by one before
    // this point, so no further question follows.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(look::payment_icon(QStringLiteral("x")), s("Mégse"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Connected last, so that setting the switch during construction starts no conversion while
    // the fields are still being built and filled.
    connect(m_mode, &QCheckBox::toggled, this, [this](bool gross) { update_price_display_mode(gross); });
}

// Box prices come from the event notice and cannot be typed here; only the VAT code can be chosen,
// and one choice holds for all box rows. When the notice lists no variants, a single general row
// with the given net box price stands in, so there is at least one box row.
void ExtraSettingsDialog::build_box_rows(QVBoxLayout* layout)
{
    auto variants =
        ordered_box_variants(payments::box_extra_prices_from_event_information(m_inputs.event_information));
    if (variants.empty())
        variants.emplace_back("Boxdíj", m_inputs.box_net_price);
    for (const auto& [label, net] : variants) {
        auto* row = new QHBoxLayout;
        row->addWidget(price_name_label(q(label), true));
        QDoubleSpinBox* amount = amount_field();
        amount->setReadOnly(true);
        amount->setButtonSymbols(QAbstractSpinBox::NoButtons);
        row->addWidget(amount);
        row->addWidget(new QLabel(s("Számla adókulcsa:")));
        QComboBox* vat = vat_combo(q(m_inputs.box_vat_rate));
        // Connected after vat_combo has picked the starting code, so that filling the combo does
        // not set off the copying to the other rows.
        connect(vat, &QComboBox::currentIndexChanged, this, [this, vat] { sync_box_vat_combos(vat); });
        row->addWidget(vat);
        row->addSpacing(48);
        row->addStretch(1);
        // The last argument marks a box price, for which field_code reports a zero rate while box
        // VAT is off, whatever the combo shows.
        register_price_field(amount, vat, true);
        set_displayed_net(amount, net);
        m_boxes.push_back({q(label), amount, vat});
        layout->addLayout(row);
    }
}

// Lists the items recorded by other operators. Their price is read-only; the choices here are the
// VAT code and the removal of the whole item.
void ExtraSettingsDialog::build_external_rows(QVBoxLayout* layout)
{
    layout->addWidget(separator());
    layout->addWidget(styled_label(s("Más kezelők által felvett extra tételek"), "ExtraSettingsSection"));
    auto* hint = styled_label(s("A közös elszámolásban más kezelők által felvett tételek. A törlés minden "
                                "érintett lovasnál és lónál törli a tételt."),
                              "ExtraSettingsHint");
    hint->setWordWrap(true);
    layout->addWidget(hint);
    for (const payments::ExternalStaffCost& cost : m_inputs.external_costs) {
        auto* row = new QWidget;
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        const QString label = cost.label.empty() ? s("Külső tétel") : q(cost.label);
        // A small record in the form that extra_audit_tooltip reads, so the operator and the time
        // are worded by the same function as the audit entries.
        payments::StateJson record{{"operator", cost.operator_name}, {"timestamp", cost.timestamp}};
        QString tooltip = q(payments::extra_audit_tooltip(&record));
        if (!cost.note.empty())
            tooltip += s("\nMegjegyzés: ") + q(cost.note);
        QLabel* name = price_name_label(label, false);
        name->setToolTip(tooltip);
        row_layout->addWidget(name);
        QDoubleSpinBox* amount = amount_field(100000000.0);
        amount->setReadOnly(true);
        amount->setButtonSymbols(QAbstractSpinBox::NoButtons);
        amount->setValue(cost.unit_price_huf);
        amount->setToolTip(tooltip);
        row_layout->addWidget(amount);
        auto* who = styled_label(s("Kezelő: ") +
                                     (cost.operator_name.empty() ? s("ismeretlen") : q(cost.operator_name)),
                                 "ExternalOperator");
        who->setToolTip(tooltip);
        row_layout->addWidget(who);
        row_layout->addWidget(new QLabel(s("Számla adókulcsa:")));
        const auto code = m_inputs.invoice_vat_rates.find(cost.label);
        QComboBox* vat = vat_combo(code != m_inputs.invoice_vat_rates.end() ? q(code->second) : s("27"));
        row_layout->addWidget(vat);
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("ExtraRemove"));
        remove->setIcon(look::payment_icon(QStringLiteral("trash"), QStringLiteral("#fda4af")));
        remove->setToolTip(s("A tétel törlése minden lovastól és lótól"));
        remove->setFixedWidth(48);
        // Captured by value because the click comes long after this loop. Label and price together
        // pick out the row, since one label can stand here at two prices.
        const double unit_price = cost.unit_price_huf;
        connect(remove, &QToolButton::clicked, this,
                [this, label, unit_price] { remove_external_extra_row(label, unit_price); });
        row_layout->addWidget(remove);
        row_layout->addStretch(1);
        m_external.push_back({label, unit_price, vat, row});
        layout->addWidget(row);
    }
}

// With zero decimals the field rounds whatever is set into it to whole forints, so 1268.73 shows,
// and later reads back, as 1269. Values below zero or above the maximum are brought to the nearest
// bound.
QDoubleSpinBox* ExtraSettingsDialog::amount_field(double maximum, const QString& suffix)
{
    auto* field = new QDoubleSpinBox;
    field->setRange(0.0, maximum);
    field->setDecimals(0);
    field->setLocale(QLocale(QLocale::Hungarian, QLocale::Hungary));
    field->setGroupSeparatorShown(true);
    field->setSuffix(suffix);
    field->setFixedWidth(PRICE_INPUT_WIDTH);
    return field;
}

// A code that is not among the options is not kept: the combo falls back to 27, and that is what
// values() then reports.
QComboBox* ExtraSettingsDialog::vat_combo(const QString& code)
{
    auto* combo = new QComboBox;
    add_vat_options(combo);
    const int index = combo->findData(code);
    combo->setCurrentIndex(index >= 0 ? index : combo->findData(QStringLiteral("27")));
    combo->setFixedWidth(VAT_INPUT_WIDTH);
    return combo;
}

// Each name label is remembered with its plain text and its colon, so that a change of mode can
// word it again. The pointer stays in the list until unregister_row drops it.
QLabel* ExtraSettingsDialog::price_name_label(const QString& label, bool colon)
{
    auto* widget = new QLabel;
    widget->setTextFormat(Qt::RichText);
    widget->setFixedWidth(PRICE_NAME_WIDTH);
    m_names.push_back({widget, label, colon});
    update_price_name_label(m_names.back());
    return widget;
}

void ExtraSettingsDialog::update_price_name_label(NameLabel& name)
{
    const QString mode = m_show_gross ? s("bruttó") : s("nettó");
    // The widget shows rich text, so the label is escaped first; a < in an item's name would
    // otherwise be read as the start of a tag. Only the mode word is wrapped in real markup.
    name.widget->setText(q(payments::escape(name.label.toStdString())) +
                         s(" <span style=\"color:#7fa8c2; font-size:10px;\">(") + mode + s(")</span>") +
                         (name.colon ? s(":") : QString()));
}

// The field is recorded as holding a value in the present mode. Whoever fills it next has to give
// the value in that mode or go through set_displayed_net.
void ExtraSettingsDialog::register_price_field(QDoubleSpinBox* field, QComboBox* vat, bool box)
{
    m_fields.push_back({field, vat, m_show_gross, box});
}

QString ExtraSettingsDialog::field_code(const PriceField& field) const
{
    // A box without VAT shows its net in both modes.
    if (field.box && !m_inputs.box_vat_enabled)
        return QStringLiteral("0");
    return combo_code(field.vat);
}

// Only computes a number and touches no field. In net mode the rate plays no part.
double ExtraSettingsDialog::display_price(double net_price, const QString& vat_rate) const
{
    return m_show_gross ? payments::gross_amount(net_price, vat_rate.toStdString()) : net_price;
}

// Shows a net price according to the field's own recorded mode and VAT code: a net of 1000 at 27
// is set as 1270 in a gross field and as 1000 in a net one.
void ExtraSettingsDialog::set_displayed_net(QDoubleSpinBox* field, double net)
{
    for (const PriceField& entry : m_fields)
        if (entry.field == field) {
            field->setValue(entry.gross ? payments::gross_amount(net, field_code(entry).toStdString()) : net);
            return;
        }
    field->setValue(net);
}

// Choosing another VAT code does not alter the number in the field, so in gross mode it is the net
// that moves: 1270 reads as 1000 at a rate of 27 and as about 1210 at a rate of 5. In net mode the
// number is returned as it stands.
double ExtraSettingsDialog::net_of(const QDoubleSpinBox* field) const
{
    for (const PriceField& entry : m_fields)
        if (entry.field == field)
            return entry.gross ? vyx::billing::net_from_gross(field->value(), field_code(entry).toStdString())
                               : field->value();
    return field->value();
}

void ExtraSettingsDialog::update_price_display_mode(bool show_gross)
{
    m_show_gross = show_gross;
    for (PriceField& entry : m_fields) {
        // An entry already in the wanted mode is skipped; otherwise VAT would be added or taken
        // off a second time.
        if (entry.gross == show_gross)
            continue;
        // Code and number are read before the field is overwritten, and the entry's mode is
        // updated last, so that the two agree again. A net of 1000 at 27 becomes 1270 and turns
        // back into 1000 at the next switch.
        const std::string code = field_code(entry).toStdString();
        const double value = entry.field->value();
        entry.field->setValue(show_gross ? payments::gross_amount(value, code)
                                         : vyx::billing::net_from_gross(value, code));
        entry.gross = show_gross;
    }
    for (NameLabel& name : m_names)
        update_price_name_label(name);
}

void ExtraSettingsDialog::sync_box_vat_combos(QComboBox* source)
{
    for (BoxRow& box : m_boxes) {
        if (box.vat == source)
            continue;
        // Without the blocker each combo changed here would signal in turn and start this method
        // again with itself as the source.
        const QSignalBlocker quiet(box.vat);
        box.vat->setCurrentIndex(source->currentIndex());
    }
}

// price_is_gross tells how the given price is meant, independently of the mode now shown. The row
// is registered as a price field and entered in m_extras, and both entries have to go when it is
// removed.
void ExtraSettingsDialog::add_extra_row(const QString& label, double price, const QString& invoice_vat_rate,
                                        bool price_is_gross)
{
    auto* row = new QWidget;
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->addWidget(price_name_label(label, false));
    QDoubleSpinBox* amount = amount_field();
    row_layout->addWidget(amount);
    row_layout->addWidget(new QLabel(s("Számla adókulcsa:")));
    QComboBox* vat = vat_combo(invoice_vat_rate.isEmpty() ? s("27") : invoice_vat_rate);
    row_layout->addWidget(vat);
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("ExtraRemove"));
    remove->setIcon(look::payment_icon(QStringLiteral("trash"), QStringLiteral("#fda4af")));
    remove->setToolTip(s("Extra tétel törlése"));
    // The button finds its row by label at the time of the click, so labels have to stay unique in
    // the list. Both adding by hand and loading from the notice compare folded labels before they
    // add a row.
    connect(remove, &QToolButton::clicked, this, [this, label] { remove_extra_row(label); });
    row_layout->addWidget(remove);
    row_layout->addStretch(1);
    register_price_field(amount, vat);
    // A price already in the shown mode goes in directly, with no conversion that rounding could
    // shift. Otherwise it passes through the net: gross 1270 at 27 appears as 1000 in net mode,
    // and net 1000 as 1270 in gross mode.
    if (price_is_gross == m_show_gross)
        amount->setValue(price);
    else
        set_displayed_net(amount, price_is_gross
                                      ? vyx::billing::net_from_gross(price, combo_code(vat).toStdString())
                                      : price);
    m_extras.push_back({label, amount, vat, row});
    m_extra_layout->addWidget(row);
}

// Drops the field and name entries whose widgets lie inside the row. An entry left behind would
// point at a deleted widget at the next change of mode. The caller erases its own entry in
// m_extras or m_external afterwards.
void ExtraSettingsDialog::unregister_row(QWidget* row)
{
    std::erase_if(m_fields, [row](const PriceField& entry) { return row->isAncestorOf(entry.field); });
    std::erase_if(m_names, [row](const NameLabel& name) { return row->isAncestorOf(name.widget); });
    row->hide();
    // Deletion is deferred because this can run inside the click signal of the row's own remove
    // button, which is a child of the row.
    row->deleteLater();
}

// The usage count is looked up by folded label, and a label without an entry counts as zero but is
// still asked about. A yes only notes the label in deleted_extra_labels; the recorded charges are
// not touched here.
bool ExtraSettingsDialog::confirm_global_extra_removal(const QString& label)
{
    const auto count = m_inputs.extra_usage_counts.find(folded(label));
    const int used = count == m_inputs.extra_usage_counts.end() ? 0 : count->second;
    // The label is filled in last, so a percent sequence inside an item's name is not taken for a
    // placeholder.
    const bool yes = m_prompter.question(this, s("Extra tétel törlése"),
                                         s("Ebből az extra tételből még %1 db van felvéve.\n\nBiztosan "
                                           "törlöd a(z) „%2” tételt? A törlés minden "
                                           "kezelőnél, minden érintett lovasnál és lónál érvényesül.")
                                             .arg(used)
                                             .arg(label),
                                         false);
    if (yes)
        deleted_extra_labels.push_back(label.toStdString());
    return yes;
}

// The row is looked up before the question, so an unknown label asks nothing. A no leaves the row
// and the lists as they are.
void ExtraSettingsDialog::remove_extra_row(const QString& label)
{
    const auto found = std::find_if(m_extras.begin(), m_extras.end(),
                                    [&](const ExtraRow& row) { return row.label == label; });
    if (found == m_extras.end() || !confirm_global_extra_removal(label))
        return;
    unregister_row(found->row);
    m_extras.erase(found);
}

// Matches on label and price together. Comparing the doubles exactly works because both were
// copied from the same cost when the row was built.
void ExtraSettingsDialog::remove_external_extra_row(const QString& label, double unit_price)
{
    const auto found = std::find_if(m_external.begin(), m_external.end(), [&](const ExternalRow& row) {
        return row.label == label && row.unit_price == unit_price;
    });
    if (found == m_external.end() || !confirm_global_extra_removal(label))
        return;
    unregister_row(found->row);
    m_external.erase(found);
}

void ExtraSettingsDialog::add_extra_item()
{
    const QString name = q(common::trim(m_new_name->text().toStdString()));
    if (name.isEmpty()) {
        m_prompter.information(this, s("Új extra tétel"), s("Add meg az extra tétel nevét."));
        return;
    }
    // Names that fold to the same text count as one item. The check covers the dialog's own
    // catalogue and not the items of other operators.
    for (const ExtraRow& row : m_extras)
        if (folded(row.label) == folded(name)) {
            m_prompter.information(this, s("Extra tétel"), s("Ez az extra tétel már szerepel a listában."));
            return;
        }
    // The typed amount is in the mode now shown, so that mode is passed along with it. In gross
    // mode 1270 goes into the new row as 1270 and is read back as a net of 1000 at 27.
    add_extra_row(name, m_new_amount->value(), combo_code(m_new_vat), m_show_gross);
    // Name and amount are reset for the next item, while the chosen VAT code stays.
    m_new_name->clear();
    m_new_amount->setValue(0.0);
    m_new_name->setFocus();
}

// Brings the rows into line with the notice. With rows B and C and a notice that lists A and B,
// the user is asked about C, B takes the new price and A is added at 27. A declined removal leaves
// C in place.
void ExtraSettingsDialog::load_prices_from_event_information()
{
    const std::string& notice = m_inputs.event_information;
    const excel::OrderedMap<double> extras = payments::extra_prices_from_event_information(notice);
    const excel::OrderedMap<double> variants = payments::box_extra_prices_from_event_information(notice);
    const payments::BasePrices base = payments::base_prices_from_event_information(notice);
    // Ends before any row is touched when the notice yields neither extra items nor a basic box or
    // facility fee.
    if (extras.empty() && !base.box_fee && !base.facility_fee) {
        m_prompter.information(
            this, s("Árak betöltése"),
            s("A versenykiírás információiban nem található felismerhető extra tétel és ár."));
        return;
    }

    // An item the notice lists again keeps its row, code and the rows' amounts and takes the notice's
    // price; only the items the notice no longer lists go through the removal question.
    std::set<std::string> listed;
    for (const auto& [label, price] : extras.entries())
        listed.insert(common::fold_text(label));
    // The labels are copied out first because remove_extra_row erases from m_extras, which must
    // not happen while that list is being walked.
    std::vector<QString> unlisted;
    for (const ExtraRow& row : m_extras)
        if (!listed.count(folded(row.label)))
            unlisted.push_back(row.label);
    for (const QString& label : unlisted)
        remove_extra_row(label);
    for (const auto& [label, price] : extras.entries()) {
        const auto row = std::find_if(m_extras.begin(), m_extras.end(), [&](const ExtraRow& entry) {
            return folded(entry.label) == common::fold_text(label);
        });
        // The notice's price is taken as net and shown with the VAT code the row already has, so
        // an earlier choice of code survives the loading.
        if (row != m_extras.end())
            set_displayed_net(row->amount, price);
        else
            add_extra_row(q(label), price, s("27"));
    }

    // Variant prices go to the box rows with exactly the same label. The rows were built from the
    // same notice text, so their labels agree.
    if (!variants.empty()) {
        for (const auto& [label, price] : variants.entries())
            for (BoxRow& box : m_boxes)
                if (box.label == q(label))
                    set_displayed_net(box.amount, price);
    } else if (base.box_fee && !m_boxes.empty()) {
        // Without variants the dialog has just the one general box row, so the basic box fee goes
        // to the first entry.
        set_displayed_net(m_boxes.front().amount, *base.box_fee);
    }
    if (base.facility_fee)
        set_displayed_net(m_facility_amount, *base.facility_fee);

    // The message counts the items and variants the notice gave, not the rows that were changed.
    QStringList parts{s("%1 extra tétel").arg(extras.size())};
    if (!variants.empty())
        parts << s("%1 külön boxdíj").arg(variants.size());
    else if (base.box_fee)
        parts << s("Boxdíj");
    if (base.facility_fee)
        parts << s("Létesítményhasználati díj");
    m_prompter.information(this, s("Árak betöltése"),
                           s("Betöltve a versenykiírásból: %1. A korábban használt, de a kiírásban nem "
                             "szereplő tételek törölve.")
                               .arg(parts.join(s(", "))));
}

// Collects the prices as net, whichever mode is shown. Items of other operators contribute their
// VAT code only, as their price cannot be edited here.
ExtraSettingsValues ExtraSettingsDialog::values() const
{
    ExtraSettingsValues values;
    for (const ExtraRow& row : m_extras) {
        const std::string label = row.label.toStdString();
        const std::string code = combo_code(row.vat).toStdString();
        values.extra_prices.set(label, net_of(row.amount));
        // The flag is a second, coarser form of the code and is true for 27 alone: a code of 5
        // gives false here and 5 in the rates.
        values.extra_vat.set(label, code == "27");
        values.extra_vat_rates.set(label, code);
    }
    for (const ExternalRow& row : m_external) {
        const std::string label = row.label.toStdString();
        const std::string code = combo_code(row.vat).toStdString();
        values.extra_vat.set(label, code == "27");
        values.extra_vat_rates.set(label, code);
    }
    // The box combos move together, so the first one speaks for all of them.
    values.box_vat_rate =
        m_boxes.empty() ? m_inputs.box_vat_rate : combo_code(m_boxes.front().vat).toStdString();
    values.box_vat_enabled = values.box_vat_rate == "27";
    values.facility_fee_net = net_of(m_facility_amount);
    values.facility_vat_rate = combo_code(m_facility_vat).toStdString();
    return values;
}

bool ExtraSettingsDialog::facility_automatic() const
{
    return m_facility_auto->isChecked();
}

bool ExtraSettingsDialog::web_operator_extras_enabled() const
{
    return m_web_staff->isChecked();
}

// Goes through values(), so the fee is brought from gross to net in the same way as in the full
// result.
FacilitySettings ExtraSettingsDialog::facility_settings() const
{
    const ExtraSettingsValues present = values();
    return {present.facility_fee_net, present.facility_vat_rate, facility_automatic()};
}

// Labels are compared exactly, and an unknown one gives null. The pointer is good only until its
// row is removed.
QDoubleSpinBox* ExtraSettingsDialog::extra_amount(const QString& label) const
{
    for (const ExtraRow& row : m_extras)
        if (row.label == label)
            return row.amount;
    return nullptr;
}

QComboBox* ExtraSettingsDialog::extra_vat(const QString& label) const
{
    for (const ExtraRow& row : m_extras)
        if (row.label == label)
            return row.vat;
    return nullptr;
}

QStringList ExtraSettingsDialog::extra_labels() const
{
    QStringList labels;
    for (const ExtraRow& row : m_extras)
        labels << row.label;
    return labels;
}

// Given in the order of the box rows; the first is the one whose code values() reports.
std::vector<QComboBox*> ExtraSettingsDialog::box_vat_combos() const
{
    std::vector<QComboBox*> combos;
    for (const BoxRow& box : m_boxes)
        combos.push_back(box.vat);
    return combos;
}

} // namespace vyx::gui::payments_window
