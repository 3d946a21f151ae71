// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_ERRORS_HH
#define VELK_EXAMPLES_DVBDEC_ERRORS_HH

// The programs' error lines.
//
// - An exception is one line: the readable name of its type, ": " and its
//   message ("velk::SystemException: (2) No such file or directory").
// - A failed system call on a named object is an ObjectError. Files,
//   interfaces and the standard output are named GNU style, in one line:
//   "sectionsniffer: out.pcap: No such file or directory". A device keeps
//   the exception's line and adds one naming it:
//   "velk::SystemException: (2) No such file or directory", then
//   "sectionsniffer: /dev/dvb/adapter0/demux0".
// - What is wrong with a named input beyond a failed call is an InputError,
//   named the same way.

#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "Examples/DVBdec/Output.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"

namespace dvbdec {

namespace detail {

    /// The text output that error lines follow.
    inline Output *& textOutput()
    {
        static Output * output = nullptr;
        return output;
    }

    /// Standard error, once the run has its stop signals: written so that
    /// a stop signal ends a wait for room there too.
    inline Output *& errorOutput()
    {
        static Output * output = nullptr;
        return output;
    }

    inline char const *& programName()
    {
        static char const * name = "sniffer";
        return name;
    }

} // namespace detail

class ObjectError : public velk::SystemException
{
public:
    enum Kind { File, Device };

    ObjectError(int err, std::string object, Kind kind = File)
        : SystemException(err), object_(std::move(object)), kind_(kind)
    {}

    std::string const & object() const { return object_; }
    Kind kind() const { return kind_; }

private:
    std::string object_;
    Kind kind_;
};

/// What is wrong with a named input other than a failed call:
/// "sectionsniffer: capture.ts: not an MPEG transport stream".
class InputError : public std::runtime_error
{
public:
    InputError(std::string const & object, std::string const & what)
        : std::runtime_error(object + ": " + what)
    {}
};

/// One line on standard error, "PROGRAM: " and `text`, after what was
/// printed before it: a problem the run survives.
inline void reportNote(std::string const & text)
{
    std::cout.flush();
    if (detail::textOutput())
        detail::textOutput()->flush();
    std::cerr << (std::string(detail::programName()) + ": " + text + "\n") << std::flush;
}

/// The error text of `ex`, one or two lines.
inline std::string errorText(std::exception const & ex)
{
    std::string const program = detail::programName();
    if (dynamic_cast<InputError const *>(&ex))
        return program + ": " + ex.what() + "\n";
    if (ObjectError const * o = dynamic_cast<ObjectError const *>(&ex)) {
        if (o->kind() == ObjectError::File)
            return program + ": " + o->object() + ": " + std::strerror(o->err) + "\n";
        return velk::prettyName(typeid(velk::SystemException)) + ": " + o->what() + "\n" + program
            + ": " + o->object() + "\n";
    }
    return velk::prettyName(typeid(ex)) + ": " + ex.what() + "\n";
}

/// Writes `text` on standard error in one write, so that it is not torn by
/// other output. Once a stop signal has ended a wait for room there, what
/// follows is dropped.
inline void writeError(std::string const & text)
{
    if (Output * e = detail::errorOutput()) {
        e->put(text.data(), text.size());
        e->flush();
    } else {
        std::cerr << text << std::flush;
    }
}

/// Writes the error text of `ex` on standard error.
inline void reportError(std::exception const & ex)
{
    // What was printed before the error goes out first, so that a terminal
    // or a file taking both streams shows them in order.
    std::cout.flush();
    if (detail::textOutput())
        detail::textOutput()->flush();
    writeError(errorText(ex));
}

/// Calls `f`; a failed system call in it is one of `object`.
template <class F>
auto naming(std::string const & object, ObjectError::Kind kind, F && f) -> decltype(f())
{
    try {
        return f();
    }
    catch (ObjectError const &) {
        throw;
    }
    catch (velk::SystemException const & ex) {
        throw ObjectError(ex.err, object, kind);
    }
}

} // namespace dvbdec

#endif
