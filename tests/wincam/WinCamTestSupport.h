#pragma once

// Shared by the Windows camera tests: JPEG samples of a solid colour, and a
// source filter bound to a test video input through the device enumerator.

#include "Platform/DirectShowDevices.h"
#include "doubles/FakeVideoInput.h"

#include <QColor>
#include <QImage>
#include <QtTest>

#include <vector>

inline std::vector<uint8_t> SolidJpeg(const QColor& color, int nWidth = 64, int nHeight = 48)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    image.fill(color);
    std::vector<uint8_t> vecData;
    if (!Win32::EncodeJpeg(image, 95, &vecData))
        qFatal("cannot encode a test JPEG");
    return vecData;
}

// The colour at the centre of a BGRA frame.
inline QColor CentreColour(const unsigned char* pBuffer, int nWidth, int nHeight)
{
    const unsigned char* pPixel = pBuffer + (static_cast<size_t>(nHeight / 2) * nWidth + nWidth / 2) * 4;
    return QColor(pPixel[2], pPixel[1], pPixel[0], pPixel[3]);
}

inline bool Near(const QColor& a, const QColor& b, int nTolerance = 12)
{
    return std::abs(a.red() - b.red()) <= nTolerance && std::abs(a.green() - b.green()) <= nTolerance &&
           std::abs(a.blue() - b.blue()) <= nTolerance && a.alpha() == b.alpha();
}

// The source filter of the first device of the category, bound as the device
// manager binds it. Needs COM initialised on this thread.
inline Win32::IBaseFilter* BindSourceFilter(const Win32::VideoInputDeviceRef& pDevice)
{
    using namespace Win32;
    ScopedVideoInputs inputs({pDevice});
    ICreateDevEnum* pDevEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&pDevEnum))))
        return nullptr;
    IEnumMoniker* pEnum = nullptr;
    IBaseFilter* pFilter = nullptr;
    if (pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0) == S_OK)
    {
        IMoniker* pMoniker = nullptr;
        if (pEnum->Next(1, &pMoniker, nullptr) == S_OK)
        {
            pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter));
            pMoniker->Release();
        }
        pEnum->Release();
    }
    pDevEnum->Release();
    return pFilter;
}
