// What `lab explain` finds out about a link, shared by its parts: the inputs,
// the facts read from the program alone, how each global name was resolved,
// where each object's sections went, and each relocation computed again.
// The parts, each in a file of its own, in the order they run:
//   explain/program.cpp  the program's PLT, GOT, dynamic relocations, TLS
//   explain/symbols.cpp  one resolver: which definition each name took
//   explain/layout*.cpp  where each input section (or piece of one) went
//                        (the steps: explain/layout.h)
//   explain/eval.cpp     each relocation evaluated: P, S, a rewrite, the
//                        bytes compared (the sums: explain/formulas.cpp;
//                        a second look: explain/reconsider.cpp)
//   explain/describe.cpp the Symbols part of the report
//   explain/text.cpp     the report; explain/picture.cpp and
//                        explain/html.cpp the page's geometry and markup
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "elf/eh_frame.h"
#include "elf/elf.h"
#include "elf/reloc.h"
#include "base/text.h"

namespace lab::explaining {

// Each object's relocations by the section they apply to (in offset
// order), and by the section their symbol is in: asked for again and again,
// so read once.
class RelocIndex {
public:
    explicit RelocIndex(const std::vector<elf::File> &objects);
    const std::vector<const elf::Reloc *> &in(size_t object, size_t section) const;
    const std::vector<const elf::Reloc *> &into(size_t object, size_t section) const;
    // The relocations of a section from offset `from` on.
    std::vector<const elf::Reloc *>::const_iterator from(size_t object, size_t section, uint64_t offset) const;
    // How many of an object's relocations name a symbol (not a section) by this name.
    size_t uses(size_t object, const std::string &name) const;

private:
    std::vector<std::map<size_t, std::vector<const elf::Reloc *>>> in_, into_;
    std::vector<std::map<std::string, size_t>> uses_;
};

// The linker's map, when the learner gives one (explain/map.cpp): the
// addresses it names for an object's section.
class LinkerMap {
public:
    explicit LinkerMap(const std::string &path);   // throws elf::Error when it cannot be read
    const std::string &path() const { return path_; }
    // The addresses the map gives an object's section (several when the
    // object has several sections of that name), or null.
    const std::vector<uint64_t> *find(const std::string &object, const std::string &section) const;

private:
    void add(const std::string &file, const std::string &section, uint64_t addr);
    std::string path_;
    std::map<std::pair<std::string, std::string>, std::vector<uint64_t>> places_;
};

struct Inputs {
    const elf::File &program;
    const std::vector<elf::File> &objects;
    const RelocIndex &relocs;
    const LinkerMap *map = nullptr;   // the linker's map, if given
    const std::string &name(size_t object) const { return objects[object].name(); }
};

// ---- Link-time optimisation (explain/lto.cpp) ----------------------------------

enum class LtoKind { None, Slim, Fat };
LtoKind lto_kind(const elf::File &object);
// What the report says of such an object.
std::string lto_note(const std::string &object, LtoKind kind);
// Throws elf::Error saying so when the file is LLVM bitcode.
void refuse_bitcode(const std::string &path);

// ---- The program alone ------------------------------------------------------

struct Plt {
    uint64_t entry = 0, got = 0;
};

// What a GOT slot (or any 8 bytes the dynamic linker fills) holds.
struct DynamicReloc {
    uint32_t type = 0;
    std::string symbol;   // empty when none
    int64_t addend = 0;
};

class ProgramFacts {
public:
    explicit ProgramFacts(const elf::File &program);

