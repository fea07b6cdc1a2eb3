// A vector whose first N elements lie inside the object itself: a nested
// table holds a rate detail's two or three records without a block of their
// own. It offers the part of std::vector's interface the engine uses, with
// the same meaning; elements move when it outgrows its room, as a vector's do.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace vorn::dqe {

template <class T, std::size_t N>
class TInlineVector {
    static_assert(N > 0, "room for at least one element inside");

public:
    TInlineVector() = default;
    TInlineVector(const TInlineVector&) = delete;
    TInlineVector& operator=(const TInlineVector&) = delete;
    // The other vector is left empty, with only its room inside.
    TInlineVector(TInlineVector&& other) noexcept { TakeFrom(other); }
    TInlineVector& operator=(TInlineVector&& other) noexcept {
        if (this != &other) {
            reset();
            TakeFrom(other);
        }
        return *this;
    }
    ~TInlineVector() { reset(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    // Room for `n` elements in all.
    void reserve(std::size_t n) {
        if (n > capacity_) MoveTo(n);
    }
    // Room for `more` elements beyond those held, grown as appending grows
    // it, so that the appends that follow cannot fail for room.
    void grow_for(std::size_t more) {
        if (size_ + more > capacity_) MoveTo(std::max(size_ + more, NextCapacity()));
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == capacity_) return GrowAndAppend(std::forward<Args>(args)...);
        T* at = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
        ++size_;
        return *at;
    }
    // `value` before `pos`; the place it took.
    T* insert(T* pos, T&& value) {
        const std::size_t index = std::size_t(pos - data_);
        emplace_back(std::move(value));
        std::rotate(data_ + index, data_ + size_ - 1, data_ + size_);
        return data_ + index;
    }
    // The element at `pos` gone; the place of the one after it.
    T* erase(T* pos) {
        std::move(pos + 1, end(), pos);
        data_[--size_].~T();
        return pos;
    }
    // `n` elements: those beyond the old size value-initialised (nil, 0).
    void resize(std::size_t n) {
        if (n > capacity_) MoveTo(std::max(n, NextCapacity()));
        if (n > size_)
            std::uninitialized_value_construct(end(), begin() + n);
        else
            std::destroy(begin() + n, end());
        size_ = uint32_t(n);
    }
    void clear() {
        std::destroy(begin(), end());
        size_ = 0;
    }
    // Empty, with only the room inside.
    void reset() {
        clear();
        if (!IsNear()) std::allocator<T>().deallocate(data_, capacity_);
        data_ = Near();
        capacity_ = N;
    }

private:
    T* Near() { return std::launder(reinterpret_cast<T*>(near_)); }
    bool IsNear() const { return capacity_ == N; }
    // Grown as a std::vector grown from empty would be: to powers of two
    // (the first beyond the room inside), so that a large table takes the
    // room it always took.
    std::size_t NextCapacity() const {
        return IsNear() ? std::bit_ceil(N + 1) : 2 * std::size_t(size_);
    }

    // The elements moved into room for `capacity` (more than N).
    void MoveTo(std::size_t capacity) {
        T* room = std::allocator<T>().allocate(capacity);
        std::uninitialized_move(begin(), end(), room);
        Adopt(room, capacity);
    }
    // The new element is made in the new room before the old ones move, so
    // that it may be made from one of them.
    template <class... Args>
    T& GrowAndAppend(Args&&... args) {
        const std::size_t capacity = NextCapacity();
        T* room = std::allocator<T>().allocate(capacity);
        T* at = ::new (static_cast<void*>(room + size_)) T(std::forward<Args>(args)...);
        std::uninitialized_move(begin(), end(), room);
        Adopt(room, capacity);
        ++size_;
        return *at;
    }
    // `room` (holding the elements, moved) takes the old room's place.
    void Adopt(T* room, std::size_t capacity) {
        std::destroy(begin(), end());
        if (!IsNear()) std::allocator<T>().deallocate(data_, capacity_);
        data_ = room;
        capacity_ = uint32_t(capacity);
    }
    // REQUIRES this empty with only its room inside.
    void TakeFrom(TInlineVector& other) noexcept {
        if (other.IsNear()) {
            std::uninitialized_move(other.begin(), other.end(), data_);
            size_ = other.size_;
            other.clear();
            return;
        }
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = other.Near();
        other.size_ = 0;
        other.capacity_ = N;
    }

    alignas(T) unsigned char near_[N * sizeof(T)];
    T* data_ = Near();
    // 32 bits, as a table's record count.
    uint32_t size_ = 0;
    uint32_t capacity_ = N;
};

}  // namespace vorn::dqe
