// lab explain --html: the report as a web page, with a picture of the
// layout (one band per program section, each object's pieces in its colour)
// and one arrow per relocation, from the field to what it reaches.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "base/safe_text.h"
#include "explain/model.h"
#include "explain/picture.h"

namespace lab::explaining {

using elf::hex;

namespace {

// The file name without its folders, for the picture's labels.
std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Text of the files (names of objects, sections, symbols) made safe for the
// page: on one line, as the report shows it, then as HTML, quotes too, so
// that it may stand in an element or an attribute.
std::string escape(const std::string &s) { return lab::html_text(shown(s)); }

std::string num(double v)
{
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << v;
    return s.str();
}

}  // namespace

namespace {

// The objects' colours, in the order given.
const char *const kColours[] = {"#a6cee3", "#b2df8a", "#fdbf6f", "#cab2d6", "#fb9a99", "#ffff99", "#8dd3c7", "#d9d9d9"};

// The head: the policy that lets the page run nothing, and the style,
// with a rule per choice of arrows to show.
void write_head(const Analysis &a, const Picture &pic, std::ostream &out)
{
    const Inputs &in = a.in;
    const std::vector<Band> &bands = pic.bands;
    // The page runs no script and fetches nothing: the policy says so to the
    // browser, which then refuses any that a name smuggled in.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "form-action 'none'; base-uri 'none'\">\n"
        << "<title>lab explain " << escape(in.program.name()) << "</title>\n"
        << "<style>\n"
           "body { font-family: sans-serif; margin: 16px; color: #222; }\n"
           "h1 { font-size: 20px; } p { max-width: 60em; }\n"
           "svg text { font-family: sans-serif; font-size: 12px; }\n"
           "svg .label { font-size: 11px; }\n"
           ".band { fill: #f4f4f4; stroke: #888; }\n"
           ".piece { stroke: #333; }\n"
           ".plt { fill: #555; opacity: 0.35; } .plt:hover { opacity: 1; }\n"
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
    // chosen stay, the others hide. A page of many arrows opens on none:
    // the bands and boxes are the summary, and a choice draws its arrows.
    out << "#show-none:checked ~ svg a.arrow { display: none; }\n";
    for (size_t o = 0; o < in.objects.size(); ++o)
        out << "#show-o" << o << ":checked ~ svg a.arrow:not(.o" << o << ") { display: none; }\n";
    for (const Band &b : bands)
        out << "#show-s" << b.section->index << ":checked ~ svg a.arrow:not(.s" << b.section->index
            << ") { display: none; }\n";
    out << "</style>\n</head>\n<body>\n";
}

// What the page shows, the objects' colours and the choices of arrows.
void write_intro(const Analysis &a, const Picture &pic, std::ostream &out)
{
    const Inputs &in = a.in;
    const std::vector<Band> &bands = pic.bands;
    const auto drawable = pic.drawable;
    const auto undrawn = pic.undrawn;
    const auto unlisted = pic.unlisted;
    const auto summary_first = pic.summary_first;
    out << "<h1>How " << escape(in.program.name()) << " was linked</h1>\n";
    out << "<p>Each band is a section of the program, from its lowest address on the left to its highest on "
           "the right (to scale within an object's part; other files' parts are squeezed). Each box is a "
           "section of one object, labelled with the object and the section. Each arrow is a relocation: "
           "it starts at the field the linker filled in and ends at what it reaches. "
        << plural(a.evaluations.size(), "relocation", "relocations") << ", "
        << plural(drawable, "drawn as an arrow", "drawn as arrows")
        << (undrawn ? " (" + std::to_string(undrawn) + " checked in sections that are not loaded, such as debug "
                      "information, are listed in the report only)"
                    : std::string())
        << (unlisted ? "; " + std::to_string(unlisted) + " have no row in the report, which is long enough, and are "
                       "not drawn"
                     : std::string())
        << "; the others are not checked or not applied, as the report says; "
        << (a.disagreements() ? std::to_string(a.disagreements()) + " disagree (dashed, red, marked &#x2717;)"
                            : "all agree")
        << ".</p>\n";
    out << "<p class=\"legend\">";
    for (size_t o = 0; o < in.objects.size(); ++o)
        out << "<span style=\"background:" << kColours[o % 8] << "\">" << escape(in.name(o)) << "</span>";
    out << "</p>\n";
    out << "<p>Each arrow is numbered as its row in the report below: point at an arrow to see its P, S, A "
           "and value, follow it to reach the row. Show the arrows of:</p>\n";
    out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-none\"" << (summary_first ? " checked" : "")
        << "><label for=\"show-none\">none</label>\n";
    out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-all\"" << (summary_first ? "" : " checked")
        << "><label for=\"show-all\">every object</label>\n";
    for (size_t o = 0; o < in.objects.size(); ++o)
        out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-o" << o << "\"><label for=\"show-o" << o
            << "\">" << escape(base_name(in.name(o))) << "</label>\n";
    out << "<br>or of the fields in:\n";
    for (const Band &b : bands)
        out << "<input class=\"show\" type=\"radio\" name=\"show\" id=\"show-s" << b.section->index
            << "\"><label for=\"show-s" << b.section->index << "\">" << escape(std::string(b.section->name)) << "</label>\n";
    out << "<br>\n";
}

// A band per section of the program, a box per piece an object brought.
void write_bands(const Analysis &a, const Picture &pic, std::ostream &out)
{
    const Inputs &in = a.in;
    const double left = Picture::left, height = Picture::height;
    const std::vector<Band> &bands = pic.bands;
    const auto total_width = pic.total_width;
    const auto total_height = pic.total_height;
    std::map<const Band *, size_t> drawn = pic.drawn;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(total_width) << "\" height=\""
        << num(total_height) << "\" viewBox=\"0 0 " << num(total_width) << " " << num(total_height) << "\">\n";
    out << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#1f4e9c\"/>"
           "</marker><marker id=\"bad\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c00000\"/>"
           "</marker></defs>\n";
    for (const Band &b : bands) {
        const elf::Section *s = b.section;
        out << "<g class=\"section\" data-section=\"" << escape(std::string(s->name)) << "\">\n";
        out << "<text x=\"8\" y=\"" << num(b.y + 18) << "\" font-weight=\"bold\">" << escape(std::string(s->name)) << "</text>\n";
        out << "<text class=\"label\" x=\"8\" y=\"" << num(b.y + 34) << "\">" << hex(s->addr) << "-" << hex(s->end())
            << "</text>\n";
        out << "<text class=\"label\" x=\"8\" y=\"" << num(b.y + 50) << "\">"
            << plural(drawn[&b], "arrow from here", "arrows from here") << "</text>\n";
        out << "<rect class=\"band\" x=\"" << num(left) << "\" y=\"" << num(b.y) << "\" width=\""
            << num(b.segments.empty() ? 0 : b.segments.back().x + b.segments.back().w - left) << "\" height=\""
            << num(height) << "\"/>\n";
        for (const Band::Segment &g : b.segments) {
            if (!g.piece)
                continue;
            const Piece &p = *g.piece;
            std::string who = g.several ? "several objects" : base_name(in.name(p.object));
            out << "<g class=\"piece\" data-piece=\"" << escape(in.name(p.object) + " " + p.label) << "\">"
                << "<title>" << escape((g.several ? "pieces of several objects, the first " : "") + in.name(p.object) + " " + p.label + (g.count > 1 ? " and " +
                                       std::to_string(g.count - 1) + " more" : std::string()) + ": " + hex(p.addr) + "-" +
                                       hex(p.addr + p.size) + ", " + p.how)
                << "</title>";
            out << "<rect class=\"piece\" x=\"" << num(g.x) << "\" y=\"" << num(b.y) << "\" width=\"" << num(g.w)
                << "\" height=\"" << num(height) << "\" fill=\"" << kColours[p.object % 8] << "\"/>";
            std::string label = p.label;
            if (g.mixed)
                label = std::to_string(g.count) + " pieces";
            else if (p.fde)
                label = g.count > 1 ? std::to_string(g.count) + " FDEs" : "FDE";
            else if (g.count > 1)
                label = std::string(in.objects[p.object].section(p.section).name) + ": " + std::to_string(g.count) + " pieces";
            // Labels cut to their box (about 6 pixels a character); the
            // full name is the box's title, shown on pointing.
            auto fit = [&](std::string text) {
                size_t room = g.w > 10 ? static_cast<size_t>((g.w - 8) / 6) : 0;
                if (text.size() > room)
                    text = room > 1 ? text.substr(0, room - 1) + "~" : "";
                return text;
            };
            out << "<text class=\"label\" x=\"" << num(g.x + 4) << "\" y=\"" << num(b.y + 18) << "\">"
                << escape(fit(who)) << "</text>";
            out << "<text class=\"label\" x=\"" << num(g.x + 4) << "\" y=\"" << num(b.y + 34) << "\">"
                << escape(fit(label)) << "</text></g>\n";
        }
        out << "</g>\n";
    }
}

// The arrows: below or above their band, curving to the target's.
void write_arrows(const Analysis &a, const Picture &pic, std::ostream &out)
{
    const Inputs &in = a.in;
    const double height = Picture::height, gap = Picture::gap;
    auto band_of = [&](uint64_t addr, bool tls = false) { return pic.band_of(addr, tls); };
    const std::vector<bool> &row_shown = pic.row_shown;
    size_t arrows = 0;
    for (size_t i = 0; i < a.evaluations.size(); ++i)
        arrows += row_shown[i] && a.evaluations[i].checked && !a.evaluations[i].in_file;
    for (size_t n = 1; n <= a.evaluations.size(); ++n) {
        const Evaluation &k = a.evaluations[n - 1];
        if (!row_shown[n - 1])
            continue;
        const Band *from = k.checked && !k.in_file ? band_of(k.P) : nullptr;
        const Band *to = k.checked && !k.in_file ? band_of(k.target, k.target_tls) : nullptr;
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
}

// What the arrows reach in parts no object brought: the PLT entries,
// each a strip along its band's foot named on pointing, and labelled
// where the label has room.
void write_plt_strips(const Analysis &a, const Picture &pic, std::ostream &out)
{
    const double height = Picture::height;
    auto band_of = [&](uint64_t addr, bool tls = false) { return pic.band_of(addr, tls); };
    const std::vector<bool> &row_shown = pic.row_shown;
    std::set<uint64_t> entries;
    std::map<const Band *, std::vector<std::pair<double, double>>> taken;   // labels' spans, so that none overlap
    for (size_t i = 0; i < a.evaluations.size() && entries.size() < Picture::kMostBoxes; ++i) {
        const Evaluation &k = a.evaluations[i];
        const Band *to = row_shown[i] && k.checked && k.s_name == "L" ? band_of(k.target) : nullptr;
        if (!to || !entries.insert(k.target).second)
            continue;
        std::string label = k.symbol + "@plt";
        double x = to->x(k.target), w = std::max(2.0, to->x(k.target + 16) - x);
        out << "<rect class=\"plt\" x=\"" << num(x) << "\" y=\"" << num(to->y + height - 8) << "\" width=\""
            << num(w) << "\" height=\"8\"><title>" << escape(label + " at " + hex(k.target)) << "</title></rect>\n";
        double end = x + 7.0 * static_cast<double>(label.size());
        std::vector<std::pair<double, double>> &spans = taken[to];
        if (std::any_of(spans.begin(), spans.end(), [&](const auto &t) { return x < t.second && t.first < end; }))
            continue;
        spans.push_back({x, end});
        out << "<text class=\"label\" x=\"" << num(x + 3) << "\" y=\"" << num(to->y + 28) << "\">" << escape(label)
            << "</text>\n";
    }
}

// The report as text, each relocation row a target the arrows link to.
void write_report(const Analysis &a, std::ostream &out)
{
    std::ostringstream text;
    print_text(a, text, true);
    out << "<h2>The report</h2>\n<pre>";
    std::istringstream lines(text.str());
    // A row of a relocation table starts "    #N ": its id is made of those
    // digits alone. (The text is already shown(), so a name cannot start a
    // line; escape() leaves it as it is.)
    for (std::string line; std::getline(lines, line);) {
        size_t digits = 0;
        while (line.rfind("    #", 0) == 0 && 5 + digits < line.size() &&
               isdigit(static_cast<unsigned char>(line[5 + digits])))
            ++digits;
        if (digits > 0)
            out << "<span class=\"row\" id=\"r" << line.substr(5, digits) << "\">" << escape(line) << "</span>\n";
        else
            out << escape(line) << "\n";
    }
}

}  // namespace

void print_html(const Analysis &a, std::ostream &out)
{
    const Picture pic(a);
    write_head(a, pic, out);
    write_intro(a, pic, out);
    write_bands(a, pic, out);
    write_arrows(a, pic, out);
    write_plt_strips(a, pic, out);
    out << "</svg>\n";
    write_report(a, out);
    out << "</pre>\n</body>\n</html>\n";
}

}  // namespace lab::explaining
