/*
 * Edits an existing workbook by changing only the XML parts concerned, and writes the result as a
 * new package. A sheet is parsed on first use and kept as a tree with an index of its rows, so
 * repeated edits reach the same tree. Workbook-level parts changed along the way are held as text
 * and read back before the next change, so that edits add up. Styles live in a tree of their own,
 * written out only after a change. Nothing reaches the disk until save_as gathers these pieces and
 * hands them, with the source archive's bytes, to the zip writer.
 */
#include "excel/xlsx_patcher.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "excel/zip_archive.h"

namespace vyx::excel
{

namespace
{

// The default options drop the XML declaration and text made only of white space. The first is
// kept so that save_xml can write it back, the second so that a cell text of a single blank
// survives a round trip.
constexpr unsigned PARSE_OPTIONS =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;
constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* WORKSHEET_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* WORKSHEET_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// Compares names without their namespace prefix, since a workbook may write "x:row" for "row". A
// null node yields a null node, so calls can be nested without a check in between.
pugi::xml_node child(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element && xml_local_name(item.name()) == name)
            return item;
    return {};
}

// The colon is part of the result ("x:" or empty), so callers can simply put it before a local
// name. New elements need the prefix of their surroundings to fall into the same namespace.
std::string prefix_of(pugi::xml_node node)
{
    const std::string_view name(node.name());
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

void load_xml(pugi::xml_document& document, const std::string& xml, const std::string& part)
{
    const auto result = document.load_buffer(xml.data(), xml.size(), PARSE_OPTIONS);
    if (!result)
        throw std::runtime_error(fmt::format("Damaged workbook part {}: {}", part, result.description()));
}

std::string save_xml(const pugi::xml_document& document)
{
    std::ostringstream stream;
    document.save(stream, "", pugi::format_raw | pugi::format_no_declaration);
    std::string text = stream.str();
    // pugixml writes the parsed declaration itself; a document without one gets the standard one.
    if (document.first_child().type() != pugi::node_declaration)
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + text;
    return text;
}

// Characters XML 1.0 cannot carry are written as _xHHHH_, as spreadsheet programs read them.
std::string escape_ooxml(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // As a signed char, the bytes of UTF-8 letters would be negative and count as control
        // characters; the cast leaves them untouched. Byte 0x01 becomes "_x0001_".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
            result += fmt::format("_x{:04X}_", byte);
        else
            result += c;
    }
    return result;
}

// Gives 0 for a cell without a readable reference, which is no valid column.
int cell_column(pugi::xml_node cell)
{
    const auto position = parse_cell_ref(cell.attribute("r").value());
    return position ? position->second : 0;
}

} // namespace

