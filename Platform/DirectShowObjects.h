#pragma once

// What the DirectShow stand-in's files share: the reference counting and
// QueryInterface of its objects, and the factories of the graph side that the
// enumeration and CoCreateInstance hand out.

#include "Platform/DirectShow.h"

#include <atomic>
#include <initializer_list>

namespace Win32
{
// Reference counting for an object of this layer, which deletes itself at
// zero; the most derived class lists what QueryInterface answers.
template <typename... Bases>
class ComObject : public Bases...
{
public:
    ULONG AddRef() override { return ++m_nRefs; }
    ULONG Release() override
    {
        const ULONG nLeft = --m_nRefs;
        if (nLeft == 0)
            delete this;
        return nLeft;
    }

protected:
    struct Entry
    {
        const IID& iid;
        void* pInterface;
    };
    virtual ~ComObject() = default;

    // The first entry also stands for IUnknown.
    HRESULT Answer(const IID& iid, void** ppv, std::initializer_list<Entry> entries)
    {
        if (!ppv)
            return E_POINTER;
        for (const Entry& entry : entries)
        {
            if (iid == entry.iid || (&entry == entries.begin() && iid == IID_IUnknown))
            {
                AddRef();
                *ppv = entry.pInterface;
                return S_OK;
            }
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> m_nRefs{1};
};

// A new object of the graph side for one of its class ids, or null; the
// caller owns the creation reference.
IUnknown* NewGraphObject(const CLSID& clsid);
// A new source filter for a device, as a moniker binds it.
IBaseFilter* NewSourceFilter(VideoInputDeviceRef pDevice);
// A new system device enumerator, or null while a test has made it unavailable.
IUnknown* NewSystemDeviceEnum();
} // namespace Win32
