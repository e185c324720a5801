// lab class: the variants and handouts of a whole class, from a CSV of its
// learners, both cores at a time. The folder it makes is the teacher's:
//
//   DIR/class.txt                 the class's seed, where its learners came from, the points per task
//   DIR/learners.csv              id,name,seed of every learner and the list's other columns
//   DIR/variants/ID/              each learner's variant (objects, sources, variant.txt)
//   DIR/handouts/lab-ID/          each learner's handout, and lab-ID.tar.gz to hand out
//
// A learner's seed is drawn from the class's seed and their id (see
// learner_seed), so the same CSV and seed make the same class again. The
// folder appears whole or not at all: an error or a Ctrl-C removes it.
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "exercise/checkout.h"
#include "course/class_settings.h"
#include "course/csv.h"
#include "base/files.h"
#include "system/jobs.h"
#include "base/lab.h"
#include "system/process.h"
#include "exercise/tasks.h"
#include "base/text.h"
#include "course/variant.h"

namespace variant = lab::variant;

namespace fs = std::filesystem;

namespace {

// Returns a lower-case copy, byte by byte, so that the header's id, name and seed are matched
// whatever their case. Each char goes through unsigned char first, so a byte of a UTF-8 name never
// reaches tolower as a negative value.
std::string lowered(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

namespace lab::variant {

// A linear search that returns the first learner with this id, or nullptr when none has it.
// read_class_list refuses a repeated id, so that first learner is the only one.
const Learner *Class::find(const std::string &id) const
{
    for (const Learner &l : learners)
        if (l.id == id)
            return &l;
    return nullptr;
}

// Reads back the learners.csv that learners_csv wrote and the points and partial settings of
// class.txt. A row passes only with exactly the header's number of fields, an id that id_problem
// accepts and, when the header has a seed column, a seed that seed_problem accepts. Any other row
// fails the whole read, naming its line.
Class read_class(const std::string &class_dir)
{
    std::string path = class_dir + "/learners.csv";
    std::string text;
    try {
        text = lab::read_file(path);
    } catch (const lab::Failure &) {
        // The read error becomes one that names the file and says what --class must name.
        throw lab::Failure(path + " cannot be read: --class names a folder that lab class made");
    }
    Class c;
    std::vector<lab::CsvRecord> records = lab::read_csv(text, path);
    auto not_ours = [&](int line) {
        return lab::Failure(path + ":" + std::to_string(line) +
                            ": not a line lab class wrote (id,name,seed and the class list's other columns)");
    };
    if (records.empty() || records[0].fields.size() < 2 || records[0].fields[0] != "id")
        throw not_ours(records.empty() ? 1 : records[0].line);
    // The class a platform gets has no seeds (learners_csv): lab class
    // refuses a column of the teacher's named seed, so the header tells.
    const std::vector<std::string> &header = records[0].fields;
    // For example, the header id,name,seed,email gives more = 3 and columns {email}, and
    // id,name,email gives more = 2 and the same columns.
    size_t more = header.size() > 2 && header[2] == "seed" ? 3 : 2;
    c.columns.assign(header.begin() + static_cast<long>(more), header.end());
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string> &f = records[i].fields;
        // A seed is checked only when the header has a seed column; otherwise the learner's seed
        // is left empty.
        if (f.size() != header.size() || !id_problem(f[0]).empty() || (more == 3 && !seed_problem(f[2]).empty()))
            throw not_ours(records[i].line);
        // The fields are, in order: id, name, seed (empty when there is none), then the list's
        // other columns.
        c.learners.push_back({f[0], f[1], more == 3 ? f[2] : "",
                              std::vector<std::string>(f.begin() + static_cast<long>(more), f.end())});
    }

    // Points start at the defaults, and class.txt's points= overrides them. A bad value there is a
    // fault in the file, not in the command line, so the UsageError is rethrown as a Failure that
    // names class.txt.
    c.points = lab::default_points();
    Settings settings = read_settings(class_dir);
    if (auto points = settings.find("points"); points != settings.end()) {
        try {
            c.points = lab::parse_points(points->second);
        } catch (const lab::UsageError &e) {
            throw lab::Failure(class_dir + "/class.txt: " + e.what());
        }
    }
    if (auto partial = settings.find("partial"); partial != settings.end()) {
        try {
            c.partial = grading::parse_partial(partial->second);
        } catch (const lab::UsageError &e) {
            throw lab::Failure(class_dir + "/class.txt: " + e.what());
        }
    }
    return c;
}

// Writes the form read_class reads back. Ids and seeds are not quoted, since their checks allow
// only plain characters. With seeds false the seed column is dropped, and read_class tells that
// from the header alone.
std::string learners_csv(const Class &c, bool seeds)
{
    std::string list = seeds ? "id,name,seed" : "id,name";
    for (const std::string &column : c.columns)
        list += "," + lab::csv_quote(column);
    list += "\n";
    for (const Learner &l : c.learners) {
        list += l.id + "," + lab::csv_quote(l.name) + (seeds ? "," + l.seed : "");
        for (const std::string &value : l.more)
            list += "," + lab::csv_quote(value);
        list += "\n";
    }
    return list;
}

}  // namespace lab::variant

namespace {

// Printed by read_request when the options ask for help.
const char kClassHelp[] =
    "usage: lab class --csv FILE [--seed SEED] --out DIR [--points P1,...,P5]\n"
    "                 [--due TIME [--late RULE]] [--hand-in TEXT] [--jobs N]\n"
    "\n"
    "Makes every learner's variant and handout. FILE is a CSV with a row for each\n"
    "learner: their id (ten digits, which their phases will print) and their name,\n"
    "after an optional header row id,name. A header may name more columns (email,\n"
    "student number ...): they are kept, and lab autograder finds a platform's\n"
    "submitter by the one you name. Each learner's variant is drawn from their id and a seed\n"
    "drawn from SEED and their id; keep SEED to yourself, and the same FILE and SEED\n"
    "make the same class again. DIR gets\n"
    "  handouts/lab-ID.tar.gz   to hand to each learner (and the folder lab-ID)\n"
    "  variants/ID/             each learner's objects, sources and manifest\n"
    "  learners.csv, class.txt  what lab grade and lab autograder read\n"
    "\n"
    "  --csv FILE      the learners: id,name on each row\n"
    "  --seed SEED     8 to 64 letters, digits, dots, dashes or underscores, that no\n"
    "                  learner can guess; without it, lab class draws one of 24\n"
    "                  letters and digits from the system's random source and keeps\n"
    "                  it in DIR/class.txt\n"
    "  --out DIR       a new (or empty) folder\n"
    "  --points P,...  the points of tasks 1 to 5 (default 1,1,1,1,1), kept in\n"
    "                  DIR/class.txt, where you may change them before grading\n"
    "  --due TIME      when the work is due, 2025-03-31T23:59:00+02:00 (its offset\n"
    "                  from UTC, or Z): in each handout, and in DIR/class.txt (due=)\n"
    "  --late RULE     what late work earns, \"3 days at 0.5\" (late=)\n"
    "  --hand-in TEXT  how to hand in, in your words, one line: \"Upload your files to\n"
    "                  the assignment Linking on Gradescope.\" (hand_in=)\n"
    "  --jobs N        learners made at once (default: the number of processors)\n";

// The learners of the class list, or every problem with it, one line each.
variant::Class read_class_list(const std::string &path, std::vector<std::string> &problems)
{
    // Keeps going past each bad row so that the teacher sees every problem in one run. A header is
    // recognized only in the first record whose first field is id in any case. Later rows may be
    // shorter than the header and are padded, but never longer.
    variant::Class c;
    std::string text;
    try {
        text = lab::read_file(path);
    } catch (const lab::Failure &) {
        problems.push_back(path + ": cannot read it");
        return c;
    }
    std::string malformed;
    std::vector<lab::CsvRecord> records = lab::read_csv(text, path, &malformed);
    // Stays 2 when there is no header, so a row then has at most id and name.
    size_t width = 2;   // fields in a row: id,name, or what the header names
    std::map<std::string, int> seen;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> &f = records[i].fields;
        std::string where = path + ":" + std::to_string(records[i].line) + ": ";
        if (i == 0 && lowered(f[0]) == "id") {
            width = f.size();
            if (width > 1 && lowered(f[1]) != "name")
                problems.push_back(where + "the header's second column is '" + f[1] +
                                   "': a header is id,name and then any columns of your own");
            for (size_t k = 2; k < f.size(); ++k) {
                // Counts across the whole header, id and name included. With id,name,email,email,
                // both column 3 and column 4 are reported as named twice. seed is refused because
                // read_class takes a third column named seed as the seeds.
                bool twice = std::count(f.begin(), f.end(), f[k]) > 1;
                if (f[k].empty() || lowered(f[k]) == "seed" || twice)
                    problems.push_back(where + "column " + std::to_string(k + 1) + " is " +
                                       (f[k].empty() ? "not named" : "named '" + f[k] + "'" + (twice ? " twice" : "")) +
                                       ": name each of your own columns, once, and not seed");
                // Kept even when it has a problem, since any problem stops lab_class before the
                // columns are used.
                c.columns.push_back(f[k]);
            }
            continue;
        }
        // Without a header, the row 1234567890,Ann,x has 3 fields against a width of 2, so it is
        // refused.
        if (f.size() > width) {
            problems.push_back(where + std::to_string(f.size()) + " fields: " +
                               (width == 2 ? "a row is id,name (a header row id,name,... adds columns)"
                                           : "the header names " + std::to_string(width)));
            continue;
        }
        std::string id = f[0];
        if (!variant::id_problem(id).empty()) {
            problems.push_back(where + "'" + id + "' is not an id: ids are ten decimal digits");
            continue;
        }
        // seen keeps the line where an id first appeared, so the message can point back to it.
        if (seen.count(id)) {
            problems.push_back(where + "the id " + id + " is on line " + std::to_string(seen[id]) +
                               " already: each learner once");
            continue;
        }
        seen[id] = records[i].line;
        std::vector<std::string> row = f;
        // A short row is padded with empty fields. A row that holds only an id gets an empty name
        // and empty values for the header's other columns.
        row.resize(std::max(width, size_t(2)));
        c.learners.push_back({id, row[1], "", std::vector<std::string>(row.begin() + 2, row.end())});
    }
    // read_csv's own report of malformed text comes after the row problems.
    if (!malformed.empty())
        problems.push_back(malformed);
    // Added only when nothing else is wrong, so a file of bad rows is not also told that it has no
    // learners.
    if (problems.empty() && c.learners.empty())
        problems.push_back(path + ": no learners in it (a row is id,name)");
    return c;
}

// A name as one line of a handout's README.
std::string one_line(std::string name)
{
    // Carriage returns and newlines become spaces, so a name cannot break the README's line.
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return name;
}

// A seed no learner can guess: 24 letters and digits (about 143 bits) from
// the kernel's random source.
std::string random_seed()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string seed;
    // Loops because the drops can leave fewer than 24 characters after one batch of 32 bytes.
    while (seed.size() < 24) {
        unsigned char bytes[32];
        // A short read is treated like a failure, and the teacher is told to give --seed instead.
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            throw lab::Failure(std::string("cannot draw a seed from the system's random source (") +
                               strerror(errno) + "): give one with --seed");
        // 248 = 4 * 62: a byte past it is dropped, so every character is as likely.
        for (unsigned char b : bytes)
            if (b < 248 && seed.size() < 24)
                seed += kAlphabet[b % 62];
    }
    return seed;
}

