#pragma once

// The capture and camera-control interfaces of the Windows build, reduced to
// what its local camera and device manager use: COM objects with reference
// counts, the system device enumerator with the video input category and
// "FriendlyName" property bags, a filter graph that runs a camera source
// through a sample grabber into a null renderer (Motion-JPEG samples to a
// callback), the pin category and stream format of the capture pin, and the
// kernel-streaming topology and property calls that reach a camera's
// extension unit.
//
// Devices behind the source filters come from VideoInputDevices(): V4L2
// capture devices, then the demo camera when it is enabled,
// unless a test installs its own list (SetVideoInputLister).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Win32
{
using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using BOOL = int;
using BYTE = uint8_t;
using WCHAR = char16_t;
using REFERENCE_TIME = int64_t;
using LONG_PTR = intptr_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025F);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
// HRESULT_FROM_WIN32 of ERROR_NOT_FOUND, ERROR_SET_NOT_FOUND, ERROR_GEN_FAILURE.
constexpr HRESULT HRESULT_ERROR_NOT_FOUND = static_cast<HRESULT>(0x80070490);
constexpr HRESULT HRESULT_ERROR_SET_NOT_FOUND = static_cast<HRESULT>(0x80070492);
constexpr HRESULT HRESULT_ERROR_GEN_FAILURE = static_cast<HRESULT>(0x8007001F);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
using IID = GUID;
using CLSID = GUID;
// 16 bytes in memory order (the first three fields little-endian), as a USB
// descriptor stores a GUID.
GUID GuidFromBytes(const uint8_t* pBytes);

extern const IID IID_IUnknown;
extern const IID IID_IBaseFilter;
extern const IID IID_IPin;
extern const IID IID_IEnumPins;
extern const IID IID_IKsPropertySet;
extern const IID IID_IAMStreamConfig;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaFilter;
extern const IID IID_IMediaEvent;
extern const IID IID_ICaptureGraphBuilder2;
extern const IID IID_ISampleGrabber;
extern const IID IID_ISampleGrabberCB;
extern const IID IID_IMediaSample;
extern const IID IID_IKsTopologyInfo;
extern const IID IID_IKsControl;
extern const IID IID_IAMCameraControl;
extern const IID IID_IAMVideoProcAmp;
extern const IID IID_ICreateDevEnum;
extern const IID IID_IEnumMoniker;
extern const IID IID_IMoniker;
extern const IID IID_IPropertyBag;

extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_CaptureGraphBuilder2;
extern const CLSID CLSID_SampleGrabber;
extern const CLSID CLSID_NullRenderer;
extern const CLSID CLSID_SystemDeviceEnum;
extern const CLSID CLSID_VideoInputDeviceCategory;

extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Interleaved;
extern const GUID MEDIASUBTYPE_MJPG;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID FORMAT_VideoInfo;
extern const GUID PIN_CATEGORY_CAPTURE;
extern const GUID PIN_CATEGORY_PREVIEW;
extern const GUID AMPROPSETID_Pin;
constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;

extern const GUID KSNODETYPE_DEV_SPECIFIC;
extern const GUID KSNODETYPE_VIDEO_CAMERA_TERMINAL;
extern const GUID KSNODETYPE_VIDEO_PROCESSING;
extern const GUID KSNODETYPE_VIDEO_SELECTOR;
extern const GUID KSNODETYPE_VIDEO_STREAMING;
constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC = 0x3;

// Per thread, counted: every successful CoInitialize needs a CoUninitialize.
HRESULT CoInitialize(void* pReserved);
void CoUninitialize();
// Creates one of the classes above; CO_E_NOTINITIALIZED on a thread that
// has not initialised COM.
HRESULT CoCreateInstance(const CLSID& clsid, void* pOuter, DWORD dwContext, const IID& iid, void** ppv);

