// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_RINGBUFFER_HH
#define VELK_TOOLS_DVBEMU_RINGBUFFER_HH

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velk::dvbemu {

/// The byte ring of one demux filter or of the DVR device, with the
/// kernel's accounting: of `size()` bytes, `size() - 1` are usable, a write
/// that does not fit whole is refused, and an error (EOVERFLOW, ETIMEDOUT)
/// stays latched until a reader collects it. Memory is taken only when the
/// buffer is allocated, as the kernel allocates a filter's buffer when the
/// filter starts.
class RingBuffer
{
public:
    explicit RingBuffer(std::size_t size);

    std::size_t size() const { return size_; }
    bool allocated() const { return data_ != nullptr; }
    /// Takes memory for the current size; false when there is none.
    bool allocate();
    void release();
    /// New size and empty contents; the memory follows on allocate().
    void resize(std::size_t size);

    std::size_t avail() const { return used_; }
    std::size_t free() const { return allocated() ? size_ - used_ - 1 : 0; }
    bool empty() const { return used_ == 0; }

    /// Appends all of [data, data+n) or nothing; false when it does not fit.
    bool write(std::uint8_t const * data, std::size_t n);
    std::size_t read(std::uint8_t * out, std::size_t n);

    int error() const { return error_; }
    void error(int err) { error_ = err; }
    /// Drops the contents and the latched error.
    void flush();

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
    std::size_t head_ = 0;
    std::size_t used_ = 0;
    int error_ = 0;
};

} // namespace velk::dvbemu

#endif