std::string number_xml_text(double value)
{
    // Whole numbers below 1e15 are written without fraction or exponent, in step with
    // XlsxValue::of_number.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.1 stays "0.1". It does not depend on the locale, and 64 characters are more than such a
    // text needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Builds the row index and gives each row and cell an explicit reference. The lookups below find
// cells by their "r" attribute alone, so this has to be done before any other method runs. Throws
// std::runtime_error when the XML does not parse or has no worksheet root.
XlsxSheetXml::XlsxSheetXml(std::string part, const std::string& xml) : m_part(std::move(part))
{
    load_xml(m_document, xml, m_part);
    pugi::xml_node root = child(m_document, "worksheet");
    if (!root)
        throw std::runtime_error(fmt::format("Damaged workbook part {}: no worksheet", m_part));
    m_prefix = prefix_of(root);
    m_sheet_data = child(root, "sheetData");
    if (!m_sheet_data) {
        // sheetData follows these elements when they are present.
        pugi::xml_node after;
        for (const char* name : {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"})
            if (pugi::xml_node found = child(root, name))
                after = found;
        // The names are tried in schema order, so the last one found is the right neighbour. With
        // none of them, sheetData goes to the front of the sheet.
        m_sheet_data = after ? root.insert_child_after(element_name("sheetData").c_str(), after)
                             : root.prepend_child(element_name("sheetData").c_str());
    }
    int row_number = 0;
    for (pugi::xml_node row = m_sheet_data.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || xml_local_name(row.name()) != "row")
            continue;
        const int stated = row.attribute("r").as_int(0);
        // The format lets a row leave out its number, which then follows from the row before: an
        // unnumbered row after row 5 is row 6. Cells are treated the same way below, counting from
        // column 1.
        row_number = stated > 0 ? stated : row_number + 1;
        if (stated <= 0)
            row.append_attribute("r") = row_number;
        // The map holds handles into m_document, not copies, so a change through them changes the
        // sheet itself.
        m_rows[row_number] = row;
        int column = 0;
        for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
            if (cell.type() != pugi::node_element || xml_local_name(cell.name()) != "c")
                continue;
            const int stated_column = cell_column(cell);
            column = stated_column > 0 ? stated_column : column + 1;
            if (stated_column <= 0) {
                cell.remove_attribute("r");
                // The reference is put first among the attributes; set_style later places the
                // style directly after it.
                cell.prepend_attribute("r") = cell_ref(row_number, column).c_str();
            }
        }
    }
    for (pugi::xml_node merge = child(child(root, "mergeCells"), "mergeCell"); merge;
         merge = merge.next_sibling()) {
        // Entries whose range cannot be parsed are left out of the merge list but stay in the XML.
        if (const auto range = parse_range(merge.attribute("ref").value()))
            m_merged.push_back(*range);
    }
}

std::string XlsxSheetXml::element_name(const char* local) const
{
    return m_prefix + local;
}

// Walks from the highest row down and passes over rows without cells, such as those that only set
// a height. A cell with a style but no value still counts. Gives 0 for a sheet without cells.
int XlsxSheetXml::max_row() const
{
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        if (child(it->second, "c"))
            return it->first;
    return 0;
}

bool XlsxSheetXml::is_covered_by_merge(int row, int column) const
{
    // The top left cell of a merge holds its visible value and is therefore not covered: in A1:C1,
    // B1 and C1 are covered and A1 is not. set_value does not consult this list, so the check is
    // up to the caller.
    for (const auto& range : m_merged)
        if (range.contains(row, column) && !(row == range.first_row && column == range.first_column))
            return true;
    return false;
}

// A pure lookup: it returns a null node for an absent cell and never adds to the sheet, unlike
// cell_node.
pugi::xml_node XlsxSheetXml::find_cell(int row, int column) const
{
    const auto found = m_rows.find(row);
    if (found == m_rows.end())
        return {};
    for (pugi::xml_node cell = found->second.first_child(); cell; cell = cell.next_sibling())
        if (cell.type() == pugi::node_element && xml_local_name(cell.name()) == "c" &&
            cell_column(cell) == column)
            return cell;
    return {};
}

pugi::xml_node XlsxSheetXml::row_node(int row)
{
    // lower_bound finds the wanted row or the next higher one, and a new row goes before that.
    // With rows 5 and 9 present, row 7 is inserted before 9, which keeps the ascending order the
    // format asks for.
    const auto found = m_rows.lower_bound(row);
    if (found != m_rows.end() && found->first == row)
        return found->second;
    pugi::xml_node node = found == m_rows.end()
                              ? m_sheet_data.append_child(element_name("row").c_str())
                              : m_sheet_data.insert_child_before(element_name("row").c_str(), found->second);
    node.append_attribute("r") = row;
    // The index must learn of the new row, or the next call would insert a second one with the
    // same number.
    m_rows.emplace(row, node);
    return node;
}

// Returns the cell and creates it, with its row, when absent. A new cell has a reference but
// neither value nor style.
pugi::xml_node XlsxSheetXml::cell_node(int row, int column)
{
    pugi::xml_node row_element = row_node(row);
    pugi::xml_node before;
    for (pugi::xml_node cell = row_element.first_child(); cell; cell = cell.next_sibling()) {
        if (cell.type() != pugi::node_element || xml_local_name(cell.name()) != "c")
            continue;
        const int existing = cell_column(cell);
        if (existing == column)
            return cell;
        // The first cell further right marks the insertion point, because cells must stand in
        // column order within their row.
        if (existing > column) {
            before = cell;
            break;
        }
    }
    // The row's stated span may no longer cover the new cell; spans are only a hint.
    row_element.remove_attribute("spans");
    pugi::xml_node cell = before ? row_element.insert_child_before(element_name("c").c_str(), before)
                                 : row_element.append_child(element_name("c").c_str());
    cell.append_attribute("r") = cell_ref(row, column).c_str();
    update_dimension(row, column);
    return cell;
}

// Only ever widens the stated range: "A1" becomes "A1:B13" once B13 is added. A sheet without a
// dimension element does not get one, as the element is optional.
void XlsxSheetXml::update_dimension(int row, int column)
{
    const pugi::xml_node root = child(m_document, "worksheet");
    pugi::xml_node dimension = child(root, "dimension");
    if (!dimension)
        return;
    auto range = parse_range(dimension.attribute("ref").value());
    if (!range)
        range = CellRange{row, column, row, column};
    if (range->contains(row, column))
        return;
    range->first_row = std::min(range->first_row, row);
    range->first_column = std::min(range->first_column, column);
    range->last_row = std::max(range->last_row, row);
    range->last_column = std::max(range->last_column, column);
    const std::string text =
        cell_ref(range->first_row, range->first_column) + ":" + cell_ref(range->last_row, range->last_column);
    if (pugi::xml_attribute ref = dimension.attribute("ref"))
        ref.set_value(text.c_str());
    else
        dimension.append_attribute("ref") = text.c_str();
}

// The result is an index into the style sheet's cellXfs list. Both an absent cell and a cell
// without the attribute give 0, the default style.
int XlsxSheetXml::style(int row, int column) const
{
    const pugi::xml_node cell = find_cell(row, column);
    return cell ? cell.attribute("s").as_int(0) : 0;
}

void XlsxSheetXml::set_style(int row, int column, int style)
{
    pugi::xml_node cell = find_cell(row, column);
    if (!cell) {
        // An absent cell already has the default style, so no empty cell is created for it.
        if (style == 0)
            return;
        cell = cell_node(row, column);
    }
    if (style == 0) {
        cell.remove_attribute("s");
        return;
    }
    pugi::xml_attribute attribute = cell.attribute("s");
    // Every cell has an "r" attribute by now, from the constructor or from cell_node, so there is
    // an anchor to insert after.
    if (!attribute)
        attribute = cell.insert_attribute_after("s", cell.attribute("r"));
    attribute.set_value(style);
}

// Replaces content and type but leaves the style attribute alone, so the cell keeps its look.
// Clearing uses find_cell, so an empty value never creates a cell.
void XlsxSheetXml::set_value(int row, int column, const XlsxValue& value)
{
    pugi::xml_node cell = value.is_empty() ? find_cell(row, column) : cell_node(row, column);
    if (!cell)
        return;
    // Must be asked before the children are removed. save_as uses the flag to decide whether the
    // calculation chain has to go.
    if (child(cell, "f"))
        m_removed_formulas = true;
    while (pugi::xml_node item = cell.first_child())
        cell.remove_child(item);
    // These attributes describe the old content. A leftover t="s", for example, would make a new
    // number be read as an index into the shared strings.
    cell.remove_attribute("t");
    cell.remove_attribute("vm");
    cell.remove_attribute("cm");
    switch (value.kind) {
    case XlsxValue::Kind::Empty:
        return;
    case XlsxValue::Kind::Text: {
        // The text is stored in the cell itself, so the shared strings part needs no change. A
        // text that starts with "=" stays text and does not become a formula.
        cell.append_attribute("t") = "inlineStr";
        pugi::xml_node text =
            cell.append_child(element_name("is").c_str()).append_child(element_name("t").c_str());
        const std::string escaped = escape_ooxml(value.text);
        // Without xml:space="preserve", spreadsheet programs may drop blanks at either end. The
        // cast is needed because isspace is undefined for negative char values.
        if (!escaped.empty() && (std::isspace(static_cast<unsigned char>(escaped.front())) != 0 ||
                                 std::isspace(static_cast<unsigned char>(escaped.back())) != 0))
            text.append_attribute("xml:space") = "preserve";
        text.text().set(escaped.c_str());
        return;
    }
    case XlsxValue::Kind::Bool:
        cell.append_attribute("t") = "b";
        cell.append_child(element_name("v").c_str()).text().set(value.number != 0.0 ? "1" : "0");
        return;
    case XlsxValue::Kind::Error:
        cell.append_attribute("t") = "e";
        cell.append_child(element_name("v").c_str()).text().set(value.text.c_str());
        return;
    case XlsxValue::Kind::Number:
    case XlsxValue::Kind::DateTime:
    case XlsxValue::Kind::Time:
        // Dates and times are stored as bare serials; only the cell's number format makes them
        // look like dates. That format has to be set separately with set_style.
        cell.append_child(element_name("v").c_str()).text().set(number_xml_text(value.number).c_str());
        return;
    }
}

std::string XlsxSheetXml::serialize() const
{
    return save_xml(m_document);
}

XlsxPatcher::XlsxPatcher(const std::filesystem::path& source, FormulaReading formulas)
    : m_workbook(source, formulas)
{}

XlsxPatcher::~XlsxPatcher() = default;

// Returns nullptr when the workbook names no such sheet. The patcher owns the returned object, and
// later calls for the same sheet give the same one, with the edits made so far.
XlsxSheetXml* XlsxPatcher::edit_sheet(const std::string& name)
{
    const std::string part = m_workbook.sheet_part(name);
    if (part.empty())
        return nullptr;
    auto& slot = m_sheets[part];
    if (!slot) {
        const auto xml = m_workbook.archive().read(part);
        if (!xml)
            throw std::runtime_error(fmt::format("The workbook has no {}", part));
        slot = std::make_unique<XlsxSheetXml>(part, *xml);
    }
    return slot.get();
}

// A new sheet has to be entered in three places besides its own part: the workbook's
// relationships, its sheet list and the package's content types. The relationship id and the part
// name tie them together, so they must agree everywhere.
XlsxSheetXml& XlsxPatcher::add_sheet(const std::string& name)
{
    const std::string workbook_part = m_workbook.workbook_part();
    const std::size_t slash = workbook_part.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
    // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels". Without a slash, npos + 1 wraps
    // to 0 and the whole name is taken.
    const std::string rels_part = folder + "_rels/" + workbook_part.substr(slash + 1) + ".rels";

    int number = 1;
    // m_sheets is searched too, because sheets added earlier are not in the source archive yet and
    // would otherwise have their name taken again.
    while (m_workbook.archive().contains(folder + "worksheets/sheet" + std::to_string(number) + ".xml") ||
           m_sheets.count(folder + "worksheets/sheet" + std::to_string(number) + ".xml") != 0)
        ++number;
    const std::string target = "worksheets/sheet" + std::to_string(number) + ".xml";
    const std::string part = folder + target;

    pugi::xml_document rels;
    load_xml(rels, current_part(rels_part), rels_part);
    pugi::xml_node relationships = child(rels, "Relationships");
    int rel_number = 1;
    auto rel_used = [&](const std::string& id) {
        for (pugi::xml_node item = relationships.first_child(); item; item = item.next_sibling())
            if (id == item.attribute("Id").value())
                return true;
        return false;
    };
    while (rel_used("rId" + std::to_string(rel_number)))
        ++rel_number;
    const std::string rel_id = "rId" + std::to_string(rel_number);
    pugi::xml_node relation = relationships.append_child((prefix_of(relationships) + "Relationship").c_str());
    relation.append_attribute("Id") = rel_id.c_str();
    relation.append_attribute("Type") = WORKSHEET_REL;
    // The target is relative to the workbook's folder, whereas the content type entry below needs
    // the full path with a leading slash.
    relation.append_attribute("Target") = target.c_str();
    // Stored at once, so that current_part hands the next add_sheet call a list that already has
    // this id.
    m_extra_parts[rels_part] = save_xml(rels);

    pugi::xml_document workbook;
    load_xml(workbook, current_part(workbook_part), workbook_part);
    pugi::xml_node root = child(workbook, "workbook");
    std::string rel_prefix;
    // The workbook may have bound the relationship namespace to a prefix other than "r"; the id
    // attribute must use whichever one is declared. Only when none is found is "r" added to the
    // root.
    for (pugi::xml_attribute attribute = root.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const std::string_view attribute_name(attribute.name());
        if (attribute_name.substr(0, 6) == "xmlns:" && std::string_view(attribute.value()) == REL_NS)
            rel_prefix = std::string(attribute_name.substr(6));
    }
    if (rel_prefix.empty()) {
        rel_prefix = "r";
        root.append_attribute("xmlns:r") = REL_NS;
    }
    pugi::xml_node sheets = child(root, "sheets");
    int sheet_id = 0;
    for (pugi::xml_node item = sheets.first_child(); item; item = item.next_sibling())
        sheet_id = std::max(sheet_id, item.attribute("sheetId").as_int());
    // The new id is one above the highest in use, not the number of sheets, because deleted sheets
    // leave gaps: ids 1, 2 and 5 give 6.
    pugi::xml_node sheet = sheets.append_child((prefix_of(root) + "sheet").c_str());
    sheet.append_attribute("name") = name.c_str();
    sheet.append_attribute("sheetId") = sheet_id + 1;
    sheet.append_attribute((rel_prefix + ":id").c_str()) = rel_id.c_str();
    m_extra_parts[workbook_part] = save_xml(workbook);

    pugi::xml_document types;
    load_xml(types, current_part("[Content_Types].xml"), "[Content_Types].xml");
    pugi::xml_node types_root = child(types, "Types");
    pugi::xml_node override_node = types_root.append_child((prefix_of(types_root) + "Override").c_str());
    override_node.append_attribute("PartName") = ("/" + part).c_str();
    override_node.append_attribute("ContentType") = WORKSHEET_TYPE;
    m_extra_parts["[Content_Types].xml"] = save_xml(types);

    const std::string xml = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                        "<worksheet xmlns=\"{}\" xmlns:r=\"{}\"><dimension ref=\"A1\"/>"
                                        "<sheetData/></worksheet>",
                                        MAIN_NS, REL_NS);
    auto& slot = m_sheets[part];
    // The bare sheet goes through the same class as the parsed ones, so all editing methods work
    // on it. Its dimension "A1" grows as cells are added.
    slot = std::make_unique<XlsxSheetXml>(part, xml);
    return *slot;
}

