// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/RingBuffer.hh"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace velk::dvbemu {

// Stores bytes in a ring described by its read position and the number of bytes held; the write
// position is computed from both. Reads and writes that cross the end of the memory split into two
// copies. A ring takes bytes only after allocate() has succeeded, as free() is 0 until then.
RingBuffer::RingBuffer(std::size_t size)
    : size_(size)
{
    assert(size > 0);
}

bool RingBuffer::allocate()
{
    if (data_)
        return true;
    // Not value-initialised: a large buffer must not be touched until used.
    data_.reset(new (std::nothrow) std::uint8_t[size_]);
    head_ = used_ = 0;
    return data_ != nullptr;
}

void RingBuffer::release()
{
    data_.reset();
    head_ = used_ = 0;
    error_ = 0;
}

void RingBuffer::resize(std::size_t size)
{
    assert(size > 0);
    release();
    size_ = size;
}

bool RingBuffer::write(std::uint8_t const * data, std::size_t n)
{
    if (n > free())
        return false;
    if (n == 0)
        return true;
    // With size_ 8, head_ 5 and used_ 1, a write of four bytes has tail 6: two go to 6 and 7, two
    // to 0 and 1.
    std::size_t tail = (head_ + used_) % size_;
    std::size_t first = std::min(n, size_ - tail);
    std::memcpy(data_.get() + tail, data, first);
    std::memcpy(data_.get(), data + first, n - first);
    used_ += n;
    return true;
}

std::size_t RingBuffer::read(std::uint8_t * out, std::size_t n)
{
    n = std::min(n, used_);
    if (n == 0)
        return 0;
    std::size_t first = std::min(n, size_ - head_);
    std::memcpy(out, data_.get() + head_, first);
    std::memcpy(out + first, data_.get(), n - first);
    head_ = (head_ + n) % size_;
    used_ -= n;
    return n;
}

void RingBuffer::flush()
{
    head_ = used_ = 0;
    error_ = 0;
}

} // namespace velk::dvbemu
