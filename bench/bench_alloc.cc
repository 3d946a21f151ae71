// SPDX-License-Identifier: BSD-2-Clause
// Heap allocations and pooled objects per section in steady state: the
// program's printing of each section, with a counting global operator new.

#include <new>

#include "Packets/PacketImpl.hh"
#include "Packets/PacketInterpreter.hh"
#include "bench/sections.hh"

// The replacements pair malloc with free themselves; GCC cannot see that
// through inlining and would warn about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

unsigned long allocations = 0;

/// Keeps nothing, so that only the program's allocations are counted.
class NullBuf : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(char const *, std::streamsize n) override { return n; }
};

} // namespace

void * operator new(std::size_t size)
{
    ++allocations;
    if (void * p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void * p) noexcept
{
    std::free(p);
}

void operator delete(void * p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char ** argv)
{
    bench::Options opt(argc, argv, {"size", "sections"});
    std::size_t size = opt.num("size", 1500);
    std::size_t count = opt.num("sections", 1000000);
    std::vector<std::string> sections = bench::sections::make(size);
    bench::sections::checkVelk(sections);

    NullBuf null;
    std::ostream out(&null);
    typedef velk::PacketInterpreter<velk::DatagramSectionType> SectionInterpreter;
    typedef velk::PacketInterpreter<velk::DataPacketType> DataInterpreter;
    auto live = [] {
        return velk::detail::PacketImpl::allocCounter() + SectionInterpreter::allocCounter() +
               DataInterpreter::allocCounter();
    };

    // Warm-up: the pools take their chunks here.
    for (std::string const & s : sections)
        bench::sections::velk(s, out);

    unsigned long before = allocations;
    unsigned long maxLive = 0;
    unsigned long notFreed = 0;
    for (std::size_t k = 0; k < count; ++k) {
        bench::sections::velk(sections[k % sections.size()], out);
        unsigned long l = live();
        maxLive = std::max(maxLive, l);
        if (l != 0)
            ++notFreed;
    }
    unsigned long allocs = allocations - before;

    std::string labels = "bench=alloc impl=velk size=" + std::to_string(size) +
                         " sections=" + std::to_string(count);
    double perSection = double(allocs) / double(count);
    bench::printResult(stdout, labels, "allocs_per_section", {perSection});
    bench::printResult(stdout, labels, "live_pooled_after_section", {double(maxLive)});
    if (notFreed)
        bench::fail(std::to_string(notFreed) + " sections left pooled objects alive");
    if (perSection > 1.0)
        bench::fail("more than one heap allocation per section");
    return 0;
}