// What lab class was asked for, its arguments read and checked.
struct ClassRequest {
    std::string csv, seed, out;
    // Tells lab_class to say where a drawn seed was kept.
    bool seed_drawn = false;
    lab::Points points = lab::default_points();
    int jobs = lab::default_jobs();
    variant::Settings handing;   // hand_in=, due=, late=, as class.txt keeps them
    // The checked form of handing, which make_handout puts in each handout.
    variant::HandingIn handing_in;
};

// Returns false when --help was asked for (and printed).
bool read_request(const lab::Args &args, ClassRequest &q)
{
    // --due and --late are stored as given and checked together later by handing_in.
    bool read = lab::Options()
                    .value("--due", [&](const std::string &v) { q.handing["due"] = v; })
                    .value("--late", [&](const std::string &v) { q.handing["late"] = v; })
                    .value("--hand-in",
                           [&](const std::string &v) {
                               // class.txt keeps hand_in= on one line, so a line break would split
                               // it and an empty value would say nothing.
                               if (v.find_first_of("\n\r") != std::string::npos || v.empty())
                                   throw lab::UsageError("--hand-in is one line of your words: how to hand in");
                               q.handing["hand_in"] = v;
                           })
                    .value("--csv", q.csv)
                    .value("--seed", q.seed)
                    .value("--out", q.out)
                    .value("--points", [&](const std::string &v) { q.points = lab::parse_points(v); })
                    .value("--jobs", [&](const std::string &v) { q.jobs = lab::parse_jobs(v); })
                    .read(args);
    if (!read) {
        std::cout << kClassHelp;
        return false;
    }
    if (q.csv.empty())
        throw lab::UsageError("--csv FILE is missing: the learners, id,name on each row");
    // A drawn seed goes through the same checks as a given one, and its 24 characters pass the
    // minimum of 8.
    q.seed_drawn = q.seed.empty();
    if (q.seed_drawn)
        q.seed = random_seed();
    if (!variant::seed_problem(q.seed).empty())
        throw lab::UsageError("--seed: " + variant::seed_problem(q.seed));
    if (q.seed.size() < 8)
        throw lab::UsageError("--seed: a class's seed keeps its variants secret: give 8 characters or more "
                              "that no learner can guess");
    if (q.out.empty())
        throw lab::UsageError("--out DIR is missing: the folder to make the class in");
    try {
        // handing_in's Failure is rethrown as a UsageError, so it is reported as a mistake in the
        // arguments.
        q.handing_in = variant::handing_in(q.handing, "--due and --late");
    } catch (const lab::Failure &e) {
        throw lab::UsageError(e.what());
    }
    return true;
}

