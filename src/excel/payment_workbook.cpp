/*
 * Turns payment rows and loosely typed settlement records into a workbook of three sheets.
 * payment_workbook_row_from_json and write_settlements read JSON through the same small helpers,
 * which replace missing or unsuitable values with defaults instead of failing.
 * export_payment_workbook prepares the folder and the texts, then fills the sheets inside the
 * build step of write_workbook_via. Each table sheet is set up by prepare_sheet before its data
 * goes in below the heading row. The formats are made once per workbook and shared by its sheets.
 */
#include "excel/payment_workbook.h"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "common/float_text.h"
#include "common/rounding.h"
#include "excel/new_workbook.h"

namespace vyx::excel
{

namespace
{

using Json = nlohmann::json;

// The quotes make Ft literal text in the number format, so the cell itself stays a number that can
// be summed.
constexpr const char* MONEY_FORMAT = "#,##0 \"Ft\"";

// A value of an open record as the text it shows; null and missing keys give empty text.
std::string json_text(const Json& object, const char* key)
{
    // This also covers a null record, such as the issuer of a settlement that has none.
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_boolean())
        return found->get<bool>() ? "True" : "False";
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    if (found->is_number_unsigned())
        return std::to_string(found->get<unsigned long long>());
    if (found->is_number_float())
        return common::python_float_repr(found->get<double>());
    // What is left here is an array or an object, shown as compact JSON.
    return found->dump();
}

// Reads an amount without ever refusing it: numbers as they are, booleans as 1 or 0, strings by
// parsing, and anything else, null included, as 0.
double json_number(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        // A decimal comma is turned into a point before parsing: "12,5" becomes "12.5" and reads
        // as 12.5 where the point is the decimal sign.
        for (char& c : text)
            if (c == ',')
                c = '.';
        try {
            std::size_t used = 0;
            const double number = std::stod(text, &used);
            // stod stops at the first character it can't use, so the whole text must have been
            // consumed. "1 500" stops after one of five characters and gives 0, not 1.
            return used == text.size() ? number : 0.0;
        } catch (const std::exception&) {
            // stod throws for text with no number in it, such as an empty string, and for values
            // outside the range of double.
            return 0.0;
        }
    }
    return 0.0;
}

double json_number(const Json& object, const char* key)
{
    if (!object.is_object())
        return 0.0;
    const auto found = object.find(key);
    return found == object.end() ? 0.0 : json_number(*found);
}

// Decides yes or no by content rather than by type: zero, empty text, an empty array or object,
// null and a missing key are false. Any other text is true, so the string "0" counts as yes.
bool json_truthy(const Json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string())
        return !found->get<std::string>().empty();
    return !found->empty();
}

// Each value goes through json_number, so an unreadable amount keeps its name in the list with 0
// beside it. A missing key or a value that isn't an object gives an empty list.
AmountList json_amounts(const Json& object, const char* key)
{
    AmountList result;
    if (!object.is_object())
        return result;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object())
        return result;
    for (auto item = found->begin(); item != found->end(); ++item)
        result.emplace_back(item.key(), json_number(item.value()));
    return result;
}

// Whole forints with the thousands separated by blanks: 12000 -> "12 000".
std::string grouped_forints(double amount)
{
    const auto whole = static_cast<long long>(common::round_half_even(amount, 0));
    // The sign is taken off before grouping so that the minus isn't counted as a digit; it is put
    // back at the end.
    std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A blank goes in wherever the number of digits still to come is a multiple of three. For
        // 1234567 that is before index 1 (six left) and index 4 (three left), which gives "1 234
        // 567". The test on i keeps a blank from leading a number such as 123456.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += digits[i];
    }
    // The sign is decided after rounding, so -0.4 shows as "0" and not as "-0".
    return (whole < 0 ? "-" : "") + grouped;
}

// Handles owned by the workbook; they must not be used after it has been closed.
struct Formats
{
    lxw_format* header = nullptr;
    lxw_format* data = nullptr;
    lxw_format* money = nullptr;
    lxw_format* info_label = nullptr;
};

