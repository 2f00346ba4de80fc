/*
 * Writes small workbooks for the Excel tests with libxlsxwriter and gives the tests ways to look
 * into the results. FixtureBook turns references such as B3 into the library's zero-based
 * positions, and write_startlist_fixture lays out a whole start list with it, plus a result sheet
 * full of old content if wanted. zip_entries and csv_cell read back file parts and single cells.
 * FakeRules and rider stand in for real competition rules and riders. A book reports write errors
 * only through close(); its destructor drops them.
 */
#include "excel_fixtures.h"

#include <random>
#include <stdexcept>

#include <zip.h>

#include "common/text.h"
#include "excel/new_workbook.h"
#include "excel/xlsx_cell.h"

namespace vyx::excel::test
{

FixtureBook::FixtureBook(const std::filesystem::path& file)
{
    m_book = workbook_new(file.c_str());
    if (m_book == nullptr)
        throw std::runtime_error("workbook_new failed");
}

FixtureBook::~FixtureBook()
{
    if (m_book != nullptr)
        excel::close_workbook(m_book);
}

lxw_worksheet* FixtureBook::sheet(const std::string& name)
{
    // A new name creates an empty slot, so the sheet is added on first use and found again later.
    // Sheets therefore appear in the workbook in the order they were first written to.
    auto& slot = m_sheets[name];
    if (slot == nullptr)
        slot = workbook_add_worksheet(m_book, name.c_str());
    return slot;
}

lxw_format* FixtureBook::format()
{
    // The workbook owns the format, so the pointer must not be freed or used after the book is
    // closed.
    return workbook_add_format(m_book);
}

void FixtureBook::set(const std::string& sheet_name, const std::string& ref, const FixtureValue& value,
                      lxw_format* format)
{
    const auto position = parse_cell_ref(ref);
    // Checked before sheet() is called, so a bad reference does not leave a new, empty sheet
    // behind.
    if (!position)
        throw std::invalid_argument(ref);
    lxw_worksheet* target = sheet(sheet_name);
    // References count from 1 and the library from 0: B3 is row 3, column 2 and becomes row 2,
    // column 1.
    const auto row = static_cast<lxw_row_t>(position->first - 1);
    const auto column = static_cast<lxw_col_t>(position->second - 1);
    // The library does not calculate formulas, so one is stored together with the result that
    // readers are to find. The last branch is the bool, the one alternative left.
    if (const auto* number = std::get_if<double>(&value))
        worksheet_write_number(target, row, column, *number, format);
    else if (const auto* text = std::get_if<std::string>(&value))
        worksheet_write_string(target, row, column, text->c_str(), format);
    else if (const auto* formula = std::get_if<Formula>(&value))
        worksheet_write_formula_num(target, row, column, formula->text.c_str(), format, formula->cached);
    else
        worksheet_write_boolean(target, row, column, std::get<bool>(value) ? 1 : 0, format);
}

void FixtureBook::merge(const std::string& sheet_name, const std::string& range, const std::string& text)
{
    const auto parsed = parse_range(range);
    // Both corners become zero-based: H11:H12 covers rows 10 to 11 in column 7.
    worksheet_merge_range(sheet(sheet_name), static_cast<lxw_row_t>(parsed->first_row - 1),
                          static_cast<lxw_col_t>(parsed->first_column - 1),
                          static_cast<lxw_row_t>(parsed->last_row - 1),
                          static_cast<lxw_col_t>(parsed->last_column - 1), text.c_str(), nullptr);
}

void FixtureBook::close()
{
    const lxw_error error = excel::close_workbook(m_book);
    // Cleared before the error is checked, because the destructor also runs after a throw and must
    // not close the book a second time.
    m_book = nullptr;
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(lxw_strerror(error));
}

void write_startlist_fixture(const std::filesystem::path& file, const StartlistFixture& fixture)
{
    FixtureBook book(file);
    const std::string list = "Startlista";
    book.set(list, "A2", std::string("Tavaszi díjugrató verseny"));
    book.set(list, "A3", fixture.class_name);
    book.set(list, "A4", fixture.course_info);
    book.set(list, "A5", fixture.judging);
    book.set(list, "A7", std::string("Sorsolás szerint"));
    // Headings go to row 8, index 0 to A8 and index 2 to C8. An empty heading leaves its cell
    // unwritten but keeps its column.
    for (std::size_t i = 0; i < fixture.headings.size(); ++i)
        if (!fixture.headings[i].empty())
            book.set(list, column_letters(static_cast<int>(i) + 1) + "8", fixture.headings[i]);
    for (std::size_t r = 0; r < fixture.rows.size(); ++r)
        for (std::size_t c = 0; c < fixture.rows[r].size(); ++c) {
            const auto& value = fixture.rows[r][c];
            // An empty string means no cell at all, which differs from a cell with empty text. The
            // number 0 and false are still written.
            if (const auto* text = std::get_if<std::string>(&value); text != nullptr && text->empty())
                continue;
            // Data starts right below the headings: rows[0][1] lands in B9, rows[3][0] in A12.
            book.set(list, column_letters(static_cast<int>(c) + 1) + std::to_string(9 + r), value);
        }
    if (fixture.result_sheet) {
        const std::string result = "Eredmény";
        // One format serves all the styled cells below, so its properties are set once, before the
        // first of them is written.
        lxw_format* bordered = book.format();
        format_set_border(bordered, LXW_BORDER_THIN);
        format_set_bg_color(bordered, 0xFFF2CC);
        book.set(result, "A1", std::string("Eredménylista feltöltéshez"));
        // Gives either a merged heading over both rows or an old value in H12 alone, so both
        // starting states can be tested.
        if (fixture.merge_h11_h12)
            book.merge(result, "H11:H12", "Minősítő pont");
        else
            book.set(result, "H12", std::string("régi"));
        book.set(result, "I11", std::string("Hely"));
        book.set(result, "J11", std::string("Alappálya"));
        book.set(result, "J12", std::string("HP"));
        book.set(result, "K12", std::string("Idő"));
        book.set(result, "N12", std::string("régi fejléc"));
        // The upper bound is included: styled_rows = 2 covers rows 13, 14 and 15, in columns A to
        // P. Row 13 and column A get the format without a value; the other cells also hold an old
        // text naming their own place, such as "régi B14".
        for (int row = 13; row <= 13 + fixture.styled_rows; ++row)
            for (int column = 1; column <= 16; ++column) {
                const std::string ref = column_letters(column) + std::to_string(row);
                if (row > 13 && column >= 2)
                    book.set(result, ref, std::string("régi ") + ref, bordered);
                else
                    worksheet_write_blank(book.sheet(result), static_cast<lxw_row_t>(row - 1),
                                          static_cast<lxw_col_t>(column - 1), bordered);
            }
        // Column R lies outside the styled block, which ends at P.
        book.set(result, "R1", std::string("megjegyzés"));
    }
    // Closed explicitly so that a failed write throws here and the test does not go on with a
    // broken file.
    book.close();
}

std::map<std::string, std::string> zip_entries(const std::filesystem::path& file)
{
    std::map<std::string, std::string> entries;
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr)
        throw std::runtime_error("cannot open " + file.string());
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // Sized to the uncompressed length that the archive states, so a single read can take the
        // whole entry.
        std::string data(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // Directories and empty files have nothing to read and are kept with an empty string.
        if (stat.size > 0)
            zip_fread(entry, data.data(), stat.size);
        zip_fclose(entry);
        entries[stat.name] = data;
    }
    zip_close(archive);
    return entries;
}