    // The PLT entry through which calls reach a function of a shared library.
    const Plt *plt(const std::string &name) const;
    // The PLT entry through which calls reach an indirect function whose
    // resolver is at that address (R_X86_64_IRELATIVE fills its slot).
    const Plt *ifunc_plt(uint64_t resolver) const;
    // The PLT entry at that address, if it calls an indirect function: a
    // linker may give the function's name the entry's address (lld when the
    // function's address is taken; mold 2.37 always, in a static program).
    const Plt *ifunc_plt_at(uint64_t entry) const;
    // The dynamic relocation at an address, or null.
    const DynamicReloc *dynamic_at(uint64_t addr) const;
    // The address a copy relocation gave a library's variable, if any.
    std::optional<uint64_t> copied(const std::string &name) const;
    // The 8 bytes the program holds at an address (its file's bytes), if loaded.
    std::optional<uint64_t> u64(uint64_t addr) const;
    // The thread-local block: T (its start) and TP (the thread pointer).
    bool has_tls() const { return tls_; }
    uint64_t tls_start() const { return tls_start_; }
    uint64_t thread_pointer() const { return thread_pointer_; }
    // The address a symbol of the program's names: a thread-local symbol's
    // value is an offset in the thread-local block.
    uint64_t address(const elf::Symbol &s) const;
    // Whether the program is position-independent (loaded anywhere).
    bool pie() const;
    // Whether it is a shared library (position-independent, and no
    // interpreter named to load it), whose globals another module may preempt.
    bool shared_library() const;
    // Whether a packed relative relocation (RELR) rebases the field at addr.
    bool relr(uint64_t addr) const { return relr_.count(addr) != 0; }

private:
    Plt stub(const std::function<bool(uint64_t entry, uint64_t slot)> &wanted) const;
    // stub(wanted), found once for each key; null when there is none.
    const Plt *cached_stub(const std::string &key,
                           const std::function<bool(uint64_t entry, uint64_t slot)> &wanted) const;
    void read_relr();
    const elf::File &program_;
    std::map<uint64_t, DynamicReloc> dynamic_;
    std::set<uint64_t> relr_;
    std::map<std::string, uint64_t> copies_;
    mutable std::map<std::string, Plt> plt_cache_;
    bool tls_ = false;
    uint64_t tls_start_ = 0, thread_pointer_ = 0;
};

// ---- Symbols --------------------------------------------------------------------

enum class Resolved {
    Defined,        // by one of the objects
    Common,         // only common symbols: the linker gave it space
    Absolute,       // an absolute value in an object
    OtherFile,      // by a file not given (start-up files, an archive, an object left out)
    Library,        // left to a shared library, bound at run time
    Copied,         // a library's variable copied into the program (R_X86_64_COPY)
    UndefinedWeak,  // undefined and weak: 0
    Unknown,        // nowhere
};

struct Resolution {
    Resolved how = Resolved::Unknown;
    size_t object = 0;                       // Defined: which object's definition won
    const elf::Symbol *symbol = nullptr;     // that definition
    const elf::Symbol *in_program = nullptr; // the program's .symtab entry, if any
    const elf::Symbol *dynamic = nullptr;    // its .dynsym entry, if any
    uint64_t address = 0;                    // OtherFile, Common, Copied: where the program has it
    bool has_address = false;
};

class Symbols {
public:
    explicit Symbols(const Inputs &in, const ProgramFacts &facts);