// Must run once for each workbook, because a format can only be used in the workbook that created
// it. The money format repeats the alignment and wrapping of the data format and adds the
// currency.
Formats make_formats(NewWorkbook& workbook)
{
    Formats formats;
    formats.header = workbook.add_format();
    format_set_bold(formats.header);
    format_set_font_color(formats.header, 0xFFFFFF);
    format_set_bg_color(formats.header, 0x0B3954);
    format_set_pattern(formats.header, LXW_PATTERN_SOLID);
    format_set_align(formats.header, LXW_ALIGN_CENTER);
    format_set_align(formats.header, LXW_ALIGN_VERTICAL_CENTER);
    formats.data = workbook.add_format();
    format_set_align(formats.data, LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(formats.data);
    formats.money = workbook.add_format();
    format_set_align(formats.money, LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(formats.money);
    format_set_num_format(formats.money, MONEY_FORMAT);
    formats.info_label = workbook.add_format();
    format_set_bold(formats.info_label);
    format_set_bg_color(formats.info_label, 0xD9F1FC);
    format_set_pattern(formats.info_label, LXW_PATTERN_SOLID);
    return formats;
}

// A column's place in the list is its place on the sheet, so the list must keep the same order as
// the column numbers used by the code that writes the rows.
struct Column
{
    const char* heading;
    double width;
};

// Headings, widths, frozen heading row, hidden grid and an autofilter over the used range.
void prepare_sheet(lxw_worksheet* sheet, const std::vector<Column>& columns, std::size_t data_rows,
                   const Formats& formats)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto column = static_cast<lxw_col_t>(i);
        check_lxw(worksheet_set_column(sheet, column, column, columns[i].width, nullptr), "Column width");
        check_lxw(worksheet_write_string(sheet, 0, column, columns[i].heading, formats.header), "Heading");
    }
    check_lxw(worksheet_set_row(sheet, 0, 24, nullptr), "Heading row");
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_gridlines(sheet, LXW_HIDE_ALL_GRIDLINES);
    // The heading is row 0 and the data fills rows 1 to data_rows, so data_rows is itself the last
    // row: three records give rows 0 to 3. Without records the filter covers just the heading. The
    // column list must not be empty, since its size less one is the last column.
    check_lxw(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(data_rows),
                                   static_cast<lxw_col_t>(columns.size() - 1)),
              "Autofilter");
}

// An empty text with a format becomes a formatted blank cell. A text longer than the 32,767
// characters an Excel cell can hold makes the library return an error, which check_lxw throws and
// which ends the export.
void write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const std::string& text,
                lxw_format* format)
{
    check_lxw(worksheet_write_string(sheet, row, column, text.c_str(), format), "Cell");
}

void write_money(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, double value, lxw_format* format)
{
    // A worksheet cell has no numeric form for NaN or infinity, so these are written as 0.
    check_lxw(worksheet_write_number(sheet, row, column, std::isfinite(value) ? value : 0.0, format), "Cell");
}

// The column numbers below are tied to the heading list by position alone. Inserting a column
// means renumbering the later writes as well.
void write_payments(lxw_worksheet* sheet, const std::vector<PaymentWorkbookRow>& charges,
                    const Formats& formats)
{
    prepare_sheet(sheet,
                  {{"Lovas", 24},
                   {"Licenc", 12},
                   {"Fizető", 24},
                   {"Ló", 24},
                   {"Ló azonosító", 14},
                   {"Egyesület", 24},
                   {"Boxdíj", 13},
                   {"Létesítménydíj", 16},
                   {"Nevezési díjak", 34},
                   {"Startdíjak", 34},
                   {"Extra tételek", 34},
                   {"Nyeremény", 13},
                   {"Fizetendő", 14},
                   {"Fizetve", 11},
                   {"Fizetési mód", 16},
                   {"Fizetés időpontja", 20},
                   {"Megjegyzés", 34}},
                  charges.size(), formats);
    // Row 0 holds the headings written by prepare_sheet.
    lxw_row_t row = 1;
    for (const auto& charge : charges) {
        write_text(sheet, row, 0, charge.rider_name, formats.data);
        write_text(sheet, row, 1, charge.license_no, formats.data);
        write_text(sheet, row, 2, charge.payer, formats.data);
        write_text(sheet, row, 3, charge.horse_name, formats.data);
        write_text(sheet, row, 4, charge.horse_no, formats.data);
        write_text(sheet, row, 5, charge.club, formats.data);
        write_money(sheet, row, 6, charge.box_fee, formats.money);
        write_money(sheet, row, 7, charge.facility_fee, formats.money);
        // A whole list of named amounts goes into one text cell, so these three columns can't be
        // summed, unlike the money columns.
        write_text(sheet, row, 8, payment_item_list(charge.entry_fees), formats.data);
        write_text(sheet, row, 9, payment_item_list(charge.starts), formats.data);
        write_text(sheet, row, 10, payment_item_list(charge.extras), formats.data);
        write_money(sheet, row, 11, charge.prize_total, formats.money);
        write_money(sheet, row, 12, charge.total, formats.money);
        write_text(sheet, row, 13, charge.paid ? "Igen" : "Nem", formats.data);
        write_text(sheet, row, 14, charge.payment_method, formats.data);
        write_text(sheet, row, 15, charge.paid_at, formats.data);
        write_text(sheet, row, 16, charge.payment_note, formats.data);
        ++row;
    }
}

