// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_COMMON_HH
#define VELK_BENCH_COMMON_HH

// Pieces every benchmark binary shares: the random source, option parsing,
// the RESULT line, clocks, the callgrind toggle and loud failure.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>
#include <time.h>
#include <unistd.h>

#ifdef BENCH_HAVE_CALLGRIND
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT do {} while (0)
#endif

namespace bench {

[[noreturn]] inline void fail(std::string const & what)
{
    std::fprintf(stderr, "bench: FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

[[noreturn]] inline void failErrno(std::string const & call)
{
    fail(call + ": " + std::strerror(errno));
}

class SplitMix64
{
public:
    explicit SplitMix64(std::uint64_t seed) : s_(seed) {}

    std::uint64_t next()
    {
        s_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = s_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t s_;
};

/// `--key value` pairs; a key not in the allowed set, a missing value or a
/// malformed number ends the program, so a typo never measures the default.
class Options
{
public:
    Options(int argc, char ** argv, std::initializer_list<char const *> allowed)
    {
        for (int i = 1; i < argc; i += 2) {
            std::string key = argv[i];
            if (key.size() < 3 || key.compare(0, 2, "--") != 0)
                fail("expected --key value, got '" + key + "'");
            key.erase(0, 2);
            if (std::find_if(allowed.begin(), allowed.end(),
                             [&](char const * a) { return key == a; }) == allowed.end())
                fail("unknown option --" + key);
            if (i + 1 >= argc)
                fail("option --" + key + " needs a value");
            values_[key] = argv[i + 1];
        }
    }

    std::string str(char const * key, char const * dflt) const
    {
        auto i = values_.find(key);
        return i == values_.end() ? std::string(dflt) : i->second;
    }

    std::uint64_t num(char const * key, std::uint64_t dflt) const
    {
        auto i = values_.find(key);
        if (i == values_.end())
            return dflt;
        char * end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(i->second.c_str(), &end, 10);
        if (errno || end == i->second.c_str() || *end || i->second[0] == '-')
            fail("option --" + std::string(key) + ": not a number: " + i->second);
        return v;
    }

    std::string choice(char const * key, std::initializer_list<char const *> values) const
    {
        std::string v = str(key, *values.begin());
        for (char const * c : values)
            if (v == c)
                return v;
        fail("option --" + std::string(key) + ": bad value " + v);
    }

private:
    std::map<std::string, std::string> values_;
};

/// One RESULT line. `labels` are the leading key=value pairs up to metric.
inline void printResult(std::FILE * out, std::string const & labels, char const * metric,
                        std::vector<double> const & runs)
{
    if (runs.empty())
        fail("no runs to report");
    std::vector<double> s(runs);
    std::sort(s.begin(), s.end());
    std::size_t n = s.size();
    double median = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    double spread = median > 0 ? 100.0 * (s.back() - s.front()) / median : 0.0;
    std::fprintf(out, "RESULT %s metric=%s median=%.2f min=%.2f max=%.2f spread_pct=%.1f runs=",
                 labels.c_str(), metric, median, s.front(), s.back(), spread);
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::fprintf(out, "%s%.2f", i ? "," : "", runs[i]);
    std::fprintf(out, "\n");
    std::fflush(out);
}

inline std::uint64_t clockNs(clockid_t id)
{
    timespec ts;
    if (clock_gettime(id, &ts) < 0)
        failErrno("clock_gettime");
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

inline std::uint64_t wallNs() { return clockNs(CLOCK_MONOTONIC); }
inline std::uint64_t cpuNs() { return clockNs(CLOCK_PROCESS_CPUTIME_ID); }

/// Under --collect-atstart=no callgrind counts only between two toggles;
/// the benchmarks toggle around exactly the measured runs.
inline void callgrindToggle()
{
    CALLGRIND_TOGGLE_COLLECT;
}

/// A loop that never ends must not hang the whole benchmark script.
inline void watchdog(unsigned seconds)
{
    alarm(seconds);
}

} // namespace bench

#endif
