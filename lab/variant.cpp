// lab variant: a learner's own six objects, drawn from an identifier and a
// seed, written down in a manifest, and made from the checkout's sources with
// the compile command of `make objects`.
//
// How a variant is drawn (fixed, so that one identifier and seed give the
// same objects on any machine with the reference compiler):
//
//   state = FNV-1a 64 of the bytes of "ID:SEED" (offset basis
//           0xcbf29ce484222325, prime 0x100000001b3); then SplitMix64:
//   next()   state += 0x9e3779b97f4a7c15; z = state;
//            z = (z ^ z >> 30) * 0xbf58476d1ce4e5b9;
//            z = (z ^ z >> 27) * 0x94d049bb133111eb; return z ^ z >> 31
//   below(n) the first next() at least 2^64 mod n, taken mod n (no bias)
//
// and the values are drawn in this order, each redrawn whole when it breaks
// its rule:
//   1. phase 1's array name, 8 letters of A-Za-z (each below(52)), both
//      cases present, none of the shipped names
//   2. phase 2's function name, the same, and not the array's name
//   3. phase 3's table name, 10 letters, the same rules
//   4. phase 1's filler: the tab's position below(78), the two blanks'
//      positions below(78) (redrawn while taken), then each other
//      character below(62) of A-Za-z0-9
//   5. phase 3's encoded string: ten bytes 1 + below(255), redrawn while
//      one repeats; the whole string redrawn while no byte is above 127
//   6. phase 3's table: entry i, for i from 0 to 255, is the line's digit k
//      when encoded byte k is i, else below(92) of the printable characters
//      from '!' to '~' less the quote ' and the backslash
//   7. phase 4's encoded string: p = 1 + below(3) pass-through positions,
//      each below(10) (redrawn while taken), in which the character is the
//      line's own digit; the other 10 - p positions get distinct letters,
//      'A' and 'Z' and the rest below(24) of 'B' to 'Y' (redrawn while
//      taken), shuffled over those positions (Fisher-Yates from the last,
//      below(i + 1))
//   8. phase 4's key: a letter of the encoded string gives its position's
//      digit; the other letters, in alphabetical order, take a shuffle
//      (as above) of the digits the key still lacks followed by below(10)
//      digits, so that every digit 0-9 is in the key
//   9. the learner's target line: the line's own digit where phase 4 passes
//      a digit through, else (digit + 1 + below(9)) mod 10
// The shipped set's values are the checked-in sources' own; its target is
// drawn by step 9 from the state of "7352086419:".
#include "variant.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "checkout.h"
#include "exercise.h"
#include "jobs.h"
#include "lab.h"
#include "process.h"
#include "text.h"

namespace fs = std::filesystem;

