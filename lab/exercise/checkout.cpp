// lab::checkout: see checkout.h.
#include "exercise/checkout.h"

#include <cstdlib>
#include <filesystem>

#include "base/lab.h"
#include "exercise/exercise.h"

#ifndef LAB_CHECKOUT
// Used when the build defines no LAB_CHECKOUT of its own; "." is then the current working
// directory.
#define LAB_CHECKOUT "."
#endif

namespace lab {

std::string checkout()
{
    const char *v = getenv("LAB_CHECKOUT");
    // A set but empty LAB_CHECKOUT counts as unset, so `LAB_CHECKOUT=` falls back to the built-in
    // checkout rather than giving an empty path.
    return v && *v ? v : LAB_CHECKOUT;
}

void require_sources(const std::string &checkout, const std::string &command)
{
    // Checks modules in modules() order and throws at the first source missing, so the message
    // names that one alone.
    for (const std::string &m : exercise::modules())
        if (!std::filesystem::exists(checkout + "/" + exercise::source_path(m)))
            throw Failure(command + ": " + checkout + " has no " + exercise::source_path(m) +
                          ": variants are made from the exercise's sources, in the teacher's checkout "
                          "(a learner's handout has none); run the lab built there, or set LAB_CHECKOUT");
}

}  // namespace lab
