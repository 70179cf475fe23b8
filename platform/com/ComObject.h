#pragma once

#include "platform/com/ComTypes.h"

#include <atomic>

namespace auralumen
{

/** The reference count shared by the platform objects that this program implements.
    Starts at one reference, owned by whoever created the object. */
template <typename... Interfaces>
class ComObject : public Interfaces...
{
public:
    ULONG AddRef() override
    {
        return count.fetch_add (1, std::memory_order_relaxed) + 1;
    }

    ULONG Release() override
    {
        const auto remaining = count.fetch_sub (1, std::memory_order_acq_rel) - 1;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    /** How many references exist at the moment; used where the platform forbids an
        operation while others still hold an object. */
    ULONG getReferenceCount() const noexcept   { return count.load (std::memory_order_acquire); }

protected:
    ComObject() = default;
    ~ComObject() override = default;

private:
    std::atomic<ULONG> count { 1 };

    ComObject (const ComObject&) = delete;
    ComObject& operator= (const ComObject&) = delete;
};

/** Hands out an interface of an object for an out-parameter, with one added reference. */
template <typename Interface>
HRESULT handOut (Interface* object, void** out)
{
    if (out == nullptr)
        return E_POINTER;

    object->AddRef();
    *out = object;
    return S_OK;
}

} // namespace auralumen
