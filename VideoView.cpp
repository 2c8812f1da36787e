#include "VideoView.h"

#include "BuildConfig.h"
#include "ControlCodes.h"
#include "Globals.h"
#include "ICamera.h"
#include "IDeviceMgr.h"
#include "IVideoRender.h"
#include "SettingDlg.h"
#include "Settings.h"
#include "VideoRenderWidget.h"
#include "VideoViewRecorder.h"
#include "VideoViewWidget.h"
#include "ui_VideoView.h"

#include <QImage>
#include <QPen>
#include <QTimer>

#include <algorithm>

namespace
{
constexpr int kFrameIntervalMs = 50;
constexpr int kSwitchedFrameIntervalMs = 200;

QPen SolidPen(const QColor& crColor, int nWidthIndex)
{
    QPen pen(crColor);
    pen.setStyle(Qt::SolidLine);
    pen.setWidth(Settings::kPenWidths[nWidthIndex]);
    return pen;
}

// Highest digital zoom step whose crop still lies inside a frame of this size.
int MaxZoomLevel(int nWidth, int nHeight)
{
    return std::max(0, std::min((nWidth - 1) / 32, (nHeight - 1) / 18));
}
} // namespace

VideoView::VideoView(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::VideoView)
    , m_pCamera(nullptr)
    , m_pRecorder(nullptr)
    , m_nRemarkType(0)
    , m_bFrozen(false)
    , m_nRotateAngle(0)
    , m_bMirror(false)
    , m_bMosaic(false)
    , m_nFrameWidth(0)
    , m_nFrameHeight(0)
    , m_bCompare(false)
    , m_bTitle(false)
    , m_nZoomLevel(0)
    , m_bZoomInHeld(false)
    , m_bZoomOutHeld(false)
{
    m_pUi->setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    m_pViewWidget = new VideoViewWidget(this);
    m_pViewWidget->show();
    m_pViewWidget->move(0, 0);
    m_pViewWidget->setFixedSize(size());

    const int nCount = g_pDeviceMgr ? g_pDeviceMgr->GetDeviceCount() : 0;
    if (g_pDeviceMgr)
    {
        // The camera is remembered by name; without a match the first one is used.
        const QByteArray name = Settings::DeviceName().toUtf8();
        const int nIndex = g_pDeviceMgr->FindCamera(name.constData());
        if (nIndex >= 0)
            m_pCamera = g_pDeviceMgr->CreateCamera(nIndex, 0);
        else if (nCount > 0)
            m_pCamera = g_pDeviceMgr->CreateCamera(0, 0);
    }

    m_pRecorder = new VideoViewRecorder(this);
    m_pFrameTimer = new QTimer(this);
    connect(m_pFrameTimer, &QTimer::timeout, this, &VideoView::OnReadFrame);
    m_pFrameTimer->start(kFrameIntervalMs);
}

VideoView::~VideoView()
{
    // A running recording stops first: its thread still reads the renderer.
    delete m_pRecorder;
    m_pRecorder = nullptr;
    if (m_pCamera)
    {
        m_pCamera->Release();
        m_pCamera = nullptr;
    }
    delete m_pUi;
}

int VideoView::FrameInterval() const
{
    return m_pFrameTimer->isActive() ? m_pFrameTimer->interval() : 0;
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pViewWidget->setFixedSize(size());
}

