#include "Camera/AVFoundationCamera.h"

#include "Camera/MacCamera.h"
#include "Camera/StandardControls.h"
#include "Camera/UVCCameraControl.h"
#include "ControlCodes.h"

#include <cstdlib>

namespace
{
// A vendor command writes a value to an address: 0x20, address, 0xB4, value.
constexpr unsigned char kCommandPrefix = 0x20;
constexpr unsigned char kControlAddress = 0x46;
constexpr unsigned char kWriteMarker = 0xB4;
} // namespace

AVFoundationCamera::AVFoundationCamera() = default;

AVFoundationCamera::~AVFoundationCamera()
{
    delete m_pStandard;  // reaches the camera through its control object
    m_pStandard = nullptr;
    if (m_pCaptureHandle)
    {
        if (m_pCaptureHandle->pCamera)
        {
            m_pCaptureHandle->pCamera->free();
            delete m_pCaptureHandle->pCamera;
        }
        delete m_pCaptureHandle;
        m_pCaptureHandle = nullptr;
    }
    std::free(m_pFrameBuffer);
    m_pFrameBuffer = nullptr;
}

bool AVFoundationCamera::Open(int nIndex, int nVendorID, int nProductID, const std::string& strUniqueID)
{
    if (m_pCaptureHandle)
        return false;  // a camera object is opened once
    m_pCaptureHandle = new CaptureHandle;
    m_pCaptureHandle->pCamera = (new MacCamera)->init(nIndex, nVendorID, nProductID, strUniqueID);
    if (!m_pCaptureHandle->pCamera)
        return false;
    m_pCaptureHandle->pCamera->start_capturing(0, 0);  // already running: keeps the device's size
    UVCCameraControl* pControl = m_pCaptureHandle->pCamera->control();
    if (pControl && !pControl->HasVendorUnit())
        m_pStandard = new StandardCameraControls(pControl->createStandardAccess());
    return true;
}

bool AVFoundationCamera::GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight)
{
    if (!m_pCaptureHandle || !m_pCaptureHandle->pCamera)
        return false;
    MacCamera* pCamera = m_pCaptureHandle->pCamera;
    int nSize = m_nBufferSize;
    int nWidth = 0;
    int nHeight = 0;
    int nResult = pCamera->read_frame(m_pFrameBuffer, &nSize, &nWidth, &nHeight);
    if (nResult == -2)
    {
        std::free(m_pFrameBuffer);
        m_pFrameBuffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(nSize)));
        m_nBufferSize = m_pFrameBuffer ? nSize : 0;
        if (!m_pFrameBuffer)
            return false;
        nSize = m_nBufferSize;
        nResult = pCamera->read_frame(m_pFrameBuffer, &nSize, &nWidth, &nHeight);
    }
    if (nResult != 0 || nWidth <= 0 || nHeight <= 0)
        return false;
    *ppBuffer = m_pFrameBuffer;
    // The frame's own bytes: rows are packed, and the buffer may be larger
    // than the frame after a larger one came before.
    *pnSize = nWidth * 4 * nHeight;
    *pnWidth = nWidth;
    *pnHeight = nHeight;
    return true;
}

void AVFoundationCamera::ReleaseFrame()
{
    // The buffer is written only by GetFrame on this thread.
}

bool AVFoundationCamera::IsOpened()
{
    return m_pCaptureHandle && m_pCaptureHandle->pCamera && m_pCaptureHandle->pCamera->is_capturing() == 0;
}

void AVFoundationCamera::Release()
{
    delete this;
}

uint64_t AVFoundationCamera::GetFrameSequence()
{
    return m_pCaptureHandle && m_pCaptureHandle->pCamera ? m_pCaptureHandle->pCamera->frame_count() : 0;
}

bool AVFoundationCamera::CanControl(int nCode)
{
    if (!m_pCaptureHandle || !m_pCaptureHandle->pCamera)
        return false;
    if (m_pStandard)
        return m_pStandard->CanControl(nCode);
    return VendorUnitCanControl(nCode);
}

void AVFoundationCamera::SetFrameListener(IFrameListener* pListener)
{
    if (m_pCaptureHandle && m_pCaptureHandle->pCamera)
        m_pCaptureHandle->pCamera->set_frame_listener(pListener);
}

void AVFoundationCamera::SendCommand(unsigned char uCommand)
{
    if (!m_pCaptureHandle || !m_pCaptureHandle->pCamera || !m_pCaptureHandle->pCamera->control())
        return;
    unsigned char szCommand[4] = {kCommandPrefix, kControlAddress, kWriteMarker, uCommand};
    m_pCaptureHandle->pCamera->control()->setCommand(4, szCommand);
}

// A vendor camera without a working control channel still answers true: the
// picture goes on and the video view has no fallback for these controls.
bool AVFoundationCamera::Auto()
{
    if (m_pStandard)
        return m_pStandard->Auto();
    SendCommand(0x35);
    SendCommand(0x36);
    return true;
}

bool AVFoundationCamera::LedOn()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x48);
    return true;
}

bool AVFoundationCamera::LedOff()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x49);
    return true;
}

bool AVFoundationCamera::ZoomIn()
{
    if (m_pStandard)
        return m_pStandard->ZoomIn();
    SendCommand(0x31);
    return true;
}

bool AVFoundationCamera::ZoomOut()
{
    if (m_pStandard)
        return m_pStandard->ZoomOut();
    SendCommand(0x32);
    return true;
}

bool AVFoundationCamera::Brighten()
{
    if (m_pStandard)
        return m_pStandard->Brighten();
    SendCommand(0x41);
    return true;
}

bool AVFoundationCamera::Darken()
{
    if (m_pStandard)
        return m_pStandard->Darken();
    SendCommand(0x40);
    return true;
}

bool AVFoundationCamera::FocusFar()
{
    if (m_pStandard)
        return m_pStandard->FocusFar();
    SendCommand(0x33);
    return true;
}

bool AVFoundationCamera::FocusNear()
{
    if (m_pStandard)
        return m_pStandard->FocusNear();
    SendCommand(0x34);
    return true;
}

// Rotation, mirror, freeze and mosaic are done by the video view.
bool AVFoundationCamera::Rotate()
{
    return false;
}

bool AVFoundationCamera::Mirror()
{
    return false;
}

bool AVFoundationCamera::Negative()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(m_bNegative ? 0x38 : 0x37);
    m_bNegative = !m_bNegative;
    return true;
}

bool AVFoundationCamera::BlackWhite()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x50);
    return true;
}

bool AVFoundationCamera::SpareControl()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x51);
    return true;
}

bool AVFoundationCamera::Freeze()
{
    return false;
}

bool AVFoundationCamera::Mosaic()
{
    return false;
}

bool AVFoundationCamera::StopAdjust()
{
    if (m_pStandard)
        return m_pStandard->StopAdjust();
    SendCommand(0x30);
    return true;
}
