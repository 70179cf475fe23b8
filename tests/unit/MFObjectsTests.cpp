/*
 * Checks basic Media Foundation objects: attribute stores that hold one typed value per key, and
 * interface queries that answer only for interfaces the object has. It also checks memory buffers
 * with nested locks and a bounded current length, and samples that carry times and join several
 * buffers into one on request. Each test creates its objects directly, without starting Media
 * Foundation.
 */
#include "platform/mediafoundation/MediaFoundation.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace auralumen;

namespace
{

TEST (MFObjects, AttributesKeepOneValueOfOneKindPerKey)
{
    ComPtr<IMFMediaType> type;
    ASSERT_EQ (MFCreateMediaType (type.GetAddressOf()), S_OK);

    UINT32 u32 = 0;
    UINT64 u64 = 0;
    GUID guid {};
    double real = 0;

    // An unset key fails with MF_E_ATTRIBUTENOTFOUND rather than returning a default.
    EXPECT_EQ (type->GetUINT32 (MF_MT_DEFAULT_STRIDE, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ (type->GetMajorType (&guid), MF_E_ATTRIBUTENOTFOUND);

    // A signed stride travels as its 32 bits.
    EXPECT_EQ (type->SetUINT32 (MF_MT_DEFAULT_STRIDE, (UINT32) (INT32) -1280), S_OK);
    ASSERT_EQ (type->GetUINT32 (MF_MT_DEFAULT_STRIDE, &u32), S_OK);
    EXPECT_EQ ((INT32) u32, -1280);
    // Reading a UINT32 item as UINT64 is a type mismatch, not a widening.
    EXPECT_EQ (type->GetUINT64 (MF_MT_DEFAULT_STRIDE, &u64), MF_E_INVALIDTYPE);

    // MFSetAttributeSize packs the first value into the high 32 bits and the second into the low
    // bits: (1080 << 32) | 1920.
    EXPECT_EQ (MFSetAttributeSize (type.Get(), MF_MT_FRAME_SIZE, 1080, 1920), S_OK);
    ASSERT_EQ (type->GetUINT64 (MF_MT_FRAME_SIZE, &u64), S_OK);
    EXPECT_EQ (u64, (1080ull << 32) | 1920ull);
    // Reading the packed 64-bit size as UINT32 is likewise refused.
    EXPECT_EQ (type->GetUINT32 (MF_MT_FRAME_SIZE, &u32), MF_E_INVALIDTYPE);

    // GetMajorType reads MF_MT_MAJOR_TYPE as a GUID.
    type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    ASSERT_EQ (type->GetMajorType (&guid), S_OK);
    EXPECT_TRUE (guid == MFMediaType_Video);
    EXPECT_FALSE (guid == MFMediaType_Audio);

    type->SetDouble (MF_MT_AVG_BITRATE, 2.5);   // a key can change its kind
    ASSERT_EQ (type->GetDouble (MF_MT_AVG_BITRATE, &real), S_OK);
    EXPECT_EQ (real, 2.5);

    // GetItem returns the value as a PROPVARIANT; a packed size has the type VT_UI8.
    PROPVARIANT item;
    ASSERT_EQ (type->GetItem (MF_MT_FRAME_SIZE, &item), S_OK);
    EXPECT_EQ (item.vt, VT_UI8);
    EXPECT_EQ (item.uhVal.QuadPart, (1080ull << 32) | 1920ull);

    UINT32 count = 0;
    // The four keys are stride, frame size, major type and average bit rate.
    type->GetCount (&count);
    EXPECT_EQ (count, 4u);

    ComPtr<IMFAttributes> copy;
    // The 4 only sizes the new store in advance.
    ASSERT_EQ (MFCreateAttributes (copy.GetAddressOf(), 4), S_OK);
    ASSERT_EQ (type->CopyAllItems (copy.Get()), S_OK);
    UINT32 width = 0, height = 0;
    ASSERT_EQ (MFGetAttributeSize (copy.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ (width, 1080u);
    EXPECT_EQ (height, 1920u);

    // Deleting the item from the original leaves the copy's item in place.
    EXPECT_EQ (type->DeleteItem (MF_MT_FRAME_SIZE), S_OK);
    EXPECT_EQ (type->GetUINT64 (MF_MT_FRAME_SIZE, &u64), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ (copy->GetUINT64 (MF_MT_FRAME_SIZE, &u64), S_OK);   // the copy is its own
}

TEST (MFObjects, InterfacesAreFoundThroughTheirWholeChainOnly)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType (type.GetAddressOf());

    ComPtr<IMFAttributes> asAttributes;
    // A media type is itself an attribute store, so As returns the same object pointer.
    EXPECT_EQ (type.As (&asAttributes), S_OK);
    EXPECT_EQ ((void*) asAttributes.Get(), (void*) type.Get());

    ComPtr<IMFSample> asSample;
    // A failed As leaves the out pointer null and returns E_NOINTERFACE.
    EXPECT_EQ (type.As (&asSample), E_NOINTERFACE);
    EXPECT_EQ (asSample, nullptr);

    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer (16, buffer.GetAddressOf());
    ComPtr<IMF2DBuffer> buffer2D;
    EXPECT_EQ (buffer->QueryInterface (IID_PPV_ARGS (buffer2D.GetAddressOf())), E_NOINTERFACE);   // plain memory has no picture view

    IUnknown* unknown = nullptr;
    ASSERT_EQ (buffer->QueryInterface (IID_IUnknown, reinterpret_cast<void**> (&unknown)), S_OK);
    // Release returns the remaining count, which is 1: the reference held by buffer.
    EXPECT_EQ (unknown->Release(), 1u);   // the holder keeps its own
}

TEST (MFObjects, MemoryBuffersLockNestedAndBoundTheirLength)
{
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ (MFCreateMemoryBuffer (4096, buffer.GetAddressOf()), S_OK);

    BYTE* first = nullptr;
    BYTE* second = nullptr;
    DWORD maxLength = 0, current = 99;
    ASSERT_EQ (buffer->Lock (&first, &maxLength, &current), S_OK);
    EXPECT_EQ (maxLength, 4096u);
    EXPECT_EQ (current, 0u);
    // A second Lock nests and returns the same address; its out pointers for the lengths may be
    // null.
    ASSERT_EQ (buffer->Lock (&second, nullptr, nullptr), S_OK);
    EXPECT_EQ (first, second);
    // Filling all 4096 bytes shows the whole maximum length is writable while locked.
    std::memset (first, 0x5a, 4096);
    EXPECT_EQ (buffer->Unlock(), S_OK);
    EXPECT_EQ (buffer->Unlock(), S_OK);
    // Two locks allow two unlocks; a third has no lock to match.
    EXPECT_EQ (buffer->Unlock(), MF_E_INVALIDREQUEST);

    // The current length may not exceed the 4096-byte maximum.
    EXPECT_EQ (buffer->SetCurrentLength (4097), E_INVALIDARG);
    EXPECT_EQ (buffer->SetCurrentLength (4096), S_OK);
    buffer->GetCurrentLength (&current);
    EXPECT_EQ (current, 4096u);
}

TEST (MFObjects, SamplesCarryTimesAndJoinTheirBuffers)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ (MFCreateSample (sample.GetAddressOf()), S_OK);

    LONGLONG value = 0;
    // A new sample has neither time nor duration, and each gap is reported with its own error.
    EXPECT_EQ (sample->GetSampleTime (&value), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ (sample->GetSampleDuration (&value), MF_E_NO_SAMPLE_DURATION);

    ComPtr<IMFMediaBuffer> none;
    // A sample with no buffers has nothing to join.
    EXPECT_EQ (sample->ConvertToContiguousBuffer (none.GetAddressOf()), E_UNEXPECTED);

    // Times are in 100-nanosecond units, so 333333 is about one frame at 30 fps.
    sample->SetSampleTime (333333);
    sample->SetSampleDuration (333334);
    sample->GetSampleTime (&value);
    EXPECT_EQ (value, 333333);

    // Two buffers with 3 and 2 valid bytes become one of 5.
    ComPtr<IMFMediaBuffer> a, b;
    MFCreateMemoryBuffer (8, a.GetAddressOf());
    MFCreateMemoryBuffer (8, b.GetAddressOf());
    BYTE* p = nullptr;
    // Each buffer is filled, unlocked and given its valid length: 3 bytes of a and 2 of b out of 8
    // allocated.
    a->Lock (&p, nullptr, nullptr); p[0] = 1; p[1] = 2; p[2] = 3; a->Unlock(); a->SetCurrentLength (3);
    b->Lock (&p, nullptr, nullptr); p[0] = 4; p[1] = 5; b->Unlock(); b->SetCurrentLength (2);
    sample->AddBuffer (a.Get());

    ComPtr<IMFMediaBuffer> single;
    ASSERT_EQ (sample->ConvertToContiguousBuffer (single.GetAddressOf()), S_OK);
    // With a single buffer, the call hands back that same buffer.
    EXPECT_EQ (single, a);   // one buffer is already contiguous

    sample->AddBuffer (b.Get());
    DWORD total = 0;
    sample->GetTotalLength (&total);
    // The total counts valid bytes, 3 + 2 = 5, not the 16 allocated.
    EXPECT_EQ (total, 5u);

    ComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ (sample->ConvertToContiguousBuffer (joined.GetAddressOf()), S_OK);
    DWORD current = 0;
    ASSERT_EQ (joined->Lock (&p, nullptr, &current), S_OK);
    ASSERT_EQ (current, 5u);
    EXPECT_EQ (std::memcmp (p, "\x01\x02\x03\x04\x05", 5), 0);
    joined->Unlock();

    DWORD count = 0;
    sample->GetBufferCount (&count);
    // Joining replaces the sample's buffers with the joined one, so only index 0 exists
    // afterwards.
    EXPECT_EQ (count, 1u);
    ComPtr<IMFMediaBuffer> stored;
    ASSERT_EQ (sample->GetBufferByIndex (0, stored.GetAddressOf()), S_OK);
    EXPECT_EQ (stored, joined);
    EXPECT_EQ (sample->GetBufferByIndex (1, stored.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

} // namespace
