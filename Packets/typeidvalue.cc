// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/typeidvalue.hh"

#include "Utils/TypeInfo.hh"

namespace velk {

// Keeps a type's identity in a heap-allocated polymorphic holder: comparing and naming go through
// its std::type_info, and copying clones the holder because scoped_ptr cannot share it.
TypeIdValue::Value::~Value() = default;

TypeIdValue::TypeIdValue()
    : value_(new ValueImpl<void>())
{}

TypeIdValue::TypeIdValue(TypeIdValue const & other)
    : value_(other.value_->clone())
{}

TypeIdValue const & TypeIdValue::operator=(TypeIdValue const & other)
{
    // Cloned first, so assigning a value to itself keeps it.
    value_.reset(other.value_->clone());
    return *this;
}

bool TypeIdValue::operator==(TypeIdValue const & other) const
{
    // Compares the type_info objects, not their addresses: one type can have several across shared
    // libraries.
    return value_->id() == other.value_->id();
}

bool TypeIdValue::operator<(TypeIdValue const & other) const
{
    return value_->id().before(other.value_->id());
}

std::string TypeIdValue::name() const
{
    return prettyName(value_->id());
}

} // namespace velk
