// Reading and writing whole files, and the folders lab makes its output in:
// a file is never seen half written, and a folder that could not be made
// whole is not left behind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/lab.h"

namespace lab {

// Why the file at path cannot be read whole, to follow "PATH: " ("cannot
// read it: WHY"); empty when it was, its bytes in `bytes`. Given what it
// must be (`what`: "an object or a program"), only a regular file is read: a
// folder, a FIFO or a device is refused unread ("is a folder, not WHAT").
std::string read_whole(const std::string &path, std::string &bytes, const char *what = nullptr);

// A file's bytes, shared by whoever holds them.
struct Bytes {
    std::shared_ptr<const char> data;
    size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};
// The same into Bytes: read straight into their buffer, which is not zeroed
// first as a string's would be (a cost the size of the file, in large
// programs the most of reading them).
std::string read_whole(const std::string &path, Bytes &bytes, const char *what = nullptr);

// The whole of the file at path; when it cannot be read, throws Error (lab's
// Failure, or the caller's layer's) saying "PATH: WHY" (read_whole's why).
template <class Error = Failure>
std::string read_file(const std::string &path, const char *what = nullptr)
{
    std::string bytes, why = read_whole(path, bytes, what);
    if (!why.empty())
        throw Error(path + ": " + why);
    return bytes;
}

// The same as Bytes.
template <class Error = Failure>
Bytes read_bytes(const std::string &path, const char *what = nullptr)
{
    Bytes bytes;
    std::string why = read_whole(path, bytes, what);
    if (!why.empty())
        throw Error(path + ": " + why);
    return bytes;
}

// Writes a file whole, making the folders it goes in.
void write_file(const std::string &path, const std::string &contents);
// Copies a file, making the folders it goes in.
void copy_file(const std::string &from, const std::string &to);
// Writes contents to path through a new file beside it (path.new), renamed
// over path: path is never seen half written, whenever lab is stopped.
void replace_file(const std::string &path, const std::string &contents);

// Makes path, a new folder for output (it must not exist, or be empty: else
// it throws lab::Failure, so that nothing of the user's is overwritten), and
// calls make(). When make() throws, nothing half made is left behind: the
// folder is removed (emptied, if it was there before), and so is the file
// `also` (when given); then the exception goes on.
void make_in_new_folder(const std::string &path, const std::string &command, const std::function<void()> &make,
                        const std::string &also = "");

}  // namespace lab
