/*
 * Opens an Office Open XML workbook from its zip archive and turns its XML into typed cell values.
 * The constructor follows the package relationships to the workbook part, then reads sheet names,
 * shared strings and styles, because value_of needs those tables for cells. Sheets are parsed on
 * first access through sheet_at, so the archive stays open as long as the workbook. XML names are
 * matched without their namespace prefix throughout, and relationship types by their tail. Damaged
 * XML or a missing required part throws std::runtime_error, while unknown sheets, cells and
 * references give null or empty results.
 */
#include "excel/xlsx_reader.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "excel/zip_archive.h"

namespace vyx::excel
{

// Gives "row" for both "x:row" and "row", since a producer is free to choose the prefix. The view
// points into the caller's name and must not outlive it.
std::string_view xml_local_name(const char* name)
{
    const std::string_view view(name);
    const std::size_t colon = view.find(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

// Relationship targets are relative to the folder of the part that owns them. Owner
// "xl/worksheets/sheet1.xml" with target "../media/a.png" becomes "xl/media/a.png", while a
// leading slash means the package root and is only stripped.
std::string resolve_part_path(const std::string& owner_part, const std::string& target)
{
    if (!target.empty() && target.front() == '/')
        return target.substr(1);
    std::vector<std::string> parts;
    const std::size_t slash = owner_part.rfind('/');
    std::string base = slash == std::string::npos ? std::string() : owner_part.substr(0, slash);
    std::string path = base.empty() ? target : base + "/" + target;
    std::size_t start = 0;
    while (start <= path.size()) {
        // On the last segment find returns npos, which min cuts to the path's size; start then
        // becomes size + 1 and ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." with nothing left to drop is ignored, so the result never climbs above the
            // package root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!segment.empty() && segment != ".") {
            parts.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& segment : parts)
        result += (result.empty() ? "" : "/") + segment;
    return result;
}

namespace
{

// Returns the first direct child with that local name, or a null node. Pugixml accepts queries on
// null nodes, so calls can be nested without checks and end in an attribute's default.
pugi::xml_node child(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element && xml_local_name(item.name()) == name)
            return item;
    return {};
}

// Visits direct children in document order. Shared strings, styles and sheets are identified by
// position, so callers depend on that order.
template <typename Visit>
void for_children(pugi::xml_node node, std::string_view name, Visit visit)
{
    for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element && xml_local_name(item.name()) == name)
            visit(item);
}

// A missing optional part yields an empty document, which reads like a part without elements. A
// part that is present but malformed throws even when it is optional.
pugi::xml_document parse_part(const ZipArchive& archive, const std::string& part, bool required)
{
    pugi::xml_document document;
    const auto data = archive.read(part);
    if (!data) {
        if (required)
            throw std::runtime_error(fmt::format("The workbook has no {}", part));
        return document;
    }
    // Without parse_ws_pcdata_single pugixml would drop text made only of whitespace, and a cell
    // holding a single space would come back empty. load_buffer copies the bytes, so the document
    // may outlive data.
    const auto result =
        document.load_buffer(data->data(), data->size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result)
        throw std::runtime_error(fmt::format("Damaged workbook part {}: {}", part, result.description()));
    return document;
}

// Relationship id -> target part, for the part's .rels.
std::map<std::string, std::pair<std::string, std::string>> read_relationships(const ZipArchive& archive,
                                                                              const std::string& part)
{
    // "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels". An empty part name
    // leads to "_rels/.rels", the relationships of the package itself.
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    const pugi::xml_document document = parse_part(archive, folder + "_rels/" + file + ".rels", false);
    std::map<std::string, std::pair<std::string, std::string>> result;
    // Each id maps to the relationship's type and its resolved target. External targets are left
    // out because they do not name a part in the archive.
    for_children(child(document, "Relationships"), "Relationship", [&](pugi::xml_node item) {
        if (std::string_view(item.attribute("TargetMode").value()) == "External")
            return;
        result[item.attribute("Id").value()] = {item.attribute("Type").value(),
                                                resolve_part_path(part, item.attribute("Target").value())};
    });
    return result;
}

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Text escapes of the form _xHHHH_ stand for characters XML cannot carry.
std::string unescape_ooxml(std::string text)
{
    if (text.find("_x") == std::string::npos)
        return text;
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape takes seven characters, so i + 6 must still be inside the text.
        // "_x005F_x000D_" becomes the literal "_x000D_", because the decoded underscore goes to
        // the result and is not scanned again.
        if (text[i] == '_' && i + 6 < text.size() + 0 && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned code = 0;
            const auto parsed = std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16);
            // All four characters must be hex digits; otherwise the underscore is copied as
            // ordinary text.
            if (parsed.ec == std::errc() && parsed.ptr == text.data() + i + 6) {
                if (code < 0x80) {
                    result += static_cast<char>(code);
                } else if (code < 0x800) {
                    result += static_cast<char>(0xC0 | (code >> 6));
                    result += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    // Encodes the code as three UTF-8 bytes: 20AC gives E2 82 AC.
                    result += static_cast<char>(0xE0 | (code >> 12));
                    result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    result += static_cast<char>(0x80 | (code & 0x3F));
                }
                // Together with the loop's own increment this moves past all seven characters.
                i += 6;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// Plain or rich text of an <si> or <is> element; phonetic runs are not part of the text.
std::string string_item_text(pugi::xml_node item)
{
    std::string text;
    for (pugi::xml_node node = item.first_child(); node; node = node.next_sibling()) {
        const std::string_view name = xml_local_name(node.name());
        if (name == "t") {
            text += node.text().get();
        } else if (name == "r") {
            if (const pugi::xml_node t = child(node, "t"))
                text += t.text().get();
        }
    }
    return unescape_ooxml(std::move(text));
}

// Accepts a number only when the whole text is one, so "12abc" gives nullopt. from_chars ignores
// the locale, which keeps the decimal point a point on every system.
std::optional<double> parse_double(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    double value = 0.0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// Columns within a row are searched one by one, in the order the file stored them. If a column
// occurs twice, the first entry wins.
const XlsxCell* XlsxSheet::cell(int row, int column) const
{
    const auto found = m_rows.find(row);
    if (found == m_rows.end())
        return nullptr;
    for (const auto& [col, item] : found->second)
        if (col == column)
            return &item;
    return nullptr;
}

XlsxValue XlsxSheet::value(int row, int column) const
{
    const XlsxCell* item = cell(row, column);
    if (item == nullptr)
        return {};
    // In Text mode a formula cell yields "=" and its formula; otherwise the result stored in the
    // file is returned. Nothing is calculated here.
    if (item->has_formula && m_formulas == FormulaReading::Text)
        return XlsxValue::of_text("=" + item->formula);
    return item->value;
}

XlsxValue XlsxSheet::value(const std::string& ref) const
{
    const auto position = parse_cell_ref(ref);
    return position ? value(position->first, position->second) : XlsxValue{};
}

// The top-left cell of a merged range holds its value and is not covered: for A1:B2, A1 gives
// false and B1 gives true.
bool XlsxSheet::is_covered_by_merge(int row, int column) const
{
    for (const auto& range : m_merged)
        if (range.contains(row, column) && !(row == range.first_row && column == range.first_column))
            return true;
    return false;
}

XlsxWorkbook::XlsxWorkbook(const std::filesystem::path& file, FormulaReading formulas)
    : m_archive(std::make_unique<ZipArchive>(file)), m_formulas(formulas)
{
    // A reference to the member, so the assignments below also settle m_workbook_part. The usual
    // path stands when the package relationships name no other.
    std::string& workbook_part = m_workbook_part;
    workbook_part = "xl/workbook.xml";
    for (const auto& [id, relation] : read_relationships(*m_archive, "")) {
        if (ends_with(relation.first, "/officeDocument"))
            workbook_part = relation.second;
    }
    const pugi::xml_document workbook = parse_part(*m_archive, workbook_part, true);
    const pugi::xml_node root = child(workbook, "workbook");
    if (!root)
        throw std::runtime_error("The workbook part has no workbook element");
    const std::string date1904 = child(root, "workbookPr").attribute("date1904").value();
    m_date1904 = date1904 == "1" || date1904 == "true";

    // The tab the workbook opens on counts every sheet, chart sheets included.
    const int active_tab = child(child(root, "bookViews"), "workbookView").attribute("activeTab").as_int(0);
    // Starts at -1 because the visitor increments it before any early return, which makes the
    // first sheet tab 0.
    int tab = -1;
    const auto relations = read_relationships(*m_archive, workbook_part);
    for_children(child(root, "sheets"), "sheet", [&](pugi::xml_node sheet) {
        ++tab;
        std::string id;
        // The id attribute carries a namespace prefix that may vary, so it is found by local name.
        // The separate sheetId attribute does not match.
        for (pugi::xml_attribute attribute = sheet.first_attribute(); attribute;
             attribute = attribute.next_attribute())
            if (xml_local_name(attribute.name()) == "id")
                id = attribute.value();
        const auto found = relations.find(id);
        // Chart sheets and dialog sheets have no cells to read.
        if (found == relations.end() || !ends_with(found->second.first, "/worksheet"))
            return;
        // Must run before the name is added, while the size still equals this sheet's index. With
        // a chart sheet first and activeTab 1, the worksheet at tab 1 becomes index 0.
        if (tab == active_tab)
            m_active_sheet = m_sheet_names.size();
        m_sheet_names.emplace_back(sheet.attribute("name").value());
        m_sheet_parts.push_back(found->second.second);
    });
    // Creates one empty slot per worksheet; load_sheet fills a slot when it is first needed.
    m_sheets.resize(m_sheet_names.size());

    for (const auto& [id, relation] : relations) {
        if (ends_with(relation.first, "/sharedStrings")) {
            const pugi::xml_document strings = parse_part(*m_archive, relation.second, false);
            // Every si adds an entry, even an empty one, because cells refer to strings by
            // position.
            for_children(child(strings, "sst"), "si",
                         [&](pugi::xml_node item) { m_shared_strings.push_back(string_item_text(item)); });
        } else if (ends_with(relation.first, "/styles")) {
            m_styles_part = relation.second;
        }
    }
    if (!m_styles_part.empty()) {
        const pugi::xml_document styles = parse_part(*m_archive, m_styles_part, false);
        const pugi::xml_node style_sheet = child(styles, "styleSheet");
        std::map<int, std::string> codes;
        // The custom codes must be collected before the cellXfs pass below looks them up.
        for_children(child(style_sheet, "numFmts"), "numFmt", [&](pugi::xml_node format) {
            codes[format.attribute("numFmtId").as_int()] = format.attribute("formatCode").value();
        });
        for_children(child(style_sheet, "cellXfs"), "xf", [&](pugi::xml_node xf) {
            const int id = xf.attribute("numFmtId").as_int();
            const auto code = codes.find(id);
            // Both vectors get one entry per xf, so a cell's style index can be used on them
            // directly. Ids without a numFmt entry are judged with an empty code.
            m_xf_format_ids.push_back(id);
            m_xf_is_date.push_back(is_date_format(id, code == codes.end() ? std::string() : code->second));
        });
    }
}

// Defined here, where zip_archive.h makes ZipArchive a complete type, as destroying the unique_ptr
// that holds it requires.
XlsxWorkbook::~XlsxWorkbook() = default;
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;

bool XlsxWorkbook::has_sheet(const std::string& name) const
{
    return std::find(m_sheet_names.begin(), m_sheet_names.end(), name) != m_sheet_names.end();
}

const XlsxSheet* XlsxWorkbook::sheet(const std::string& name) const
{
    const auto found = std::find(m_sheet_names.begin(), m_sheet_names.end(), name);
    if (found == m_sheet_names.end())
        return nullptr;
    return &sheet_at(static_cast<std::size_t>(found - m_sheet_names.begin()));
}

// Parses the sheet on first use and returns the stored one afterwards. If parsing throws, the slot
// stays empty and the next call tries again.
const XlsxSheet& XlsxWorkbook::sheet_at(std::size_t index) const
{
    if (index >= m_sheets.size())
        throw std::out_of_range("No such sheet");
    if (!m_sheets[index])
        load_sheet(index);
    return *m_sheets[index];
}

std::string XlsxWorkbook::sheet_part(const std::string& name) const
{
    const auto found = std::find(m_sheet_names.begin(), m_sheet_names.end(), name);
    return found == m_sheet_names.end()
               ? std::string()
               : m_sheet_parts[static_cast<std::size_t>(found - m_sheet_names.begin())];
}

// Converts the raw text of a cell's v element according to its t attribute. A missing t arrives as
// an empty string and is handled as a number at the end.
XlsxValue XlsxWorkbook::value_of(const char* type, const std::string& raw, int style) const
{
    const std::string_view kind(type);
    if (kind == "s") {
        char* end = nullptr;
        const unsigned long index = std::strtoul(raw.c_str(), &end, 10);
        // An index without digits or beyond the table gives an empty value rather than an error.
        if (end == raw.c_str() || index >= m_shared_strings.size())
            return {};
        return XlsxValue::of_text(m_shared_strings[index]);
    }
    if (kind == "str" || kind == "inlineStr")
        return XlsxValue::of_text(unescape_ooxml(raw));
    if (kind == "b")
        return XlsxValue::of_bool(raw == "1" || raw == "true");
    if (kind == "e") {
        XlsxValue value;
        value.kind = XlsxValue::Kind::Error;
        value.text = raw;
        return value;
    }
    // Placed after the text types, so an untyped cell that has only a style becomes empty instead
    // of failing as a number.
    if (raw.empty())
        return {};
    if (kind == "d") {
        // An ISO 8601 date cell: "2024-05-01T10:30:00" or its parts.
        SerialDateTime parts;
        // Three fields are enough, so a date without a time is accepted. The 1904 offset is not
        // applied in this branch, because the text states the calendar date itself.
        int got = std::sscanf(raw.c_str(), "%d-%d-%dT%d:%d:%d", &parts.year, &parts.month, &parts.day,
                              &parts.hour, &parts.minute, &parts.second);
        XlsxValue value;
        if (got >= 3) {
            value.kind = XlsxValue::Kind::DateTime;
            value.number = datetime_to_serial(parts);
        } else if (std::sscanf(raw.c_str(), "%d:%d:%d", &parts.hour, &parts.minute, &parts.second) >= 2) {
            // The first scan has already put the 10 of "10:30:00" into year, so the date is reset
            // to day zero of the serial count. The result is then the bare day fraction, 0.4375.
            parts = {1899, 12, 30, parts.hour, parts.minute, parts.second, 0};
            value.kind = XlsxValue::Kind::Time;
            value.number = datetime_to_serial(parts);
        } else {
            return XlsxValue::of_text(raw);
        }
        return value;
    }
    const auto number = parse_double(raw);
    if (!number)
        return XlsxValue::of_text(raw);
    XlsxValue value = XlsxValue::of_number(*number);
    // Written as "15" it is a whole number, "15.0" or "1E3" a fraction even when whole.
    value.integral = raw.find_first_of(".eE") == std::string::npos && value.integral;
    // Dates are stored as plain numbers and only the style marks them. A style index outside the
    // table leaves the value a number.
    if (style >= 0 && static_cast<std::size_t>(style) < m_xf_is_date.size() && m_xf_is_date[style]) {
        // Day zero of the 1904 system is serial 1462 in the 1900 system, so adding it puts both
        // kinds of workbook on one scale.
        double serial = *number + (m_date1904 ? 1462.0 : 0.0);
        // 0.4375 is a time of day. 0.999999999 rounds to the full 86400000 milliseconds of a day
        // and is therefore treated as a date and time.
        const bool time_only = *number >= 0 && *number < 1 && std::llround(*number * 86400000.0) < 86400000;
        value.kind = time_only ? XlsxValue::Kind::Time : XlsxValue::Kind::DateTime;
        // A time keeps its raw fraction; the 1904 offset would turn it into a date.
        value.number = time_only ? *number : serial;
        value.integral = false;
    }
    return value;
}

// Reads one worksheet part into a new XlsxSheet. The shared strings and style tables must already
// be loaded, since value_of looks cells up in them.
void XlsxWorkbook::load_sheet(std::size_t index) const
{
    auto sheet = std::make_unique<XlsxSheet>();
    sheet->m_name = m_sheet_names[index];
    sheet->m_part = m_sheet_parts[index];
    sheet->m_formulas = m_formulas;
    const pugi::xml_document document = parse_part(*m_archive, sheet->m_part, true);
    const pugi::xml_node root = child(document, "worksheet");
    int row_number = 0;
    for_children(child(root, "sheetData"), "row", [&](pugi::xml_node row) {
        const int stated = row.attribute("r").as_int(0);
        // The row number is optional in the file: a row without one follows its predecessor, so
        // after row 5 comes row 6.
        row_number = stated > 0 ? stated : row_number + 1;
        int column = 0;
        auto& cells = sheet->m_rows[row_number];
        for_children(row, "c", [&](pugi::xml_node c) {
            int row_of_cell = row_number;
            // A cell's own reference wins over its position. It also moves the column counter, so
            // a cell without a reference after C5 lands in column 4.
            if (const auto position = parse_cell_ref(c.attribute("r").value())) {
                row_of_cell = position->first;
                column = position->second;
            } else {
                ++column;
            }
            XlsxCell item;
            item.style = c.attribute("s").as_int(0);
            const char* type = c.attribute("t").value();
            if (std::string_view(type) == "inlineStr") {
                item.value = XlsxValue::of_text(string_item_text(child(c, "is")));
            } else {
                item.value = value_of(type, child(c, "v").text().get(), item.style);
            }
            if (const pugi::xml_node formula = child(c, "f")) {
                const std::string text = formula.text().get();
                // A shared formula's followers carry no text of their own; their cached value stands.
                if (!text.empty()) {
                    item.formula = text;
                    item.has_formula = true;
                }
            }
            // A cell whose reference names another row is stored under that row. The insertion
            // happens while cells is still in use, so m_rows must keep references to existing
            // entries valid.
            auto& target = row_of_cell == row_number ? cells : sheet->m_rows[row_of_cell];
            target.emplace_back(column, std::move(item));
            sheet->m_max_row = std::max(sheet->m_max_row, row_of_cell);
            sheet->m_max_column = std::max(sheet->m_max_column, column);
        });
        // Indexing m_rows above created the entry, so a row without cells is removed again. Such
        // rows do not count towards m_max_row either.
        if (cells.empty())
            sheet->m_rows.erase(row_number);
    });
    for_children(child(root, "mergeCells"), "mergeCell", [&](pugi::xml_node merge) {
        // A merge whose reference cannot be parsed is skipped, and the rest of the sheet still
        // loads.
        if (const auto range = parse_range(merge.attribute("ref").value()))
            sheet->m_merged.push_back(*range);
    });
    // Stored last, so a sheet that failed halfway is never visible to sheet_at.
    m_sheets[index] = std::move(sheet);
}

} // namespace vyx::excel
