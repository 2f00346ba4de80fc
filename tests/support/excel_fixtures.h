#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <xlsxwriter.h>

#include "libreoffice.h"
#include "excel/result_rules.h"
#include "models/rider.h"

namespace vyx::excel::test
{

// A fixture value: a number, a text, or a formula with its cached number.
struct Formula
{
    std::string text;
    double cached = 0.0;
};
using FixtureValue = std::variant<double, std::string, Formula, bool>;

// A small workbook written with libxlsxwriter; cells by reference ("B13").
class FixtureBook
{
public:
    explicit FixtureBook(const std::filesystem::path& file);
    ~FixtureBook();
    lxw_worksheet* sheet(const std::string& name);
    void set(const std::string& sheet_name, const std::string& ref, const FixtureValue& value,
             lxw_format* format = nullptr);
    lxw_format* format();
    void merge(const std::string& sheet_name, const std::string& range, const std::string& text);
    void close();

private:
    lxw_workbook* m_book = nullptr;
    std::map<std::string, lxw_worksheet*> m_sheets;
};

// The federation's layout: "Startlista" with A2-A7 information cells, headings in row 8 and the
// given data rows from row 9; a result sheet "Eredmény" with headings H11, I11, J11 and J12-P12
// and a styled template row 13 (plus `styled_rows` more styled rows with old values).
struct StartlistFixture
{
    std::vector<std::string> headings = {"Kezdet", "#",         "Igazolási szám", "Lovas",   "Rajtszám",
                                         "Ló",     "Egyesület", "Kategória",      "Startdíj"};
    std::vector<std::vector<FixtureValue>> rows;
    std::string class_name = "110 cm Nyitott";
    std::string course_info = "Pálya 420 m, Iram: 350 m/perc";
    std::string judging = "238.2.1 Hiba-idő";
    bool result_sheet = true;
    int styled_rows = 0;
    bool merge_h11_h12 = false;
};
void write_startlist_fixture(const std::filesystem::path& file, const StartlistFixture& fixture);

// Every entry of a zip package with its uncompressed bytes.
std::map<std::string, std::string> zip_entries(const std::filesystem::path& file);

// LibreOffice's conversion lives with the other fixtures that run outside programs.
using vyx::test::convert_to_csv;
using vyx::test::CsvSheet;
using vyx::test::libreoffice_available;
using vyx::test::libreoffice_csv;

// The cell of a CSV sheet by reference, empty when outside.
std::string csv_cell(const CsvSheet& sheet, const std::string& ref);

// Rules for tests: one mode, ranks by (faults, time) per category, REV by its category text.
class FakeRules : public ResultRules
{
public:
    explicit FakeRules(std::string mode = "faults_time") : m_mode(std::move(mode)) {}
    std::string mode() const override { return m_mode; }
    void assign_result_ranks(const models::RiderList& started, bool jump_off_active) const override;
    bool is_rev_practical_exam(const models::Rider& rider) const override;
    std::string normalize_exam_result(const nlohmann::json& value) const override;
    std::string exam_result_label(const std::string& exam_result) const override;

private:
    std::string m_mode;
};

models::RiderPtr rider(int order, const std::string& license, const std::string& name,
                       const std::string& horse_no, const std::string& category = "",
                       const std::string& status = "NOT_STARTED");

} // namespace vyx::excel::test
