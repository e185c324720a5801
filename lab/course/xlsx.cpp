// Spreadsheet files of one sheet: see xlsx.h.
#include "course/xlsx.h"

#include <cstdlib>

#include "course/zip.h"

namespace lab {

namespace {

// The most characters a cell holds: Excel repairs a file with longer ones.
constexpr size_t kCellCap = 32767;

// Each XML part begins with this declaration; the three namespaces below belong to the workbook
// and worksheet elements, to the relationship parts, and to the relationship types and the r:
// prefix.
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelationships[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kOfficeDocument[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// One UTF-8 sequence at s[i]: its code point and length, or -1 and 1 when
// the byte there begins none (a stray continuation, an overlong or cut
// sequence, a surrogate, past U+10FFFF).
std::pair<long, size_t> decode(std::string_view s, size_t i)
{
    unsigned char b = s[i];
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte (10xxxxxx) or 11111xxx gives 0 and is rejected, as is a sequence cut
    // by the end of s.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return {-1, 1};
    // The lead byte keeps its low 7 - n bits (0x1f, 0x0f or 0x07). For C3 A9, c starts at 0x03 and
    // becomes (0x03 << 6) | 0x29 = 0xE9.
    long c = n == 1 ? b : b & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char next = s[i + k];
        if ((next >> 6) != 2)
            return {-1, 1};
        c = (c << 6) | (next & 0x3f);
    }
    // This is the least code point each length may carry, so an overlong form such as C0 80 (which
    // decodes to 0, below 0x80) is refused.
    static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return {-1, 1};
    return {c, n};
}

// What XML 1.0 allows in a document, less the control characters it only
// discourages (DEL and C1), which no name or note needs either.
bool xml_allows(long c)
{
    // Surrogates never reach here, because decode already refuses them. U+FFFE and U+FFFF fall
    // outside every range and come back false.
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0x7f) || (c > 0x9f && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// A cell's column letters: 0 is A, 25 Z, 26 AA.
std::string column_name(size_t column)
{
    std::string name;
    // This counts in base 26 with no zero digit. Column 27 gives n = 28: (27 % 26) is 'B', then n
    // = 1 gives 'A', so the name is "AB". Column 701 gives "ZZ".
    for (size_t n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

// A number as a cell's value holds it (xsd:double): else it is shown as text.
bool is_number(const std::string &text)
{
    // The character filter keeps strtod away from forms such as "inf", "nan" or hex. strtod must
    // then use the whole text: "1e" stops at 'e' and "." or "-" parse nothing, so all three are
    // false.
    if (text.empty() || text.find_first_not_of("0123456789.-+eE") != std::string::npos)
        return false;
    char *end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == '\0';
}

std::string cell_xml(const SheetCell &cell, const std::string &where)
{
    // A cell flagged as a number whose text does not parse still appears, as an inline string.
    if (cell.number && is_number(cell.text))
        return "<c r=\"" + where + "\"><v>" + cell.text + "</v></c>";
    // xml:space="preserve" keeps leading and trailing spaces. The text is cut at kCellCap code
    // points.
    return "<c r=\"" + where + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_text(cell.text, kCellCap) +
           "</t></is></c>";
}

std::string sheet_xml(const std::vector<SheetRow> &rows)
{
    std::string xml = std::string(kXmlDeclaration) + "<worksheet xmlns=\"" + kMainNamespace + "\"><sheetData>";
    // Rows are numbered from 1, and a row element is written even when all its cells are empty.
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string number = std::to_string(r + 1);
        xml += "<row r=\"" + number + "\">";
        // Empty cells are skipped, but their index still counts. {"a", "", "b"} in the first row
        // gives A1 and C1.
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].text.empty())
                xml += cell_xml(rows[r][c], column_name(c) + number);
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>\n";
}

}  // namespace

std::string xml_text(std::string_view s, size_t max)
{
    std::string out;
    size_t characters = 0;
    // Every decoded sequence and every rejected byte counts as one character, however long its
    // escape becomes. The default max of npos does not cut the text.
    for (size_t i = 0; i < s.size() && characters < max; ++characters) {
        auto [c, n] = decode(s, i);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\r')
            out += "&#13;";
        else if (c < 0 || !xml_allows(c))
            out += "\xef\xbf\xbd";   // U+FFFD
        else
            out.append(s.substr(i, n));
        // A rejected byte advances by one, so the next byte is decoded on its own.
        i += n;
    }
    return out;
}

std::string xlsx_workbook(const std::string &sheet_name, const std::vector<SheetRow> &rows)
{
    // The content types cover every part the zip holds: the .rels and .xml defaults, plus
    // overrides for the workbook and the sheet by their part names.
    std::string types = std::string(kXmlDeclaration) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "</Types>\n";
    std::string package_rels = std::string(kXmlDeclaration) + "<Relationships xmlns=\"" + kRelationships +
                               "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeDocument +
                               "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>\n";
    // The sheet name is cut to 31 characters but not otherwise checked, so the caller must keep
    // out the characters the header forbids. Each rId1 resolves only within its own relationship
    // part, so the two do not clash.
    std::string workbook = std::string(kXmlDeclaration) + "<workbook xmlns=\"" + kMainNamespace + "\" xmlns:r=\"" +
                           kOfficeDocument + "\"><sheets><sheet name=\"" + xml_text(sheet_name, 31) +
                           "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>\n";
    std::string workbook_rels = std::string(kXmlDeclaration) + "<Relationships xmlns=\"" + kRelationships +
                                "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeDocument +
                                "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>\n";
    // These entry paths are the part names above without their leading slash.
    return zip_stored({{"[Content_Types].xml", types},
                       {"_rels/.rels", package_rels},
                       {"xl/workbook.xml", workbook},
                       {"xl/_rels/workbook.xml.rels", workbook_rels},
                       {"xl/worksheets/sheet1.xml", sheet_xml(rows)}});
}

}  // namespace lab
