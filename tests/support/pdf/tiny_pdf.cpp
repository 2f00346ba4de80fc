/*
 * Builds a small PDF as one string in memory and can write it to a file. Each line of text is
 * decoded from UTF-8, turned into one-byte font codes and put into its page's content stream. The
 * objects are gathered in a vector first and an object's number is its index plus one, so the
 * references written into them rely on the order: catalog, page tree, font, then a page and its
 * contents by turns. Byte offsets are taken only when the objects are joined, and the
 * cross-reference table is made from them.
 */
#include "tiny_pdf.h"

#include <fstream>
#include <map>
#include <stdexcept>

namespace vyx::test
{

namespace
{

// Glyph names of the letters the tests write; anything else outside ASCII becomes "?".
const std::map<char32_t, std::string>& glyph_names()
{
    static const std::map<char32_t, std::string> names = {
        {0xa0, "space"},          {0xc1, "Aacute"},         {0xc9, "Eacute"},
        {0xcd, "Iacute"},         {0xd3, "Oacute"},         {0xd6, "Odieresis"},
        {0xda, "Uacute"},         {0xdc, "Udieresis"},      {0xe1, "aacute"},
        {0xe9, "eacute"},         {0xed, "iacute"},         {0xf3, "oacute"},
        {0xf6, "odieresis"},      {0xfa, "uacute"},         {0xfc, "udieresis"},
        {0x150, "Ohungarumlaut"}, {0x151, "ohungarumlaut"}, {0x170, "Uhungarumlaut"},
        {0x171, "uhungarumlaut"}, {0x2013, "endash"},
    };
    return names;
}

std::vector<char32_t> code_points(const std::string& text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length and the mask keeps its payload bits. For ő, the bytes C5
        // 91, the length is 2, C5 & 1F gives 5, and (5 << 6) | 11 hex makes 0x151. A sequence cut
        // off by the end of the text yields what was read so far.
        int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0xff >> (length + 1));
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3f);
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace

std::string tiny_pdf(const std::vector<PdfPage>& pages)
{
    // Codes from 128 up are given to the non-ASCII letters in order of the table.
    std::map<char32_t, int> codes;
    std::string differences = "128";
    int next = 128;
    // One pass fills both the map and /Differences, so the code written in a string and the glyph
    // the font shows for it stay in step. The map is sorted by code point: 0xa0 gets 128, 0xc1
    // gets 129, and 0x151 gets 144.
    for (const auto& [c, name] : glyph_names()) {
        codes[c] = next++;
        differences += " /" + name;
    }

    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font, so page i is object 4 + 2i and
    // its contents 5 + 2i.
    const int first_page = 4;
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(first_page + 2 * static_cast<int>(i)) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                      "/BaseEncoding /WinAnsiEncoding /Differences [" +
                      differences + "] >> >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string content = "BT /F1 11 Tf 40 800 Td 14 TL\n";
        for (const auto& line : pages[i]) {
            content += "(";
            for (const char32_t c : code_points(line)) {
                // These three would otherwise end, nest or escape the PDF string.
                if (c == '(' || c == ')' || c == '\\') {
                    content += '\\';
                    content += static_cast<char>(c);
                } else if (c >= 0x20 && c < 0x7f) {
                    content += static_cast<char>(c);
                } else {
                    const auto found = codes.find(c);
                    const int code = found == codes.end() ? '?' : found->second;
                    char octal[8];
                    // Three octal digits keep a digit that follows from being read as part of the
                    // code; ő, code 144, becomes \220.
                    std::snprintf(octal, sizeof octal, "\\%03o", code);
                    content += octal;
                }
            }
            content += ") Tj T*\n";
        }
        content += "ET\n";
        const int contents_id = first_page + 2 * static_cast<int>(i) + 1;
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
            ">> >> /Contents " +
            std::to_string(contents_id) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "endstream");
    }

    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[24];
        // A table entry has to be exactly 20 bytes, which the space before the newline makes up.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void write_tiny_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages)
{
    // Binary mode keeps the bytes as they are, since the offsets in the table count them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = tiny_pdf(pages);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace vyx::test