// Parses the style sheet once; later calls keep the tree with the styles added so far. Throws
// std::runtime_error when the workbook has no style sheet.
void XlsxPatcher::load_styles()
{
    if (m_styles)
        return;
    if (m_workbook.styles_part().empty())
        throw std::runtime_error("The workbook has no style sheet");
    const auto xml = m_workbook.archive().read(m_workbook.styles_part());
    if (!xml)
        throw std::runtime_error("The workbook has no style sheet");
    m_styles = std::make_unique<pugi::xml_document>();
    load_xml(*m_styles, *xml, m_workbook.styles_part());
}

// Returns the index of a cell style that equals base_style except for its number format, for use
// with set_style. Existing formats and styles are reused first, so asking again for the same pair
// gives the same index and adds nothing.
int XlsxPatcher::style_with_number_format(int base_style, const std::string& format_code)
{
    load_styles();
    pugi::xml_node style_sheet = child(*m_styles, "styleSheet");
    const std::string prefix = prefix_of(style_sheet);
    pugi::xml_node cell_xfs = child(style_sheet, "cellXfs");
    if (!cell_xfs)
        throw std::runtime_error("The workbook's style sheet has no cell styles");

    // Built-in formats have fixed ids and need no numFmt entry, so they are matched by code before
    // the workbook's own list is searched.
    static const std::map<std::string, int> BUILT_IN = {{"General", 0}, {"0", 1},        {"0.00", 2},
                                                        {"#,##0", 3},   {"#,##0.00", 4}, {"0%", 9},
                                                        {"0.00%", 10},  {"@", 49}};
    int format_id = -1;
    if (const auto found = BUILT_IN.find(format_code); found != BUILT_IN.end())
        format_id = found->second;
    pugi::xml_node formats = child(style_sheet, "numFmts");
    // Custom ids begin at 164, so starting from 163 makes that the first one given out. With 164
    // and 170 in use, the next is 171.
    int highest = 163;
    for (pugi::xml_node item = formats.first_child(); item; item = item.next_sibling()) {
        highest = std::max(highest, item.attribute("numFmtId").as_int());
        if (format_id < 0 && format_code == item.attribute("formatCode").value())
            format_id = item.attribute("numFmtId").as_int();
    }
    if (format_id < 0) {
        // numFmts has to be the first child of styleSheet, hence prepend.
        if (!formats)
            formats = style_sheet.prepend_child((prefix + "numFmts").c_str());
        format_id = highest + 1;
        pugi::xml_node format = formats.append_child((prefix + "numFmt").c_str());
        format.append_attribute("numFmtId") = format_id;
        format.append_attribute("formatCode") = format_code.c_str();
        int count = 0;
        for (pugi::xml_node item = formats.first_child(); item; item = item.next_sibling())
            ++count;
        if (pugi::xml_attribute attribute = formats.attribute("count"))
            attribute.set_value(count);
        else
            formats.append_attribute("count") = count;
        m_styles_changed = true;
    }

    std::vector<pugi::xml_node> xfs;
    // Cells refer to a style by its position among the elements, so other nodes such as comments
    // must not be counted.
    for (pugi::xml_node item = cell_xfs.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element)
            xfs.push_back(item);
    // An unknown base style falls back to the default one. The check for an empty list must come
    // before the first access, since index 0 would not exist either.
    if (base_style < 0 || static_cast<std::size_t>(base_style) >= xfs.size())
        base_style = 0;
    if (xfs.empty())
        throw std::runtime_error("The workbook's style sheet has no cell styles");
    if (xfs[base_style].attribute("numFmtId").as_int() == format_id)
        return base_style;

    pugi::xml_document candidate;
    // The change is made on a copy in a scratch document; altering the entry itself would restyle
    // every cell that uses it.
    pugi::xml_node wanted = candidate.append_copy(xfs[base_style]);
    if (pugi::xml_attribute attribute = wanted.attribute("numFmtId"))
        attribute.set_value(format_id);
    else
        wanted.prepend_attribute("numFmtId") = format_id;
    // The flag tells spreadsheet programs to apply this entry's own number format.
    if (pugi::xml_attribute attribute = wanted.attribute("applyNumberFormat"))
        attribute.set_value("1");
    else
        wanted.append_attribute("applyNumberFormat") = "1";
    auto text_of = [](pugi::xml_node node) {
        std::ostringstream stream;
        node.print(stream, "", pugi::format_raw);
        return stream.str();
    };
    const std::string wanted_text = text_of(wanted);
    // Entries are compared by their complete XML text, so font, fill, borders and alignment must
    // match as well as the format.
    for (std::size_t i = 0; i < xfs.size(); ++i)
        if (text_of(xfs[i]) == wanted_text)
            return static_cast<int>(i);
    cell_xfs.append_copy(wanted);
    if (pugi::xml_attribute attribute = cell_xfs.attribute("count"))
        attribute.set_value(static_cast<int>(xfs.size() + 1));
    m_styles_changed = true;
    // The vector was filled before the append, so its size is the position of the new entry: with
    // 12 styles present, the new one is number 12.
    return static_cast<int>(xfs.size());
}