void VideoView::OnReadFrame()
{
    if (!m_pCamera || m_bFrozen)
        return;
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (!m_pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        return;
    // A frame that does not hold width x height pixels is dropped, never read past its end.
    const bool bValid = pBuffer && nWidth > 0 && nHeight > 0 &&
                        static_cast<qint64>(nWidth) * nHeight * 4 <= static_cast<qint64>(nSize);
    if (bValid)
    {
        m_nFrameWidth = nWidth;
        m_nFrameHeight = nHeight;
        const QImage image(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32);
        if constexpr (kWindowsBuild)
        {
            if (m_bZoomInHeld)
                ++m_nZoomLevel;
            if (m_bZoomOutHeld)
                m_nZoomLevel = std::max(m_nZoomLevel - 1, 0);
            // Past this step the crop would leave the frame.
            m_nZoomLevel = std::min(m_nZoomLevel, MaxZoomLevel(nWidth, nHeight));
        }
        if (m_nZoomLevel == 0)
        {
            m_pViewWidget->TakeFrame(image);
        }
        else
        {
            const int nLevel = m_nZoomLevel;
            const QRect rcCrop(16 * nLevel, 9 * nLevel, 32 * nLevel < nWidth ? nWidth - 32 * nLevel : 32,
                               18 * nLevel < nHeight ? nHeight - 18 * nLevel : 18);
            m_pViewWidget->TakeFrame(
                image.copy(rcCrop).scaled(nWidth, nHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        }
    }
    m_pCamera->ReleaseFrame();
}

void VideoView::OnRemarkOperationChanged(int nType)
{
    if (nType == m_nRemarkType)
        return;
    VideoRenderWidget* pRenderWidget = m_pViewWidget->GetRenderWidget();
    if (nType == kRemarkClear)
    {
        // Clearing is an action: the current tool stays.
        pRenderWidget->ClearRemark();
        return;
    }
    m_nRemarkType = nType;
    pRenderWidget->GetVideoRender()->SetRemarkType(nType);

    using namespace Settings;
    if (nType >= kFirstPenTool && nType <= kLastPenTool)
    {
        const char* pGroup = ToolGroup(nType);
        const int nWidthIndex = ReadIndex(pGroup, kKeyWidth, 0, 4);
        const QColor crColor = ReadColor(pGroup, kKeyColor, 0);
        m_pViewWidget->SetPen(SolidPen(crColor, nWidthIndex));
    }
    else if (nType == kTextTool)
    {
        const int nWeightIndex = ReadIndex(kGroupText, kKeyWeight, 0, 4);
        pRenderWidget->SetFontSize(kFontSizes[nWeightIndex]);
        pRenderWidget->SetTextColor(ReadColor(kGroupText, kKeyColor, 0));
    }
}

void VideoView::OptionSettingChanged(int nWidthIndex, QColor& crColor)
{
    using namespace Settings;
    nWidthIndex = std::clamp(nWidthIndex, 0, 3);
    const QColor crOpaque(crColor.red(), crColor.green(), crColor.blue());
    VideoRenderWidget* pRenderWidget = m_pViewWidget->GetRenderWidget();
    if (m_nRemarkType >= kFirstPenTool && m_nRemarkType <= kLastPenTool)
    {
        const char* pGroup = ToolGroup(m_nRemarkType);
        Write(pGroup, kKeyWidth, nWidthIndex);
        WriteColor(pGroup, kKeyColor, crColor);
        m_pViewWidget->SetPen(SolidPen(crOpaque, nWidthIndex));
    }
    else
    {
        Write(kGroupText, kKeyWeight, nWidthIndex);
        WriteColor(kGroupText, kKeyColor, crColor);
        pRenderWidget->SetFontSize(kFontSizes[nWidthIndex]);
        pRenderWidget->SetTextColor(crOpaque);
    }
}

void VideoView::OnOneControlHappend(int nType)
{
    if (!m_pCamera)
        return;
    const ControlEntry* pEntry = FindControl(nType);
    if (!pEntry)
        return;
    bool bDone = false;
    if (pEntry->pOperation)
        bDone = (m_pCamera->*(pEntry->pOperation))();
    if (pEntry->eWhen == EffectWhen::Never || (pEntry->eWhen == EffectWhen::CameraFailed && bDone))
        return;
    if (m_pCamera)
        ApplyEffect(pEntry->eEffect);
}

void VideoView::ApplyEffect(SoftwareEffect eEffect)
{
    IVideoRender* pRender = m_pViewWidget->GetRenderWidget()->GetVideoRender();
    switch (eEffect)
    {
    case SoftwareEffect::Rotate:
        m_nRotateAngle = m_nRotateAngle == 270 ? 0 : m_nRotateAngle + 90;
        g_nRotateAngle = m_nRotateAngle;
        m_pViewWidget->SetRotateAngle(m_nRotateAngle);
        break;
    case SoftwareEffect::Mirror:
        m_bMirror = !m_bMirror;
        m_pViewWidget->GetRenderWidget()->SetMirrorFlag(m_bMirror);
        pRender->SetMirror(m_bMirror);
        break;
    case SoftwareEffect::Freeze:
        m_bFrozen = !m_bFrozen;
        break;
    case SoftwareEffect::Mosaic:
        m_bMosaic = !m_bMosaic;
        pRender->SetMosaic(m_bMosaic);
        break;
    case SoftwareEffect::ZoomInHeld:
        m_bZoomInHeld = true;
        break;
    case SoftwareEffect::ZoomOutHeld:
        m_bZoomOutHeld = true;
        break;
    case SoftwareEffect::ZoomRelease:
        m_bZoomInHeld = false;
        m_bZoomOutHeld = false;
        break;
    case SoftwareEffect::Compare:
        m_bCompare = !m_bCompare;
        m_bTitle = false;
        pRender->SetCompare(m_bCompare);
        break;
    case SoftwareEffect::Title:
        m_bTitle = !m_bTitle;
        m_bCompare = false;
        pRender->SetTitle(m_bTitle);
        break;
    case SoftwareEffect::None:
        break;
    }
}

void VideoView::OnSetControlHappend(int nType)
{
    switch (nType)
    {
    case 0:
        m_pRecorder->TakePhoto(m_pViewWidget->GetRenderWidget());
        break;
    case 1:
        m_pRecorder->StartOrStop(m_pViewWidget->GetRenderWidget(), m_nFrameWidth, m_nFrameHeight);
        break;
    case 2:
        RunSettingDialog();
        break;
    default:
        break;
    }
}

void VideoView::RunSettingDialog()
{
    SettingDlg* pDialog = new SettingDlg(nullptr);
    pDialog->exec();
    const bool bChanged = pDialog->m_bChanged;
    const int nIndex = pDialog->m_nDeviceIndex;
    delete pDialog;
    if (!bChanged)
        return;
    if (m_pCamera)
    {
        m_pFrameTimer->stop();
        m_pCamera->Release();
        m_pCamera = nullptr;
    }
    // An empty list has no index to open; only the macOS build's network
    // camera does without one.
    if (g_pDeviceMgr && (nIndex >= 0 || (!kWindowsBuild && g_bNetworkCamera)))
        m_pCamera = g_pDeviceMgr->CreateCamera(nIndex, 0);
    if (m_pCamera)
        m_pFrameTimer->start(kSwitchedFrameIntervalMs);
}
