// lab explain --html: the report as a web page, with a picture of the
// layout (one band per program section, each object's pieces in its colour)
// and one arrow per relocation, from the field to what it reaches.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

namespace {

// The file name without its folders, for the picture's labels.
std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string num(double v)
{
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << v;
    return s.str();
}

// One band per program section: its own scale, with the objects' pieces
// given room for their labels and the rest squeezed.
struct Band {
    const elf::Section *section = nullptr;
    double y = 0;
    struct Segment {
        uint64_t from, to;
        double x, w;
        const Piece *piece;
        size_t count = 1;   // pieces of one merged section drawn as one box
    };
    std::vector<Segment> segments;
    double x(uint64_t addr) const
    {
        for (const Segment &s : segments)
            if (addr >= s.from && addr < s.to)
                return s.x + s.w * static_cast<double>(addr - s.from) / static_cast<double>(s.to - s.from);
        return segments.empty() ? 0 : segments.back().x + segments.back().w;
    }
};

}  // namespace

void print_html(const Analysis &a, std::ostream &out)
{
    const Inputs &in = a.in;
    static const char *colours[] = {"#a6cee3", "#b2df8a", "#fdbf6f", "#cab2d6", "#fb9a99", "#ffff99", "#8dd3c7", "#d9d9d9"};
    const double left = 190, width = 1000, height = 46, gap = 90, top = 30;

    // The sections that hold a piece, a relocated field, or what one reaches.
    std::vector<const elf::Section *> shown;
    auto show = [&](uint64_t addr) {
        const elf::Section *s = in.program.section_at(addr);
        if (s && std::find(shown.begin(), shown.end(), s) == shown.end())
            shown.push_back(s);
    };
    for (const Piece &p : a.layout.pieces)
        if (in.program.section(p.out).allocated())
            show(p.addr);
    for (const Check &k : a.checks)
        if (k.checked && !k.in_file) {
            show(k.P);
            show(k.target);
        }
    std::sort(shown.begin(), shown.end(), [](const elf::Section *a, const elf::Section *b) { return a->addr < b->addr; });

    std::vector<Band> bands;
    for (size_t i = 0; i < shown.size(); ++i) {
        Band b;
        b.section = shown[i];
        b.y = top + static_cast<double>(i) * (height + gap);
        std::vector<Band::Segment> segs;
        uint64_t at = b.section->addr;
        for (const Piece &p : a.layout.pieces) {
            if (p.out != b.section->index || p.addr < b.section->addr || p.addr >= b.section->end() || p.addr < at)
                continue;
            uint64_t end = std::min(p.addr + p.size, b.section->end());
            // A merged section's pieces, one after another: one box.
            if (!segs.empty() && segs.back().piece && a.layout.merged(p.object, p.section) &&
                segs.back().piece->object == p.object && segs.back().piece->section == p.section &&
                p.addr - at < 64) {
                segs.back().to = end;
                segs.back().count++;
                at = end;
                continue;
            }
            if (p.addr > at)
                segs.push_back({at, p.addr, 0, 0, nullptr});
            segs.push_back({p.addr, end, 0, 0, &p});
            at = end;
        }
        if (at < b.section->end())
            segs.push_back({at, b.section->end(), 0, 0, nullptr});
        double fixed = 0, weight = 0;
        for (const Band::Segment &s : segs) {
            fixed += s.piece ? 96 : 14;
            weight += s.piece ? static_cast<double>(s.to - s.from) : std::min(64.0, static_cast<double>(s.to - s.from));
        }
        double spare = std::max(0.0, width - fixed), x = left;
        for (Band::Segment &s : segs) {
            double wgt = s.piece ? static_cast<double>(s.to - s.from) : std::min(64.0, static_cast<double>(s.to - s.from));
            s.x = x;
            s.w = (s.piece ? 96 : 14) + (weight > 0 ? spare * wgt / weight : 0);
            x += s.w;
        }
        b.segments = segs;
        bands.push_back(b);
    }
    auto band_of = [&](uint64_t addr) -> const Band * {
        for (const Band &b : bands)
            if (addr >= b.section->addr && addr < b.section->end())
                return &b;
        return nullptr;
    };
    double total_width = left;
    for (const Band &b : bands)
        for (const Band::Segment &s : b.segments)
            total_width = std::max(total_width, s.x + s.w);
    total_width += 30;
    double total_height = top + static_cast<double>(bands.size()) * (height + gap) + 10;

    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<title>lab explain " << escape(in.program.name()) << "</title>\n"
        << "<style>\n"
           "body { font-family: sans-serif; margin: 16px; color: #222; }\n"
           "h1 { font-size: 20px; } p { max-width: 60em; }\n"
           "svg text { font-family: sans-serif; font-size: 12px; }\n"
           "svg .label { font-size: 11px; }\n"
           ".band { fill: #f4f4f4; stroke: #888; }\n"
           ".piece { stroke: #333; }\n"
           ".reloc { fill: none; stroke: #1f4e9c; stroke-width: 1.2; opacity: 0.75; }\n"
           ".reloc.differs { stroke: #c00000; stroke-width: 2.4; stroke-dasharray: 6 3; opacity: 1; }\n"
           ".legend span { display: inline-block; padding: 2px 8px; margin-right: 8px; border: 1px solid #333; }\n"
           "pre { font-size: 12px; background: #fafafa; border: 1px solid #ddd; padding: 8px; overflow-x: auto; }\n"
           "a.arrow .detail { display: none; } a.arrow:hover .detail, a.arrow:focus .detail { display: inline; }\n"
           "a.arrow:hover .reloc, a.arrow:focus .reloc { stroke-width: 3; opacity: 1; }\n"
           ".detail rect { fill: #fffbe6; stroke: #333; } .n { font-size: 10px; fill: #1f4e9c; }\n"
           ".row:target { background: #ffe08a; }\n"
           "input.show { margin-left: 12px; }\n";
    // One radio button per object and per section: the arrows of the one
    // chosen stay, the others hide.
    for (size_t o = 0; o < in.objects.size(); ++o)
        out << "#show-o" << o << ":checked ~ svg a.arrow:not(.o" << o << ") { display: none; }\n";
    for (const Band &b : bands)
        out << "#show-s" << b.section->index << ":checked ~ svg a.arrow:not(.s" << b.section->index
            << ") { display: none; }\n";
    out << "</style>\n</head>\n<body>\n";
    out << "<h1>How " << escape(in.program.name()) << " was linked</h1>\n";
    out << "<p>Each band is a section of the program, from its lowest address on the left to its highest on "
           "the right (to scale within an object's part; other files' parts are squeezed). Each box is a "
           "section of one object, labelled with the object and the section. Each arrow is a relocation: "
           "it starts at the field the linker filled in and ends at what it reaches. "
        << plural(a.checks.size(), "relocation", "relocations") << "; "
        << (a.disagreements() ? std::to_string(a.disagreements()) + " disagree (dashed, red, marked &#x2717;)"
                            : "all agree")
        << ".</p>\n";
    out << "<p class=\"legend\">";
    for (size_t o = 0; o < in.objects.size(); ++o)
        out << "<span style=\"background:" << colours[o % 8] << "\">" << escape(in.name(o)) << "</span>";
    out << "</p>\n";
    out << "<p>Each arrow is numbered as its row in the report below: point at an arrow to see its P, S, A "
           "and value, follow it to reach the row. Show the arrows of:</p>\n";
    out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-all\" checked><label for=\"show-all\">"
           "every object</label>\n";
    for (size_t o = 0; o < in.objects.size(); ++o)
        out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-o" << o << "\"><label for=\"show-o" << o
            << "\">" << escape(base_name(in.name(o))) << "</label>\n";
    out << "<br>or of the fields in:\n";
    for (const Band &b : bands)
        out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-s" << b.section->index
            << "\"><label for=\"show-s" << b.section->index << "\">" << escape(b.section->name) << "</label>\n";
    out << "<br>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(total_width) << "\" height=\""
        << num(total_height) << "\" viewBox=\"0 0 " << num(total_width) << " " << num(total_height) << "\">\n";
    out << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#1f4e9c\"/>"
           "</marker><marker id=\"bad\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c00000\"/>"
           "</marker></defs>\n";
    for (const Band &b : bands) {
        const elf::Section *s = b.section;
        out << "<g class=\"section\" data-section=\"" << escape(s->name) << "\">\n";
        out << "<text x=\"8\" y=\"" << num(b.y + 18) << "\" font-weight=\"bold\">" << escape(s->name) << "</text>\n";
        out << "<text class=\"label\" x=\"8\" y=\"" << num(b.y + 34) << "\">" << hex(s->addr) << "-" << hex(s->end())
            << "</text>\n";
        out << "<rect class=\"band\" x=\"" << num(left) << "\" y=\"" << num(b.y) << "\" width=\""
            << num(b.segments.empty() ? 0 : b.segments.back().x + b.segments.back().w - left) << "\" height=\""
            << num(height) << "\"/>\n";
        for (const Band::Segment &g : b.segments) {
            if (!g.piece)
                continue;
            const Piece &p = *g.piece;
            std::string who = base_name(in.name(p.object));
            out << "<g class=\"piece\" data-piece=\"" << escape(in.name(p.object) + " " + p.label) << "\">"
                << "<title>" << escape(in.name(p.object) + " " + p.label + ": " + hex(p.addr) + "-" +
                                       hex(p.addr + p.size) + ", " + p.how)
                << "</title>";
            out << "<rect class=\"piece\" x=\"" << num(g.x) << "\" y=\"" << num(b.y) << "\" width=\"" << num(g.w)
                << "\" height=\"" << num(height) << "\" fill=\"" << colours[p.object % 8] << "\"/>";
            out << "<text class=\"label\" x=\"" << num(g.x + 4) << "\" y=\"" << num(b.y + 18) << "\">"
                << escape(who) << "</text>";
            std::string label = p.label;
            if (label.rfind(".eh_frame FDE", 0) == 0)
                label = "FDE";
            if (g.count > 1)
                label = in.objects[p.object].section(p.section).name + ": " + std::to_string(g.count) + " pieces";
            out << "<text class=\"label\" x=\"" << num(g.x + 4) << "\" y=\"" << num(b.y + 34) << "\">"
                << escape(label) << "</text></g>\n";
        }
        out << "</g>\n";
    }
    // The arrows: below or above their band, curving to the target's.
    size_t arrows = 0;
    for (const Check &k : a.checks)
        arrows += k.checked && !k.in_file;
    for (size_t n = 1; n <= a.checks.size(); ++n) {
        const Check &k = a.checks[n - 1];
        const Band *from = k.checked && !k.in_file ? band_of(k.P) : nullptr;
        const Band *to = k.checked && !k.in_file ? band_of(k.target) : nullptr;
        if (!from || !to)
            continue;
        double x1 = from->x(k.P), x2 = to->x(k.target);
        std::ostringstream d;
        if (from == to) {
            double rise = 16 + std::min(60.0, std::abs(x2 - x1) / 6);
            d << "M" << num(x1) << "," << num(from->y) << " C" << num(x1) << "," << num(from->y - rise) << " "
              << num(x2) << "," << num(to->y - rise) << " " << num(x2) << "," << num(to->y);
        } else if (to->y > from->y) {
            double y1 = from->y + height, y2 = to->y;
            d << "M" << num(x1) << "," << num(y1) << " C" << num(x1) << "," << num(y1 + gap * 0.8) << " " << num(x2)
              << "," << num(y2 - gap * 0.8) << " " << num(x2) << "," << num(y2);
        } else {
            double y1 = from->y, y2 = to->y + height;
            d << "M" << num(x1) << "," << num(y1) << " C" << num(x1) << "," << num(y1 - gap * 0.8) << " " << num(x2)
              << "," << num(y2 + gap * 0.8) << " " << num(x2) << "," << num(y2);
        }
        std::string id = in.name(k.object) + " " + k.where;
        out << "<a class=\"arrow o" << k.object << " s" << from->section->index << "\" href=\"#r" << n << "\">";
        out << "<path class=\"reloc" << (k.agrees ? "" : " differs") << "\" data-reloc=\"" << escape(id)
            << "\" d=\"" << d.str() << "\" marker-end=\"url(#" << (k.agrees ? "head" : "bad") << ")\"><title>"
            << escape("#" + std::to_string(n) + " " + id + ": " + k.type + " " + k.symbol + ", " + hex(k.P) + " -> " +
                      hex(k.target) + (k.agrees ? "" : ", DISAGREES"))
            << "</title></path>";
        if (arrows <= 150)
            out << "<text class=\"n\" x=\"" << num(x1 + 2) << "\" y=\"" << num(from->y - 2) << "\">" << n << "</text>";
        std::string detail = "#" + std::to_string(n) + " " + base_name(in.name(k.object)) + " " + k.where + " " +
                             k.type + ": P=" + hex(k.P) + " " + k.s_name + "=" + hex(k.S) + " A=" + signed_hex(k.A) +
                             " " + k.formula + " = " + (k.width < 8 && k.fit != reloc::Fit::Unsigned
                                                            ? signed_hex(static_cast<int64_t>(k.value))
                                                            : hex(k.value));
        double dy = from->y + height + 4;
        out << "<g class=\"detail\"><rect x=\"" << num(x1) << "\" y=\"" << num(dy) << "\" width=\""
            << num(7.0 * static_cast<double>(detail.size()) + 8) << "\" height=\"20\"/><text x=\"" << num(x1 + 4)
            << "\" y=\"" << num(dy + 14) << "\">" << escape(detail) << "</text></g>";
        if (!k.agrees)
            out << "<text x=\"" << num(x1 + 3) << "\" y=\"" << num(from->y - 4) << "\" fill=\"#c00000\">&#x2717; "
                << escape(k.where) << "</text>";
        out << "</a>\n";
    }
    // What the arrows reach in parts no object brought: the PLT entries.
    std::set<std::string> labelled;
    std::map<const Band *, double> free_from;   // where the next label may start, so that none overlap
    for (const Check &k : a.checks) {
        const Band *to = k.checked && k.s_name == "L" ? band_of(k.target) : nullptr;
        std::string label = k.symbol + "@plt";
        if (!to || labelled.count(label) || to->x(k.target) < free_from[to])
            continue;
        labelled.insert(label);
        free_from[to] = to->x(k.target) + 7.0 * static_cast<double>(label.size());
        out << "<text class=\"label\" x=\"" << num(to->x(k.target) + 3) << "\" y=\"" << num(to->y + 28)
            << "\">" << escape(label) << "</text>\n";
    }
    out << "</svg>\n";
    std::ostringstream text;
    print_text(a, text, true);
    out << "<h2>The report</h2>\n<pre>";
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
        size_t hash = line.find_first_not_of(' ');
        if (hash == 4 && line.size() > 5 && line[4] == '#' && isdigit(static_cast<unsigned char>(line[5])))
            out << "<span class=\"row\" id=\"r" << line.substr(5, line.find(' ', 5) - 5) << "\">" << escape(line)
                << "</span>\n";
        else
            out << escape(line) << "\n";
    }
    out << "</pre>\n</body>\n</html>\n";
}

}  // namespace lab::explaining