    // How a global name was resolved (after the layout is known: see settle).
    const Resolution &resolve(const std::string &name) const;
    // The one .symtab entry of the program defined under this name (the
    // name may carry a version there, as stdout@GLIBC_2.2.5), or null.
    const elf::Symbol *in_program(const std::string &name) const;
    // The .symtab entry under this name, or its name without a version, at
    // an address: where in_program cannot tell versions apart (lld, gold and
    // mold write api@VER_1 and api@@VER_2 both as "api"), the address can.
    const elf::Symbol *in_program_at(const std::string &name, uint64_t address) const;
    // Whether a section of an object belongs to a COMDAT group that an earlier
    // object also brought: the linker keeps the first copy only.
    bool discarded(size_t object, size_t section) const;
    // The object whose copy of that section's group the linker kept.
    std::string kept_copy(size_t object, size_t section) const;
    // Global names in the order the objects first mention them.
    const std::vector<std::string> &names() const { return names_; }

private:
    // Each object's symbols of one name, in link order.
    using Mentions = std::vector<std::pair<size_t, const elf::Symbol *>>;
    void index_program();
    void read_groups();
    Resolution resolve_name(const std::string &n, const Mentions &mentions, const elf::Symbol *dynamic) const;
    void resolve_in_program(Resolution &r, const std::string &n, bool common, bool weak_ref) const;
    void bind_default_versions();
    const Inputs &in_;
    const ProgramFacts &facts_;
    std::vector<std::string> names_;
    std::map<std::string, Resolution> resolved_;
    std::map<std::string, std::vector<const elf::Symbol *>> program_by_name_, program_locals_;
    std::map<std::pair<size_t, size_t>, std::pair<std::string, size_t>> groups_;   // section -> (signature, kept object)
};

// What a linker defines itself when a file refers to it and none defines
// it (the GOT's start, the bounds of a section): "the start of the GOT", or
// "" for any other name.
std::string made_by_linker(const std::string &name, const elf::File &program);

// "stdout@GLIBC_2.2.5", "api@@VER_2" -> "stdout", "api": a versioned name
// as the dynamic symbols and their relocations name it (the version apart).
std::string unversioned(const std::string &name);

// ---- The layout -------------------------------------------------------------------

// An input section, or one piece of it, in the program.
struct Piece {
    size_t object = 0, section = 0;
    std::string label;     // ".text", ".rodata.str1.1 \"hello\"", ".eh_frame FDE+0x18"
    uint64_t offset = 0;   // where the piece starts in its section
    uint64_t addr = 0, size = 0, align = 1;
    std::string how;       // how it was placed
    size_t out = 0;        // the program's section holding it
    bool shared = false;   // other pieces are at the same place (merged, folded)
    std::string folded_with;   // the piece its code was folded with (--icf): "one.o's .text.f2"
    bool fde = false;          // one FDE of an object's .eh_frame
};

// What became of an input section that is not in the program as a whole.
struct Gone {
    std::string why;   // "discarded: ..." / "dropped by the linker ..." / "folded into ..."
};

class Layout {
public:
    // The address of an offset in an object's section, and the program's
    // section that holds it; nullopt when it is not known or not in the program.
    std::optional<uint64_t> address(size_t object, size_t section, uint64_t offset) const;
    size_t out_section(size_t object, size_t section, uint64_t offset) const;
    // The address of a symbol an object defines.
    std::optional<uint64_t> symbol_address(size_t object, const elf::Symbol &s) const;
    // Why a section is not in the program, or null.
    const Gone *gone(size_t object, size_t section) const;
    bool merged(size_t object, size_t section) const { return merged_.count({object, section}) != 0; }

