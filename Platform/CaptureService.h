#pragma once

// The local capture service: video devices, a session that runs a device
// input into a video data output, and a delegate that receives the frames on
// a serial queue. Only what the local camera uses is here: device discovery
// with the USB identity in the model ID, BGRA image buffers with their row
// stride, late-frame dropping and an optional fixed output size.
//
// Devices come from the system list (V4L2 cameras, then the demo camera when
// it is enabled) unless a test installs its own list.

#include "Platform/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform
{
// FourCC 'BGRA': bytes blue, green, red, alpha; a little-endian 32-bit ARGB pixel.
constexpr uint32_t kCVPixelFormatType_32BGRA = 0x42475241;

extern const char* const AVMediaTypeVideo;
extern const char* const AVMediaTypeAudio;
// Mid-size capture: the device mode closest to 640 x 480.
extern const char* const AVCaptureSessionPresetMedium;

// A captured picture, shared by reference between the capture side and
// whoever keeps it. The base address is available only while locked.
class ImageBuffer
{
public:
    // nHeight rows of nBytesPerRow bytes. Without bAllocate the buffer has no
    // memory and so no base address.
    ImageBuffer(int nWidth, int nHeight, int nBytesPerRow, bool bAllocate = true);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetBytesPerRow() const { return m_nBytesPerRow; }
    uint32_t GetPixelFormatType() const { return kCVPixelFormatType_32BGRA; }

    void LockBaseAddress() { ++m_nLockCount; }
    void UnlockBaseAddress() { --m_nLockCount; }
    // Null unless locked, or when the buffer has no memory.
    unsigned char* GetBaseAddress();
    int LockCount() const { return m_nLockCount; }

    // The producer's access while it fills the buffer, before handing it out.
    unsigned char* Data() { return m_vecData.empty() ? nullptr : m_vecData.data(); }

private:
    int m_nWidth;
    int m_nHeight;
    int m_nBytesPerRow;
    std::vector<unsigned char> m_vecData;
    std::atomic<int> m_nLockCount{0};
};

using ImageBufferRef = std::shared_ptr<ImageBuffer>;

class SampleBuffer
{
public:
    explicit SampleBuffer(ImageBufferRef pImage) : m_pImage(std::move(pImage)) {}
    const ImageBufferRef& GetImageBuffer() const { return m_pImage; }

private:
    ImageBufferRef m_pImage;
};

class CaptureOutput;
class CaptureConnection
{
};

// Receives the frames of a video data output, on the output's queue.
class CaptureVideoDataOutputSampleBufferDelegate
{
public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
    virtual void captureOutput(CaptureOutput* pOutput, const SampleBuffer& sampleBuffer,
                               CaptureConnection* pConnection) = 0;
};

// The picture source of an opened device.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // Starts delivery, as near to the preferred size as the device allows.
    virtual bool Start(int nPreferredWidth, int nPreferredHeight) = 0;
    // The next BGRA frame, or null when none came within nTimeoutMs.
    virtual ImageBufferRef NextFrame(int nTimeoutMs) = 0;
    virtual void Stop() = 0;
    // True once the device has gone away (unplugged): no frame will come.
    virtual bool Lost() const { return false; }
    // Makes a waiting NextFrame return at once; called from another thread.
    virtual void Interrupt() {}
};

class CaptureDevice;
using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

class CaptureDevice
{
public:
    virtual ~CaptureDevice() = default;
    virtual std::string uniqueID() const = 0;
    virtual std::string localizedName() const = 0;
    // Carries "VendorID_<n>" and "ProductID_<n>" for USB cameras.
    virtual std::string modelID() const = 0;
    virtual bool isInUseByAnotherApplication() const = 0;
    // Opens the device for an input; null and an error text when it cannot.
    virtual std::unique_ptr<FrameSource> OpenSource(std::string* pError) = 0;

    // The devices of a media type in the service's order (video only).
    static std::vector<CaptureDeviceRef> devicesWithMediaType(const char* pMediaType);
};

