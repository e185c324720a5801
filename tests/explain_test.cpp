// `lab explain`, run as a learner runs it: build/lab as a process. Its
// numbers are checked against binutils (readelf through tests/support), not
// against themselves: where each object's code is, the bytes the program
// holds at each relocated field, the sums of each formula.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string lab_tool() { return build_dir() + "/lab"; }

std::string lab_missing()
{
    if (access(lab_tool().c_str(), X_OK) != 0)
        return "skipped: " + lab_tool() + " was not built (it needs a C++ compiler and libelf-dev)";
    return "";
}

#define SKIP_WITHOUT_LAB()                      \
    do {                                        \
        std::string why = lab_missing();        \
        if (!why.empty())                       \
            GTEST_SKIP() << why;                \
    } while (0)

Result explain(const std::vector<std::string> &args, const RunOptions &options = {})
{
    std::vector<std::string> argv = {lab_tool(), "explain"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

std::vector<std::string> with_program(const std::string &program, const std::vector<std::string> &objects)
{
    std::vector<std::string> v = {program};
    v.insert(v.end(), objects.begin(), objects.end());
    return v;
}

std::string hex(uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

std::string bytes_text(const std::string &b)
{
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02x", c);
        s += (s.empty() ? "" : " ") + std::string(buf);
    }
    return s;
}

// How many relocations readelf lists in an object.
size_t relocation_count(const std::string &object)
{
    static const std::regex entry("^[0-9a-f]{16} ");
    size_t n = 0;
    for (const std::string &l : lines(tool({"readelf", "-rW", object})))
        n += std::regex_search(l, entry);
    return n;
}

size_t relocation_count(const std::vector<std::string> &objects)
{
    size_t n = 0;
    for (const std::string &o : objects)
        n += relocation_count(o);
    return n;
}

// One row of the report's relocation tables.
struct Row {
    std::string object, where, P, type, symbol, S, A, formula, value, size, holds, agrees;
};

std::vector<std::string> cells(const std::string &line)
{
    static const std::regex gap("\\s{2,}");
    std::vector<std::string> v;
    std::string trimmed = line.substr(line.find_first_not_of(' '));
    for (std::sregex_token_iterator i(trimmed.begin(), trimmed.end(), gap, -1), end; i != end; ++i)
        v.push_back(*i);
    return v;
}

std::vector<Row> relocation_rows(const std::string &report)
{
    std::vector<Row> rows;
    bool in_relocations = false;
    std::string object;
    for (const std::string &l : lines(report)) {
        if (l == "Relocations")
            in_relocations = true;
        if (!in_relocations || l.empty())
            continue;
        if (l.rfind("  ", 0) == 0 && l[2] != ' ' && l.find(" .") != std::string::npos)
            object = l.substr(2, l.find(" .") - 2);   // "  objects/main.o .text (at 0x...)"
        if (l.rfind("    .", 0) != 0)
            continue;
        std::vector<std::string> c = cells(l);
        if (c.size() != 11)
            continue;
        rows.push_back({object, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]});
    }
    return rows;
}

// The address the layout gives an object's section ("0x401126-0x40115d  main.o .text").
uint64_t placed_at(const std::string &report, const std::string &object, const std::string &section)
{
    std::regex piece("(0x[0-9a-f]+)-0x[0-9a-f]+\\s+" + std::regex_replace(object, std::regex("[.+]"), "\\$&") +
                     " " + std::regex_replace(section, std::regex("[.+]"), "\\$&") + "\\s");
    std::smatch m;
    for (const std::string &l : lines(report))
        if (std::regex_search(l, m, piece))
            return std::stoull(m[1], nullptr, 16);
    throw std::runtime_error("the layout does not place " + object + " " + section);
}

uint64_t number(const std::string &s)
{
    bool negative = !s.empty() && s[0] == '-';
    uint64_t v = std::stoull(negative ? s.substr(1) : s, nullptr, 16);
    return negative ? 0 - v : v;
}

std::string summary(const std::string &report)
{
    std::vector<std::string> l = lines(report);
    return l.empty() ? "" : l.back();
}

// Every computed row adds up, and the bytes it shows are the program's.
void expect_rows_add_up(const std::string &program, const std::string &report)
{
    for (const Row &r : relocation_rows(report)) {
        SCOPED_TRACE(r.object + " " + r.where);
        ASSERT_EQ(r.agrees, "yes");
        uint64_t P = number(r.P), S = number(r.S.rfind("L=", 0) == 0 ? r.S.substr(2) : r.S), A = number(r.A);
        uint64_t value = r.formula == "S + A" ? S + A : S + A - P;
        EXPECT_EQ(r.formula.find(r.S.rfind("L=", 0) == 0 ? "L" : "S"), 0u);
        size_t width = std::stoul(r.size);
        EXPECT_EQ(width, r.type == "R_X86_64_64" ? 8u : 4u);
        std::string held = bytes_at(program, P, width);
        EXPECT_EQ(r.holds, bytes_text(held));
        std::string expected;
        for (size_t i = 0; i < width; ++i)
            expected += static_cast<char>((value >> (8 * i)) & 0xff);
        EXPECT_EQ(bytes_text(expected), r.holds);
        EXPECT_EQ(number(r.value) & (width == 8 ? ~0ull : 0xffffffffull), value & (width == 8 ? ~0ull : 0xffffffffull));
    }
}

std::string file_name(const std::string &path) { return fs::path(path).filename().string(); }

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A copy of a file with bytes replaced at a file offset.
std::string edited_copy(const std::string &from, const std::string &to, uint64_t offset, const std::string &bytes)
{
    std::string b = file_bytes(from);
    if (offset + bytes.size() > b.size())
        throw std::runtime_error("edit past the end of " + from);
    b.replace(offset, bytes.size(), bytes);
    write_file(to, b);
    return to;
}

std::string le(uint64_t v, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

uint64_t u64_in_file(const std::string &file, uint64_t offset)
{
    std::string b = file_bytes(file).substr(offset, 8);
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
}

// A screenshot of a page in the browser: a drawing, not a blank page.
void expect_screenshot(const std::vector<std::string> &browser, const std::string &html, const std::string &png)
{
    fs::remove(png);
    std::vector<std::string> shoot = browser;
    shoot.insert(shoot.end(), {"--screenshot=" + png, "--window-size=1280,800", "file://" + html});
    Result shot = run(shoot);
    ASSERT_TRUE(shot.ok()) << shot.describe();
    std::string image = file_bytes(png);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(image.size(), 20000u);
}

}  // namespace

// ---- Every program, under every linker ------------------------------------

class ExplainLinked : public EachLinker {};

TEST_P(ExplainLinked, EveryRelocationOfEveryProgramAgreesWithTheProgramsBytes)
{
    SKIP_WITHOUT_LAB();
    for (const Program &p : programs()) {
        SCOPED_TRACE(p.name);
        std::string program = linked(p.name);
        std::vector<std::string> objects = objects_of(p);
        Result r = explain(with_program(program, objects));
        ASSERT_EQ(r.status, 0) << r.describe() << r.out;
        EXPECT_EQ(r.err, "");
        size_t n = relocation_count(objects);
        EXPECT_EQ(summary(r.out), std::to_string(n) + " relocations checked, all agree.");
        EXPECT_EQ(relocation_rows(r.out).size(), n);
        expect_rows_add_up(program, r.out);

        // The code of each object is where the program's symbols say.
        EXPECT_EQ(placed_at(r.out, object("main"), ".text"), symbol(program, "main").value);
        if (p.modules.size() > 1) {
            std::string module = object(p.modules[1]);
            EXPECT_EQ(placed_at(r.out, module, ".text"),
                      symbol(program, "do_phase").value - symbol(module, "do_phase").value);
        }
    }
}

TEST_P(ExplainLinked, SaysHowEachGlobalSymbolWasResolved)
{
    SKIP_WITHOUT_LAB();
    struct Case {
        std::string program, expected;
    };
    auto phase_at = [&](const std::string &prog) { return hex(symbol(linked(prog), "phase").value); };
    const std::vector<Case> cases = {
        // GNU ld, gold and lld give it space in .bss; mold in a .common of its own.
        {"main_prog", "-> no object defines it: the linker gave the common symbol 8 bytes of zero-filled "
                      "space in " + std::string(linker() == "mold" ? ".common" : ".bss") + " at " +
                      phase_at("main_prog")},
        {"phase1_prog", "-> the common symbol yields to the initialised definition in " + object("phase1") + ": " +
                            phase_at("phase1_prog") + " in .data"},
        {"phase3_prog", "defined in " + object("phase3_patch") + " .data+0x0 (OBJECT, 256 bytes)"},
        {"phase3_prog", "undefined in " + object("phase3")},
        {"phase3_prog", "-> left to libc.so.6: the program's dynamic symbol putchar@GLIBC_2.2.5"},
        {"phase3_prog", "-> left to libc.so.6: the program's dynamic symbol __stack_chk_fail@GLIBC_2.4"},
        {"phase2_prog", "-> left to libc.so.6: the program's dynamic symbol strcmp@GLIBC_2.2.5"},
        {"phase2_prog", object("phase2") + " .text+0x0 (FUNC, 48 bytes)"},
        {"phase1_prog", object("phase1") + " .data+0x0 (OBJECT, 90 bytes)"},
    };
    std::map<std::string, std::string> reports;
    for (const Case &c : cases) {
        if (!reports.count(c.program))
            reports[c.program] = explain(with_program(linked(c.program), objects_of(program(c.program)))).out;
        EXPECT_NE(reports[c.program].find(c.expected), std::string::npos)
            << c.program << " lacks: " << c.expected << "\n" << reports[c.program];
    }
    // The local symbols stay local in every program's symbol table.
    EXPECT_NE(reports["phase1_prog"].find("; LOCAL OBJECT in the program's symbol table"), std::string::npos);
    EXPECT_NE(reports["phase2_prog"].find("; LOCAL FUNC in the program's symbol table"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Linkers, ExplainLinked, testing::ValuesIn(kLinkers));

// ---- Links nobody here wrote --------------------------------------------------
// Small programs of a few lines each (tests/fixtures/explain/<case>/),
// compiled and linked by every linker that takes them, one per thing a
// linker does that the exercise's programs never show.

namespace {

struct LinkCase {
    std::string name;                   // its folder under tests/fixtures/explain
    std::string compile;                // the compiler and its flags
    std::string link_flags;
    std::vector<std::string> says;      // lines the report must hold, in part
    std::vector<std::string> linkers = {"bfd", "gold", "lld", "mold"};
    bool first_object_only = false;     // explained from the first object alone
    // A source of the folder built into a shared library the program links
    // with (lib<case>.so), not an object of the program.
    std::string library{};
    // Changes objcopy makes to the program's symbol table after the link,
    // one run each, to make it as some linkers write it.
    std::vector<std::string> objcopy{};
    // Some rows are "not checked", lab saying why (the reason among says).
    bool unsure = false;
};

const std::vector<LinkCase> &link_cases()
{
    static const std::vector<LinkCase> cases = {
        {"merged", "gcc -O2", "-no-pie", {"\"a line both modules print\"", "; shared with"}},
        {"comdat", "g++ -O0", "-no-pie", {"was discarded: the linker kept", "discarded: the linker kept"}},
        {"gc", "gcc -O2 -ffunction-sections -fdata-sections", "-no-pie -Wl,--gc-sections",
         {"not in the program: ", ".text.never_called (", " bytes): dropped by the linker",
          "(see the notes: 1 in sections the linker left out, 3 in FDEs of code the linker left out)."}},
        {"icf", "gcc -O2 -ffunction-sections", "-no-pie -Wl,--icf=all", {"folded with"}, {"gold", "lld", "mold"}},
        // The folded function's name left out, as mold 2.37 leaves it: only
        // the call says where it went.
        {"icf", "gcc -O2 -ffunction-sections", "-no-pie -Wl,--icf=all",
         {"'s .text.f1 by the linker (--icf): where the fields that refer to it point",
          "not in the program's symbol table, for its code was folded with "},
         {"gold", "lld", "mold"},
         false, "", {"--strip-symbol=f2"}},
        {"tls", "gcc -O2", "-no-pie",
         {"R_X86_64_TPOFF32", "relaxed from initial exec to local exec", "S + A - TP"}},
        {"tls_dynamic", "gcc -O2 -fPIC -ftls-model=local-dynamic", "-pie",
         {"relaxed from local dynamic to local exec", "R_X86_64_DTPOFF32"}},
        {"tls", "gcc -O2 -fPIC -mtls-dialect=gnu2", "-pie",
         {"R_X86_64_GOTPC32_TLSDESC", "relaxed from a TLS descriptor to local exec",
          "the call through the descriptor became a nop"}},
        {"pie", "gcc -O2 -fPIE", "-pie", {"filled in at load time by R_X86_64_RELATIVE"}},
        // A loaded note of an object's, copied into the program as it is:
        // placed by its symbol, or with the symbol gone by its bytes, and
        // each field in it checked (not "not found in the program").
        {"note", "gcc -O2", "-no-pie", {"by the symbol my_note", ".note.my_note+0x18"}},
        {"note", "gcc -O2", "-no-pie", {"note.o .note.my_note (at 0x", ".note.my_note+0x18"},
         {"bfd", "gold", "lld", "mold"}, false, "", {"--strip-symbol=my_note"}},
        // A jump through the GOT made direct, its nop after (the field a
        // byte earlier) or before it (mold): it was blamed under all four.
        {"got_jump", "gcc", "-no-pie", {"relaxed: the jump through the GOT became a direct jump"}},
        {"got_jump", "gcc", "-pie", {"relaxed: the jump through the GOT became a direct jump"}},
        {"got_relaxed", "gcc", "-no-pie",
         {"relaxed: the call through the GOT became a direct call",
          "relaxed: the test of a GOT slot became a test of the address",
          "relaxed: the operation on a GOT slot became one on the address"},
         {"bfd", "lld"}},
        {"got_relaxed", "gcc", "-no-pie", {"R_X86_64_REX_GOTPCRELX"}, {"gold", "mold"}},
        {"got_relaxed", "gcc", "-pie", {"relaxed: the call through the GOT became a direct call"}},
        // The relative relocations packed (RELR): the fields hold their
        // link-time values, which the dynamic linker rebases.
        {"pie", "gcc -O2 -fPIE", "-pie -Wl,-z,pack-relative-relocs", {"rebased at load time by a packed relative"},
         {"bfd", "mold"}},
        {"pie", "gcc -O2 -fPIE", "-pie -Wl,--pack-dyn-relocs=relr", {"rebased at load time by a packed relative"},
         {"lld"}},
        // A library's thread-local: general dynamic relaxed to initial exec
        // (mold keeps it, with its pair of GOT slots), and initial exec.
        {"tls_library", "gcc -O2 -fPIC", "-pie", {"R_X86_64_TLSGD", "G: the GOT slot at"},
         {"bfd", "gold", "lld", "mold"}, false, "lib.c"},
        {"tls_library", "gcc -O2", "-no-pie", {"R_X86_64_GOTTPOFF", "which holds the thread-pointer offset of libvar"},
         {"bfd", "gold", "lld", "mold"}, false, "lib.c"},
        {"copy", "gcc -O2", "-no-pie", {"copied into the program: R_X86_64_COPY of stdout"}},
        {"got", "gcc -O2 -fPIC", "-pie",
         {"relaxed: the load through the GOT became a lea", "G: the GOT slot at", "R_X86_64_REX_GOTPCRELX"}},
        {"weak", "gcc -O1", "-no-pie", {"the weak definition in", "undefined and weak"}},
        // The weak definition's own section, which the strong one leaves
        // unreferenced, dropped: main's call names it, yet reaches two.o's.
        {"weak", "gcc -O1 -ffunction-sections", "-no-pie -Wl,--gc-sections",
         {"yields to the one in", ".text.value (", " bytes): dropped by the linker"}},
        // A call to an undefined weak function, in a static PIE: GNU ld sends
        // it to a .plt.got entry, which lab does not follow (and says so).
        {"weak", "gcc -O1 -fPIE", "-static-pie",
         {"the call to maybe, undefined and weak, reaches .plt.got at"}, {"bfd"}, false, "", {}, true},
        {"weak", "gcc -O1 -fPIE", "-static-pie", {"undefined and weak"}, {"lld", "mold"}},
        // The strong definition's object left out: the weak one lost to a file not given.
        {"weak", "gcc -O1", "-no-pie", {"yields to one in a file not given", "but the program's symbol table puts it at"},
         {"bfd", "gold", "lld", "mold"}, true},
        // Undefined weak symbols in a program that is not position-independent;
        // gold's .dynsym entry for the hidden one is no library's.
        {"weak_hidden", "gcc -O2 -fno-pie", "-no-pie", {"undefined and weak"}, {"bfd", "gold", "lld", "mold"}, false,
         "", {}, true},
        {"weak_hidden", "gcc -O2 -fno-pie", "-no-pie",
         {"maybe is left to the dynamic linker (undefined in the program)"}, {"gold"}, false, "", {}, true},
        // mold refuses a negative value in a field of 1 or 2 bytes.
        {"narrow", "gcc -O1", "-no-pie", {"R_X86_64_8", "R_X86_64_16", "-0x7594"}, {"bfd", "gold", "lld"}},
        {"static", "gcc -O2 -U_FORTIFY_SOURCE", "-static",
         {"defined in the program by a file not given here", "filled by R_X86_64_IRELATIVE when the program starts",
          "from a shared library, or of an indirect"}},
        // An indirect function named by its PLT entry, as mold 2.37 names it
        // (mold's own name for the entry, memcpy$pltgot, made memcpy); memcpy
        // itself, not the __memcpy_chk that _FORTIFY_SOURCE would call.
        {"static", "gcc -O2 -U_FORTIFY_SOURCE", "-static",
         {"L: memcpy@plt at ", "(the program's symbol table gives memcpy the entry's address)"}, {"mold"}, false, "",
         {"--strip-symbol=memcpy", "--redefine-sym=memcpy$pltgot=memcpy"}},
        {"left_out", "gcc -O2", "-no-pie", {"other", "defined in the program by a file not given here"},
         {"bfd", "gold", "lld", "mold"}, true},
        {"debug", "clang -g -O0", "", {".debug_info+", ".debug_str "}},
        // GCC's: fields into .debug_line_str's merged pieces whose S, were
        // the section whole, would be below 0, said so.
        {"debug", "gcc -g -O0", "", {".debug_line+", "was merged piece by piece, so it has no one address"}},
        // Debug information compressed (SHF_COMPRESSED): in the objects
        // (-gz), whose relocations apply to the bytes once uncompressed,
        // and in the program (--compress-debug-sections). lab does not
        // decompress, so it says so rather than calling the sections dropped.
        {"debug", "gcc -g -O0 -gz", "", {"is compressed in the object, and lab does not decompress it",
                                         "compressed in the object (SHF_COMPRESSED)"}, {"bfd", "gold", "lld", "mold"},
         false, "", {}, true},
        {"debug", "gcc -g -O0", "-Wl,--compress-debug-sections=zlib",
         {"is compressed in the program, and lab does not decompress it", "compressed in the program (SHF_COMPRESSED)"},
         {"bfd", "gold", "lld", "mold"}, false, "", {}, true},
        // Thread-locals whose block's image overlaps .init_array's addresses
        // (.tbss takes no room), and constructors with priorities, each in
        // an .init_array.NNNNN of its own that the linker sorts into
        // .init_array (a RELATIVE addend in .rela.dyn holds the same bytes).
        {"ctors_tls", "gcc -O2", "-no-pie", {"in .tbss", "one.o .init_array.00120", "one.o .init_array.00150"}},
        {"ctors_tls", "gcc -O2 -fPIE", "-pie", {"in .tbss", "one.o .init_array.00120", "one.o .init_array.00150"}},
        // A shared library: versions of one function defined with .symver
        // (the plain name binds to the default, api@@VER_2), calls of its own
        // globals through the PLT (another module may preempt them), and an
        // old version of a C library function asked for by name.
        // An indirect function of the program: a pointer to it and a call
        // both reach its PLT entry (lld names it there in the symbol table).
        {"ifunc", "gcc -O1", "-static", {"R_X86_64_IRELATIVE", "is an indirect function: its resolver"},
         {"bfd", "gold", "lld", "mold"}, false, "", {}, true},
        {"ifunc", "gcc -O1", "-static", {"an indirect function's address is its PLT entry"}, {"bfd"}},
        // A pointer GNU ld (in a PIE) and mold leave to R_X86_64_IRELATIVE
        // holds what the resolver returns, which lab cannot know: not
        // checked (lld points it at the PLT entry).
        {"ifunc", "gcc -O1 -fPIE", "-static-pie", {"R_X86_64_IRELATIVE"}, {"bfd", "lld", "mold"}, false, "", {}, true},
        {"ifunc", "gcc -O1 -fPIE", "-pie", {"R_X86_64_IRELATIVE"}, {"bfd", "gold", "lld", "mold"}, false, "", {}, true},
        {"ifunc", "gcc -O1 -fPIE", "-pie",
         {"not checked: R_X86_64_IRELATIVE fills it in at load time with what the resolver of add returns"},
         {"bfd", "mold"}, false, "", {}, true},
        {"ifunc", "gcc -O1", "-no-pie", {"R_X86_64_IRELATIVE"}, {"bfd", "gold", "lld", "mold"}, false, "", {}, true},
        // --wrap: each reference reaches __wrap_X, or __real_X's reaches X.
        {"wrap", "gcc -O1", "-no-pie -Wl,--wrap=open_gate,--wrap=malloc",
         {"malloc is __wrap_malloc, as --wrap=malloc makes it", "__real_malloc is malloc, as --wrap=malloc makes it",
          "__real_open_gate is open_gate"}},
        {"wrap", "gcc -O1 -fPIE", "-pie -Wl,--wrap=open_gate,--wrap=malloc",
         {"open_gate is __wrap_open_gate, as --wrap=open_gate makes it"}},
        // Strings and code dropped (--gc-sections) and folded (--icf); a
        // library function's address in a program that is not
        // position-independent, its canonical PLT address.
        {"gc_icf", "gcc -O2 -fno-pie -ffunction-sections -fdata-sections", "-no-pie -Wl,--gc-sections -Wl,--icf=all",
         {"'s canonical address: its PLT entry at ", "dropped by the linker"}, {"gold", "lld", "mold"}},
        {"gc_icf", "gcc -O2 -fno-pie -ffunction-sections -fdata-sections", "-no-pie -Wl,--gc-sections",
         {"'s canonical address: its PLT entry at ", "dropped by the linker"}, {"bfd"}},
        // The large code model, position-independent: 8-byte fields relative
        // to the GOT.
        {"large", "gcc -O1 -mcmodel=large -fPIC", "-pie",
         {"R_X86_64_GOTPC64", "R_X86_64_GOT64", "R_X86_64_PLTOFF64", "G + A - GOT", "L + A - GOT"}},
        {"versions", "gcc -O1 -fPIC", "-shared -Wl,--version-script={fixture}/one.map",
         {"api@VER_1", "api@@VER_2", "may be preempted", "memcpy@GLIBC_2.2.5"}},
        // (gold gives the pointer to f no PLT entry lab can name: not checked.)
        {"ifunc_shared", "gcc -O1 -fPIC", "-shared -Wl,-z,now",
         {"f is an indirect function another module may preempt", "R_X86_64_JUMP_SLOT"}, {"bfd", "gold", "lld", "mold"},
         false, "", {}, true},
        // The same in a program: GNU ld names the versions in .symtab
        // (api@VER_1, api@@VER_2), the others write "api" twice, told apart
        // by address only.
        {"versions_exe", "gcc -O1 -fPIE", "-pie -Wl,--version-script={fixture}/one.map -Wl,-E",
         {"api@VER_1", "api@@VER_2", "in the program's symbol table: GLOBAL FUNC"}},
        // Local dynamic by descriptor, relaxed: the base the offsets count
        // from is TP for GNU ld, gold and lld, T for mold.
        {"tls_module_base", "gcc -O1 -fPIC -mtls-dialect=gnu2", "-pie",
         {"an offset from _TLS_MODULE_BASE_, which the linker made TP", "R_X86_64_DTPOFF32",
          "defined by the linker, as no file defines it: the base that local-dynamic offsets"},
         {"bfd", "gold", "lld"}},
        {"tls_module_base", "gcc -O1 -fPIC -mtls-dialect=gnu2", "-pie",
         {"an offset from _TLS_MODULE_BASE_, which the linker made T ", "R_X86_64_DTPOFF32"}, {"mold"}},
        // A static program that keeps no symbol of __tls_get_addr: the
        // call went with the relaxed sequence all the same.
        {"tls", "gcc -O2 -fPIC", "-static-pie", {"not applied: the call went when the linker relaxed the TLS sequence",
                                                 "5 not applied (see the notes: 5 removed when the linker relaxed a TLS sequence)."},
         {"bfd", "lld", "mold"}},
        {"tls_shared", "gcc -O1 -fPIC", "-shared", {"which holds the module and offset of hidden_var", "R_X86_64_TLSLD"}},
        // The objects' own relocations kept in the program (.rela.rodata):
        // not ones the dynamic linker applies.
        {"pie", "gcc -O2", "-no-pie -Wl,--emit-relocs", {"R_X86_64_64"}},
        // A linker script's section and the symbols it defines at its bounds
        // (gold does not take INSERT, mold no SECTIONS).
        {"script", "gcc -O2", "-no-pie -Wl,-T,{fixture}/one.ld",
         {"an object left out, or a linker script): 0x", ", just past the end of .mytab"}, {"bfd", "lld"}},
        // gold writes .gdb_index and leaves out .debug_aranges; lld keeps both.
        {"debug", "gcc -g -O0", "-Wl,--gdb-index", {"but a .gdb_index, which the linker wrote in its place"}, {"gold"}},
        {"debug", "gcc -g -O0", "-Wl,--gdb-index", {".debug_aranges+"}, {"lld"}},
        // Patchable entries: two.o's list goes with its first function,
        // which --gc-sections drops (gold drops every list, mold none).
        {"patchable", "gcc -O2 -ffunction-sections -fpatchable-function-entry=3,1", "-Wl,--gc-sections",
         {"dropped by the linker with .text.unused_first, the section it goes with (SHF_LINK_ORDER)"}, {"bfd", "lld"}},
        {"patchable", "gcc -O2 -ffunction-sections -fpatchable-function-entry=3,1", "-Wl,--gc-sections",
         {"__patchable_function_entries"}, {"gold", "mold"}, false, "", {}, true},
        // Split-stack code that calls the C library: gold and lld rewrite
        // each function's stack test and call __morestack_non_split (gold
        // only when the test comes first: no endbr64 before it).
        {"split_stack", "gcc -O2 -fsplit-stack -fcf-protection=none", "", {"S: __morestack_non_split at "}, {"gold", "lld"}},
        {"split_stack", "gcc -O2 -fsplit-stack -fcf-protection=none", "", {"R_X86_64_PLT32", "__morestack"}, {"bfd", "mold"}},
        {"section_bounds", "gcc -O1", "-no-pie",
         {"defined by the linker, as no file defines it: the start of the section my_table",
          "the end of the section my_table, 0x", ", just past the end of my_table",
          "defined by the linker, as no file defines it: the end of the data"}},
    };
    return cases;
}

// The fixture's objects, compiled into dir, in the order of their names.
std::vector<std::string> compile_case(const LinkCase &c, const std::string &dir)
{
    std::vector<std::string> objects;
    std::vector<fs::path> sources;
    for (const auto &e : fs::directory_iterator(source_dir() + "/tests/fixtures/explain/" + c.name))
        sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    for (const fs::path &source : sources) {
        if (source.extension() == ".map" || source.extension() == ".ld")
            continue;   // a version or linker script, named in the link's flags
        if (source.filename() == c.library) {
            tool({"gcc", "-O2", "-fPIC", "-shared", "-o", dir + "/lib" + c.name + ".so", source.string()});
            continue;
        }
        std::string o = dir + "/" + source.stem().string() + ".o";
        std::vector<std::string> argv = words(source.extension() == ".s" ? std::string("gcc") : c.compile);
        argv.insert(argv.end(), {"-c", "-o", o, source.string()});
        tool(argv);
        objects.push_back(o);
    }
    return objects;
}

// A case linked by one linker into dir: the program, and the objects to
// explain it with.
std::pair<std::string, std::vector<std::string>> link_case(const LinkCase &c, const std::vector<std::string> &objects,
                                                           const std::string &linker, const std::string &dir)
{
    std::string program = dir + "/prog-" + linker;
    std::vector<std::string> argv = {words(c.compile)[0] == "clang" ? "clang" : "gcc", "-fuse-ld=" + linker, "-o",
                                     program};
    // {fixture}: the case's folder, where a version script may be.
    for (std::string f : words(c.link_flags)) {
        size_t at = f.find("{fixture}");
        if (at != std::string::npos)
            f.replace(at, 9, source_dir() + "/tests/fixtures/explain/" + c.name);
        argv.push_back(f);
    }
    argv.insert(argv.end(), objects.begin(), objects.end());
    if (!c.library.empty())
        argv.insert(argv.end(), {"-L" + dir, "-l" + c.name, "-Wl,-rpath," + dir});
    Result linked = run(argv);
    if (!linked.ok())
        throw std::runtime_error(c.name + " does not link with " + linker + ": " + linked.describe());
    for (const std::string &change : c.objcopy)
        tool({"objcopy", change, program});
    return {program, c.first_object_only ? std::vector<std::string>{objects[0]} : objects};
}

// The program's bytes behind a report's P column: an address, or an offset
// in a section that is not loaded (".debug_info+0x1c").
std::string held_at(const std::string &program, const std::string &P, size_t n, uint64_t *file_offset)
{
    size_t plus = P.find('+');
    Section s;
    uint64_t at;
    if (plus != std::string::npos) {
        s = section(program, P.substr(0, plus));
        at = s.offset + number(P.substr(plus + 1));
    } else {
        // The section with bytes in the file there (never .tbss, which
        // shares its address with the section after it).
        uint64_t addr = number(P);
        for (const Section &t : sections(program))
            if (t.type != "NOBITS" && t.addr != 0 && addr >= t.addr && addr + n <= t.addr + t.size)
                s = t;
        at = s.offset + (addr - s.addr);
    }
    *file_offset = at;
    return file_bytes(program).substr(at, n);
}

// What the report says of the layout and the symbols, held to readelf: each
// piece lies in the program section it is listed under, which is one that
// could hold it (of its name, or of a name it extends: .init_array.00120
// in .init_array), never one the linker writes itself; and each "-> ADDRESS
// in SECTION" of a symbol is in the section the program's symbol table
// gives it (a thread-local's .tdata or .tbss, not the section sharing its
// address).
void expect_layout_and_symbols_as_readelf_says(const std::string &program, const std::string &report)
{
    std::vector<Section> all = sections(program);
    auto named = [&](const std::string &name) -> const Section * {
        for (const Section &s : all)
            if (s.name == name)
                return &s;
        return nullptr;
    };
    static const std::regex band("^  (\\.\\S+) +0x[0-9a-f]+-0x[0-9a-f]+ +[0-9]+ bytes?$");
    static const std::regex piece("^ +(0x[0-9a-f]+)-(0x[0-9a-f]+) +(\\S+) (\\.[^ \"]+)");
    std::string current;
    bool in_layout = false;
    for (const std::string &l : lines(report)) {
        if (l == "Layout" || l == "Relocations")
            in_layout = l == "Layout";
        std::smatch m;
        if (!in_layout)
            continue;
        if (std::regex_match(l, m, band)) {
            current = m[1];
            continue;
        }
        if (!std::regex_search(l, m, piece) || current.empty())
            continue;
        SCOPED_TRACE(l);
        std::string input = m[4];
        const Section *out = named(current);
        ASSERT_NE(out, nullptr) << "readelf lists no " << current;
        // (mold gathers merged strings and constants, .rodata.str1.1 and
        // .rodata.main.str1.1 alike, into .rodata.str and .rodata.cst.)
        bool mold_merged = (current == ".rodata.str" || current == ".rodata.cst") && input.rfind(".rodata.", 0) == 0;
        EXPECT_TRUE(input.rfind(current, 0) == 0 || mold_merged) << input << " placed in " << current;
        for (const char *made : {".interp", ".dynamic", ".dynsym", ".dynstr", ".rela.dyn", ".rela.plt", ".relr.dyn",
                                 ".got", ".got.plt", ".plt", ".note.gnu.property", ".gnu.hash", ".eh_frame_hdr"})
            EXPECT_NE(current, made) << "an object's section in one the linker writes";
        if (out->type != "NOBITS" && out->addr != 0) {
            EXPECT_GE(number(m[1]), out->addr);
            EXPECT_LE(number(m[2]), out->addr + out->size);
        }
    }
    // Symbols: "  name   defined in ..." then "-> 0x... in .section".
    std::vector<Symbol> table = symbols(program);
    static const std::regex at("-> (?:the common symbol yields to [^:]*: |defined by the linker[^:]*: [^,]*, |"
                               "defined in the program by a file not given here[^:]*: )?"
                               "(0x[0-9a-f]+)(?: in |, just past the end of )(\\S+)");
    std::string name, address;
    for (const std::string &l : lines(report)) {
        if (l == "Layout")
            break;
        if (l.size() > 2 && l.rfind("  ", 0) == 0 && l[2] != ' ') {
            name = words(l)[0];
            address.clear();
        }
        // "not in the program's symbol table" while readelf lists the name
        // (or it with a version) at the very address the report gives.
        if (!address.empty() && l.find("not in the program's symbol table") != std::string::npos) {
            std::string base = name.substr(0, name.find('@'));
            for (const Symbol &sym : table)
                EXPECT_FALSE((sym.name == base || sym.name.rfind(base + "@", 0) == 0) && sym.ndx != "UND" &&
                             sym.value == number(address))
                    << name << ": readelf lists " << sym.name << " at " << address << "\n" << l;
        }
        std::smatch m;
        if (name.empty() || !std::regex_search(l, m, at))
            continue;
        address = m[1];
        SCOPED_TRACE(name + ": " + l);
        std::string said = m[2];
        if (!said.empty() && (said.back() == ';' || said.back() == ','))
            said.pop_back();
        std::set<std::string> sections_of_name;
        for (const Symbol &sym : table)
            if ((sym.name == name || sym.name.rfind(name + "@", 0) == 0) && sym.ndx != "UND" && sym.ndx != "ABS")
                sections_of_name.insert(section_name(program, sym.ndx));
        if (!sections_of_name.empty()) {
            EXPECT_EQ(sections_of_name.count(said), 1u) << "readelf puts " << name << " elsewhere";
        }
    }
}

// One case linked by one linker, explained and checked. (A function of its
// own, so that a failed assertion ends this case only, not the cases after it.)
void expect_explained(const LinkCase &c, const std::vector<std::string> &objects, const std::string &linker,
                      const std::string &dir)
{
    auto [program, given] = link_case(c, objects, linker, dir);
    Result r = explain(with_program(program, given));
    ASSERT_EQ(r.status, 0) << r.describe() << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(summary(r.out).find("checked, all agree"), std::string::npos) << summary(r.out);
    if (!c.unsure) {
        EXPECT_EQ(summary(r.out).find("not checked"), std::string::npos) << summary(r.out);
    }
    for (const std::string &say : c.says)
        EXPECT_NE(r.out.find(say), std::string::npos) << "the report lacks: " << say << "\n" << r.out;
    expect_layout_and_symbols_as_readelf_says(program, r.out);

    // Every row: the bytes it shows are the program's, as readelf
    // finds them, and its own numbers give them.
    std::vector<Row> rows;
    for (const Row &row : relocation_rows(r.out))
        if (row.agrees == "yes")
            rows.push_back(row);
    ASSERT_FALSE(rows.empty());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.object + " " + row.where + " " + row.type);
        size_t width = std::stoul(row.size);
        uint64_t offset = 0;
        EXPECT_EQ(row.holds, bytes_text(held_at(program, row.P, width, &offset)));
        if (row.S == "?")
            continue;   // a library's, filled in at load time: the bytes above are all there is
        uint64_t S = number(row.S.find('=') != std::string::npos ? row.S.substr(row.S.find('=') + 1) : row.S);
        uint64_t P = row.P.find('+') == std::string::npos ? number(row.P) : 0;
        uint64_t A = number(row.A), value = 0;
        if (row.formula == "S + A")
            value = S + A;
        else if (row.formula == "S + A - P" || row.formula == "L + A - P" || row.formula == "G + A - P")
            value = S + A - P;
        else
            continue;   // TP, T: the thread-local block's, checked below
        if (row.holds != "00 00 00 00 00 00 00 00") {   // else filled in at load time
            EXPECT_EQ(row.holds, bytes_text(le(value, width)));
        }
    }
    // One changed byte in a relocated field, the first and the last.
    for (const Row *row : {&rows.front(), &rows.back()}) {
        uint64_t offset = 0;
        std::string held = held_at(program, row->P, 1, &offset);
        std::string broken = edited_copy(program, program + "-broken", offset, std::string(1, held[0] ^ 0x01));
        Result b = explain(with_program(broken, given));
        EXPECT_EQ(b.status, 1) << row->object << " " << row->where << "\n" << b.describe();
        EXPECT_NE(b.out.find("\nDISAGREES: " + row->object + " " + row->where + " "), std::string::npos) << b.out;
    }
}

}  // namespace

TEST(Explain, ExplainsLinksOfEveryKindUnderEveryLinker)
{
    SKIP_WITHOUT_LAB();
    for (const LinkCase &c : link_cases()) {
        std::string compiler = words(c.compile)[0];
        if (run({"sh", "-c", "command -v " + compiler}).status != 0) {
            ADD_FAILURE() << c.name << ": " << compiler << " is not installed (tests/setup.sh installs it)";
            continue;
        }
        std::string dir = work_dir() + "/" + c.name;
        fs::create_directories(dir);
        std::vector<std::string> objects = compile_case(c, dir);
        for (const std::string &linker : c.linkers) {
            if (!linker_unavailable(linker).empty())
                continue;
            SCOPED_TRACE(c.name + " linked by " + linker);
            expect_explained(c, objects, linker, dir);
        }
    }
}

// ---- The exercise's programs, line by line ------------------------------------
// The lines each report of the Makefile's programs must hold, in this order
// (other lines may come between), as a linker's test suite keeps its
// expected output. Spaces are compared as one. Addresses and sizes are
// the program's own, filled in from readelf and objdump:
//   {prog} {o:MODULE}        the program, an object
//   {array} {function} {table}  the variant's names
//   {@SYM} {@SYM+0xN}        a symbol's address in the program (plus N)
//   {end:SYM}                its end (address + size)
//   {val:MODULE:SYM}         its value in an object; {bytes:MODULE:SYM} its size, "N bytes"
//   {sec:NAME}               a program section's "start-end"; {secbytes:NAME} its size
//   {plt:NAME} {got:NAME}    a library function's PLT entry, and its GOT slot
//   {le8:SYM} {le4:SYM}      its address as the field's bytes
//   {reloc:MODULE:SYM}       the offset of the object's relocation naming it
//   {relocs}                 how many relocations readelf lists in the objects

namespace {

struct Expected {
    std::string program;
    std::vector<std::string> modules;
    std::vector<std::string> lines;
};

const std::vector<Expected> &expected_reports()
{
    static const std::vector<std::string> main_lines = {
        "main defined in {o:main} .text+0x0 (FUNC, 55 bytes)",
        "referred to by none of these objects",
        "-> {@main} in .text",
        "in the program's symbol table: GLOBAL FUNC",
    };
    auto puts_lines = [](const std::string &users) {
        return std::vector<std::string>{
            "puts undefined in " + users,
            "-> left to libc.so.6: the program's dynamic symbol puts@GLIBC_2.2.5, bound when it runs",
            "calls go through puts@plt at {plt:puts}, which jumps through the GOT slot at {got:puts}"};
    };
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> main_layout = {
        "{@main}-{end:main} {o:main} .text 55 bytes by the symbol main",
    };
    static const std::vector<Expected> all = {
        {"main_prog", {"main"},
         join({{"lab explain {prog} {o:main}", "Symbols",
                "phase common in {o:main} (8 bytes, aligned to 8)", "referred to by {o:main} (2 relocations)",
                "-> no object defines it: the linker gave the common symbol 8 bytes of zero-filled space in .bss at "
                "{@phase}"},
               main_lines, puts_lines("{o:main}"),
               {"Layout", ".text {sec:.text} {secbytes:.text}"}, main_layout,
               {"Relocations", "{o:main} .text (at {@main})",
                "L: puts@plt at {plt:puts}, which jumps through the GOT slot at {got:puts}",
                "{relocs} relocations checked, all agree."}})},
        {"phase1_prog", {"main", "phase1"},
         join({{"lab explain {prog} {o:main} {o:phase1}", "Symbols",
                "phase defined in {o:phase1} .data+{val:phase1:phase} (OBJECT, 8 bytes)",
                "common in {o:main} (8 bytes, aligned to 8)",
                "-> the common symbol yields to the initialised definition in {o:phase1}: {@phase} in .data"},
               main_lines, puts_lines("{o:main}, {o:phase1}"),
               {"do_phase defined in {o:phase1} .text+0x0 (FUNC, {bytes:phase1:do_phase})", "-> {@do_phase} in .text",
                "Local symbols: no other object can name them.",
                "{array} {o:phase1} .data+0x0 (OBJECT, {bytes:phase1:{array}})",
                "-> {@{array}} in .data; LOCAL OBJECT in the program's symbol table",
                "Layout", ".text {sec:.text} {secbytes:.text}"},
               main_layout,
               {"{@do_phase}-{end:do_phase} {o:phase1} .text {bytes:phase1:do_phase} by the symbol do_phase",
                ".data {sec:.data} {secbytes:.data}",
                "{@{array}}-{@phase+0x8} {o:phase1} .data {bytes:phase1:.data} by the symbol {array}",
                "Relocations", "{o:main} .text (at {@main})", "{o:phase1} .text (at {@do_phase})",
                "{o:phase1} .data (at {@{array}})",
                ".data+{val:phase1:phase} {@phase} R_X86_64_64 do_phase {@do_phase} 0x0 S + A {@do_phase} 8 "
                "{le8:do_phase} yes",
                "{relocs} relocations checked, all agree."}})},
        {"phase2_prog", {"main", "phase2"},
         join({{"lab explain {prog} {o:main} {o:phase2}", "Symbols",
                "phase defined in {o:phase2} .data+0x0 (OBJECT, 8 bytes)",
                "-> the common symbol yields to the initialised definition in {o:phase2}: {@phase} in .data"},
               main_lines, puts_lines("{o:main}, {o:phase2}"),
               {"strcmp undefined in {o:phase2}",
                "-> left to libc.so.6: the program's dynamic symbol strcmp@GLIBC_2.2.5, bound when it runs",
                "calls go through strcmp@plt at {plt:strcmp}, which jumps through the GOT slot at {got:strcmp}",
                "do_phase defined in {o:phase2} .text+{val:phase2:do_phase} (FUNC, {bytes:phase2:do_phase})",
                "Local symbols: no other object can name them.",
                "{function} {o:phase2} .text+0x0 (FUNC, {bytes:phase2:{function}})",
                "-> {@{function}} in .text; LOCAL FUNC in the program's symbol table",
                "Layout"},
               main_layout,
               {"{@{function}}-{end:do_phase} {o:phase2} .text {bytes:phase2:.text} by the symbol {function}",
                "{@phase}-{end:phase} {o:phase2} .data 8 bytes by the symbol phase", "Relocations",
                "{o:phase2} .text (at {@{function}})",
                "L: strcmp@plt at {plt:strcmp}, which jumps through the GOT slot at {got:strcmp}",
                "{relocs} relocations checked, all agree."}})},
        {"phase3_prog", {"main", "phase3", "phase3_patch"},
         join({{"lab explain {prog} {o:main} {o:phase3} {o:phase3_patch}", "Symbols",
                "-> the common symbol yields to the initialised definition in {o:phase3}: {@phase} in .data"},
               main_lines,
               {"do_phase defined in {o:phase3} .text+0x0 (FUNC, {bytes:phase3:do_phase})",
                "{table} defined in {o:phase3_patch} .data+0x0 (OBJECT, 256 bytes)", "undefined in {o:phase3}",
                "referred to by {o:phase3} (1 relocation)", "-> {@{table}} in .data",
                "in the program's symbol table: GLOBAL OBJECT",
                "-> left to libc.so.6: the program's dynamic symbol putchar@GLIBC_2.2.5, bound when it runs",
                "-> left to libc.so.6: the program's dynamic symbol __stack_chk_fail@GLIBC_2.4, bound when it runs",
                "Layout"},
               main_layout,
               {"{@do_phase}-{end:do_phase} {o:phase3} .text {bytes:phase3:do_phase} by the symbol do_phase",
                "{@phase}-{end:phase} {o:phase3} .data 8 bytes by the symbol phase",
                "{@{table}}-{end:{table}} {o:phase3_patch} .data 256 bytes by the symbol {table}", "Relocations",
                "{o:phase3} .text (at {@do_phase})",
                ".text+{reloc:phase3:{table}} {@do_phase+{reloc:phase3:{table}}} R_X86_64_32S {table} {@{table}} 0x0 "
                "S + A {@{table}} 4 {le4:{table}} yes",
                "L: putchar@plt at {plt:putchar}, which jumps through the GOT slot at {got:putchar}",
                "L: __stack_chk_fail@plt at {plt:__stack_chk_fail}, which jumps through the GOT slot at "
                "{got:__stack_chk_fail}",
                "{relocs} relocations checked, all agree."}})},
        {"phase4_prog", {"main", "phase4"},
         join({{"lab explain {prog} {o:main} {o:phase4}", "Symbols",
                "-> the common symbol yields to the initialised definition in {o:phase4}: {@phase} in .data"},
               main_lines,
               {"do_phase defined in {o:phase4} .text+0x0 (FUNC, {bytes:phase4:do_phase})", "Layout"}, main_layout,
               {"{@do_phase}-{end:do_phase} {o:phase4} .text {bytes:phase4:do_phase} by the symbol do_phase",
                "Relocations", "{o:phase4} .text (at {@do_phase})", "{o:phase4} .data (at {@phase})",
                ".data+0x0 {@phase} R_X86_64_64 do_phase {@do_phase} 0x0 S + A {@do_phase} 8 {le8:do_phase} yes",
                "{relocs} relocations checked, all agree."}})},
    };
    return all;
}

// A line with its runs of spaces made one, and no space at either end.
std::string squeezed(const std::string &line)
{
    std::string s;
    for (char c : line)
        if (c != ' ' || (!s.empty() && s.back() != ' '))
            s += c;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// An expected line with its {...} filled in from binutils' view of the
// program and its objects (innermost first: {@{array}}).
std::string filled(std::string line, const std::string &program, const Expected &e)
{
    auto plt_entry = [&](const std::string &name) {
        static const std::regex entry("^([0-9a-f]+) <([^>@]+)@plt>:");
        std::smatch m;
        for (const std::string &l : lines(tool({"objdump", "-d", "-j", ".plt", "-j", ".plt.sec", program})))
            if (std::regex_search(l, m, entry) && m[2] == name)
                return std::stoull(m[1], nullptr, 16);
        throw std::runtime_error("objdump names no " + name + "@plt in " + program);
    };
    auto got_slot = [&](const std::string &name) {
        for (const Reloc &r : relocations(program, ".rela.plt"))
            if (r.symbol.rfind(name + "@", 0) == 0 || r.symbol == name)
                return r.offset;
        throw std::runtime_error("readelf names no slot of " + name + " in " + program);
    };
    auto sym = [&](const std::string &name) { return symbol(program, name); };
    auto value = [&](const std::string &key) -> std::string {
        size_t colon = key.find(':');
        std::string kind = colon == std::string::npos ? key : key.substr(0, colon), arg = key.substr(colon + 1);
        const VariantValues &v = variant_values();
        if (key == "prog") return program;
        if (key == "array") return v.array_name;
        if (key == "function") return v.function_name;
        if (key == "table") return v.table_name;
        if (key == "relocs") {
            std::vector<std::string> objects;
            for (const std::string &m : e.modules)
                objects.push_back(object(m));
            return std::to_string(relocation_count(objects));
        }
        if (kind == "o") return object(arg);
        if (key[0] == '@') {
            size_t plus = key.find('+');
            uint64_t extra = plus == std::string::npos ? 0 : std::stoull(key.substr(plus + 1), nullptr, 16);
            return hex(sym(key.substr(1, plus == std::string::npos ? std::string::npos : plus - 1)).value + extra);
        }
        if (kind == "end") return hex(sym(arg).value + sym(arg).size);
        if (kind == "le8" || kind == "le4") return bytes_text(le(sym(arg).value, kind == "le8" ? 8 : 4));
        if (kind == "plt") return hex(plt_entry(arg));
        if (kind == "got") return hex(got_slot(arg));
        if (kind == "sec") return hex(section(program, arg).addr) + "-" + hex(section(program, arg).addr + section(program, arg).size);
        if (kind == "secbytes") return std::to_string(section(program, arg).size) + " bytes";
        std::string module = arg.substr(0, arg.find(':')), name = arg.substr(arg.find(':') + 1);
        if (kind == "reloc")
            for (const Reloc &r : relocations(object(module), ".rela.text"))
                if (r.symbol == name)
                    return hex(r.offset);
        if (kind == "val") return hex(symbol(object(module), name).value);
        if (kind == "bytes") {
            uint64_t n = name[0] == '.' ? section(object(module), name).size : symbol(object(module), name).size;
            return std::to_string(n) + (n == 1 ? " byte" : " bytes");
        }
        throw std::runtime_error("no fact named {" + key + "} for " + e.program);
    };
    for (size_t close; (close = line.find('}')) != std::string::npos;) {
        size_t open = line.rfind('{', close);
        line.replace(open, close - open + 1, value(line.substr(open + 1, close - open - 1)));
    }
    return squeezed(line);
}

}  // namespace

TEST(Explain, TheExercisesReportsHoldTheirExpectedLinesInOrder)
{
    SKIP_WITHOUT_LAB();
    if (make_linker() != "bfd")
        GTEST_SKIP() << "the expected lines are GNU ld's layout; the Makefile links with " << make_linker();
    for (const Expected &e : expected_reports()) {
        SCOPED_TRACE(e.program);
        std::string program = built_program(e.program);
        std::vector<std::string> objects;
        for (const std::string &m : e.modules)
            objects.push_back(object(m));
        Result r = explain(with_program(program, objects));
        ASSERT_EQ(r.status, 0) << r.describe();
        std::vector<std::string> report;
        for (const std::string &l : lines(r.out))
            report.push_back(squeezed(l));
        size_t at = 0;
        for (const std::string &want : e.lines) {
            std::string line = filled(want, program, e);
            auto found = std::find(report.begin() + static_cast<long>(at), report.end(), line);
            if (found == report.end()) {
                ADD_FAILURE() << "no line, after line " << at << ": " << line << "\n" << r.out;
                break;
            }
            at = static_cast<size_t>(found - report.begin()) + 1;
        }
    }
}

// Each PLT entry an arrow reaches is named on the page, at the address
// objdump gives it, whether or not its label has room.
TEST(Explain, ThePageNamesEachPltEntryItsArrowsReach)
{
    SKIP_WITHOUT_LAB();
    const Expected &e = expected_reports()[3];   // phase3_prog: three library functions
    std::string program = built_program(e.program);
    std::vector<std::string> objects;
    for (const std::string &m : e.modules)
        objects.push_back(object(m));
    std::vector<std::string> args = {"--html"};
    args.insert(args.end(), {program});
    args.insert(args.end(), objects.begin(), objects.end());
    Result page = explain(args);
    ASSERT_EQ(page.status, 0) << page.describe();
    for (std::string f : {"puts", "putchar", "__stack_chk_fail"})
        EXPECT_NE(page.out.find("<title>" + f + "@plt at " + filled("{plt:" + f + "}", program, e) + "</title>"),
                  std::string::npos)
            << f;
}

// ---- Other link orders -------------------------------------------------------

TEST(Explain, OtherLinkOrdersAgreeAndShowTheOrderInTheLayout)
{
    SKIP_WITHOUT_LAB();
    const std::vector<std::vector<std::string>> orders = {
        {"main", "phase3_patch", "phase3"},
        {"phase1", "main"},
        {"phase4", "main"},
        {"phase3_patch", "phase3", "main"},
    };
    std::string dir = work_dir();
    for (const std::string linker : {"bfd", "gold", "lld", "mold"}) {
        if (!linker_unavailable(linker).empty())
            continue;
        for (const auto &modules : orders) {
            std::string name, tag;
            std::vector<std::string> objects;
            for (const std::string &m : modules) {
                objects.push_back(object(m));
                name += m + "-";
            }
            SCOPED_TRACE(linker + " " + name);
            std::string program = dir + "/" + name + linker;
            Result linked = link(program, objects, linker);
            ASSERT_TRUE(linked.ok()) << linked.describe();
            Result r = explain(with_program(program, objects));
            ASSERT_EQ(r.status, 0) << r.describe() << r.out;
            EXPECT_EQ(summary(r.out), std::to_string(relocation_count(objects)) + " relocations checked, all agree.");
            expect_rows_add_up(program, r.out);
            // GNU ld lays the code out in link order.
            if (linker == "bfd") {
                std::vector<uint64_t> text;
                for (const std::string &m : modules)
                    if (m != "phase3_patch")
                        text.push_back(placed_at(r.out, object(m), ".text"));
                EXPECT_TRUE(std::is_sorted(text.begin(), text.end()));
            }
        }
    }
}

// ---- A changed byte in a relocated field ----------------------------------------

TEST(Explain, NamesTheRelocationWhoseFieldWasChanged)
{
    SKIP_WITHOUT_LAB();
    struct Case {
        std::string program, module, where, type, symbol;
        // The field's address, found with readelf, not with lab.
        std::function<uint64_t(const std::string &)> address;
    };
    auto at = [](const std::string &name, uint64_t offset) {
        return [=](const std::string &prog) { return symbol(prog, name).value + offset; };
    };
    const std::vector<Case> cases = {
        {"phase1_prog", "main", ".text+0x12", "R_X86_64_PC32", "phase", at("main", 0x12)},
        {"main_prog", "main", ".text+0x27", "R_X86_64_32", ".rodata", at("main", 0x27)},
        {"main_prog", "main", ".text+0x2c", "R_X86_64_PLT32", "puts", at("main", 0x2c)},
        {"phase1_prog", "phase1", ".data+0x60", "R_X86_64_64", "do_phase", at("phase", 0)},
        {"phase3_prog", "phase3", ".text+0x4c", "R_X86_64_32S", variant_values().table_name, at("do_phase", 0x4c)},
        // The jump table's address is what do_phase's R_X86_64_32S field holds.
        {"phase4_prog", "phase4", ".rodata+0x28", "R_X86_64_64", ".text",
         [](const std::string &prog) {
             uint64_t field = symbol(prog, "do_phase").value + 0x60;
             return (u64_at(prog, field) & 0xffffffff) + 0x28;
         }},
    };
    std::string dir = work_dir();
    for (const Case &c : cases) {
        std::string id = object(c.module) + " " + c.where + " " + c.type + " " + c.symbol;
        SCOPED_TRACE(id);
        std::string original = built_program(c.program);
        uint64_t addr = c.address(original);
        Section s = section_holding(original, addr, 1);
        std::string copy = dir + "/" + c.program + "-" + c.module + c.where;
        char flipped = static_cast<char>(bytes_at(original, addr, 1)[0] ^ 0x01);
        edited_copy(original, copy, s.offset + (addr - s.addr), std::string(1, flipped));
        std::vector<std::string> args = with_program(copy, objects_of(program(c.program)));

        Result r = explain(args);
        EXPECT_EQ(r.status, 1) << r.describe();
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("1 relocation disagrees with the program's bytes, the first: " + id), std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("\nDISAGREES: " + id + ": computed "), std::string::npos) << r.out;
        EXPECT_NE(summary(r.out).find(", 1 disagree."), std::string::npos) << summary(r.out);

        // The page marks that arrow, and only that one.
        args.insert(args.begin(), "--html");
        Result page = explain(args);
        EXPECT_EQ(page.status, 1);
        std::regex differs("class=\"reloc differs\" data-reloc=\"([^\"]*)\"");
        std::vector<std::string> marked;
        for (std::sregex_iterator i(page.out.begin(), page.out.end(), differs), end; i != end; ++i)
            marked.push_back((*i)[1]);
        EXPECT_EQ(marked, std::vector<std::string>{object(c.module) + " " + c.where});
    }
}

// A position-independent program whose field holds the right bytes while the
// R_X86_64_RELATIVE relocation that fills it at load time has the wrong
// addend: the row disagrees, and says what is wrong, not that the field
// "should be" the bytes it holds.
TEST(Explain, AWrongRelativeAddendIsNamedNotTheBytes)
{
    SKIP_WITHOUT_LAB();
    std::string dir = work_dir(), fixture = source_dir() + "/tests/fixtures/explain/pie/";
    std::vector<std::string> objects = {dir + "/one.o", dir + "/two.o"};
    tool({"gcc", "-O2", "-fPIE", "-c", "-o", objects[0], fixture + "one.c"});
    tool({"gcc", "-O2", "-fPIE", "-c", "-o", objects[1], fixture + "two.c"});
    std::string program = dir + "/pie";
    tool({"gcc", "-fuse-ld=bfd", "-pie", "-o", program, objects[0], objects[1]});
    // The RELATIVE relocation of names[1] (two.o's .data.rel.ro.local+0x8),
    // found with readelf: the field's address is the second to hold .rodata.
    Section names = section(program, ".data.rel.ro");
    std::vector<Reloc> dynamic = relocations(program, ".rela.dyn");
    size_t index = dynamic.size();
    for (size_t i = 0; i < dynamic.size(); ++i)
        if (dynamic[i].type == "R_X86_64_RELATIVE" && dynamic[i].offset == names.addr + 8)
            index = i;
    ASSERT_LT(index, dynamic.size()) << "no RELATIVE relocation at " << hex(names.addr + 8);
    Section rela = section(program, ".rela.dyn");
    std::string broken = edited_copy(program, program + "-addend", rela.offset + 24 * index + 16,
                                     le(static_cast<uint64_t>(dynamic[index].addend) + 1, 8));
    Result r = explain(with_program(broken, objects));
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_NE(r.out.find("NO: see the note"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("filled in at load time by R_X86_64_RELATIVE, addend " +
                         hex(static_cast<uint64_t>(dynamic[index].addend) + 1) + "; but the value is " +
                         hex(static_cast<uint64_t>(dynamic[index].addend)) + ", not that addend"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("NO: should be"), std::string::npos) << r.out;
}

// ---- The linker's map ---------------------------------------------------------

TEST(Explain, ChecksEveryPlacementAgainstTheLinkersMap)
{
    SKIP_WITHOUT_LAB();
    std::string dir = work_dir();
    std::vector<std::string> objects = {object("main"), object("phase4")}, linked;
    for (const std::string linker : {"bfd", "gold", "lld", "mold"}) {
        if (!linker_unavailable(linker).empty())
            continue;
        SCOPED_TRACE(linker);
        std::string program = dir + "/phase4-" + linker, map = program + ".map";
        Result made = run({"gcc", "-no-pie", "-fuse-ld=" + linker, "-Wl,-Map=" + map, "-o", program, objects[0],
                           objects[1]});
        ASSERT_TRUE(made.ok()) << made.describe();
        Result r = explain({"--map", map, program, objects[0], objects[1]});
        EXPECT_EQ(r.status, 0) << r.describe();
        EXPECT_EQ(summary(r.out), std::to_string(relocation_count(objects)) + " relocations checked, all agree.");
        linked.push_back(linker);
    }
    ASSERT_GE(linked.size(), 2u);
    // Another link's map: its addresses are not where the bytes are.
    std::string program = dir + "/phase4-" + linked[0], other = dir + "/phase4-" + linked[1] + ".map";
    Result wrong = explain({"--map", other, program, objects[0], objects[1]});
    EXPECT_EQ(wrong.status, 2) << wrong.describe();
    EXPECT_NE(wrong.err.find(other + ": puts " + objects[0] + "'s .text at "), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("the map is of another link"), std::string::npos) << wrong.err;
    for (const std::string &not_a_map : {dir + "/no-such.map", source_dir() + "/README.md"}) {
        Result bad = explain({"--map", not_a_map, program, objects[0], objects[1]});
        EXPECT_EQ(bad.status, 2) << bad.describe();
        EXPECT_EQ(bad.err.rfind("lab explain: " + not_a_map + ": ", 0), 0u) << bad.err;
        EXPECT_NE(bad.err.find("-Wl,-Map="), std::string::npos) << bad.err;
    }
}

// ---- Files it cannot use --------------------------------------------------------

TEST(Explain, RejectsEveryBadFileWithOneLine)
{
    SKIP_WITHOUT_LAB();
    std::string dir = work_dir();
    std::string main_o = object("main"), prog = built_program("main_prog");
    std::string objbytes = file_bytes(main_o), progbytes = file_bytes(prog);
    uint64_t shoff = u64_in_file(main_o, 0x28);
    Section text = section(main_o, ".text"), symtab = section(main_o, ".symtab"), rela = section(main_o, ".rela.text");

    auto made = [&](const std::string &name, const std::string &bytes) {
        write_file(dir + "/" + name, bytes);
        return dir + "/" + name;
    };
    struct Case {
        std::string what;
        std::vector<std::string> args;   // the program, then the objects
        std::string bad;                 // the file the message must name
        std::string says;
    };
    std::string empty = made("empty", "");
    std::string text_file = made("notes.txt", "#include <stdio.h>\nint main() { return 0; }\n");
    std::string short_prog = made("short_prog", progbytes.substr(0, 100));
    std::string half_obj = made("half.o", objbytes.substr(0, objbytes.size() / 2));
    std::string class32 = edited_copy(main_o, dir + "/class32.o", 4, "\x01");
    std::string aarch64 = edited_copy(prog, dir + "/aarch64_prog", 18, le(183, 2));
    std::string far_headers = edited_copy(main_o, dir + "/far_headers.o", 0x28, le(objbytes.size() + 0x1000, 8));
    std::string huge_text = edited_copy(main_o, dir + "/huge_text.o", shoff + 64 * text.index + 0x20, le(0xffffffffff, 8));
    std::string bad_name = edited_copy(main_o, dir + "/bad_name.o", symtab.offset + 24 * 5, le(0xfff0, 4));
    std::string bad_symbol = edited_copy(main_o, dir + "/bad_symbol.o", rela.offset + 8, le((999ull << 32) | 2, 8));
    std::string missing = dir + "/no_such_prog";
    // Found by make fuzz: a .bss that claims a terabyte, and a program
    // section whose type says it is inactive (NULL) while its flags say
    // it is loaded.
    Section bss = section(main_o, ".bss"), prog_text = section(prog, ".text");
    std::string huge_bss = edited_copy(main_o, dir + "/huge_bss.o", shoff + 64 * bss.index + 0x20, le(1ull << 40, 8));
    std::string null_text = edited_copy(prog, dir + "/null_text_prog", u64_in_file(prog, 0x28) + 64 * prog_text.index + 4,
                                        le(0, 4));

    const std::vector<Case> cases = {
        {"missing", {missing, main_o}, missing, "cannot read it: No such file or directory"},
        {"empty", {prog, empty}, empty, "is empty"},
        {"a folder", {dir, main_o}, dir, "is a folder"},
        {"not ELF", {prog, text_file}, text_file, "is not an ELF file (it starts with \"#include"},
        {"first 100 bytes of a program", {short_prog, main_o}, short_prog, "is truncated or corrupted: its section header table"},
        {"half an object", {prog, half_obj}, half_obj, "is truncated or corrupted"},
        {"32-bit", {prog, class32}, class32, "is a 32-bit ELF file"},
        {"another machine", {aarch64, main_o}, aarch64, "is for AArch64 (e_machine 183), not x86-64"},
        {"section headers past the end", {prog, far_headers}, far_headers, "its section header table"},
        {"a section past the end", {prog, huge_text}, huge_text, "ends past the end of the file"},
        {"a symbol's name outside its table", {prog, bad_name}, bad_name, "outside its string table"},
        {"a relocation's symbol out of range", {prog, bad_symbol}, bad_symbol, "names symbol 999"},
        {"a terabyte of .bss", {prog, huge_bss}, prog,
         huge_bss + "'s .bss (1099511627776 bytes) is larger than any section of the program"},
        {"the program's code in an inactive section", {null_text, main_o}, null_text,
         main_o + "'s .text (55 bytes) is nowhere in the program"},
        {"the wrong objects", {built_program("phase1_prog"), main_o, object("phase2")}, built_program("phase1_prog"),
         object("phase2") + "'s .text (65 bytes) is nowhere in the program"},
        {"an object in the program's place", {main_o, main_o}, main_o, "is an object, not a linked program"},
        {"a program in an object's place", {prog, prog}, prog, "is a linked program, not an object"},
        {"an object twice", {prog, main_o, main_o}, main_o, "is given twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = explain(c.args);
        EXPECT_EQ(r.status, 2) << r.describe();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("lab explain: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.bad), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Found by make fuzz: a section that says it is zero-filled where the
// program holds bytes (main.o's message, its type made NOBITS). Nothing
// points at zero-filled space there, so it is not placed, and said so.
TEST(Explain, AZeroFilledSectionWhereTheProgramHasBytesIsNotPlaced)
{
    SKIP_WITHOUT_LAB();
    std::string main_o = object("main"), dir = work_dir();
    Section rodata = section(main_o, ".rodata");
    std::string nobits = edited_copy(main_o, dir + "/nobits.o", u64_in_file(main_o, 0x28) + 64 * rodata.index + 4, le(8, 4));
    Result r = explain({built_program("main_prog"), nobits});
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_NE(r.out.find("not placed: " + nobits + "'s .rodata (" + std::to_string(rodata.size) +
                         " bytes): zero-filled"),
              std::string::npos)
        << r.out;
    EXPECT_NE(summary(r.out).find("(1 not checked)"), std::string::npos) << summary(r.out);
}

TEST(Explain, BadUsageSaysWhatToTry)
{
    SKIP_WITHOUT_LAB();
    std::string prog = built_program("main_prog");
    struct Case {
        std::vector<std::string> argv;
        std::string says, hint;
    };
    const std::vector<Case> cases = {
        {{lab_tool()}, "lab: no subcommand given", "try: lab --help"},
        {{lab_tool(), "explian"}, "lab: no subcommand 'explian'", "try: lab --help"},
        {{lab_tool(), "explain"}, "lab explain: give a program and the objects it was linked from",
         "try: lab explain --help"},
        {{lab_tool(), "explain", prog}, "lab explain: give the objects " + prog + " was linked from, after it",
         "try: lab explain --help"},
        {{lab_tool(), "explain", "--frob", prog, object("main")}, "lab explain: no option '--frob'",
         "try: lab explain --help"},
    };
    for (const Case &c : cases) {
        Result r = run(c.argv);
        EXPECT_EQ(r.status, 2) << r.describe();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), (std::vector<std::string>{c.says, c.hint}));
    }
    for (const std::vector<std::string> &help : {std::vector<std::string>{lab_tool(), "--help"},
                                                 std::vector<std::string>{lab_tool(), "explain", "--help"}}) {
        Result r = run(help);
        EXPECT_EQ(r.status, 0) << r.describe();
        EXPECT_NE(r.out.find("explain"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

// ---- What it prints ----------------------------------------------------------------

TEST(Explain, PrintsNamesAsGivenAndTheSameReportEveryTime)
{
    SKIP_WITHOUT_LAB();
    std::string dir = work_dir();
    for (const std::string &f : {built_program("phase4_prog"), object("main"), object("phase4")})
        fs::copy_file(f, dir + "/" + file_name(f));
    RunOptions here;
    here.cwd = dir;
    Result first = explain({"phase4_prog", "main.o", "phase4.o"}, here);
    Result second = explain({"phase4_prog", "main.o", "phase4.o"}, here);
    ASSERT_EQ(first.status, 0) << first.describe();
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(lines(first.out)[0], "lab explain phase4_prog main.o phase4.o");
    EXPECT_EQ(first.out.find(dir), std::string::npos);
    EXPECT_NE(first.out.find("\n  main.o .text (at 0x"), std::string::npos);
    // The jump table has no symbol: it is found by its bytes, which are all relocated fields.
    EXPECT_TRUE(std::regex_search(first.out, std::regex("phase4\\.o \\.rodata +208 bytes +by its bytes and relocations")))
        << first.out;
}

// ---- Link-time optimisation -------------------------------------------------------
// The program's code is compiled from the objects' intermediate code when it
// is linked: lab says so, and claims nothing of those bytes.

TEST(Explain, SaysPlainlyWhatItCannotCheckOfLtoObjects)
{
    SKIP_WITHOUT_LAB();
    std::string dir = work_dir(), fixture = source_dir() + "/tests/fixtures/explain/lto/";
    struct Case {
        std::string what, compile, link;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"slim", "gcc -O2 -flto", "gcc -flto", 0, "(a slim LTO object, -flto)"},
        {"fat, linked with -flto", "gcc -O2 -flto -ffat-lto-objects", "gcc -flto", 2, "a fat LTO object"},
        {"clang's bitcode", "clang -O2 -flto", "clang -flto -fuse-ld=lld", 2, "is LLVM bitcode (clang -flto)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string stem = dir + "/" + std::to_string(&c - &cases[0]), program = stem + ".prog";
        std::vector<std::string> objects = {stem + "-one.o", stem + "-two.o"}, link = words(c.link);
        for (const char *part : {"one", "two"}) {
            std::vector<std::string> compile = words(c.compile);
            compile.insert(compile.end(), {"-c", "-o", stem + "-" + part + ".o", fixture + part + ".c"});
            tool(compile);
        }
        link.insert(link.end(), {"-o", program, objects[0], objects[1]});
        tool(link);
        Result r = explain(with_program(program, objects));
        EXPECT_EQ(r.status, c.status) << r.describe();
        std::string said = std::regex_replace(r.out + r.err, std::regex("\\s+"), " ");   // wrapped lines joined
        EXPECT_NE(said.find(c.says), std::string::npos) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(summary(r.out).find("all agree"), std::string::npos) << "nothing checked is not agreement";
        }
    }
}

// ---- Names a learner chose ------------------------------------------------------------
// A symbol's name may hold any byte but 0. In the text each is escaped as
// lab check escapes a learner's bytes, and a newline too (a name cannot
// start a line of the report); in the page each is escaped as HTML, and the
// page's policy allows no script even if one got in.

TEST(Explain, EscapesNamesFromTheFilesInTheTextAndThePage)
{
    SKIP_WITHOUT_LAB();
    std::string dir = work_dir(), o = dir + "/one.o", program = dir + "/hostile";
    tool({"gcc", "-O1", "-c", "-o", o, source_dir() + "/tests/fixtures/explain/hostile/one.c"});
    // (A line of the old page that started "    #N" became a row whose id was
    // cut from the line unescaped.)
    const std::string markup = "x\n    #1\"><svg/onload=alert(1)>", terminal = "\x1b]0;owned\x07\x1b[2J\x9b" "31m";
    tool({"objcopy", "--redefine-sym=shout=" + markup, "--redefine-sym=where=" + terminal, o});
    tool({"gcc", "-no-pie", "-o", program, o});
    ASSERT_NE(file_bytes(program).find(markup + '\0'), std::string::npos);   // the name is in the program

    Result text = explain({program, o});
    ASSERT_EQ(text.status, 0) << text.describe();
    for (char c : text.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "a raw byte " << int(static_cast<unsigned char>(c));
    EXPECT_NE(text.out.find("x\\x0a    #1\"><svg/onload=alert(1)>"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << text.out;
    for (const std::string &l : lines(text.out))
        EXPECT_NE(l.rfind("    #1\"", 0), 0u) << "a name started a line: " << l;

    Result page = explain({"--html", program, o});
    ASSERT_EQ(page.status, 0) << page.describe();
    EXPECT_EQ(page.out.find("<svg/onload"), std::string::npos);
    EXPECT_EQ(page.out.find("\x1b"), std::string::npos);
    EXPECT_NE(page.out.find("x\\x0a    #1&quot;&gt;&lt;svg/onload=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.out.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
              std::string::npos);
    // A refusal is one line, whatever the names it gives.
    std::string odd = dir + "/odd\nname.o";
    fs::copy_file(o, odd);
    Result refused = explain({built_program("main_prog"), odd});
    EXPECT_EQ(refused.status, 2) << refused.describe();
    EXPECT_EQ(lines(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("odd\\x0aname.o"), std::string::npos) << refused.err;

    // Every id and class the page writes is lab's own: letters, digits, hyphens.
    std::regex attribute("(id|class)=\"([^\"]*)\"");
    for (std::sregex_iterator i(page.out.begin(), page.out.end(), attribute), end; i != end; ++i)
        EXPECT_TRUE(std::regex_match((*i)[2].str(), std::regex("[a-z0-9 -]*"))) << (*i)[0];
}

// An object of 40,000 local symbols, each a pointer to the next, in one
// section and spread over 2,000 (40,000 relocations): the report shows the
// first of each kind and counts the rest, so its size and the page's stay
// bounded; the summary counts every relocation, and a changed field among
// the rows left out is shown all the same.
TEST(Explain, AHugeObjectsReportIsBoundedAndStillNamesTheFault)
{
    SKIP_WITHOUT_LAB();
    const size_t n = 40000;
    for (bool sections : {false, true}) {
        SCOPED_TRACE(sections ? "in 2,000 sections" : "in one section");
        std::string dir = work_dir() + (sections ? "/huge-sections" : "/huge"), s = dir + "/locals.s",
                    o = dir + "/locals.o", program = dir + "/huge";
        fs::create_directories(dir);
        std::ostringstream source;
        for (size_t i = 0; i < n; ++i) {
            if (i % (sections ? 20 : n) == 0)
                source << "\t.section .data.l" << i << ",\"aw\"\n";
            source << "\t.type l" << i << ",@object\n\t.size l" << i << ",8\nl" << i << ":\t.quad l" << (i + 1) % n
                   << "\n";
        }
        source << "\t.text\n\t.globl main\nmain:\txor %eax,%eax\n\tret\n\t.section .note.GNU-stack,\"\",@progbits\n";
        write_file(s, source.str());
        tool({"gcc", "-c", "-o", o, s});
        tool({"gcc", "-no-pie", "-o", program, o});

        Result text = explain({program, o});
        ASSERT_EQ(text.status, 0) << text.describe();
        EXPECT_LT(text.out.size(), 1u << 20);
        EXPECT_EQ(summary(text.out), std::to_string(n) + " relocations checked, all agree.");
        EXPECT_NE(text.out.find("  ... and 39000 more local symbols, left out: the report is long enough.\n"),
                  std::string::npos);
        EXPECT_NE(text.out.find("  ... and 36000 more rows of relocations, left out"), std::string::npos);
        EXPECT_EQ(relocation_rows(text.out).size(), 4000u);
        Result page = explain({"--html", program, o});
        ASSERT_EQ(page.status, 0) << page.describe();
        EXPECT_LT(page.out.size(), 4u << 20);
        EXPECT_NE(page.out.find("36000 have no row in the report"), std::string::npos);

        // The last pointer changed: its row, past the bound, is shown and blamed.
        uint64_t last = symbol(program, "l" + std::to_string(n - 1)).value;
        Section data = section(program, ".data");
        std::string broken = edited_copy(program, program + "-broken", data.offset + (last - data.addr), "\x01");
        Result b = explain({broken, o});
        EXPECT_EQ(b.status, 1) << b.describe();
        EXPECT_LT(b.out.size(), 1u << 20);
        std::vector<Row> rows = relocation_rows(b.out);
        auto blamed = std::find_if(rows.begin(), rows.end(), [](const Row &r) { return r.agrees.rfind("NO", 0) == 0; });
        ASSERT_NE(blamed, rows.end());
        EXPECT_EQ(blamed->P, hex(last));
        EXPECT_NE(b.out.find("\nDISAGREES: " + o + " "), std::string::npos);
    }
}

// ---- The pages ------------------------------------------------------------------------

TEST(Explain, PagesRenderOneArrowPerRelocation)
{
    SKIP_WITHOUT_LAB();
    std::string chromium = "/usr/bin/chromium";
    if (access(chromium.c_str(), X_OK) != 0)
        GTEST_SKIP() << "skipped: " << chromium << " is not installed (Debian: apt-get install chromium)";
    std::string dir = work_dir(), shots = build_dir() + "/explain";
    fs::create_directories(shots);
    for (const Program &p : programs()) {
        SCOPED_TRACE(p.name);
        std::vector<std::string> args = with_program(built_program(p.name), objects_of(p));
        size_t n = relocation_count(objects_of(p));
        args.insert(args.begin(), "--html");
        Result page = explain(args);
        ASSERT_EQ(page.status, 0) << page.describe();
        // Self-contained: nothing fetched, nothing run.
        for (const char *outside : {"<script", "src=", "@import", "https:"})
            EXPECT_EQ(page.out.find(outside), std::string::npos) << outside;
        EXPECT_FALSE(std::regex_search(page.out, std::regex("href=\"[^#]"))) << "a link out of the page";
        std::string html = dir + "/" + p.name + ".html";
        write_file(html, page.out);

        std::vector<std::string> browser = {chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                            "--disable-quic", "--no-first-run", "--disable-background-networking",
                                            "--disable-component-update", "--disable-sync",
                                            "--user-data-dir=" + dir + "/profile-" + p.name};
        std::vector<std::string> dump = browser;
        dump.insert(dump.end(), {"--dump-dom", "file://" + html});
        Result dom = run(dump);
        ASSERT_TRUE(dom.ok()) << dom.describe();
        std::regex arrow("<path class=\"reloc[^\"]*\" data-reloc=\"([^\"]+)\"");
        std::set<std::string> markers;
        size_t arrows = 0;
        for (std::sregex_iterator i(dom.out.begin(), dom.out.end(), arrow), end; i != end; ++i, ++arrows)
            markers.insert((*i)[1]);
        EXPECT_EQ(arrows, n);
        EXPECT_EQ(markers.size(), n);   // one marker per relocation
        EXPECT_EQ(markers.count(object("main") + " .text+0x12"), 1u);

        expect_screenshot(browser, html, shots + "/" + p.name + ".png");
    }
}

// The page of the largest of the links above: every arrow numbered and
// linked to its row of the report, which is there; a filter per object and
// per section; each arrow's numbers at hand.
TEST(Explain, ThePageOfTheLargestLinkLinksEachArrowToItsRow)
{
    SKIP_WITHOUT_LAB();
    std::string chromium = "/usr/bin/chromium";
    if (access(chromium.c_str(), X_OK) != 0)
        GTEST_SKIP() << "skipped: " << chromium << " is not installed (Debian: apt-get install chromium)";
    std::string dir = work_dir(), program;
    std::vector<std::string> given;
    size_t most = 0;
    for (const LinkCase &c : link_cases()) {
        if (run({"sh", "-c", "command -v " + words(c.compile)[0]}).status != 0)
            continue;
        // A folder per case: cases of one fixture compiled otherwise must
        // not overwrite the objects a program kept so far was linked from.
        std::string folder = dir + "/" + c.name + "-" + std::to_string(&c - &link_cases()[0]);
        fs::create_directories(folder);
        std::vector<std::string> objects = compile_case(c, folder);
        if (relocation_count(objects) > most) {
            most = relocation_count(objects);
            std::tie(program, given) = link_case(c, objects, c.linkers[0], folder);
        }
    }
    ASSERT_FALSE(program.empty());
    std::vector<std::string> args = with_program(program, given);
    Result text = explain(args);
    ASSERT_EQ(text.status, 0) << text.describe();
    args.insert(args.begin(), "--html");
    Result page = explain(args);
    ASSERT_EQ(page.status, 0) << page.describe();
    std::string html = dir + "/largest.html";
    write_file(html, page.out);
    std::vector<std::string> browser = {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--user-data-dir=" + dir + "/profile"};
    std::vector<std::string> dump = browser;
    dump.insert(dump.end(), {"--dump-dom", "file://" + html});
    Result dom = run(dump);
    ASSERT_TRUE(dom.ok()) << dom.describe();

    std::set<std::string> rows;
    std::regex row("<span class=\"row\" id=\"(r[0-9]+)\">\\s*#[0-9]+");
    for (std::sregex_iterator i(dom.out.begin(), dom.out.end(), row), end; i != end; ++i)
        rows.insert((*i)[1]);
    EXPECT_EQ(rows.size(), relocation_rows(text.out).size());
    std::regex arrow("<a class=\"arrow o([0-9]+) s[0-9]+\" href=\"#(r[0-9]+)\"><path class=\"reloc");
    size_t arrows = 0;
    for (std::sregex_iterator i(dom.out.begin(), dom.out.end(), arrow), end; i != end; ++i, ++arrows)
        EXPECT_EQ(rows.count((*i)[2]), 1u) << "an arrow leads to no row: " << (*i)[2];
    EXPECT_GT(arrows, 0u);
    size_t details = 0;
    for (size_t at = dom.out.find("<g class=\"detail\">"); at != std::string::npos;
         at = dom.out.find("<g class=\"detail\">", at + 1))
        ++details;
    EXPECT_EQ(details, arrows);   // each arrow's P, S, A and value
    for (size_t o = 0; o < given.size(); ++o)
        EXPECT_NE(dom.out.find("id=\"show-o" + std::to_string(o) + "\""), std::string::npos);
    EXPECT_NE(dom.out.find("P=0x"), std::string::npos);

    // It fits a window of 1280 x 800 pixels across: every band, however
    // many boxes it holds (a run of one object's FDEs is one box).
    std::smatch svg;
    ASSERT_TRUE(std::regex_search(dom.out, svg, std::regex("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"([0-9.]+)\"")));
    EXPECT_LE(std::stod(svg[1]), 1280.0);
    std::regex band("<rect class=\"band\" x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"");
    for (std::sregex_iterator i(dom.out.begin(), dom.out.end(), band), end; i != end; ++i)
        EXPECT_LE(std::stod((*i)[1]) + std::stod((*i)[2]), 1280.0) << (*i)[0];
    EXPECT_NE(dom.out.find(" drawn as arrows"), std::string::npos);

    fs::create_directories(build_dir() + "/explain");
    expect_screenshot(browser, html, build_dir() + "/explain/largest-link.png");
}

TEST(Explain, RunsCleanUnderValgrind)
{
    SKIP_WITHOUT_LAB();
    if (run({"sh", "-c", "command -v valgrind"}).status != 0)
        GTEST_SKIP() << "skipped: valgrind is not installed";
    Result r = run({"valgrind", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=all",
                    "--errors-for-leak-kinds=definite,indirect,possible", lab_tool(), "explain", "--html",
                    built_program("phase4_prog"), object("main"), object("phase4")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << r.err;
}