class IUnknown
{
public:
    virtual HRESULT QueryInterface(const IID& iid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

template <typename T>
void SafeRelease(T** pp)
{
    if (*pp)
    {
        (*pp)->Release();
        *pp = nullptr;
    }
}

struct RECT
{
    LONG left, top, right, bottom;
};

struct BITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct VIDEOINFOHEADER
{
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

struct AM_MEDIA_TYPE
{
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
// Frees a media type handed out by GetFormat, format block included.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);

enum PIN_DIRECTION
{
    PINDIR_INPUT = 0,
    PINDIR_OUTPUT = 1
};

class IPin : public IUnknown
{
public:
    virtual HRESULT QueryDirection(PIN_DIRECTION* pDirection) = 0;

protected:
    ~IPin() = default;
};

class IEnumPins : public IUnknown
{
public:
    // S_OK when all nCount were returned, S_FALSE when fewer.
    virtual HRESULT Next(ULONG nCount, IPin** ppPins, ULONG* pnFetched) = 0;

protected:
    ~IEnumPins() = default;
};

class IBaseFilter : public IUnknown
{
public:
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;

protected:
    ~IBaseFilter() = default;
};

class IKsPropertySet : public IUnknown
{
public:
    virtual HRESULT Get(const GUID& propSet, DWORD dwPropID, void* pInstanceData, DWORD cbInstanceData,
                        void* pPropData, DWORD cbPropData, DWORD* pcbReturned) = 0;

protected:
    ~IKsPropertySet() = default;
};

class IAMStreamConfig : public IUnknown
{
public:
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;

protected:
    ~IAMStreamConfig() = default;
};

class IReferenceClock : public IUnknown
{
protected:
    ~IReferenceClock() = default;
};

class IMediaFilter : public IUnknown
{
public:
    // Null: no clock, samples are handed on as they arrive.
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;

protected:
    ~IMediaFilter() = default;
};

class IGraphBuilder : public IUnknown
{
public:
    virtual HRESULT AddFilter(IBaseFilter* pFilter, const WCHAR* pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;

protected:
    ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown
{
public:
    virtual HRESULT Run() = 0;
    // Returns once no sample callback runs any more.
    virtual HRESULT Stop() = 0;

protected:
    ~IMediaControl() = default;
};

// Graph events. The capture source posts EC_DEVICE_LOST when its device is
// removed (parameter 1: the source filter, parameter 2: 0 removed, 1 back).
constexpr long EC_DEVICE_LOST = 0x1F;

class IMediaEvent : public IUnknown
{
public:
    // The oldest event; E_ABORT when none came within nTimeoutMs.
    virtual HRESULT GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long nTimeoutMs) = 0;
    virtual HRESULT FreeEventParams(long lEventCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;

protected:
    ~IMediaEvent() = default;
};

class ICaptureGraphBuilder2 : public IUnknown
{
public:
    virtual HRESULT SetFiltergraph(IGraphBuilder* pGraph) = 0;
    virtual HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, const IID& iid,
                                  void** ppv) = 0;
    virtual HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                 IBaseFilter* pIntermediate, IBaseFilter* pSink) = 0;

protected:
    ~ICaptureGraphBuilder2() = default;
};

class IMediaSample : public IUnknown
{
public:
    virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
    virtual LONG GetSize() = 0;
    virtual LONG GetActualDataLength() = 0;

protected:
    ~IMediaSample() = default;
};

class ISampleGrabberCB : public IUnknown
{
public:
    virtual HRESULT SampleCB(double dSampleTime, IMediaSample* pSample) = 0;
    virtual HRESULT BufferCB(double dSampleTime, BYTE* pBuffer, LONG nBufferLen) = 0;

protected:
    ~ISampleGrabberCB() = default;
};

class ISampleGrabber : public IUnknown
{
public:
    virtual HRESULT SetOneShot(BOOL bOneShot) = 0;
    // Only what the grabber accepts on its input; unset fields match anything.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
    virtual HRESULT SetBufferSamples(BOOL bBuffer) = 0;
    // nWhich 0: SampleCB, 1: BufferCB. The grabber holds a reference.
    virtual HRESULT SetCallback(ISampleGrabberCB* pCallback, LONG nWhich) = 0;

protected:
    ~ISampleGrabber() = default;
};

struct KSPROPERTY
{
    GUID Set;
    ULONG Id;
    ULONG Flags;
};

struct KSP_NODE
{
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};

class IKsTopologyInfo : public IUnknown
{
public:
    virtual HRESULT get_NumNodes(DWORD* pdwNumNodes) = 0;
    virtual HRESULT get_NodeType(DWORD dwNodeId, GUID* pNodeType) = 0;

protected:
    ~IKsTopologyInfo() = default;
};

class IKsControl : public IUnknown
{
public:
    // pProperty is a KSP_NODE when its flags carry KSPROPERTY_TYPE_TOPOLOGY.
    virtual HRESULT KsProperty(KSPROPERTY* pProperty, ULONG nPropertyLength, void* pData, ULONG nDataLength,
                               ULONG* pnBytesReturned) = 0;

protected:
    ~IKsControl() = default;
};

// A camera's standard controls: IAMCameraControl for the camera terminal's,
// IAMVideoProcAmp for the processing unit's. A property the device lacks is
// E_PROP_ID_UNSUPPORTED; a value outside the range, or flags other than one
// of auto and manual, E_INVALIDARG. Setting a value with the manual flag
// takes the property out of its automatic mode; the auto flag puts it back.
constexpr HRESULT E_PROP_ID_UNSUPPORTED = HRESULT_ERROR_NOT_FOUND;
enum CameraControlProperty : LONG
{
    CameraControl_Pan = 0,
    CameraControl_Tilt = 1,
    CameraControl_Roll = 2,
    CameraControl_Zoom = 3,
    CameraControl_Exposure = 4,  // log2 of seconds
    CameraControl_Iris = 5,
    CameraControl_Focus = 6
};
enum CameraControlFlags : LONG
{
    CameraControl_Flags_Auto = 0x0001,
    CameraControl_Flags_Manual = 0x0002
};
enum VideoProcAmpProperty : LONG
{
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
    VideoProcAmp_Gamma = 5,
    VideoProcAmp_ColorEnable = 6,
    VideoProcAmp_WhiteBalance = 7,
    VideoProcAmp_BacklightCompensation = 8,
    VideoProcAmp_Gain = 9
};
enum VideoProcAmpFlags : LONG
{
    VideoProcAmp_Flags_Auto = 0x0001,
    VideoProcAmp_Flags_Manual = 0x0002
};

class IAMCameraControl : public IUnknown
{
public:
    virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                             LONG* pCapsFlags) = 0;
    virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
    virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;

protected:
    ~IAMCameraControl() = default;
};

class IAMVideoProcAmp : public IUnknown
{
public:
    virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                             LONG* pCapsFlags) = 0;
    virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
    virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;

protected:
    ~IAMVideoProcAmp() = default;
};

// A string variant, all the property bag hands out.
constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_BSTR = 8;
using BSTR = WCHAR*;
struct VARIANT
{
    uint16_t vt;
    BSTR bstrVal;
};
void VariantInit(VARIANT* pVar);
void VariantClear(VARIANT* pVar);

class IPropertyBag : public IUnknown
{
public:
    virtual HRESULT Read(const WCHAR* pPropName, VARIANT* pVar, void* pErrorLog) = 0;

protected:
    ~IPropertyBag() = default;
};

class IMoniker : public IUnknown
{
public:
    virtual HRESULT BindToStorage(void* pContext, IMoniker* pLeft, const IID& iid, void** ppv) = 0;
    virtual HRESULT BindToObject(void* pContext, IMoniker* pLeft, const IID& iid, void** ppv) = 0;

protected:
    ~IMoniker() = default;
};

class IEnumMoniker : public IUnknown
{
public:
    virtual HRESULT Next(ULONG nCount, IMoniker** ppMonikers, ULONG* pnFetched) = 0;

protected:
    ~IEnumMoniker() = default;
};

class ICreateDevEnum : public IUnknown
{
public:
    // S_FALSE and no enumerator when the category is empty.
    virtual HRESULT CreateClassEnumerator(const CLSID& category, IEnumMoniker** ppEnum, DWORD dwFlags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

// ---------------------------------------------------------------------------
// What stands behind a video input: the backend a source filter drives.

// One compressed or raw picture as the device delivered it.
using SampleSink = std::function<void(const uint8_t* pData, size_t nSize)>;
// The device went away while it ran (unplugged); called once, on the
// device's thread, after which no sample follows.
using DeviceLostSink = std::function<void()>;

class VideoInputDevice
{
public:
    virtual ~VideoInputDevice() = default;

    // False when the device's property bag cannot be opened (it is skipped).
    virtual bool HasPropertyBag() const { return true; }
    // False when the friendly name cannot be read.
    virtual bool GetFriendlyName(std::u16string* pName) const = 0;
    // Where the device is attached, unique among the devices ("DevicePath");
    // false when the device has none.
    virtual bool GetDevicePath(std::u16string* /*pPath*/) const { return false; }
    // Instantiating the source filter; false when it cannot be bound.
    virtual bool CanBind() const { return true; }

    // The source has an output pin of the capture category.
    virtual bool HasCapturePin() const = 0;
    // Major type of the capture pin's stream (MEDIATYPE_Video for cameras).
    virtual GUID StreamMajorType() const { return MEDIATYPE_Video; }
    // Current stream format of the capture pin.
    virtual GUID CurrentSubtype() const = 0;
    virtual void CurrentSize(int* pnWidth, int* pnHeight) const = 0;
    // Switches the subtype, keeping size and rate; false when not offered.
    virtual bool SetSubtype(const GUID& subtype) = 0;

    // Starts delivering samples in the current format on a thread of the
    // device (or the caller's, for a test double); Stop returns once no
    // sample is being delivered any more.
    virtual bool Start(SampleSink fnSink, DeviceLostSink fnLost) = 0;
    virtual void Stop() = 0;

    // Kernel-streaming topology: node types in node order, and property
    // access to a node.
    virtual std::vector<GUID> NodeTypes() const = 0;
    virtual HRESULT NodeProperty(const GUID& propSet, ULONG nId, ULONG nFlags, ULONG nNodeId, void* pData,
                                 ULONG nDataLength, ULONG* pnBytesReturned) = 0;

    // The standard controls behind IAMCameraControl (bCamera) and
    // IAMVideoProcAmp, with their rules; a device without them has none.
    virtual HRESULT ControlRange(bool bCamera, LONG nProperty, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDefault,
                                 LONG* pCaps)
    {
        (void)bCamera, (void)nProperty, (void)pMin, (void)pMax, (void)pStep, (void)pDefault, (void)pCaps;
        return E_PROP_ID_UNSUPPORTED;
    }
    virtual HRESULT ControlGet(bool bCamera, LONG nProperty, LONG* pValue, LONG* pFlags)
    {
        (void)bCamera, (void)nProperty, (void)pValue, (void)pFlags;
        return E_PROP_ID_UNSUPPORTED;
    }
    virtual HRESULT ControlSet(bool bCamera, LONG nProperty, LONG nValue, LONG nFlags)
    {
        (void)bCamera, (void)nProperty, (void)nValue, (void)nFlags;
        return E_PROP_ID_UNSUPPORTED;
    }
};
using VideoInputDeviceRef = std::shared_ptr<VideoInputDevice>;

// The devices of the video input category, in the system's order.
std::vector<VideoInputDeviceRef> VideoInputDevices();
// Where the category takes its devices from. An empty function restores the
// system list.
using VideoInputLister = std::function<std::vector<VideoInputDeviceRef>()>;
void SetVideoInputLister(VideoInputLister fnLister);
// Makes creating the system device enumerator fail (a machine without it).
void SetDeviceEnumeratorAvailable(bool bAvailable);
// The system list: V4L2 cameras, then the demo camera when enabled.
std::vector<VideoInputDeviceRef> SystemVideoInputDevices();

// Media samples alive now (held by someone), for leak checks.
int LiveMediaSampleCount();
} // namespace Win32
