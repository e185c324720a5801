// lab variant: the subcommand that draws a learner's variant from an
// identifier and a seed (variant_values.cpp), and writes its manifest, or
// makes its six objects from the checkout's sources (variant_sources.cpp).
#include "course/variant.h"

#include <iostream>

#include "exercise/checkout.h"
#include "exercise/exercise.h"
#include "system/jobs.h"
#include "base/lab.h"

namespace exercise = lab::exercise;
namespace variant = lab::variant;

namespace {

// The objects a variant is made of: "main.o phase1.o ... phase4.o".
std::string object_names()
{
    // Joins the module names in exercise::modules() order, each with .o, separated by single
    // blanks.
    std::string names;
    for (const std::string &m : exercise::modules())
        names += (names.empty() ? "" : " ") + m + ".o";
    return names;
}

std::string variant_help()
{
    // Built on each call, so the object list in the text follows exercise::modules().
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
    // Stays default_jobs() unless --jobs is given; parse_jobs turns that value into the count.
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
    // --id and --seed come together or not at all: draw() needs both, and without them the shipped
    // set is remade.
    if (has_id != has_seed)
        throw lab::UsageError(std::string("--id and --seed go together (") + (has_id ? "--seed" : "--id") +
                              " is missing); without both, lab variant remakes the shipped objects");
    // Both checks run before anything is drawn, so a bad id or seed makes nothing; id_problem is
    // called once to test and again for the message.
    if (has_id && !variant::id_problem(id).empty())
        throw lab::UsageError("--id: " + variant::id_problem(id));
    if (has_seed && !variant::seed_problem(seed).empty())
        throw lab::UsageError("--seed: " + variant::seed_problem(seed));
    // With an id the values come from draw(id, seed); without one, from shipped(), whose id is
    // kShippedId and whose seed is empty.
    variant::Values v = has_id ? variant::draw(id, seed) : variant::shipped();

    // Printing the manifest needs no checkout or compiler, so it returns before either is looked
    // up; --out with it is refused rather than ignored.
    if (print_manifest) {
        if (!out.empty())
            throw lab::UsageError("--manifest prints the manifest and makes nothing: leave out --out");
        std::cout << variant::manifest(v);
        return 0;
    }
    if (out.empty())
        throw lab::UsageError("--out DIR is missing: the folder to make the variant in");

    // The checkout's sources are required before the output folder is touched.
    std::string checkout = lab::checkout();
    lab::require_sources(checkout, "lab variant");
    try {
        // The toolchain is asked inside the new-folder step with out/build as make's scratch
        // folder; make_variant later links and runs the phases in that same out/build and removes
        // it.
        lab::make_in_new_folder(out, "lab variant", [&] {
            variant::Toolchain tools = variant::Toolchain::ask(checkout, out + "/build", "lab variant");
            variant::make_variant(v, out, checkout, tools, jobs);
        });
    } catch (const lab::Failure &e) {
        // Any lab::Failure from making the folder, asking for the toolchain or making the variant
        // is rethrown with its text extended.
        throw lab::Failure(std::string(e.what()) + "; nothing was made");
    }
    // Without --id the message names the shipped objects; v.id, kShippedId then, is printed beside
    // the target the tasks ask for.
    std::cout << "made " << (has_id ? "the variant " + id + " (seed " + seed + ")" : std::string("the shipped objects"))
              << " in " << out << ":\n"
              << "  " << object_names() << "\n"
              << "  src/          the sources they were compiled from\n"
              << "  variant.txt   what was drawn (the teacher's, not for the learner)\n"
              << "phases 1 to 4 print " << v.id << "; the learner's tasks ask for " << v.target << "\n";
    return 0;
}
