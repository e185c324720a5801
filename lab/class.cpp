// lab class: the variants and handouts of a whole class, from a CSV of its
// learners, both cores at a time. The folder it makes is the teacher's:
//
//   DIR/class.txt                 the class's seed and where its learners came from
//   DIR/learners.csv              id,name,seed of every learner, as lab grade reads them
//   DIR/variants/ID/              each learner's variant (objects, sources, variant.txt)
//   DIR/handouts/lab-ID/          each learner's handout, and lab-ID.tar.gz to hand out
//
// A learner's seed is drawn from the class's seed and their id (see
// learner_seed), so the same CSV and seed make the same class again.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "lab.h"
#include "variant.h"

namespace fs = std::filesystem;

namespace variant {

// Quotes the field only if it holds a comma, quote, CR or LF, doubling each quote inside: a"b
// becomes "a""b", which csv_fields reads back as a"b.
std::string csv_field(const std::string &s)
{
    if (s.find_first_of(",\"\n\r") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

// A quote toggles quoting wherever it stands and is not kept, and "" inside quotes gives one
// quote. There is always at least one field, so an empty line gives {""}. False means a quote was
// left open.
bool csv_fields(const std::string &line, std::vector<std::string> &fields)
{
    fields.assign(1, "");
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

namespace {

std::string trimmed(const std::string &s)
{
    // Only blanks and tabs are trimmed, and an all-blank string becomes "".
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

// Reads back the learners.csv that lab_class writes. Its first line is always skipped as the
// header, whatever it holds, and every other line must have exactly three fields with an
// acceptable id and seed, or the whole read fails naming the line.
std::vector<Learner> read_learners(const std::string &class_dir)
{
    std::string path = class_dir + "/learners.csv";
    std::ifstream in(path);
    if (!in)
        throw lab::Failure(path + " cannot be read: --class names a folder that lab class made");
    std::vector<Learner> learners;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> f;
        if (number == 1 || line.empty())
            continue;   // the header
        // Names are not checked, since csv_field may have quoted them; a line whose quote stays
        // open fails here too.
        if (!csv_fields(line, f) || f.size() != 3 || !id_problem(f[0]).empty() || !seed_problem(f[2]).empty())
            throw lab::Failure(path + ":" + std::to_string(number) + ": not a line lab class wrote (id,name,seed)");
        learners.push_back({f[0], f[1], f[2]});
    }
    return learners;
}

}  // namespace variant

namespace {

const char kClassHelp[] =
    "usage: lab class --csv FILE --seed SEED --out DIR [--jobs N]\n"
    "\n"
    "Makes every learner's variant and handout. FILE is a CSV with a row for each\n"
    "learner: their id (ten digits, which their phases will print) and their name,\n"
    "after an optional header row id,name. Each learner's variant is drawn from\n"
    "their id and a seed drawn from SEED and their id; keep SEED to yourself, and\n"
    "the same FILE and SEED make the same class again. DIR gets\n"
    "  handouts/lab-ID.tar.gz   to hand to each learner (and the folder lab-ID)\n"
    "  variants/ID/             each learner's objects, sources and manifest\n"
    "  learners.csv, class.txt  what lab grade reads\n"
    "\n"
    "  --csv FILE   the learners: id,name on each row\n"
    "  --seed SEED  8 to 64 letters, digits, dots, dashes or underscores, that no\n"
    "               learner can guess\n"
    "  --out DIR    a new (or empty) folder\n"
    "  --jobs N     learners made at once (default: the number of processors)\n";

// The learners of the CSV, or every problem with it, one line each.
std::vector<variant::Learner> read_csv(const std::string &path, std::vector<std::string> &problems)
{
    // Binary mode keeps a Windows line's trailing '\r', which the step below removes on any line.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problems.push_back(path + ": cannot read it");
        return {};
    }
    std::vector<variant::Learner> learners;
    std::map<std::string, int> seen;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Only the first line can carry the mark, and it must go before the header check, or "id"
        // would not match.
        if (number == 1 && line.rfind("\xef\xbb\xbf", 0) == 0)
            line.erase(0, 3);   // a spreadsheet's byte-order mark
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string where = path + ":" + std::to_string(number) + ": ";
        // Blank lines are skipped but still counted, so every problem names the line as it stands
        // in the file.
        if (variant::trimmed(line).empty())
            continue;
        std::vector<std::string> f;
        if (!variant::csv_fields(line, f)) {
            problems.push_back(where + "a quote is not closed");
            continue;
        }
        for (std::string &field : f)
            field = variant::trimmed(field);
        std::string first = f[0];
        for (char &c : first)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // The header is recognised only on the first line and regardless of case, so "ID,Name" is
        // skipped but a later "id,name" row is reported as a bad id.
        if (number == 1 && first == "id")
            continue;   // the header
        // A row of one field is accepted, with an empty name.
        if (f.size() > 2) {
            problems.push_back(where + std::to_string(f.size()) + " fields: a row is id,name");
            continue;
        }
        std::string id = f[0], name = f.size() > 1 ? f[1] : "";
        if (!variant::id_problem(id).empty()) {
            problems.push_back(where + "'" + id + "' is not an id: ids are ten decimal digits");
            continue;
        }
        // `seen` holds only ids that were accepted, so a duplicate names the line where the id was
        // first accepted; the later row is dropped.
        if (seen.count(id)) {
            problems.push_back(where + "the id " + id + " is on line " + std::to_string(seen[id]) +
                               " already: each learner once");
            continue;
        }
        seen[id] = number;
        learners.push_back({id, name, ""});
    }
    // An empty file is reported only when nothing else was, so a file whose every row failed shows
    // those rows' problems instead.
    if (problems.empty() && learners.empty())
        problems.push_back(path + ": no learners in it (a row is id,name)");
    return learners;
}

}  // namespace

int lab_class(const lab::Args &args)
{
    std::string csv, seed, out;
    int jobs = variant::default_jobs();
    bool read = lab::Options()
                    .value("--csv", csv)
                    .value("--seed", seed)
                    .value("--out", out)
                    .value("--jobs", [&](const std::string &v) { jobs = variant::parse_jobs(v); })
                    .read(args);
    if (!read) {
        std::cout << kClassHelp;
        return 0;
    }
    if (csv.empty())
        throw lab::UsageError("--csv FILE is missing: the learners, id,name on each row");
    if (seed.empty())
        throw lab::UsageError("--seed SEED is missing: the class's secret seed");
    // The seed's own rules are checked before its length, so a short seed with a bad character
    // gets seed_problem's message.
    if (!variant::seed_problem(seed).empty())
        throw lab::UsageError("--seed: " + variant::seed_problem(seed));
    if (seed.size() < 8)
        throw lab::UsageError("--seed: a class's seed keeps its variants secret: give 8 characters or more "
                              "that no learner can guess");
    if (out.empty())
        throw lab::UsageError("--out DIR is missing: the folder to make the class in");

    std::vector<std::string> problems;
    std::vector<variant::Learner> learners = read_csv(csv, problems);
    if (!problems.empty()) {
        // At most 20 problems are printed, then a count of the rest: 25 problems print 20 lines
        // and "... and 5 more".
        for (size_t i = 0; i < problems.size() && i < 20; ++i)
            std::cerr << "lab class: " << problems[i] << "\n";
        if (problems.size() > 20)
            std::cerr << "lab class: ... and " << problems.size() - 20 << " more\n";
        std::cerr << "lab class: nothing was made; correct " << csv << " and run lab class again\n";
        // Returns before anything is written: the seeds are drawn and the output folder is created
        // only after the whole CSV is accepted.
        return 2;
    }
    for (variant::Learner &l : learners)
        l.seed = variant::learner_seed(seed, l.id);

    try {
        std::string checkout = variant::checkout();
        variant::require_sources(checkout, "lab class");
        variant::make_in_new_folder(out, "lab class", [&] {
            // The toolchain is asked once, in a scratch folder under OUT that is removed before
            // any learner's folders are made.
            variant::Toolchain tools = variant::Toolchain::ask(checkout, out + "/.build", "lab class");
            fs::remove_all(out + "/.build");
            // Each call handles learners[i] alone, writing only its own variants/ID and
            // handouts/lab-ID folders, with up to `jobs` learners made at a time.
            variant::parallel_for(learners.size(), jobs, [&](size_t i) {
                const variant::Learner &l = learners[i];
                variant::Values v = variant::draw(l.id, l.seed);
                std::string dir = out + "/variants/" + l.id, handout = out + "/handouts/lab-" + l.id;
                fs::create_directories(dir);
                fs::create_directories(handout);
                variant::make_variant(v, dir, checkout, tools, 1);
                variant::make_handout(v, dir, l.name, handout, checkout);
            });
            std::ostringstream list, info;
            list << "id,name,seed\n";
            // Names go through csv_field so that read_learners splits each row back into exactly
            // id, name and seed.
            for (const variant::Learner &l : learners)
                list << l.id << "," << variant::csv_field(l.name) << "," << l.seed << "\n";
            variant::write_file(out + "/learners.csv", list.str());
            info << "# A class lab class made: each learner's variant is drawn from their id and a seed\n"
                 << "# drawn from this seed and their id. The teacher's: not for the learners.\n"
                 << "seed=" << seed << "\n"
                 << "csv=" << csv << "\n"
                 << "learners=" << learners.size() << "\n";
            // class.txt keeps the class seed and the CSV's path, for lab grade and for making the
            // class again.
            variant::write_file(out + "/class.txt", info.str());
        });
    } catch (const lab::Failure &e) {
        // A failure that already says nothing was made is passed on unchanged; any other failure
        // gets "; nothing was made" added to its message.
        std::string what = e.what();   // main says which subcommand
        if (what.find("nothing was made") != std::string::npos)
            throw;
        throw lab::Failure(what + "; nothing was made");
    }
    // The summary ends with the lab grade command that reads this folder back.
    std::cout << "made the variants and handouts of " << learners.size() << " learner"
              << (learners.size() == 1 ? "" : "s") << " in " << out << ":\n"
              << "  " << out << "/handouts/lab-ID.tar.gz  hand each learner theirs\n"
              << "  " << out << "/variants/ID/            keep these (and learners.csv) to grade:\n"
              << "    lab grade --class " << out << " --submissions FOLDER --out results.csv\n";
    return 0;
}