std::string csv_cell(const CsvSheet& sheet, const std::string& ref)
{
    const auto position = parse_cell_ref(ref);
    const auto row = static_cast<std::size_t>(position->first - 1);
    const auto column = static_cast<std::size_t>(position->second - 1);
    // Rows may differ in length, so the column is checked against its own row. A cell outside the
    // data reads as empty.
    if (row >= sheet.size() || column >= sheet[row].size())
        return {};
    return sheet[row][column];
}

void FakeRules::assign_result_ranks(const models::RiderList& started, bool) const
{
    std::map<std::string, std::vector<models::Rider*>> by_category;
    for (const auto& pointer : started) {
        models::Rider* rider = pointer.get();
        // Practical exams stay out of the ranking: a passed one gets rank 1 whatever its status,
        // any other result clears the rank.
        if (is_rev_practical_exam(*rider)) {
            rider->rank = rider->exam_result == "passed" ? std::optional<int>(1) : std::nullopt;
            continue;
        }
        // Riders with another status are left out, and the rank they already had stays.
        if (rider->status == "FINISHED")
            by_category[common::fold_text(rider->category)].push_back(rider);
    }
    for (auto& [category, riders] : by_category) {
        // Fewer faults come first, then the shorter time; a missing time counts as 1e9. With 0
        // faults in 62.1, 0 faults without a time and 4 faults in 55.0 the ranks are 1, 2 and 3.
        std::stable_sort(riders.begin(), riders.end(), [](const models::Rider* a, const models::Rider* b) {
            return std::make_pair(a->total_faults, a->time.value_or(1e9)) <
                   std::make_pair(b->total_faults, b->time.value_or(1e9));
        });
        // Ranks are not shared: two riders equal in faults and time get consecutive ones, in the
        // order they have in started, which the stable sort keeps.
        for (std::size_t i = 0; i < riders.size(); ++i)
            riders[i]->rank = static_cast<int>(i) + 1;
    }
}

bool FakeRules::is_rev_practical_exam(const models::Rider& rider) const
{
    // Accents are stripped before the search, and both words must occur, in either order.
    const std::string category = common::fold_text(common::strip_accents(rider.category));
    return category.find("rev") != std::string::npos && category.find("gyakorlat") != std::string::npos;
}

std::string FakeRules::normalize_exam_result(const nlohmann::json& value) const
{
    // JSON true and false map straight to passed and failed. Numbers, null and other types give an
    // empty string, as does a text that matches nothing.
    if (value.is_boolean())
        return value.get<bool>() ? "passed" : "failed";
    if (!value.is_string())
        return {};
    const std::string text = common::fold_text(value.get<std::string>());
    // Tested before the passed case, so a text that holds both phrases counts as failed.
    if (text == "failed" || text.find("nem felelt meg") != std::string::npos)
        return "failed";
    if (text == "passed" || text.find("megfelelt") != std::string::npos)
        return "passed";
    return {};
}

std::string FakeRules::exam_result_label(const std::string& exam_result) const
{
    if (exam_result == "passed")
        return "Megfelelt";
    if (exam_result == "failed")
        return "Nem felelt meg";
    return {};
}

models::RiderPtr rider(int order, const std::string& license, const std::string& name,
                       const std::string& horse_no, const std::string& category, const std::string& status)
{
    // The horse's name is derived from its number: "7" gives "Ló 7". The status is set afterwards
    // because it is not among the arguments of make_rider here.
    auto result = models::make_rider(order, license, name, horse_no, "Ló " + horse_no, "Egylet SE", category);
    result->status = status;
    return result;
}

} // namespace vyx::excel::test
