// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_TYPEIDVALUE_HH
#define VELK_PACKETS_TYPEIDVALUE_HH

#include <string>
#include <typeinfo>
#include <boost/operators.hpp>
#include <boost/scoped_ptr.hpp>

namespace velk {

/// A comparable value naming a type at run time. Packets report the
/// identity of their handle type, so two layers have equal ids exactly when
/// they have the same packet type.
class TypeIdValue : public boost::totally_ordered<TypeIdValue>
{
public:
    /// The identity of `void`.
    TypeIdValue();
    TypeIdValue(TypeIdValue const & other);
    TypeIdValue const & operator=(TypeIdValue const & other);

    bool operator==(TypeIdValue const & other) const;
    /// The order of std::type_info::before(): total, but not stable from one
    /// build to the next.
    bool operator<(TypeIdValue const & other) const;

    /// The readable, fully qualified name of the type.
    std::string name() const;

private:
    struct Value
    {
        virtual ~Value();
        virtual std::type_info const & id() const = 0;
        virtual Value * clone() const = 0;
    };

    template <class Type>
    struct ValueImpl : public Value
    {
        std::type_info const & id() const override;
        Value * clone() const override;
    };

    /// The pointer only selects `Type`.
    template <class Type> explicit TypeIdValue(Type *);

    boost::scoped_ptr<Value> value_;

    template <class Type> friend TypeIdValue typeIdValue();
};

template <class Type> TypeIdValue typeIdValue();

} // namespace velk

#include "Packets/typeidvalue.cti"

#endif