namespace variant {

// ---- The values ----------------------------------------------------------------

namespace {

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The table's filler: printable, and written in the source without escapes.
std::string table_filler_alphabet()
{
    std::string a;
    for (char c = '!'; c <= '~'; ++c)
        if (c != '\'' && c != '\\')
            a += c;
    return a;
}

class Random {
public:
    explicit Random(const std::string &text)
    {
        state_ = 0xcbf29ce484222325ULL;
        for (unsigned char c : text) {
            state_ ^= c;
            state_ *= 0x100000001b3ULL;
        }
    }
    uint64_t next()
    {
        state_ += 0x9e3779b97f4a7c15ULL;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint64_t below(uint64_t n)
    {
        uint64_t threshold = (0 - n) % n;
        for (;;) {
            uint64_t x = next();
            if (x >= threshold)
                return x % n;
        }
    }
    template <class T>
    void shuffle(std::vector<T> &v)
    {
        for (size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[below(i)]);
    }

private:
    uint64_t state_;
};

std::string draw_name(Random &r, size_t length, const std::set<std::string> &taken)
{
    for (;;) {
        std::string name;
        bool upper = false, lower = false;
        for (size_t i = 0; i < length; ++i) {
            char c = kLetters[r.below(52)];
            name += c;
            upper = upper || isupper(static_cast<unsigned char>(c));
            lower = lower || islower(static_cast<unsigned char>(c));
        }
        if (upper && lower && taken.count(name) == 0)
            return name;
    }
}

void draw_target(Values &v, Random &r)
{
    v.target = v.id;
    for (size_t i = 0; i < 10; ++i)
        if (!isdigit(static_cast<unsigned char>(v.encoded4[i])))
            v.target[i] = static_cast<char>('0' + (v.id[i] - '0' + 1 + r.below(9)) % 10);
}

}  // namespace

bool Values::operator==(const Values &o) const
{
    return id == o.id && seed == o.seed && array_name == o.array_name && function_name == o.function_name &&
           table_name == o.table_name && filler == o.filler && encoded3 == o.encoded3 && table3 == o.table3 &&
           encoded4 == o.encoded4 && key4 == o.key4 && target == o.target;
}

Values shipped()
{
    Values v;
    v.id = kShippedId;
    v.array_name = "CgJuvRxY";
    v.function_name = "zKlIjzNp";
    v.table_name = "MwmaKAcZfZ";
    v.filler = "Qx7Lm2Rt9Vb4Nk8Pz3Hd6Wc1Jf5Ys0Ga Ue7Io2Tr9Eh4Wq8Bn3Mv6Xl1Kp5\tCs0Dj7Fo2Ai9 Ew8Z";
    v.encoded3 = "\x8b" "Xq3" "\xe9" "!K" "\xa0" "z~";
    v.table3 =
        "DHF.6{uathqu\",2P^?bRGm.dYiaYwDLIl8-xjv8*MRs24rn@!/\"2C06VXqC|devg"
        "%N3OAD|WU[w6<O,,PBEEaD]Q3[{82iJ-decz|M<KawLSSAq(d5=w2{@y>p1~Dm9D"
        "HJ$FWOAwQgz7C!GAnAo%m}>9$pPIfi=K4Y-hCpSP6=KB=hG<{`Tc;^F`pKbeR&Xx"
        "^5q8uAUrw?1,XK/LQ^7)vi`t*.^eIQ)#nsytH%N4#0CEAeHnalY>n\"B5Ay($RjyP";
    v.encoded4 = "A3SZ0XW4NH";
    v.key4 = "74093519628031742558606832";
    Random r(v.id + ":");
    draw_target(v, r);
    return v;
}

Values draw(const std::string &id, const std::string &seed)
{
    Values v;
    v.id = id;
    v.seed = seed;
    Random r(id + ":" + seed);
    Values s = shipped();
    std::set<std::string> taken = {s.array_name, s.function_name, s.table_name};

    v.array_name = draw_name(r, 8, taken);
    taken.insert(v.array_name);
    v.function_name = draw_name(r, 8, taken);
    taken.insert(v.function_name);
    v.table_name = draw_name(r, 10, taken);

    v.filler = std::string(78, '\0');
    v.filler[r.below(78)] = '\t';
    for (int blanks = 0; blanks < 2;) {
        size_t at = r.below(78);
        if (v.filler[at] == '\0') {
            v.filler[at] = ' ';
            ++blanks;
        }
    }
    for (char &c : v.filler)
        if (c == '\0')
            c = kAlnum[r.below(62)];

    for (;;) {
        std::string e;
        while (e.size() < 10) {
            char c = static_cast<char>(1 + r.below(255));
            if (e.find(c) == std::string::npos)
                e += c;
        }
        if (std::any_of(e.begin(), e.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) {
            v.encoded3 = e;
            break;
        }
    }

    std::string alphabet = table_filler_alphabet();
    v.table3 = std::string(256, '\0');
    for (int i = 0; i < 256; ++i) {
        size_t k = v.encoded3.find(static_cast<char>(i));
        v.table3[i] = k != std::string::npos ? id[k] : alphabet[r.below(alphabet.size())];
    }

    size_t passes = 1 + r.below(3);
    v.encoded4 = std::string(10, '\0');
    for (size_t n = 0; n < passes;) {
        size_t at = r.below(10);
        if (v.encoded4[at] == '\0') {
            v.encoded4[at] = id[at];
            ++n;
        }
    }
    std::vector<char> letters = {'A', 'Z'};
    while (letters.size() < 10 - passes) {
        char c = static_cast<char>('B' + r.below(24));
        if (std::find(letters.begin(), letters.end(), c) == letters.end())
            letters.push_back(c);
    }
    r.shuffle(letters);
    size_t next_letter = 0;
    for (char &c : v.encoded4)
        if (c == '\0')
            c = letters[next_letter++];

    v.key4 = std::string(26, '\0');
    for (size_t i = 0; i < 10; ++i)
        if (isupper(static_cast<unsigned char>(v.encoded4[i])))
            v.key4[v.encoded4[i] - 'A'] = id[i];
    std::vector<char> digits;
    for (char d = '0'; d <= '9'; ++d)
        if (v.key4.find(d) == std::string::npos)
            digits.push_back(d);
    size_t free_letters = static_cast<size_t>(std::count(v.key4.begin(), v.key4.end(), '\0'));
    while (digits.size() < free_letters)
        digits.push_back(static_cast<char>('0' + r.below(10)));
    r.shuffle(digits);
    size_t next_digit = 0;
    for (char &c : v.key4)
        if (c == '\0')
            c = digits[next_digit++];

    draw_target(v, r);
    return v;
}

std::string id_problem(const std::string &id)
{
    if (id.size() != 10 || id.find_first_not_of("0123456789") != std::string::npos)
        return "an identifier is ten decimal digits (what the learner's phases print), not '" + id + "'";
    return "";
}

std::string seed_problem(const std::string &seed)
{
    if (seed.empty() || seed.size() > 64 ||
        seed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
            std::string::npos)
        return "a seed is 1 to 64 letters, digits, dots, dashes or underscores, not '" + seed + "'";
    return "";
}

std::string learner_seed(const std::string &class_seed, const std::string &id)
{
    Random r("class:" + class_seed + ":" + id);
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r.next()));
    return hex;
}

// ---- The manifest ------------------------------------------------------------

namespace {

// Empty when the values keep every rule a variant has, else the first broken.
std::string values_problem(const Values &v)
{
    auto letters_only = [](const std::string &s, size_t n) {
        return s.size() == n && s.find_first_not_of(kLetters) == std::string::npos;
    };
    if (!id_problem(v.id).empty())
        return "id: " + id_problem(v.id);
    if (!v.seed.empty() && !seed_problem(v.seed).empty())
        return "seed: " + seed_problem(v.seed);
    if (!letters_only(v.array_name, 8) || !letters_only(v.function_name, 8) || !letters_only(v.table_name, 10))
        return "the names are 8, 8 and 10 letters";
    if (v.filler.size() != 78 || std::count(v.filler.begin(), v.filler.end(), ' ') != 2 ||
        std::count(v.filler.begin(), v.filler.end(), '\t') != 1 ||
        v.filler.find_first_not_of(std::string(kAlnum) + " \t") != std::string::npos)
        return "phase 1's filler is 78 letters and digits with two blanks and a tab";
    std::set<char> distinct(v.encoded3.begin(), v.encoded3.end());
    if (v.encoded3.size() != 10 || distinct.size() != 10 || distinct.count('\0'))
        return "phase 3's encoded string is ten distinct bytes, none zero";
    if (v.table3.size() != 256)
        return "phase 3's table is 256 bytes";
    for (size_t k = 0; k < 10; ++k)
        if (v.table3[static_cast<unsigned char>(v.encoded3[k])] != v.id[k])
            return "phase 3's table does not spell the id";
    if (v.key4.size() != 26 || v.key4.find_first_not_of("0123456789") != std::string::npos)
        return "phase 4's key is 26 digits";
    if (v.encoded4.size() != 10)
        return "phase 4's encoded string is ten characters";
    for (size_t i = 0; i < 10; ++i) {
        char c = v.encoded4[i];
        char out = c >= 'A' && c <= 'Z' ? v.key4[c - 'A'] : c;
        if (out != v.id[i])
            return "phase 4's encoded string and key do not give the id";
    }
    if (v.target.size() != 10 || v.target.find_first_not_of("0123456789") != std::string::npos)
        return "the target is ten digits";
    return "";
}

}  // namespace

std::string manifest(const Values &v)
{
    std::ostringstream m;
    m << "# A variant of the exercise's objects: what lab variant drew from its id and seed.\n"
      << "# Hex values are bytes, two hex digits each. The teacher's: not for the learner.\n"
      << "id=" << v.id << "\n"
      << "seed=" << v.seed << "\n"
      << "phase1_array_name=" << v.array_name << "\n"
      << "phase1_filler_hex=" << lab::hex_bytes(v.filler) << "\n"
      << "phase2_function_name=" << v.function_name << "\n"
      << "phase3_table_name=" << v.table_name << "\n"
      << "phase3_encoded_hex=" << lab::hex_bytes(v.encoded3) << "\n"
      << "phase3_table_hex=" << lab::hex_bytes(v.table3) << "\n"
      << "phase4_encoded=" << v.encoded4 << "\n"
      << "phase4_key=" << v.key4 << "\n"
      << "target=" << v.target << "\n";
    return m.str();
}

Values read_manifest(const std::string &path)
{
    std::istringstream in(lab::read_file(path));
    Values v;
    std::map<std::string, std::string *> text = {
        {"id", &v.id},
        {"seed", &v.seed},
        {"phase1_array_name", &v.array_name},
        {"phase2_function_name", &v.function_name},
        {"phase3_table_name", &v.table_name},
        {"phase4_encoded", &v.encoded4},
        {"phase4_key", &v.key4},
        {"target", &v.target},
    };
    std::map<std::string, std::string *> hex = {
        {"phase1_filler_hex", &v.filler},
        {"phase3_encoded_hex", &v.encoded3},
        {"phase3_table_hex", &v.table3},
    };
    std::set<std::string> seen;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw lab::Failure(where + "not a key=value line");
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (!seen.insert(key).second)
            throw lab::Failure(where + key + " is given twice");
        if (text.count(key)) {
            *text[key] = value;
        } else if (hex.count(key)) {
            std::optional<std::string> bytes = lab::bytes_of_hex(value);
            if (!bytes)
                throw lab::Failure(where + key + " is not lower-case hex");
            *hex[key] = *bytes;
        } else {
            throw lab::Failure(where + "unknown key " + key);
        }
    }
    for (const auto &k : text)
        if (!seen.count(k.first) && k.first != "seed")
            throw lab::Failure(path + ": no " + k.first + "= line");
    for (const auto &k : hex)
        if (!seen.count(k.first))
            throw lab::Failure(path + ": no " + k.first + "= line");
    std::string problem = values_problem(v);
    if (!problem.empty())
        throw lab::Failure(path + ": not a variant's manifest: " + problem);
    return v;
}

