#pragma once

#include "platform/com/ComTypes.h"

#include <utility>

namespace auralumen
{

/** Owns one counted reference to a platform object and releases it when it goes. */
template <typename T>
class ComPtr
{
public:
    ComPtr() noexcept = default;
    ComPtr (std::nullptr_t) noexcept {}

    ComPtr (T* object) noexcept : ptr (object)                        { addRef(); }
    ComPtr (const ComPtr& other) noexcept : ptr (other.ptr)           { addRef(); }
    ComPtr (ComPtr&& other) noexcept : ptr (std::exchange (other.ptr, nullptr)) {}

    template <typename U>
    ComPtr (const ComPtr<U>& other) noexcept : ptr (other.Get())      { addRef(); }

    ~ComPtr()                                                         { release(); }

    ComPtr& operator= (const ComPtr& other) noexcept
    {
        ComPtr (other).Swap (*this);
        return *this;
    }

    ComPtr& operator= (ComPtr&& other) noexcept
    {
        ComPtr (std::move (other)).Swap (*this);
        return *this;
    }

    ComPtr& operator= (T* object) noexcept
    {
        ComPtr (object).Swap (*this);
        return *this;
    }

    ComPtr& operator= (std::nullptr_t) noexcept
    {
        release();
        return *this;
    }

    T* Get() const noexcept                   { return ptr; }
    T* operator->() const noexcept            { return ptr; }
    explicit operator bool() const noexcept   { return ptr != nullptr; }

    /** The address of the held pointer, for an out-parameter; the holder must be empty. */
    T** GetAddressOf() noexcept               { return &ptr; }
    T* const* GetAddressOf() const noexcept   { return &ptr; }

    /** Releases what is held and returns the address for an out-parameter. */
    T** ReleaseAndGetAddressOf() noexcept
    {
        release();
        return &ptr;
    }

    void Reset() noexcept                     { release(); }

    /** Takes over a reference without adding one. */
    void Attach (T* object) noexcept
    {
        release();
        ptr = object;
    }

    /** Gives up the reference without releasing it. */
    T* Detach() noexcept                      { return std::exchange (ptr, nullptr); }

    void Swap (ComPtr& other) noexcept        { std::swap (ptr, other.ptr); }

    /** Asks the object for another of its interfaces. */
    template <typename U>
    HRESULT As (ComPtr<U>* other) const noexcept
    {
        if (ptr == nullptr)
            return E_POINTER;

        return ptr->QueryInterface (U::iid(), reinterpret_cast<void**> (other->ReleaseAndGetAddressOf()));
    }

private:
    void addRef() const noexcept
    {
        if (ptr != nullptr)
            ptr->AddRef();
    }

    void release() noexcept
    {
        if (auto* old = std::exchange (ptr, nullptr))
            old->Release();
    }

    T* ptr = nullptr;
};

template <typename T, typename U>
bool operator== (const ComPtr<T>& a, const ComPtr<U>& b) noexcept   { return a.Get() == b.Get(); }

template <typename T>
bool operator== (const ComPtr<T>& a, std::nullptr_t) noexcept        { return a.Get() == nullptr; }

template <typename T>
bool operator!= (const ComPtr<T>& a, std::nullptr_t) noexcept        { return a.Get() != nullptr; }

} // namespace auralumen