    std::vector<Piece> pieces;              // in address order once built
    std::vector<std::string> unplaced;      // sections whose place could not be told, and why
    std::vector<std::string> notes;         // said once after the layout
    std::map<std::pair<size_t, size_t>, Gone> gone_;
    // Code folded (--icf): (object, section) -> the piece it was folded with.
    std::map<std::pair<size_t, size_t>, std::string> folded_;
    // Sections placed by their bytes alone (no symbol, no field pointing
    // there, no map), and why that is no proof: where one of their fields
    // disagrees, the section may be elsewhere or not in the program at all,
    // so the field is not checked rather than blamed.
    std::map<std::pair<size_t, size_t>, std::string> unproven_;
    // Whole sections: (object, section) -> (address, program section).
    std::map<std::pair<size_t, size_t>, std::pair<uint64_t, size_t>> place_;
    // Merged sections: their pieces, by offset.
    std::map<std::pair<size_t, size_t>, std::vector<Piece>> merged_;
    // .eh_frame records: (object, offset of the record) -> address.
    std::map<std::pair<size_t, uint64_t>, uint64_t> records_;
    std::map<size_t, std::vector<eh_frame::Record>> object_records_;
    size_t eh_frame_out = 0;
};

// ---- Relocations ----------------------------------------------------------------

// Why a relocation was not applied: its section left out, the code its FDE
// describes left out, what it points to left out, removed by a relaxation
// (a TLS sequence's call), or a marker with no field.
enum class Unapplied { SectionGone, CodeGone, TargetGone, Relaxed, Marker };

// One relocation evaluated: its field found in the program, S and the
// value computed, and the bytes compared.
struct Evaluation {
    size_t object = 0;
    const elf::Reloc *reloc = nullptr;
    const reloc::Type *row = nullptr;
    std::string section, where, type, symbol;   // where: ".text+0x12"
    std::string as;   // the name resolved in place of the symbol's, if another (--wrap)
    bool p_known = false, s_known = false, checked = false, applied = true;
    Unapplied unapplied = Unapplied::SectionGone;   // why, when not applied
    bool in_file = false;       // in a section that is not loaded: P is an offset in it
    uint64_t P = 0, S = 0;
    std::string s_name = "S";   // "L" for a PLT entry, "G" for a GOT slot
    bool ifunc = false;         // L is an indirect function's entry, its slot filled by R_X86_64_IRELATIVE
    int64_t A = 0;
    std::string formula, note, why_not;
    uint64_t value = 0;
    reloc::Fit fit = reloc::Fit::Any;
    bool fits = true, agrees = false;
    unsigned width = 0;
    std::string expected, held;
    uint64_t target = 0;   // the address it reaches, for the picture
    bool target_tls = false;   // ... in the thread-local block's image (.tdata, .tbss)
};

// Computes one relocation from the layout and the resolver.
class Evaluator {
public:
    Evaluator(const Inputs &in, const ProgramFacts &facts, const Symbols &symbols, const Layout &layout)
        : in_(in), facts_(facts), symbols_(symbols), layout_(layout)
    {
    }
    // as: the name to resolve in place of the relocation's symbol's, as
    // --wrap makes the linker do (explain/reconsider.cpp).
    Evaluation evaluate(size_t object, const elf::Reloc &r, const std::string &as = "") const;
    // The S + A that the program's field implies (an absolute or PC-relative
    // field, not relaxed), for finding what the field points to.
    std::optional<uint64_t> implied_target(size_t object, const elf::Reloc &r) const;

private:
    bool find_p(Evaluation &k, size_t o, const elf::Reloc &r) const;
    const std::string *fde_code_gone(size_t o, const elf::Reloc &r) const;
    std::optional<reloc::Window> window(const Evaluation &k, size_t o, const elf::Reloc &r, std::string &program) const;
    bool find_s(Evaluation &k, size_t o, const elf::Reloc &r) const;
    bool find_s_in_section(Evaluation &k, size_t o, const elf::Symbol &sym, const elf::Reloc &r) const;
    bool find_s_defined(Evaluation &k, const elf::Symbol &sym, const std::string &name, const Resolution &res) const;
    void compute(Evaluation &k, size_t o, const elf::Reloc &r) const;
    // What a sum works on: the evaluator's findings, and what it finds.
    struct Sum {
        const elf::Symbol &sym;     // the relocation's symbol
        const Resolution &res;      // and how its name was resolved
        std::string name;           // that name (another's under --wrap)
        bool library;               // a shared library's
        reloc::Formula formula;     // as the type says, or as a rewrite made it
        int64_t A;
        uint64_t S, P;
        uint64_t value = 0;
        std::string note;           // said of the row, when there is something to say
    };
    bool sum_of(Evaluation &k, Sum &s) const;
    bool as_rewritten(Evaluation &k, size_t o, const elf::Reloc &r, Sum &s) const;
    void compare(Evaluation &k, const Sum &s) const;
    void filled_at_load(Evaluation &k, const Sum &s) const;
    bool sum_absolute(Evaluation &k, Sum &s) const;
    bool sum_pc_relative(Evaluation &k, Sum &s) const;
    bool sum_got_slot(Evaluation &k, Sum &s) const;
    bool sum_tls_offset(Evaluation &k, Sum &s) const;
    bool sum_size(Evaluation &k, Sum &s) const;
    bool sum_got_relative(Evaluation &k, Sum &s) const;
    // What a correct link may write that the plain formula does not say
    // (explain/reconsider.cpp): an indirect function's PLT entry, --wrap,
    // __morestack_non_split.
    void reconsider(Evaluation &k, size_t o, const elf::Reloc &r) const;
    void as_plt_entry(Evaluation &k, const std::string &name, const Resolution &res) const;
    void weak_call_to_plt(Evaluation &k, const std::string &name) const;
    void as_wrapped(Evaluation &k, size_t o, const elf::Reloc &r, const std::string &name,
                    const Resolution &res) const;
    void as_non_split(Evaluation &k) const;
    // What a GOT slot holds: an address, a thread-pointer offset, or the
    // module number of a (module, offset) pair.
    enum class Slot { Address, TpOffset, Module };
    std::optional<uint64_t> got_slot(Evaluation &k, uint64_t want, Slot kind, const std::string &name) const;
    bool tls_sequence_relaxed(size_t o, const elf::Reloc &r) const;
    // The module's base that the TLS descriptor of _TLS_MODULE_BASE_ at or
    // before r in its section became when the linker relaxed it to local
    // exec (T or TP, as the program's field says), the base the DTPOFF32
    // offsets after it count from; nullopt when there is no such relaxed
    // descriptor, and `found` set when there is one but its field is neither.
    std::optional<uint64_t> module_base(size_t o, const elf::Reloc &r, bool *found = nullptr) const;
    std::string field_bytes(const Evaluation &k, uint64_t at, size_t n) const;

