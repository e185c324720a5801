// A variant's values: drawn from a learner's identifier and a seed, held to
// the rules every variant keeps, and written down in (and read back from) its
// manifest, variant.txt.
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
#include "course/variant.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "base/lab.h"
#include "base/text.h"

namespace lab::variant {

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

namespace {

// Steps 1 to 3: the three names, none the shipped ones nor each other.
void draw_names(Values &v, Random &r)
{
    Values s = shipped();
    std::set<std::string> taken = {s.array_name, s.function_name, s.table_name};
    v.array_name = draw_name(r, 8, taken);
    taken.insert(v.array_name);
    v.function_name = draw_name(r, 8, taken);
    taken.insert(v.function_name);
    v.table_name = draw_name(r, 10, taken);
}

// Step 4: phase 1's filler, a tab and two blanks among letters and digits.
void draw_filler(Values &v, Random &r)
{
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
}

// Steps 5 and 6: phase 3's encoded string, and the table that decodes it
// into the learner's line.
void draw_phase3(Values &v, Random &r)
{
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
        v.table3[i] = k != std::string::npos ? v.id[k] : alphabet[r.below(alphabet.size())];
    }
}

// Step 7: phase 4's encoded string, its pass-through digits and letters.
void draw_encoded4(Values &v, Random &r)
{
    size_t passes = 1 + r.below(3);
    v.encoded4 = std::string(10, '\0');
    for (size_t n = 0; n < passes;) {
        size_t at = r.below(10);
        if (v.encoded4[at] == '\0') {
            v.encoded4[at] = v.id[at];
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
}

// Step 8: phase 4's key, every digit in it.
void draw_key4(Values &v, Random &r)
{
    v.key4 = std::string(26, '\0');
    for (size_t i = 0; i < 10; ++i)
        if (isupper(static_cast<unsigned char>(v.encoded4[i])))
            v.key4[v.encoded4[i] - 'A'] = v.id[i];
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
}

}  // namespace

Values draw(const std::string &id, const std::string &seed)
{
    Values v;
    v.id = id;
    v.seed = seed;
    Random r(id + ":" + seed);
    draw_names(v, r);
    draw_filler(v, r);
    draw_phase3(v, r);
    draw_encoded4(v, r);
    draw_key4(v, r);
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

std::string class_uuid(const std::string &class_seed, const std::string &what)
{
    Random r("uuid:" + what + ":" + class_seed);
    uint64_t hi = r.next(), lo = r.next();
    hi = (hi & ~0xf000ULL) | 0x8000ULL;                         // version 8
    lo = (lo & ~(3ULL << 62)) | (2ULL << 62);                  // the variant of RFC 9562
    char s[37];
    snprintf(s, sizeof s, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(hi >> 32),
             static_cast<unsigned long long>((hi >> 16) & 0xffff), static_cast<unsigned long long>(hi & 0xffff),
             static_cast<unsigned long long>(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffULL));
    return s;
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

}  // namespace lab::variant
