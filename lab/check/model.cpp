// What every room of lab check shares: see check/model.h.
#include "check/model.h"

#include <unistd.h>

#include <algorithm>

#include "base/lab.h"

namespace lab::checking {

void refuse(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw Refused(message);
}

void cannot_check(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw lab::Failure(message);
}

std::string shipped(const Context &c, const std::string &module) { return c.objects + "/" + module + ".o"; }

elf::File read_shipped(const Context &c, const std::string &module)
{
    std::string path = shipped(c, module);
    if (access(path.c_str(), F_OK) != 0)
        cannot_check("the object " + path + " is missing: " +
               (c.origin == "the shipped" ? "run lab from the exercise's checkout, or say where the objects are with --objects DIR"
                                          : "--variant takes the folder of your own six objects: mine/ in your handout"));
    try {
        return elf::File(path);
    } catch (const elf::Error &e) {
        cannot_check(std::string("an object the check links with cannot be read: ") + e.what() +
               (c.origin == "the shipped" ? " (restore objects/ from the checkout: git checkout objects)" : ""));
    }
}

}  // namespace lab::checking