// ---- The sources ------------------------------------------------------------------

namespace {

// The encoded string as the source writes it: runs of printable characters in
// one literal, every other byte a literal "\xNN" of its own (so that no
// character after it is read as one more hex digit).
std::string string_literals(const std::string &bytes)
{
    std::string s, run;
    auto flush = [&] {
        if (!run.empty())
            s += (s.empty() ? "\"" : " \"") + run + "\"";
        run.clear();
    };
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            if (c == '"' || c == '\\')
                run += '\\';
            run += static_cast<char>(c);
        } else {
            flush();
            char piece[8];
            snprintf(piece, sizeof piece, "\"\\x%02x\"", c);
            s += (s.empty() ? "" : " ") + std::string(piece);
        }
    }
    flush();
    return s;
}

std::string char_literal(unsigned char c)
{
    if (c == '\'' || c == '\\')
        return std::string("'\\") + static_cast<char>(c) + "'";
    if (c >= 0x20 && c < 0x7f)
        return std::string("'") + static_cast<char>(c) + "'";
    char piece[8];
    snprintf(piece, sizeof piece, "'\\x%02x'", c);
    return piece;
}

std::string filler_literal(const std::string &filler)
{
    std::string s = "\"";
    for (char c : filler)
        s += c == '\t' ? std::string("\\t") : std::string(1, c);
    return s + "\"";
}