// Where devicesWithMediaType takes its video devices from. An empty
// function restores the system list.
using CaptureDeviceLister = std::function<std::vector<CaptureDeviceRef>()>;
void SetCaptureDeviceLister(CaptureDeviceLister fnLister);
// The system list: V4L2 cameras, then the demo camera when enabled.
std::vector<CaptureDeviceRef> SystemCaptureDevices();

class CaptureDeviceInput
{
public:
    // Opens the device; null with the reason in pError when it cannot.
    static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(const CaptureDeviceRef& pDevice,
                                                                     std::string* pError);
    const CaptureDeviceRef& device() const { return m_pDevice; }
    FrameSource* Source() { return m_pSource.get(); }

private:
    CaptureDeviceInput() = default;
    CaptureDeviceRef m_pDevice;
    std::unique_ptr<FrameSource> m_pSource;
};
using CaptureDeviceInputRef = std::shared_ptr<CaptureDeviceInput>;

class CaptureOutput
{
public:
    virtual ~CaptureOutput() = default;
    // Called on the session's capture thread with each captured frame.
    virtual void DeliverFrame(const ImageBufferRef& pImage) = 0;
};

// Pixel buffer attributes of a video data output. Only BGRA is produced;
// a width and height of 0 keep the captured size.
struct VideoSettings
{
    uint32_t uPixelFormatType = kCVPixelFormatType_32BGRA;
    int nWidth = 0;
    int nHeight = 0;
};

class CaptureVideoDataOutput : public CaptureOutput
{
public:
    CaptureVideoDataOutput();
    // Waits for the frames already handed to the delegate's queue.
    ~CaptureVideoDataOutput() override;

    void setSampleBufferDelegate(std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> pDelegate,
                                 DispatchQueueRef pQueue);
    void setVideoSettings(const VideoSettings& settings);
    VideoSettings videoSettings() const;
    // With YES a frame that arrives while the delegate still works on an
    // earlier one is dropped instead of queued.
    void setAlwaysDiscardsLateVideoFrames(bool bDiscard);
    bool alwaysDiscardsLateVideoFrames() const;

    void DeliverFrame(const ImageBufferRef& pImage) override;
    // Frames dropped because the delegate was late.
    int DroppedFrameCount() const { return m_nDropped; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> m_pDelegate;
    DispatchQueueRef m_pQueue;
    VideoSettings m_settings;
    bool m_bDiscardLate = true;
    std::shared_ptr<std::atomic<int>> m_pPending;
    std::atomic<int> m_nDropped{0};
    CaptureConnection m_connection;
};
using CaptureVideoDataOutputRef = std::shared_ptr<CaptureVideoDataOutput>;

// Runs one input into its outputs on a capture thread of its own.
class CaptureSession
{
public:
    CaptureSession() = default;
    ~CaptureSession();  // stops a running session

    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void setSessionPreset(const char* pPreset);
    bool canAddInput(const CaptureDeviceInputRef& pInput) const;
    void addInput(const CaptureDeviceInputRef& pInput);
    void removeInput(const CaptureDeviceInputRef& pInput);
    void addOutput(const std::shared_ptr<CaptureOutput>& pOutput);
    void removeOutput(const std::shared_ptr<CaptureOutput>& pOutput);

    // Starts the device and the capture thread; stays stopped when the
    // device cannot start.
    void startRunning();
    void stopRunning();
    // False once stopped, and also when the device went away while running:
    // the session then stops by itself.
    bool isRunning() const { return m_bRunning; }

private:
    void CaptureLoop();
    void JoinAndStopSource();

    mutable std::mutex m_mutex;
    std::string m_strPreset;
    CaptureDeviceInputRef m_pInput;
    std::vector<std::shared_ptr<CaptureOutput>> m_vecOutputs;
    std::atomic<bool> m_bRunning{false};
    bool m_bSourceStarted = false;
    std::thread m_thread;
};

// Scales a BGRA picture to another size (libswscale); null on failure.
ImageBufferRef ScaleImageBuffer(const ImageBufferRef& pImage, int nWidth, int nHeight);
} // namespace Platform
