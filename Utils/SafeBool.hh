// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_SAFEBOOL_HH
#define VELK_UTILS_SAFEBOOL_HH

namespace velk {

/// The boolean test of handles: usable in `if`, with `!` and `&&`, but not
/// convertible to an integer.
class SafeBoolBase
{
public:
    typedef void (SafeBoolBase::*bool_type)() const;

protected:
    void this_type_does_not_support_comparisons() const {}

    SafeBoolBase() {}
    SafeBoolBase(SafeBoolBase const &) {}
    SafeBoolBase & operator=(SafeBoolBase const &) { return *this; }
    ~SafeBoolBase() {}
};

/// `T` provides `bool boolean_test() const`.
template <class T>
class ComparableSafeBool : public SafeBoolBase
{
public:
    operator bool_type() const
    {
        return static_cast<T const *>(this)->boolean_test()
            ? &ComparableSafeBool::this_type_does_not_support_comparisons
            : nullptr;
    }

    bool operator!() const
    {
        return !static_cast<T const *>(this)->boolean_test();
    }

protected:
    ~ComparableSafeBool() {}
};

/// As ComparableSafeBool, but comparing two objects through their boolean
/// conversion does not compile. A class's own `operator==` still applies.
template <class T>
class SafeBool : public ComparableSafeBool<T>
{
protected:
    ~SafeBool() {}
};

template <class T, class U>
bool operator==(SafeBool<T> const & lhs, SafeBool<U> const &)
{
    lhs.this_type_does_not_support_comparisons();
    return false;
}

template <class T, class U>
bool operator!=(SafeBool<T> const & lhs, SafeBool<U> const &)
{
    lhs.this_type_does_not_support_comparisons();
    return false;
}

} // namespace velk

#endif
