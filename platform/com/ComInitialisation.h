#pragma once

#include "platform/com/ComSupport.h"

namespace auralumen
{

// Apartment models of CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Joins the calling thread to a COM apartment. The first call on a thread
// returns S_OK, each further call with the same model S_FALSE (and must be
// balanced by CoUninitialize as well); a call with the other model returns
// RPC_E_CHANGED_MODE and changes nothing.
HRESULT CoInitializeEx (LPVOID reserved, DWORD coInit);

// Undoes one successful CoInitializeEx of the calling thread.
void CoUninitialize();

} // namespace auralumen
