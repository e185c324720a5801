// lab's whole files and new output folders: see files.h.
#include "base/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace lab {

std::string read_whole(const std::string &path, std::string &bytes, const char *what)
{
    if (what) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return std::string("cannot read it: ") + strerror(errno);
        if (S_ISDIR(st.st_mode))
            return std::string("is a folder, not ") + what;
        if (!S_ISREG(st.st_mode))
            return std::string("is not a regular file, so not ") + what;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string("cannot read it: ") + strerror(errno);
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::string("cannot read it: ") + strerror(errno);
    bytes = s.str();
    return "";
}

void write_file(const std::string &path, const std::string &contents)
{
    fs::path folder = fs::path(path).parent_path();
    if (!folder.empty())
        fs::create_directories(folder);
    std::ofstream out(path, std::ios::binary);
    out << contents;
    out.close();
    if (!out)
        throw Failure("cannot write " + path + ": " + strerror(errno));
}

void copy_file(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        throw Failure("cannot copy " + from + " to " + to + ": " + ec.message());
}

void replace_file(const std::string &path, const std::string &contents)
{
    std::string fresh = path + ".new";
    write_file(fresh, contents);
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        int e = errno;
        std::error_code ignored;
        fs::remove(fresh, ignored);
        throw Failure("cannot rename " + fresh + " to " + path + ": " + strerror(e));
    }
}

namespace {

void new_output_folder(const std::string &path, const std::string &command)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (!fs::is_directory(path, ec))
            throw Failure(command + ": " + path + " exists and is not a folder: choose another --out");
        if (!fs::is_empty(path, ec))
            throw Failure(command + ": " + path +
                          " exists and is not empty: choose another --out, or remove it first "
                          "(nothing in it was changed)");
    }
    fs::create_directories(path, ec);
    if (ec)
        throw Failure(command + ": cannot make the folder " + path + ": " + ec.message());
}

}  // namespace

void make_in_new_folder(const std::string &path, const std::string &command, const std::function<void()> &make,
                        const std::string &also)
{
    bool existed = fs::exists(path);
    new_output_folder(path, command);
    try {
        make();
    } catch (...) {
        std::error_code ec;
        if (existed)
            for (const auto &e : fs::directory_iterator(path, ec))
                fs::remove_all(e.path(), ec);
        else
            fs::remove_all(path, ec);
        if (!also.empty())
            fs::remove(also, ec);
        throw;
    }
}

}  // namespace lab
