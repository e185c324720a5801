// lab's whole files and new output folders: see files.h.
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace lab {

namespace {

// Reads what is left of an open file into a buffer of `room` bytes that
// holds n: straight into it, grown as the file turns out longer than its
// size said (a FIFO says 0), so that the bytes are copied by no one but the
// kernel. False when a read fails (errno says why).
bool read_rest(int fd, std::unique_ptr<char[]> &buffer, size_t &room, size_t &n)
{
    for (;;) {
        if (n == room) {
            size_t more = std::max<size_t>(2 * room, 64 * 1024);
            std::unique_ptr<char[]> grown(new char[more]);
            std::copy_n(buffer.get(), n, grown.get());
            buffer = std::move(grown);
            room = more;
        }
        ssize_t got = ::read(fd, buffer.get() + n, room - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        n += static_cast<size_t>(got);
    }
}

}  // namespace

std::string read_whole(const std::string &path, Bytes &bytes, const char *what)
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot read it: ") + strerror(errno);
    // Room for one byte more than the file's size, so that the read that
    // finds its end needs no more; the buffer is not zeroed first.
    struct stat st;
    size_t room = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? size_t(st.st_size) + 1 : 0, n = 0;
    std::unique_ptr<char[]> buffer(new char[room]);
    bool whole = read_rest(fd, buffer, room, n);
    int e = errno;
    ::close(fd);
    if (!whole)
        return std::string("cannot read it: ") + strerror(e);
    bytes.data = std::shared_ptr<const char>(buffer.release(), std::default_delete<const char[]>());
    bytes.size = n;
    return "";
}

std::string read_whole(const std::string &path, std::string &bytes, const char *what)
{
    Bytes read;
    std::string why = read_whole(path, read, what);
    if (why.empty())
        bytes.assign(read.view());
    return why;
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