// Prefers the changed text over the source archive. Reading the archive directly would lose the
// changes of earlier calls.
std::string XlsxPatcher::current_part(const std::string& part) const
{
    const auto found = m_extra_parts.find(part);
    if (found != m_extra_parts.end())
        return found->second;
    const auto data = m_workbook.archive().read(part);
    if (!data)
        throw std::runtime_error(fmt::format("The workbook has no {}", part));
    return *data;
}

// Spreadsheet programs report a damaged workbook when the calculation chain names cells that no
// longer hold formulas; without the chain they rebuild it. Returns the removed part, or empty.
std::string XlsxPatcher::drop_calculation_chain()
{
    const std::string workbook_part = m_workbook.workbook_part();
    const std::size_t slash = workbook_part.rfind('/');
    const std::string rels_part =
        (slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1)) + "_rels/" +
        workbook_part.substr(slash + 1) + ".rels";
    if (!m_workbook.archive().contains(rels_part))
        return {};
    pugi::xml_document rels;
    load_xml(rels, current_part(rels_part), rels_part);
    pugi::xml_node relationships = child(rels, "Relationships");
    std::string chain_part;
    for (pugi::xml_node item = relationships.first_child(); item;) {
        // The successor is fetched first, because removing a node ends the life of the handle that
        // leads to it.
        pugi::xml_node next = item.next_sibling();
        const std::string_view type(item.attribute("Type").value());
        // Only the last ten characters are compared, so the namespace before "/calcChain" does not
        // matter.
        if (type.size() >= 10 && type.substr(type.size() - 10) == "/calcChain") {
            chain_part = resolve_part_path(workbook_part, item.attribute("Target").value());
            relationships.remove_child(item);
        }
        item = next;
    }
    // Without a chain, neither part is rewritten.
    if (chain_part.empty())
        return {};
    m_extra_parts[rels_part] = save_xml(rels);
    pugi::xml_document types;
    load_xml(types, current_part("[Content_Types].xml"), "[Content_Types].xml");
    pugi::xml_node types_root = child(types, "Types");
    for (pugi::xml_node item = types_root.first_child(); item;) {
        pugi::xml_node next = item.next_sibling();
        // The content type entry goes together with the part, so that the package does not declare
        // a part it no longer holds. Part names carry a leading slash there.
        if (std::string_view(item.attribute("PartName").value()) == "/" + chain_part)
            types_root.remove_child(item);
        item = next;
    }
    m_extra_parts["[Content_Types].xml"] = save_xml(types);
    return chain_part;
}

// Writes the source archive's entries with the replacements and removals to the target. Every
// sheet opened through edit_sheet is serialized again, even when nothing in it was changed.
void XlsxPatcher::save_as(const std::filesystem::path& target)
{
    std::vector<std::string> removals;
    for (const auto& [part, sheet] : m_sheets) {
        if (sheet->removed_formulas()) {
            // Has to run before the replacements are collected, because it stores new versions of
            // the relationships and content types in m_extra_parts. One sheet with a removed
            // formula is enough, as the chain belongs to the whole workbook.
            if (std::string chain = drop_calculation_chain(); !chain.empty())
                removals.push_back(std::move(chain));
            break;
        }
    }
    std::vector<std::pair<std::string, std::string>> replacements;
    for (const auto& [part, content] : m_extra_parts)
        replacements.emplace_back(part, content);
    for (const auto& [part, sheet] : m_sheets)
        replacements.emplace_back(part, sheet->serialize());
    if (m_styles_changed)
        replacements.emplace_back(m_workbook.styles_part(), save_xml(*m_styles));
    replace_zip_entries(m_workbook.archive().bytes(), target, replacements, removals);
}

} // namespace vyx::excel