    const Inputs &in_;
    const ProgramFacts &facts_;
    const Symbols &symbols_;
    const Layout &layout_;
};

// Builds the layout; the evaluator, over the layout built so far, settles
// where a section's bytes occur more than once.
Layout build_layout(const Inputs &in, const ProgramFacts &facts, const Symbols &symbols);

// ---- The whole analysis, and its reports --------------------------------------------

struct Analysis {
    const Inputs &in;
    const ProgramFacts &facts;
    const Symbols &symbols;
    const Layout &layout;
    std::vector<Evaluation> evaluations;
    // The Symbols part of the report: (name, lines).
    std::vector<std::pair<std::string, std::vector<std::string>>> globals, locals;
    size_t disagreements() const;
};

void describe_symbols(Analysis &a);

// The report's bounds. An object may hold any number of symbols, sections
// and relocations: the report shows the first of each kind and counts the
// rest in one line ("... and 38,000 more ..."), so that its size does not
// grow with the file's. A relocation whose field disagrees, or that lab could
// not check, is shown before any that agrees, up to the same bound.
constexpr size_t kMostRows = 4000;    // relocation rows (the page's arrows are theirs)
constexpr size_t kMostLines = 1000;   // names of each kind, rows of the layout, lines of DISAGREES
// Which of a.evaluations have a row in the report (and an arrow on the page).
std::vector<bool> rows_shown(const Analysis &a);
// "... and 1,234 more local symbols, left out: the report is long enough."
std::string left_out_line(size_t n, const std::string &what);
// numbered: each relocation's row starts with its number (#1, #2, ...), as
// the page's arrows are numbered.
void print_text(const Analysis &a, std::ostream &out, bool numbered = false);
void print_html(const Analysis &a, std::ostream &out);

// Small helpers of the reports (and text.h's: signed_hex, plural, hex_bytes).
std::string little_endian_bytes(uint64_t v, unsigned width);
// A line of the report as a terminal may show it: names come from the files
// and may hold any byte, so each is escaped (base/safe_text.h's one_line:
// a newline or tab too, which would break the report's lines and columns).
// Every line of the text passes through it at the edge.
std::string shown(const std::string &line);
[[noreturn]] void not_linked_from(const Inputs &in, const std::string &what);

}  // namespace lab::explaining
