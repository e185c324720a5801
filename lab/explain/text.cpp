// lab explain's text report: the symbols, the layout (each program section
// with the objects' pieces in it, and what did not make it into the
// program), and one table of relocations per object section.
#include <algorithm>
#include <iterator>
#include <sstream>

#include "base/safe_text.h"
#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

std::string shown(const std::string &line) { return one_line(line); }

std::string left_out_line(size_t n, const std::string &what)
{
    return "... and " + std::to_string(n) + " more " + what + ", left out: the report is long enough.";
}

// Picks the relocation rows to print, indexed like a.evaluations. The first pass takes up to
// kMostRows rows that disagree or were not checked, in order. The second takes up to kMostRows
// more of whatever is still unshown. With a cap of 2, rows [ok, bad, ok, bad, bad] show 1 and 3,
// then 0 and 2; row 4 is left out.
std::vector<bool> rows_shown(const Analysis &a)
{
    std::vector<bool> shown(a.evaluations.size(), false);
    size_t faults = 0, rest = 0;
    for (size_t i = 0; i < a.evaluations.size(); ++i) {
        const Evaluation &k = a.evaluations[i];
        // Faults are picked first so that agreeing rows earlier in the list cannot crowd them out.
        if ((!k.checked || !k.agrees) && faults < kMostRows) {
            shown[i] = true;
            ++faults;
        }
    }
    // The rest counts any unshown row, so a fault past the first cap may still get in here.
    for (size_t i = 0; i < a.evaluations.size() && rest < kMostRows; ++i)
        if (!shown[i]) {
            shown[i] = true;
            ++rest;
        }
    return shown;
}