void write_settlements(lxw_worksheet* sheet, const std::vector<Json>& settlements, const Formats& formats)
{
    prepare_sheet(sheet,
                  {{"Időpont", 20},
                   {"Név / fizető", 28},
                   {"Fizetési mód", 16},
                   {"Bizonylat", 20},
                   {"Bizonylatszám", 20},
                   {"Fizetendő", 14},
                   {"Kifizetendő", 14},
                   {"Fizetve", 11},
                   {"Felhasználó", 18},
                   {"Gép", 18},
                   {"Megjegyzés", 40},
                   {"Rendező cég", 28},
                   {"Cég adószáma", 18}},
                  settlements.size(), formats);
    lxw_row_t row = 1;
    for (const auto& settlement : settlements) {
        const std::string invoice = json_text(settlement, "invoice_number");
        const std::string receipt = json_text(settlement, "receipt_number");
        // The kind of document is picked in order: an invoice number, then a receipt number, then
        // the record's own type. The text set here remains when none of them is filled.
        std::string document = "Számlázás nélkül";
        if (!invoice.empty())
            document = "Számla";
        else if (!receipt.empty())
            document = "Nyugta";
        else if (const std::string type = json_text(settlement, "document_type"); !type.empty())
            document = type;
        // The number follows the same order as the kind, so the two columns agree: a record with
        // just a receipt number shows "Nyugta" beside that number. The counter document's number
        // is used when both others are empty.
        std::string number = invoice;
        if (number.empty())
            number = receipt;
        if (number.empty())
            number = json_text(settlement, "counter_document_number");
        // Without an issuer this is null, and the json_text calls on it give empty text. The name
        // then gets a fallback while the tax number stays blank.
        const Json issuer = settlement.is_object() && settlement.contains("issuer_company")
                                ? settlement.at("issuer_company")
                                : Json();
        std::string issuer_name = json_text(issuer, "name");
        if (issuer_name.empty())
            issuer_name = "Korábbi / cég nélkül";

        write_text(sheet, row, 0, json_text(settlement, "saved_at"), formats.data);
        write_text(sheet, row, 1, json_text(settlement, "billing_name"), formats.data);
        write_text(sheet, row, 2, json_text(settlement, "payment_method"), formats.data);
        write_text(sheet, row, 3, document, formats.data);
        write_text(sheet, row, 4, number, formats.data);
        write_money(sheet, row, 5, json_number(settlement, "competitor_pays"), formats.money);
        write_money(sheet, row, 6, json_number(settlement, "organizer_pays"), formats.money);
        // The stored value may be a boolean, a number or a text; json_truthy reduces them to the
        // two words shown.
        write_text(sheet, row, 7, json_truthy(settlement, "paid") ? "Igen" : "Nem", formats.data);
        write_text(sheet, row, 8, json_text(settlement, "operator"), formats.data);
        write_text(sheet, row, 9, json_text(settlement, "machine"), formats.data);
        write_text(sheet, row, 10, json_text(settlement, "note"), formats.data);
        write_text(sheet, row, 11, issuer_name, formats.data);
        write_text(sheet, row, 12, json_text(issuer, "tax_number"), formats.data);
        ++row;
    }
}

} // namespace

