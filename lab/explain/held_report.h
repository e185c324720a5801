// A report held back until it is whole, so that a run that fails half way
// prints none of it: kept in blocks of 64 KiB that are filled in turn and
// never moved, then written out block by block. A string stream would copy
// all it holds each time it grows, and once more to hand it out.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

namespace lab::explaining {

class HeldReport : private std::streambuf, public std::ostream {
public:
    HeldReport() : std::ostream(static_cast<std::streambuf *>(this)) {}

    // Writes what was held to out.
    void write_to(std::ostream &out)
    {
        for (size_t i = 0; i < blocks_.size(); ++i)
            out.write(blocks_[i].get(), i + 1 < blocks_.size() ? kBlock : pptr() - pbase());
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    using int_type = std::streambuf::int_type;
    using traits_type = std::streambuf::traits_type;

    int_type overflow(int_type c) override
    {
        blocks_.emplace_back(new char[kBlock]);
        setp(blocks_.back().get(), blocks_.back().get() + kBlock);
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
};

}  // namespace lab::explaining
