#pragma once
// Secret key bytes: wiped when dropped, never printed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <sodium.h>

namespace tarvik {

// A fixed-size buffer; there is no stream operator and no fmt formatter, so a
// secret cannot reach a log by accident.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t size) : size_(size), data_(size ? new uint8_t[size]() : nullptr) {}
    explicit SecretBytes(std::span<const uint8_t> bytes) : SecretBytes(bytes.size()) {
        if (size_) std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    SecretBytes(const SecretBytes& other) : SecretBytes(other.bytes()) {}
    SecretBytes(SecretBytes&& other) noexcept : size_(other.size_), data_(std::move(other.data_)) { other.size_ = 0; }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            SecretBytes copy(other);
            swap(copy);
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            swap(other);
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

    // The only text form.
    std::string debug_string() const { return "[redacted]"; }

private:
    void swap(SecretBytes& other) noexcept {
        std::swap(size_, other.size_);
        std::swap(data_, other.data_);
    }
    void wipe() noexcept {
        if (data_) sodium_memzero(data_.get(), size_);
        data_.reset();
        size_ = 0;
    }

    size_t size_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace tarvik