// Fields are converted one by one, so a value of an unexpected type affects its own column and not
// the rest of the row. The total is taken from the document as it stands and isn't checked against
// the fees.
PaymentWorkbookRow payment_workbook_row_from_json(const Json& row)
{
    PaymentWorkbookRow result;
    result.rider_name = json_text(row, "rider_name");
    result.license_no = json_text(row, "license_no");
    result.payer = json_text(row, "payer");
    result.horse_name = json_text(row, "horse_name");
    result.horse_no = json_text(row, "horse_no");
    result.club = json_text(row, "club");
    result.box_fee = json_number(row, "box_fee");
    result.facility_fee = json_number(row, "facility_fee");
    result.entry_fees = json_amounts(row, "entry_fees");
    result.starts = json_amounts(row, "starts");
    result.extras = json_amounts(row, "extras");
    result.prize_total = json_number(row, "prize_total");
    result.total = json_number(row, "total");
    result.paid = json_truthy(row, "paid");
    result.payment_method = json_text(row, "payment_method");
    result.paid_at = json_text(row, "paid_at");
    result.payment_note = json_text(row, "payment_note");
    return result;
}

std::string payment_item_list(const AmountList& values)
{
    std::string text;
    for (const auto& [name, amount] : values) {
        // The separator depends on the text so far. After one entry it holds at least ": " and an
        // amount, so the test works even for an item with an empty name.
        if (!text.empty())
            text += "; ";
        text += name + ": " + grouped_forints(amount) + " Ft";
    }
    return text;
}

// Everything that doesn't need the library is worked out before the workbook is opened. The build
// step borrows the arguments and these local values by reference, which requires it to run before
// this function returns.
std::filesystem::path export_payment_workbook(const std::filesystem::path& target,
                                              const std::optional<std::string>& event_id,
                                              const std::vector<PaymentWorkbookRow>& charges,
                                              const std::vector<Json>& settlements,
                                              const common::Clock& clock)
{
    // A bare file name has no parent path, and there is then no folder to create.
    if (!target.parent_path().empty()) {
        std::error_code error;
        // The overload with an error code is used so that a failure can be reported as a
        // WorkbookFileError naming the target, instead of a filesystem_error.
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            throw WorkbookFileError(target, fmt::format("Cannot create the folder {}: {}",
                                                        target.parent_path().string(), error.message()));
    }
    // The temporary file lies in the target's own folder, which that folder check has already made
    // sure of: "payments.xlsx" is built as ".payments.tmp.xlsx".
    const std::filesystem::path temporary =
        target.parent_path() / ("." + target.stem().string() + ".tmp" + target.extension().string());
    std::string saved_at = common::local_iso_seconds(clock.now_utc());
    // Puts a blank between the date and the time for reading; a text without a T is left alone.
    if (const std::size_t t = saved_at.find('T'); t != std::string::npos)
        saved_at[t] = ' ';
    // A missing id and an empty one are treated alike.
    const std::string event = event_id && !event_id->empty() ? *event_id : "local";

    // Sheets appear as tabs in the order they are added. An exception from any write leaves this
    // step before the move, so the target isn't replaced by a half-filled workbook.
    write_workbook_via(target, temporary, [&](NewWorkbook& workbook) {
        const Formats formats = make_formats(workbook);
        write_payments(workbook.add_sheet("Fizetések"), charges, formats);
        write_settlements(workbook.add_sheet("Elszámolások"), settlements, formats);
        lxw_worksheet* info = workbook.add_sheet("Mentési információ");
        // The format given to the column applies to cells without one of their own, so the label
        // shading continues below the four rows.
        check_lxw(worksheet_set_column(info, 0, 0, 28, formats.info_label), "Column width");
        check_lxw(worksheet_set_column(info, 1, 1, 32, nullptr), "Column width");
        write_text(info, 0, 0, "Esemény", formats.info_label);
        write_text(info, 0, 1, event, nullptr);
        write_text(info, 1, 0, "Utolsó automatikus mentés", formats.info_label);
        write_text(info, 1, 1, saved_at, nullptr);
        write_text(info, 2, 0, "Fizetési sorok", formats.info_label);
        // The library takes cell numbers as double, hence the cast of the count.
        check_lxw(worksheet_write_number(info, 2, 1, static_cast<double>(charges.size()), nullptr), "Cell");
        write_text(info, 3, 0, "Elszámolások", formats.info_label);
        check_lxw(worksheet_write_number(info, 3, 1, static_cast<double>(settlements.size()), nullptr),
                  "Cell");
    });
    return target;
}

} // namespace vyx::excel