// class.txt: what lab grade and lab autograder read of the class.
std::string class_settings_text(const ClassRequest &q, size_t learners)
{
    // The key=value lines here are what read_settings gives back later. The hand-in keys are
    // written in a fixed order, hand_in, due, then late, whatever order the map holds them in.
    std::ostringstream info;
    info << "# A class lab class made: each learner's variant is drawn from their id and a seed\n"
         << "# drawn from this seed and their id. The teacher's: not for the learners.\n"
         << "seed=" << q.seed << "\n"
         << "csv=" << q.csv << "\n"
         << "learners=" << learners << "\n"
         << "# The points of tasks 1 to " << lab::kTasks << ", which lab grade and lab autograder give.\n"
         << "points=" << lab::points_text(q.points) << "\n";
    // The comment line is written only when at least one of --hand-in, --due or --late was given.
    if (!q.handing.empty())
        info << "# How and when to hand in, as the handouts say (lab class --hand-in, --due, --late).\n";
    for (const char *key : {"hand_in", "due", "late"})
        if (q.handing.count(key))
            info << key << "=" << q.handing.at(key) << "\n";
    return info.str();
}

// Makes the class's folder whole, or nothing: each learner's variant and
// handout on q.jobs threads, then learners.csv and class.txt. Returns the
// signal that stopped it, or 0.
int make_class(const ClassRequest &q, const variant::Class &c)
{
    try {
        // Ctrl-C stops the compilers, and the half-made folder is removed.
        lab::StopOnSignals stop_on_signals;
        // The checkout and its sources are required before any folder is made.
        std::string checkout = lab::checkout();
        lab::require_sources(checkout, "lab class");
        lab::make_in_new_folder(q.out, "lab class", [&] {
            // The toolchain's scratch folder .build lives inside the new folder and is removed at
            // once, so it never ends up in the class.
            variant::Toolchain tools = variant::Toolchain::ask(checkout, q.out + "/.build", "lab class");
            fs::remove_all(q.out + "/.build");
            // Each call writes only under its own learner's variants/ID and handouts/lab-ID, so
            // the q.jobs threads never write to the same folder.
            lab::parallel_for(c.learners.size(), q.jobs, [&](size_t i) {
                const variant::Learner &l = c.learners[i];
                // Uses the seed lab_class set from the class's seed. A learner's seed left empty
                // would give every learner a variant drawn from the id alone.
                variant::Values v = variant::draw(l.id, l.seed);
                std::string dir = q.out + "/variants/" + l.id, handout = q.out + "/handouts/lab-" + l.id;
                fs::create_directories(dir);
                fs::create_directories(handout);
                variant::make_variant(v, dir, checkout, tools, 1);
                variant::make_handout(v, dir, one_line(l.name), q.handing_in, handout, checkout);
            });
            // Both files are written only after every variant is made, so a folder that holds them
            // holds the whole class.
            lab::write_file(q.out + "/learners.csv", variant::learners_csv(c, true));
            lab::write_file(q.out + "/class.txt", class_settings_text(q, c.learners.size()));
            if (int signal = lab::caught_signal())
                throw lab::Interrupted{signal};   // came while no compiler ran
        });
    } catch (const lab::Interrupted &i) {
        // Returned, not thrown, so that lab_class can report the signal and then end by it.
        return i.signal;
    } catch (const lab::Failure &e) {
        throw lab::Failure(std::string(e.what()) + "; nothing was made");   // main says which subcommand
    }
    return 0;
}

}  // namespace