std::string table_rows(const std::string &table)
{
    std::string s;
    for (int row = 0; row < 16; ++row) {
        char head[32];
        snprintf(head, sizeof head, "    /* 0x%02x */ ", row * 16);
        s += head;
        for (int i = 0; i < 16; ++i)
            s += char_literal(static_cast<unsigned char>(table[row * 16 + i])) + (i < 15 ? ", " : ",\n");
    }
    return s;
}

std::string switch_cases(const std::string &key)
{
    std::string s;
    for (int i = 0; i < 26; ++i)
        s += std::string("        case '") + static_cast<char>('A' + i) + "': c = '" + key[i] + "'; break;\n";
    return s;
}

struct Substitution {
    std::string what, from, to;
};

// Replaces, in one pass, every occurrence of each `from`; each must occur.
std::string substitute(const std::string &text, const std::vector<Substitution> &subs, const std::string &file)
{
    std::vector<int> count(subs.size(), 0);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (size_t k = 0; k < subs.size() && !replaced; ++k) {
            if (text.compare(i, subs[k].from.size(), subs[k].from) == 0) {
                out += subs[k].to;
                i += subs[k].from.size();
                ++count[k];
                replaced = true;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    for (size_t k = 0; k < subs.size(); ++k)
        if (count[k] == 0)
            throw lab::Failure(file + " no longer holds " + subs[k].what +
                          " as lab variant writes it, so it cannot be made into a variant: "
                          "bring lab/variant.cpp's shipped() up to date with it");
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sources(const Values &v, const std::string &checkout)
{
    Values s = shipped();
    std::map<std::string, std::vector<Substitution>> subs = {
        {"main", {}},
        {"phase1",
         {{"the array's name", s.array_name, v.array_name},
          {"the line", "\"" + s.id + "\\0\"", "\"" + v.id + "\\0\""},
          {"the filler", filler_literal(s.filler), filler_literal(v.filler)}}},
        {"phase2",
         {{"the function's name", s.function_name, v.function_name},
          {"the line", "\"" + s.id + "\"", "\"" + v.id + "\""}}},
        {"phase3",
         {{"the table's name", s.table_name, v.table_name},
          {"the encoded string", string_literals(s.encoded3), string_literals(v.encoded3)}}},
        {"phase3_patch",
         {{"the table's name", s.table_name, v.table_name},
          {"the table's rows", table_rows(s.table3), table_rows(v.table3)}}},
        {"phase4",
         {{"the encoded string", "\"" + s.encoded4 + "\"", "\"" + v.encoded4 + "\""},
          {"the switch's cases", switch_cases(s.key4), switch_cases(v.key4)}}},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string &m : exercise::modules()) {
        const std::string &path = exercise::source_path(m);
        out.emplace_back(path, substitute(lab::read_file(checkout + "/" + path), subs[m], path));
    }
    return out;
}

// ---- Making the objects -------------------------------------------------------------

Toolchain Toolchain::ask(const std::string &checkout, const std::string &scratch, const std::string &command)
{
    // The compile command is asked of make, each time: its target first makes
    // sure that the compiler of the moment ($CXX, which may name another than
    // lab was built with) can make the exercise's objects at all, and the
    // command is the one `make objects` runs in the checkout, byte for byte
    // (its -ffile-prefix-map names the checkout), so that a variant's objects
    // are what `make objects` would make of its sources.
    lab::ProcOptions options;
    options.clean_make_env = true;
    // CXXFLAGS of the user's would change the objects' bytes: variants are
    // made with the exercise's flags alone.
    // make -C works in the checkout: the scratch folder is named absolutely.
    std::string build = fs::absolute(scratch).string();
    lab::Proc p = lab::run({"make", "-s", "--no-print-directory", "-C", checkout, "BUILD=" + build, "CXXFLAGS=",
                  "compile-command"},
                 options);
    if (!p.ok()) {
        size_t said = p.err.find("make objects: ");
        if (said != std::string::npos) {
            std::string line = lab::first_line(p.err.substr(said + 14));
            size_t which = line.find(", which cannot make");
            if (which != std::string::npos)
                throw lab::Failure(command + ": " + line.substr(0, which) +
                              ", which cannot make the exercise's objects: use g++ 12 or newer (CXX=g++-12 " +
                              command + " ...); nothing was made");
            if (line.rfind("no C++ compiler", 0) == 0)
                throw lab::Failure(command + ": " + line.substr(0, line.find(" here") + 5) +
                              ": install g++ 12 or newer (Debian, Ubuntu: apt-get install g++); nothing was made");
            throw lab::Failure(command + ": " + line);
        }
        throw lab::Failure(command + ": cannot ask make in " + checkout + " for the compile command: " +
                      (p.err.empty() ? "exit status " + std::to_string(p.status) : lab::first_line(p.err)));
    }
    std::vector<std::string> said;
    std::istringstream in(p.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            said.push_back(l);
    if (said.size() != 1 || said[0].find('\'') != std::string::npos || said[0].find('"') != std::string::npos)
        throw lab::Failure(command + ": make in " + checkout + " did not give one plain compile command: " + p.out);
    Toolchain t;
    t.compile = lab::split_words(said[0]);
    // The link needs no asking: the recipes' command, with the exercise's
    // own flags and no LDFLAGS of the user's, and $CC as make would take it.
    const char *cc = getenv("CC");
    t.link = exercise::link_command(lab::split_words(cc && *cc ? cc : exercise::default_cc()));
    return t;
}

namespace {


}  // namespace

void make_variant(const Values &v, const std::string &dir, const std::string &checkout, const Toolchain &tools,
                  int jobs)
{
    std::vector<std::pair<std::string, std::string>> files = sources(v, checkout);
    for (const auto &[path, text] : files)
        lab::write_file(dir + "/src/" + path, text);
    lab::write_file(dir + "/variant.txt", manifest(v));

    const std::vector<std::string> &modules = exercise::modules();
    lab::parallel_for(modules.size(), jobs, [&](size_t i) {
        const std::string source = dir + "/src/" + exercise::source_path(modules[i]);
        std::vector<std::string> argv = tools.compile;
        argv.insert(argv.end(), {"-o", dir + "/" + modules[i] + ".o", source});
        lab::Proc p = lab::run(argv);
        if (!p.ok())
            throw lab::Failure("compiling " + source + " failed: " +
                          lab::first_line(p.err + p.out));
    });

    // The proof: every program links and prints what it must.
    std::string build = dir + "/build";
    fs::create_directories(build);
    lab::parallel_for(exercise::programs().size(), jobs, [&](size_t i) {
        const exercise::Program &c = exercise::programs()[i];
        std::vector<std::string> argv = tools.link;
        argv.insert(argv.end(), {"-o", build + "/" + c.name});
        for (const std::string &m : c.modules)
            argv.push_back(dir + "/" + m + ".o");
        lab::Proc linked = lab::run(argv);
        if (!linked.ok())
            throw lab::Failure("linking " + c.name + " of the variant in " + dir + " failed: " +
                          lab::first_line(linked.err + linked.out));
        lab::ProcOptions limited;
        limited.timeout = 10;
        lab::Proc ran = lab::run({build + "/" + c.name}, limited);
        std::string want = c.name == "main_prog" ? exercise::welcome() : v.id + "\n";
        if (!ran.ok() || ran.out != want)
            throw lab::Failure(c.name + " of the variant in " + dir + " printed " + lab::escaped(ran.out, 200) +
                          ", not " + lab::escaped(want, 200) + (ran.ok() ? "" : " and failed") +
                          ": the variant is unsound; please report it with its id and seed");
    });
    fs::remove_all(build);
}

}  // namespace variant

// ---- lab variant ------------------------------------------------------------------

namespace {

// The objects a variant is made of: "main.o phase1.o ... phase4.o".
std::string object_names()
{
    std::string names;
    for (const std::string &m : exercise::modules())
        names += (names.empty() ? "" : " ") + m + ".o";
    return names;
}

std::string variant_help()
{
    return std::string() +
    "usage: lab variant --id DIGITS --seed SEED --out DIR\n"
    "       lab variant --out DIR                 the shipped objects, remade\n"
    "       lab variant [--id DIGITS --seed SEED] --manifest\n"
    "\n"
    "Makes a learner's own six objects in DIR,\n"
    "  " + object_names() + ",\n"
    "whose phases 1 to 4 print DIGITS, with other names, filler, encoded strings,\n"
    "table and key drawn from DIGITS and SEED; then the sources they were compiled\n"
    "from (DIR/src/) and its manifest (DIR/variant.txt).\n"
    "The same DIGITS and SEED give the same bytes on any machine with g++ 12 or\n"
    "newer. Without --id and --seed: the shipped objects, byte for byte. The four\n"
    "phases are linked and run before lab variant says it is done.\n"
    "\n"
    "  --id DIGITS  ten decimal digits: the line phases 1 to 4 print\n"
    "  --seed SEED  1 to 64 letters, digits, dots, dashes or underscores\n"
    "  --out DIR    a new (or empty) folder\n"
    "  --manifest   print the manifest only; compile nothing\n"
    "  --jobs N     compile N at once (default: the number of processors)\n"
    "\n"
    "Needs the exercise's sources (the checkout lab was built in, or $LAB_CHECKOUT),\n"
    "make, and g++ 12 or newer (CXX=g++-12 lab variant ... chooses one). CXXFLAGS\n"
    "and LDFLAGS are not used: the objects depend on the exercise's flags alone.\n";
}

}  // namespace

int lab_variant(const lab::Args &args)
{
    std::string id, seed, out;
    bool has_id = false, has_seed = false, print_manifest = false;
    int jobs = lab::default_jobs();
    bool read = lab::Options()
                    .value("--id", [&](const std::string &v) { id = v; has_id = true; })
                    .value("--seed", [&](const std::string &v) { seed = v; has_seed = true; })
                    .value("--out", out)
                    .value("--jobs", [&](const std::string &v) { jobs = lab::parse_jobs(v); })
                    .flag("--manifest", [&] { print_manifest = true; })
                    .read(args);
    if (!read) {
        std::cout << variant_help();
        return 0;
    }
    if (has_id != has_seed)
        throw lab::UsageError(std::string("--id and --seed go together (") + (has_id ? "--seed" : "--id") +
                              " is missing); without both, lab variant remakes the shipped objects");
    if (has_id && !variant::id_problem(id).empty())
        throw lab::UsageError("--id: " + variant::id_problem(id));
    if (has_seed && !variant::seed_problem(seed).empty())
        throw lab::UsageError("--seed: " + variant::seed_problem(seed));
    variant::Values v = has_id ? variant::draw(id, seed) : variant::shipped();

    if (print_manifest) {
        if (!out.empty())
            throw lab::UsageError("--manifest prints the manifest and makes nothing: leave out --out");
        std::cout << variant::manifest(v);
        return 0;
    }
    if (out.empty())
        throw lab::UsageError("--out DIR is missing: the folder to make the variant in");

    std::string checkout = lab::checkout();
    lab::require_sources(checkout, "lab variant");
    lab::make_in_new_folder(out, "lab variant", [&] {
        variant::Toolchain tools = variant::Toolchain::ask(checkout, out + "/build", "lab variant");
        variant::make_variant(v, out, checkout, tools, jobs);
    });
    std::cout << "made " << (has_id ? "the variant " + id + " (seed " + seed + ")" : std::string("the shipped objects"))
              << " in " << out << ":\n"
              << "  " << object_names() << "\n"
              << "  src/          the sources they were compiled from\n"
              << "  variant.txt   what was drawn (the teacher's, not for the learner)\n"
              << "phases 1 to 4 print " << v.id << "; the learner's tasks ask for " << v.target << "\n";
    return 0;
}
