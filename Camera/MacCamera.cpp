/*
 * Builds and runs the capture chain of one camera: init picks the device, wires input and output
 * into a session and starts it, and frames then reach the delegate on the capture queue. Reading,
 * counting and listening are all passed on to that delegate. free takes the chain apart but keeps
 * the delegate and the control, so read_frame and frame_count still answer from the delegate
 * afterwards.
 */
#include "Camera/MacCamera.h"

#include "Camera/CaptureDelegate.h"
#include "Camera/UVCCameraControl.h"

using namespace Platform;

MacCamera::MacCamera() = default;

MacCamera::~MacCamera()
{
    // Stops the capture while the delegate and the other members still exist.
    free();
}

MacCamera* MacCamera::init(int nIndex, int nVendorID, int nProductID, const std::string& strUniqueID)
{
    const std::vector<CaptureDeviceRef> vecDevices = CaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
    // A camera plugged or unplugged since the caller listed them moves the
    // others: opening by index alone would give another camera.
    if (!strUniqueID.empty() && (nIndex < 0 || nIndex >= static_cast<int>(vecDevices.size()) ||
                                 vecDevices[static_cast<size_t>(nIndex)]->uniqueID() != strUniqueID))
    {
        // With -1 as the start, an identity that is no longer listed ends in the failure branch
        // below. Example: the caller saw A, B and chose index 1 for B; with A unplugged the list
        // is just B, index 1 is out of range, and the search gives 0.
        nIndex = -1;
        for (size_t i = 0; i < vecDevices.size(); ++i)
            if (vecDevices[i]->uniqueID() == strUniqueID)
                nIndex = static_cast<int>(i);
    }
    if (nIndex < 0 || nIndex >= static_cast<int>(vecDevices.size()))
    {
        // The object must come from new, and the caller may use only the returned pointer. The
        // destructor's free copes with the members not set yet.
        delete this;
        return nullptr;
    }
    m_pDevice = vecDevices[static_cast<size_t>(nIndex)];

    std::string strError;
    // The test for another user comes first, so no input is created for a busy device.
    if (m_pDevice->isInUseByAnotherApplication() ||
        !(m_pInput = CaptureDeviceInput::deviceInputWithDevice(m_pDevice, &strError)))
    {
        delete this;
        return nullptr;
    }

    m_pDelegate = std::make_shared<CaptureDelegate>();
    m_pOutput = std::make_shared<CaptureVideoDataOutput>();
    {
        DispatchQueueRef pQueue = dispatch_queue_create("cameraQueue");
        m_pOutput->setSampleBufferDelegate(m_pDelegate, pQueue);
    }  // the output keeps the queue

    VideoSettings settings;
    settings.uPixelFormatType = kCVPixelFormatType_32BGRA;
    m_pOutput->setVideoSettings(settings);
    // Frames that arrive while the delegate is still busy are dropped, so a slow reader gets
    // recent pictures and no growing backlog.
    m_pOutput->setAlwaysDiscardsLateVideoFrames(true);

    m_pCapture.reset(new CaptureSession);
    m_pCapture->setSessionPreset(AVCaptureSessionPresetMedium);
    m_pCapture->addInput(m_pInput);
    m_pCapture->addOutput(m_pOutput);
    m_pCapture->startRunning();

    // Controls by IDs alone would reach the first of two identical cameras.
    m_pControl.reset((new UVCCameraControl)->initWithVendorID(nVendorID, nProductID, m_pDevice->uniqueID()));
    return this;
}

int MacCamera::start_capturing(int nWidth, int nHeight)
{
    if (!m_pCapture || !m_pOutput)
        return -1;
    // init leaves the capture running, so this call takes effect only once the session has
    // stopped.
    if (m_pCapture->isRunning())
        return -1;
    if (nWidth != 0 && nHeight != 0)
    {
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        // Starts from the current settings so that the BGRA format chosen in init survives the
        // change of size.
        VideoSettings settings = m_pOutput->videoSettings();
        settings.nWidth = nWidth;
        settings.nHeight = nHeight;
        m_pOutput->setVideoSettings(settings);
    }
    m_pCapture->startRunning();
    return 0;
}

int MacCamera::is_capturing()
{
    return m_pCapture && m_pCapture->isRunning() ? 0 : -1;
}

int MacCamera::read_frame(unsigned char* pBuffer, int* pnBufSize, int* pnWidth, int* pnHeight)
{
    if (!m_pDelegate)
        return -1;
    return m_pDelegate->read_frame(pBuffer, pnBufSize, pnWidth, pnHeight);
}

uint64_t MacCamera::frame_count() const
{
    return m_pDelegate ? m_pDelegate->FrameCount() : 0;
}

void MacCamera::set_frame_listener(IFrameListener* pListener)
{
    // Before a successful init there is no delegate, and the listener is not remembered for later.
    if (m_pDelegate)
        m_pDelegate->SetFrameListener(pListener);
}

// Can be called repeatedly, and on a partly built object: each step checks its pointers. Input and
// output are detached while the session still exists.
void MacCamera::free()
{
    if (m_pCapture && m_pCapture->isRunning())
        m_pCapture->stopRunning();
    if (m_pCapture && m_pInput)
        m_pCapture->removeInput(m_pInput);
    m_pInput.reset();
    if (m_pCapture && m_pOutput)
        m_pCapture->removeOutput(m_pOutput);
    m_pOutput.reset();  // waits for frames still queued for the delegate
    m_pCapture.reset();
    m_pDevice.reset();
}