namespace {

// Whether a text is shown as it is, needing no escape (shown() would copy
// it unchanged): printable ASCII, as most of what the report says.
bool as_is(std::string_view s)
{
    // Only bytes 0x20 through 0x7e pass; where char is signed, bytes of 0x80 and above are
    // negative and fail the first test.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The width of a text shown.
size_t shown_width(const std::string &s) { return as_is(s) ? s.size() : shown(s).size(); }

// Writes a text shown, copying it only when it needs an escape.
std::ostream &put_shown(std::ostream &out, const std::string &s)
{
    // Copies through shown() only when as_is fails, sparing a copy of the common case.
    return as_is(s) ? out << s : out << shown(s);
}

// A table's row of cells, each moved in when it can be (a braced list's
// strings would each be copied).
template <class... Cell>
std::vector<std::string> cells(Cell &&...cell)
{
    std::vector<std::string> row;
    // One slot per argument, so the emplacements never reallocate.
    row.reserve(sizeof...(cell));
    (row.emplace_back(std::forward<Cell>(cell)), ...);
    return row;
}

// Columns padded to the widest cell; the last column is not padded.
class Table {
public:
    void add(std::vector<std::string> row)
    {
        // Cells are escaped as they are added, so the widths print() measures are those of the
        // text written.
        for (std::string &cell : row)
            if (!as_is(cell))
                cell = shown(cell);
        rows_.push_back(std::move(row));
    }
    void print(std::ostream &out, const std::string &indent) const
    {
        // One width per column, the largest cell in it; a row longer than those before it adds
        // columns.
        std::vector<size_t> width;
        for (const auto &row : rows_)
            for (size_t i = 0; i < row.size(); ++i) {
                if (width.size() <= i)
                    width.push_back(0);
                width[i] = std::max(width[i], row[i].size());
            }
        // Each line is laid out in place, in one buffer sized for the
        // longest: many rows of many cells, where appending cell by cell
        // would cost more than the cells' bytes.
        std::vector<char> line;
        for (const auto &row : rows_) {
            // Line length: the indent, each cell but the last padded to its width plus two spaces,
            // then the last cell as it is. With indent "  ", widths [5, 3] and row ["ab", "xyz"]:
            // 2 + 7 + 3 = 12, plus 1 for the newline.
            size_t n = indent.size();
            for (size_t i = 0; i < row.size(); ++i)
                n += i + 1 < row.size() ? width[i] + 2 : row[i].size();
            // The buffer only grows, so one allocation serves every row no longer than the longest
            // so far.
            if (line.size() < n + 1)
                line.resize(n + 1);
            char *at = std::copy(indent.begin(), indent.end(), line.data());
            for (size_t i = 0; i < row.size(); ++i) {
                at = std::copy(row[i].begin(), row[i].end(), at);
                // Pads to the column width plus two spaces of separation: "ab" in a width-5 column
                // gets 5 spaces.
                if (i + 1 < row.size())
                    at = std::fill_n(at, width[i] - row[i].size() + 2, ' ');
            }
            // Trailing blanks are dropped, as when a row's last cells are empty, as in layout rows
            // with no "how".
            while (at > line.data() && at[-1] == ' ')
                --at;
            *at++ = '\n';
            // Writes only the bytes laid out this row; what lies beyond them is left over from a
            // longer row.
            out.write(line.data(), at - line.data());
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// A paragraph wrapped at 78 columns, indented by two.
void wrapped(std::ostream &out, const std::string &text)
{
    // Reading word by word collapses every run of spaces and newlines into one space.
    std::istringstream words(shown(text));
    std::string line, w;
    while (words >> w) {
        // Breaks before a word that would take the line past 76, which with the two-space indent
        // is 78 columns. A single longer word still goes on a line of its own.
        if (!line.empty() && line.size() + 1 + w.size() > 76) {
            out << "  " << line << "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    if (!line.empty())
        out << "  " << line << "\n";
}

void print_names(std::ostream &out, const std::vector<std::pair<std::string, std::vector<std::string>>> &names,
                 const std::string &what)
{
    // At most kMostLines names are printed, and the name column is sized over those only.
    size_t said = std::min(names.size(), kMostLines);
    size_t width = 0;
    for (size_t g = 0; g < said; ++g)
        width = std::max(width, shown_width(names[g].first));
    for (size_t g = 0; g < said; ++g) {
        const auto &[n, lines] = names[g];
        for (size_t i = 0; i < lines.size(); ++i) {
            out << "  ";
            if (i == 0)
                put_shown(out, n);
            // The name shows only on an entry's first line; later lines pad the whole column. With
            // width 6 and name "main": 4 spaces after the name, and 8 on each continuation line.
            std::fill_n(std::ostreambuf_iterator<char>(out), width - (i == 0 ? shown_width(n) : 0) + 2, ' ');
            put_shown(out, lines[i]) << "\n";
        }
    }
    if (said < names.size())
        out << "  " << left_out_line(names.size() - said, what) << "\n";
}

void print_layout(const Analysis &a, std::ostream &out)
{
    const Inputs &in = a.in;
    out << "\nLayout\n";
    out << "  Where each object's sections went, in address order. The program keeps no\n"
           "  record of it: lab infers it, then checks it against the program's bytes.\n";
    // Each program section that received a piece, once, in the order first met.
    std::vector<size_t> outs;
    for (const Piece &p : a.layout.pieces)
        if (std::find(outs.begin(), outs.end(), p.out) == outs.end())
            outs.push_back(p.out);
    // Loaded sections by address, then the rest (debug information) by name.
    std::sort(outs.begin(), outs.end(), [&](size_t x, size_t y) {
        const elf::Section &s = in.program.section(x), &t = in.program.section(y);
        // Allocated sections come first (false sorts before true), by address; ties and
        // unallocated sections go by section index.
        return std::make_tuple(!s.allocated(), s.addr, s.index) < std::make_tuple(!t.allocated(), t.addr, t.index);
    });
    Table layout;
    size_t rows = 0, pieces_left_out = 0;
    for (size_t index : outs) {
        // Past the row cap, a section's heading is not printed, but its pieces still count toward
        // the left-out line.
        if (rows >= kMostLines) {
            for (const Piece &p : a.layout.pieces)
                pieces_left_out += p.out == index;
            continue;
        }
        const elf::Section &s = in.program.section(index);
        layout.add(cells(std::string(s.name), hex(s.addr) + "-" + hex(s.end()), "", plural(s.size, "byte", "bytes"), ""));
        // The end of what has been accounted for in this section, moved on by each piece.
        uint64_t at = s.addr;
        ++rows;
        bool cut = false;   // pieces of it left out: what follows the last shown is not told
        for (const Piece &p : a.layout.pieces) {
            if (p.out != index)
                continue;
            if (rows >= kMostLines) {
                ++pieces_left_out;
                cut = true;
                continue;
            }
            // Each piece is charged two rows, for a possible gap row and itself, whether or not a
            // gap row follows.
            rows += 2;
            if (p.addr > at) {
                uint64_t gap = p.addr - at;
                // A gap counts as alignment padding when it is shorter than the piece's alignment
                // and ends on it. With at=0x1003, addr=0x1008 and align 8: gap 5 is padding; a gap
                // of 16 is shown as other files'.
                bool padding = gap < p.align && p.addr % p.align == 0;
                layout.add(cells("", hex(at) + "-" + hex(p.addr),
                            padding ? "(padding to a multiple of " + std::to_string(p.align) + ")" : "(from other files)",
                            plural(gap, "byte", "bytes"), ""));
            }
            layout.add(cells("", hex(p.addr) + "-" + hex(p.addr + p.size), in.name(p.object) + " " + p.label,
                        plural(p.size, "byte", "bytes"), p.how));
            // The max keeps at from moving back when a piece overlaps or lies inside an earlier
            // one.
            at = std::max(at, p.addr + p.size);
        }
        // The trailing gap is told only when no piece was cut, since a piece left out might fill
        // it.
        if (at < s.end() && !cut)
            layout.add(cells("", hex(at) + "-" + hex(s.end()), "(from other files)", plural(s.end() - at, "byte", "bytes"), ""));
    }
    layout.print(out, "  ");
    if (pieces_left_out)
        out << "  " << left_out_line(pieces_left_out, "pieces of objects' sections") << "\n";
    // One count is shared by the dropped sections, the unplaced lines and the notes, so the three
    // together are capped. It keeps counting past the cap for the left-out line; a wrapped note
    // counts as one however many lines it takes.
    size_t lines = 0;
    for (const auto &[key, g] : a.layout.gone_) {
        if (++lines > kMostLines)
            continue;
        const elf::Section &sec = in.objects[key.first].section(key.second);
        out << shown("  not in the program: " + in.name(key.first) + " " + std::string(sec.name) + " (" +
                     plural(sec.size, "byte", "bytes") + "): " + g.why)
            << "\n";
    }
    for (const std::string &u : a.layout.unplaced)
        if (++lines <= kMostLines)
            out << shown("  not placed: " + u) << "\n";
    for (const std::string &n : a.layout.notes)
        if (++lines <= kMostLines)
            wrapped(out, n);
    if (lines > kMostLines)
        out << "  " << left_out_line(lines - kMostLines, "lines of what is not in the program and why") << "\n";
}

// What the letters of the formulas in use mean, and how values must fit.
void print_legend(const Analysis &a, std::ostream &out)
{
    // Collects which letters occur, and which relocation types need unsigned or either-signed
    // fits. A signed fit of a width other than 4 makes the closing phrase just "signed".
    std::set<std::string> letters, unsigned_types, either_types;
    bool other_sizes = false;
    for (const Evaluation &k : a.evaluations) {
        // "T " with its space matches a T followed by a space, not the T in TP.
        for (const char *l : {"L", "G", "TP", "T ", "Z", "GOT"})
            if (k.formula.find(l) != std::string::npos || k.s_name == l)
                letters.insert(l);
        if (k.row && k.row->fit == reloc::Fit::Unsigned)
            unsigned_types.insert(k.type);
        else if (k.row && k.row->fit == reloc::Fit::Either)
            either_types.insert(k.type);
        else if (k.row && k.row->fit == reloc::Fit::Signed && k.width != 4)
            other_sizes = true;
    }
    out << "  P: the field's address in the program. S: the symbol's. A: the addend.\n";
    std::string legend;
    bool indirect = false;   // an L that is an indirect function's entry (IFUNC)
    for (const Evaluation &k : a.evaluations)
        indirect |= k.s_name == "L" && k.ifunc;
    if (letters.count("L"))
        legend += indirect ? "L: the PLT entry of a function from a shared library, or of an indirect function "
                             "(IFUNC), whose GOT slot is filled when the program starts. "
                           : "L: the PLT entry of a function from a shared library. ";
    if (letters.count("G"))
        legend += "G: the GOT slot that holds the symbol's address (or its thread-pointer offset). ";
    if (letters.count("GOT"))
        legend += "GOT: the GOT's address. ";
    if (letters.count("Z"))
        legend += "Z: the symbol's size. ";
    if (letters.count("TP") || letters.count("T "))
        legend += "T: the start of the thread-local block, TP the thread pointer at its end. ";
    std::string fit = "Each value must fit its field: ";
    std::vector<std::string> parts;
    for (const std::string &t : unsigned_types)
        parts.push_back(t + " unsigned");
    for (const std::string &t : either_types)
        parts.push_back(t + " signed or unsigned");
    // With no unsigned or either types and every signed field 4 bytes wide, this reads "Each value
    // must fit its field: those of 4 bytes signed." With one unsigned type X it reads "X unsigned,
    // the others of 4 bytes signed."
    std::string rest = other_sizes ? "signed" : "of 4 bytes signed";
    parts.push_back((parts.empty() ? "those " : "the others ") + rest);
    for (size_t i = 0; i < parts.size(); ++i)
        fit += (i ? ", " : "") + parts[i];
    legend += fit + ".";
    wrapped(out, legend);
}

}  // namespace

namespace {

// How many relocations of each kind the report counts, shown or not.
struct Counts {
    size_t checked = 0, skipped = 0, unapplied = 0, left_out = 0;
};

// One relocation's row (without its number), and its note; counted.
std::vector<std::string> relocation_row(const Analysis &a, const Evaluation &k, Counts &counts, std::string &note)
{
    const Inputs &in = a.in;
    // P is "?" when unknown. For a field in the file it is the program section's name plus P in
    // hex, else P in hex.
    std::string p_text = !k.p_known ? "?" : k.in_file ? std::string(in.program.section(
                                                            a.layout.out_section(k.object, k.reloc->section, k.reloc->offset)).name) +
                                                            "+" + hex(k.P)
                                                      : hex(k.P);
    // A letter other than S, such as L, is shown as "L=" and its hex even when s_known is false.
    // An unknown S is "?".
    std::string s_text = k.s_known || k.s_name != "S" ? (k.s_name != "S" ? k.s_name + "=" : "") + hex(k.S) : "?";
    if (!k.applied) {
        ++counts.unapplied;
        note = k.where + ": not applied: " + k.why_not;
        // Unknown P and S show as "-" here, since nothing was applied at them.
        return cells(k.where, k.p_known ? p_text : "-", k.type, k.symbol, k.s_known ? s_text : "-", signed_hex(k.A),
                     "-", "-", "-", "-", "not applied");
    }
    if (!k.checked) {
        ++counts.skipped;
        note = k.where + ": not checked: " + k.why_not;
        return cells(k.where, std::move(p_text), k.type, k.symbol, std::move(s_text), signed_hex(k.A),
                     k.formula.empty() ? "-" : k.formula, "-", "-", "-", "not checked");
    }
    ++counts.checked;
    // Fields narrower than 8 bytes are shown signed unless their fit is Unsigned, so a 4-byte
    // field of -8 reads as a negative number rather than as 0xfffffffffffffff8.
    bool is_signed = k.fit != reloc::Fit::Unsigned && k.width < 8;
    std::string value = is_signed ? signed_hex(static_cast<int64_t>(k.value)) : hex(k.value);
    std::string verdict = k.agrees ? "yes" : "NO";
    // Order matters: a value that does not fit is told first. Next come bytes that are right but
    // filled in wrongly at load, then the bytes that were expected.
    if (!k.fits)
        verdict = "NO: does not fit";
    else if (!k.agrees && !k.expected.empty() && k.expected == k.held)
        verdict = "NO: see the note";   // the bytes are right, what fills them at load is not
    else if (!k.agrees && !k.expected.empty())
        verdict = "NO: should be " + hex_bytes(k.expected, " ");
    note = k.note;
    return cells(k.where, std::move(p_text), k.type, k.symbol, std::move(s_text), signed_hex(k.A), k.formula,
                 std::move(value), std::to_string(k.width), k.held.empty() ? "(not loaded)" : hex_bytes(k.held, " "),
                 std::move(verdict));
}

// Object o's relocations: a table per section, its notes after it.
void print_object_relocations(const Analysis &a, size_t o, const std::vector<bool> &row_shown, bool numbered,
                              Counts &counts, std::ostream &out)
{
    const Inputs &in = a.in;
    std::string current;
    Table t;
    std::vector<std::string> notes;
    std::set<std::string> noted;
    // Prints the current section's table and its notes, then starts a fresh table; before any
    // section it does nothing.
    auto flush = [&]() {
        if (current.empty())
            return;
        t.print(out, "    ");
        for (const std::string &n : notes)
            put_shown(out << "    ", n) << "\n";
        t = Table();
        notes.clear();
        noted.clear();
    };
    for (size_t n = 1; n <= a.evaluations.size(); ++n) {
        const Evaluation &k = a.evaluations[n - 1];
        if (k.object != o)
            continue;
        if (!row_shown[n - 1]) {
            // Counted in the summary all the same.
            ++counts.left_out;
            // Adds to the same counter relocation_row would have used, so the summary's counts
            // cover rows not shown.
            ++(!k.applied ? counts.unapplied : !k.checked ? counts.skipped : counts.checked);
            continue;
        }
        // A new heading and header row come each time the section changes, so a section met again
        // after another gets a second table.
        if (k.section != current) {
            flush();
            current = k.section;
            // place_ maps an object section to its address and program section; the address is
            // shown only for an allocated one.
            auto p = a.layout.place_.find({o, k.reloc->section});
            out << "\n  "
                << shown(in.name(o) + " " + k.section +
                         (p != a.layout.place_.end() && in.program.section(p->second.second).allocated()
                              ? " (at " + hex(p->second.first) + ")"
                              : ""))
                << "\n";
            std::vector<std::string> head = {"where", "P", "type", "symbol", "S or L", "A", "formula", "value",
                                             "size", "program holds", "agrees"};
            // The blank header cell keeps the columns aligned over the "#n" cells.
            if (numbered)
                head.insert(head.begin(), "");
            t.add(std::move(head));
        }
        std::string note;
        std::vector<std::string> row = relocation_row(a, k, counts, note);
        // The row, numbered on the page.
        if (numbered)
            row.insert(row.begin(), "#" + std::to_string(n));
        t.add(std::move(row));
        // Each note is printed once per table, however many rows share it.
        if (!note.empty() && noted.insert(note).second)
            notes.push_back(note);
    }
    flush();
}

// What the relocations not applied were, counted by kind: "2 in sections
// the linker left out, 1 removed when the linker relaxed a TLS sequence".
std::string unapplied_kinds(const Analysis &a)
{
    // Only these kinds are named, in this order; a count of zero is not mentioned.
    static const std::pair<Unapplied, const char *> kKinds[] = {
        {Unapplied::SectionGone, "in sections the linker left out"},
        {Unapplied::CodeGone, "in FDEs of code the linker left out"},
        {Unapplied::TargetGone, "pointing into sections the linker left out"},
        {Unapplied::Relaxed, "removed when the linker relaxed a TLS sequence"},
        {Unapplied::Marker, "markers of an instruction, with no field"},
    };
    std::string said;
    for (const auto &kind : kKinds) {
        size_t n = static_cast<size_t>(std::count_if(a.evaluations.begin(), a.evaluations.end(), [&](const Evaluation &k) {
            return !k.applied && k.unapplied == kind.first;
        }));
        if (n)
            said += (said.empty() ? "" : ", ") + std::to_string(n) + " " + kind.second;
    }
    return said;
}

// The lines that disagree, and the count of every relocation.
void print_summary(const Analysis &a, const Counts &counts, std::ostream &out)
{
    const Inputs &in = a.in;
    size_t bad = a.disagreements(), said = 0;
    for (const Evaluation &k : a.evaluations)
        if (k.checked && !k.agrees && ++said <= kMostLines)
            out << shown("DISAGREES: " + in.name(k.object) + " " + k.where + " " + k.type + " " + k.symbol +
                         ": computed " + (k.expected.empty() ? "nothing it could hold" : hex_bytes(k.expected, " ")) +
                         (k.fits ? "" : " (which does not fit)") +
                         (k.held == k.expected && !k.held.empty()
                              ? ", which the program holds, but what fills it in at load time does not: " + k.note
                              : ", the program holds " + (k.held.empty() ? "nothing" : hex_bytes(k.held, " "))))
                << "\n";
    if (said > kMostLines)
        out << left_out_line(said - kMostLines, "that disagree") << "\n";
    // (None checked is not agreement: nothing is said of it.)
    out << plural(counts.checked, "relocation", "relocations") << " checked";
    // "all agree" is said only when at least one relocation was checked.
    if (counts.checked > 0)
        out << (bad == 0 ? std::string(", all agree") : ", " + std::to_string(bad) + " disagree");
    if (counts.skipped)
        out << " (" << counts.skipped << " not checked)";
    if (counts.unapplied)
        out << "; " << counts.unapplied << " not applied (see the notes: " << unapplied_kinds(a) << ")";
    out << ".\n";
}

}  // namespace

void print_text(const Analysis &a, std::ostream &out, bool numbered)
{
    const Inputs &in = a.in;
    std::string command = "lab explain " + in.program.name();
    for (const elf::File &o : in.objects)
        command += " " + o.name();
    out << shown(command) << "\n\n";

    out << "Symbols\n";
    out << "  Global symbols: who defines each, who refers to it, what the linker made of it.\n";
    print_names(out, a.globals, "global symbols");
    if (!a.locals.empty()) {
        out << "  Local symbols: no other object can name them.\n";
        print_names(out, a.locals, "local symbols");
    }

    print_layout(a, out);

    out << "\nRelocations\n";
    print_legend(a, out);
    Counts counts;
    // Chosen once over all objects, so the row cap holds for the whole report, not for each
    // object.
    std::vector<bool> row_shown = rows_shown(a);
    for (size_t o = 0; o < in.objects.size(); ++o)
        print_object_relocations(a, o, row_shown, numbered, counts, out);
    if (counts.left_out)
        out << "\n  " << left_out_line(counts.left_out, "rows of relocations")
            << "\n  Those shown hold first each that disagrees or was not checked; the count below is of every\n"
               "  relocation.\n";
    out << "\n";
    print_summary(a, counts, out);
}

}  // namespace lab::explaining