// Reads the request, checks the whole class list, gives each learner a seed, and makes the folder.
// Returns 2 when the list has problems and 0 once the class is made. A signal ends the process by
// that same signal.
int lab_class(const lab::Args &args)
{
    ClassRequest q;
    if (!read_request(args, q))
        return 0;
    std::vector<std::string> problems;
    variant::Class c = read_class_list(q.csv, problems);
    if (!problems.empty()) {
        // Shows at most 20 problems: with 23 problems, 20 lines are printed and then "... and 3
        // more".
        for (size_t i = 0; i < problems.size() && i < 20; ++i)
            std::cerr << "lab class: " << problems[i] << "\n";
        if (problems.size() > 20)
            std::cerr << "lab class: ... and " << problems.size() - 20 << " more\n";
        std::cerr << "lab class: nothing was made; correct " << q.csv << " and run lab class again\n";
        return 2;
    }
    // Seeds are given only after the list has passed its checks, and before make_class, which
    // draws each variant from them.
    for (variant::Learner &l : c.learners)
        l.seed = variant::learner_seed(q.seed, l.id);

    if (int stopped_by = make_class(q, c)) {
        std::cerr << "lab class: stopped by SIG" << sigabbrev_np(stopped_by) << "; nothing was made (" << q.out
                  << " was removed): run lab class again to make the class\n";
        // The default action is restored before the signal is raised again, so the process ends by
        // that signal and whoever ran lab class sees it.
        signal(stopped_by, SIG_DFL);
        raise(stopped_by);
    }
    const std::string &out = q.out;
    std::cout << "made the variants and handouts of " << lab::plural(c.learners.size(), "learner", "learners")
              << " in " << out << ":\n"
              << "  " << out << "/handouts/lab-ID.tar.gz  hand each learner theirs\n"
              << "  " << out << "/variants/ID/            keep these (and learners.csv) to grade:\n"
              << "    lab grade --class " << out << " --submissions FOLDER --out results.csv\n";
    // A seed given with --seed is the teacher's already, so the reminder is printed only for a
    // drawn one.
    if (q.seed_drawn)
        std::cout << "the class's seed was drawn at random and is kept in " << out
                  << "/class.txt (seed=): keep that file, and keep it from the learners\n";
    return 0;
}
