// The exercise's facts as lab/lab.mk hands them over: see exercise.h.
#include "exercise/exercise.h"

#include <sstream>
#include <stdexcept>

#include "base/text.h"

// Given by lab/lab.mk from the Makefile when lab is built: there is no
// second copy of them to fall back on.
#if !defined(LAB_MODULE_SOURCES) || !defined(LAB_LINK_ORDER) || !defined(LAB_OBJECTS_DIR) ||      \
    !defined(LAB_DEFAULT_CC) || !defined(LAB_DEFAULT_CXX) || !defined(LAB_LINK_FLAGS) ||           \
    !defined(LAB_LEARNER_COMPILE_FLAGS)
#error "lab/lab.mk gives exercise.cpp the exercise's facts from the Makefile: build lab with make lab"
#endif

namespace lab::exercise {

namespace {

// A path's last part: build/phase1_prog is phase1_prog.
std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The module a path names: phases/phase1.cpp and objects/phase1.o are phase1.
std::string module_of(const std::string &path)
{
    std::string name = base_name(path);
    return name.substr(0, name.rfind('.'));
}

struct Module {
    std::string name, source;
};

// objects/objects.mk's MODULE_SOURCES: main/main.cpp phases/phase1.cpp ...
const std::vector<Module> &all_modules()
{
    static const std::vector<Module> all = [] {
        std::vector<Module> v;
        for (const std::string &source : lab::split_words(LAB_MODULE_SOURCES))
            v.push_back({module_of(source), source});
        return v;
    }();
    return all;
}

}  // namespace

const std::vector<std::string> &modules()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Module &m : all_modules())
            v.push_back(m.name);
        return v;
    }();
    return names;
}

const std::string &source_path(const std::string &module)
{
    for (const Module &m : all_modules())
        if (m.name == module)
            return m.source;
    throw std::out_of_range("no module " + module + " in the exercise");
}

// "build/main_prog objects/main.o;build/phase1_prog objects/main.o
// objects/phase1.o;...": each program and the objects its recipe links, in
// order, as lab/lab.mk read them from the recipes (make -n).
const std::vector<Program> &programs()
{
    static const std::vector<Program> all = [] {
        std::vector<Program> v;
        std::istringstream in(LAB_LINK_ORDER);
        for (std::string recipe; std::getline(in, recipe, ';');) {
            std::vector<std::string> w = lab::split_words(recipe);
            if (w.empty())
                continue;
            Program p{base_name(w[0]), {}};
            for (size_t i = 1; i < w.size(); ++i)
                p.modules.push_back(module_of(w[i]));
            v.push_back(p);
        }
        return v;
    }();
    return all;
}

const Program &program(const std::string &name)
{
    for (const Program &p : programs())
        if (p.name == name)
            return p;
    throw std::out_of_range("no program " + name + " in the exercise");
}

const std::string &welcome()
{
    static const std::string line =
        "Welcome to this small lab of linking. To begin lab, please link the relevant object module(s) with the "
        "main module.\n";
    return line;
}

const std::string &objects_dir()
{
    static const std::string dir = LAB_OBJECTS_DIR;
    return dir;
}

const std::string &default_cc()
{
    static const std::string cc = LAB_DEFAULT_CC;
    return cc;
}

const std::string &default_cxx()
{
    static const std::string cxx = LAB_DEFAULT_CXX;
    return cxx;
}

const std::vector<std::string> &link_flags()
{
    static const std::vector<std::string> flags = lab::split_words(LAB_LINK_FLAGS);
    return flags;
}

std::vector<std::string> link_command(const std::vector<std::string> &driver, const std::vector<std::string> &before)
{
    std::vector<std::string> cmd = driver;
    cmd.insert(cmd.end(), before.begin(), before.end());
    cmd.insert(cmd.end(), link_flags().begin(), link_flags().end());
    return cmd;
}

const std::vector<std::string> &learner_compile_flags()
{
    static const std::vector<std::string> flags = lab::split_words(LAB_LEARNER_COMPILE_FLAGS);
    return flags;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace lab::exercise
