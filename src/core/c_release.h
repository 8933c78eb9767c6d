#pragma once

// A deleter for std::unique_ptr that hands a C library's object back to its release function:
// std::unique_ptr<BIO, TRelease<BIO_free>>.
template <auto release>
struct TRelease {
    template <typename T>
    void operator()(T* object) const {
        release(object);
    }
};
