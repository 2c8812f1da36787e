#include "VideoView.h"

#include "BuildConfig.h"
#include "ControlCodes.h"
#include "Globals.h"
#include "ICamera.h"
#include "ICameraControls.h"
#include "ICameraNotify.h"
#include "ICameraScaling.h"
#include "ICameraStatus.h"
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
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
constexpr int kFrameIntervalMs = 50;
constexpr int kSwitchedFrameIntervalMs = 200;
constexpr int kCheckIntervalMs = 250;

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

// Turns the camera thread's news into one queued call on the GUI thread; news
// that comes while a call is still queued joins it, so a flood of pictures
// never piles up events.
class VideoView::FrameRelay final : public IFrameListener
{
public:
    explicit FrameRelay(VideoView* pView) : m_pView(pView) {}
    void OnFramePublished() override
    {
        if (m_bQueued.exchange(true))
            return;
        VideoView* pView = m_pView;
        QMetaObject::invokeMethod(pView, [pView] { pView->OnFrameArrived(); }, Qt::QueuedConnection);
    }
    // The queued call is being handled: news from now on queues another.
    void Rearm() { m_bQueued = false; }

private:
    VideoView* m_pView;
    std::atomic<bool> m_bQueued{false};
};

VideoView::VideoView(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::VideoView)
    , m_pCamera(nullptr)
    , m_pFrameTimer(nullptr)
    , m_pNotify(nullptr)
    , m_pScaling(nullptr)
    , m_sizeShownArea(-1, -1)
    , m_bShownTurned(false)
    , m_bScaledShown(false)
    , m_pRelay(nullptr)
    , m_pShowTimer(nullptr)
    , m_nLastShownNs(-1)
    , m_nLastArrivalNs(-1)
    , m_dPeriodMs(0)
    , m_dLastGapMs(0)
    , m_dFpsIntervalMs(1000.0 / Settings::FramesPerSecond())
    , m_pCheckTimer(nullptr)
    , m_bHasChoice(false)
    , m_bNetworkCamera(false)
    , m_uLastSequence(0)
    , m_bCameraWasOpened(false)
    , m_bGoneSeen(false)
    , m_bInDialog(false)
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
    m_clock.start();
    m_pRelay = new FrameRelay(this);
    m_pShowTimer = new QTimer(this);
    m_pShowTimer->setSingleShot(true);
    m_pShowTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pShowTimer, &QTimer::timeout, this, &VideoView::OnShowTimer);

    const int nCount = g_pDeviceMgr ? g_pDeviceMgr->GetDeviceCount() : 0;
    // The camera is remembered by identity and name, also when it cannot be
    // opened now. A stored choice not listed yet (a phone behind a slowly
    // starting adb) is kept: the sign shows until it appears, and no other
    // camera is opened in its place. Without a choice the first one is used.
    m_strCameraName = Settings::DeviceName().toUtf8();
    m_strCameraId = Settings::DeviceId().toUtf8();
    m_bHasChoice = Settings::HasDeviceChoice() && (!m_strCameraName.isEmpty() || !m_strCameraId.isEmpty());
    if (g_pDeviceMgr)
    {
        const int nIndex = FindChosenCamera();
        if (nIndex >= 0)
            SetCamera(g_pDeviceMgr->CreateCamera(nIndex, 0), nIndex);
        else if (nCount > 0 && !m_bHasChoice)
            SetCamera(g_pDeviceMgr->CreateCamera(0, 0), 0);
    }

    m_pRecorder = new VideoViewRecorder(this);
    m_pRecorder->SetStoppedHandler([this] { emit RecordingStopped(); });
    m_pFrameTimer = new QTimer(this);
    connect(m_pFrameTimer, &QTimer::timeout, this, &VideoView::OnReadFrame);
    m_pFrameTimer->start(kFrameIntervalMs);
    m_pCheckTimer = new QTimer(this);
    connect(m_pCheckTimer, &QTimer::timeout, this, &VideoView::OnCheckCamera);
    m_pCheckTimer->start(kCheckIntervalMs);
}

VideoView::~VideoView()
{
    // A running recording stops first: its thread still reads the renderer.
    delete m_pRecorder;
    m_pRecorder = nullptr;
    if (m_pCamera)
        ReleaseCamera();
    delete m_pRelay;
    delete m_pUi;
}

int VideoView::FrameInterval() const
{
    return m_pFrameTimer->isActive() ? m_pFrameTimer->interval() : 0;
}

bool VideoView::IsNoSignalShown() const
{
    return m_pViewWidget->IsNoSignalShown();
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pViewWidget->setFixedSize(size());
    // A window resized or gone full screen shows its pictures at another size.
    UpdateShownArea();
    ShowScaledAgain();
}

bool VideoView::NeedsFullPicture() const
{
    IVideoRender* pRender = m_pViewWidget->GetRenderWidget()->GetVideoRender();
    return m_nRemarkType != kRemarkNone || pRender->HasRemarks() || m_bMosaic || m_bCompare || m_bTitle
        || m_nZoomLevel > 0 || m_bZoomInHeld || m_bZoomOutHeld || (m_pRecorder && m_pRecorder->IsRecording());
}

void VideoView::UpdateShownArea()
{
    if (!m_pScaling)
        return;
    QSize sizeArea(0, 0);
    if (!NeedsFullPicture())
    {
        // In device pixels: a screen of several pixels per point gets them all.
        const double dRatio = std::max(1.0, m_pViewWidget->devicePixelRatioF());
        sizeArea = QSize(std::max(1, static_cast<int>(m_pViewWidget->width() * dRatio)),
                         std::max(1, static_cast<int>(m_pViewWidget->height() * dRatio)));
    }
    const bool bTurned = m_nRotateAngle == 90 || m_nRotateAngle == 270;
    if (sizeArea == m_sizeShownArea && bTurned == m_bShownTurned)
        return;
    m_sizeShownArea = sizeArea;
    m_bShownTurned = bTurned;
    m_pScaling->SetShownArea(sizeArea.width(), sizeArea.height(), bTurned);
}

void VideoView::ShowFullPicture()
{
    UpdateShownArea();
    if (!m_bScaledShown || !m_pCamera || !m_pScaling)
        return;
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (!m_pScaling->GetFrameAt(0, 0, &pBuffer, &nSize, &nWidth, &nHeight))
        return;
    if (pBuffer && nWidth > 0 && nHeight > 0 && static_cast<qint64>(nWidth) * nHeight * 4 <= nSize)
        HandOver(pBuffer, nWidth, nHeight, QSize(nWidth, nHeight));
    m_pCamera->ReleaseFrame();
}

void VideoView::ShowScaledAgain()
{
    // Also a picture held at its full size goes smaller when the window does.
    if (m_sizeScaledShown.isEmpty() || !m_pCamera || !m_pScaling || NeedsFullPicture())
        return;
    int nWidth = 0;
    int nHeight = 0;
    ShownPictureSize(m_nFrameWidth, m_nFrameHeight, m_sizeShownArea.width(), m_sizeShownArea.height(),
                     m_bShownTurned, &nWidth, &nHeight);
    if (QSize(nWidth, nHeight) == m_sizeScaledShown)
        return;
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    if (!m_pScaling->GetFrameAt(nWidth, nHeight, &pBuffer, &nSize, &nWidth, &nHeight))
        return;
    if (pBuffer && nWidth > 0 && nHeight > 0 && static_cast<qint64>(nWidth) * nHeight * 4 <= nSize)
        HandOver(pBuffer, nWidth, nHeight, QSize(m_nFrameWidth, m_nFrameHeight));
    m_pCamera->ReleaseFrame();
}

void VideoView::HandOver(const unsigned char* pBuffer, int nWidth, int nHeight, const QSize& sizePicture)
{
    const QImage image(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32);
    m_bScaledShown = QSize(nWidth, nHeight) != sizePicture;
    m_sizeScaledShown = m_pScaling ? image.size() : QSize();
    m_pViewWidget->TakeFrame(image, sizePicture);
}

unsigned int VideoView::CameraControlCodes() const
{
    // No camera, or one that was open and is gone: nothing to control.
    if (m_bControlsLost || !m_pCamera)
        return 0;
    auto* pControls = dynamic_cast<ICameraControls*>(m_pCamera);
    if (!pControls)
        return ~0u;
    unsigned int uCodes = 0;
    for (int nCode = 0; nCode < CONTROL_COUNT; ++nCode)
        if (pControls->CanControl(nCode))
            uCodes |= 1u << nCode;
    return uCodes;
}

double VideoView::ShowInterval() const
{
    double dInterval = m_dFpsIntervalMs;
    if (m_pFrameTimer && m_pFrameTimer->interval() == kSwitchedFrameIntervalMs)
        dInterval = std::max(dInterval, double(kSwitchedFrameIntervalMs));
    // More pictures than the screen shows would be composed for nothing.
    const QScreen* pScreen = screen();
    if (pScreen && pScreen->refreshRate() > 1)
        dInterval = std::max(dInterval, 1000.0 / pScreen->refreshRate());
    return dInterval;
}

void VideoView::ReleaseCamera()
{
    if (m_pNotify)
        m_pNotify->SetFrameListener(nullptr);
    m_pNotify = nullptr;
    m_pScaling = nullptr;
    m_pShowTimer->stop();
    m_pCamera->Release();
    m_pCamera = nullptr;
}

void VideoView::SetCamera(ICamera* pCamera, int nIndex)
{
    m_pCamera = pCamera;
    m_bControlsLost = false;
    emit CameraControlsChanged(CameraControlCodes());
    m_pNotify = dynamic_cast<ICameraNotify*>(pCamera);
    // A new camera is told the area before its first picture.
    m_pScaling = dynamic_cast<ICameraScaling*>(pCamera);
    m_sizeShownArea = QSize(-1, -1);
    m_sizeScaledShown = QSize();
    UpdateShownArea();
    m_nLastArrivalNs = -1;
    m_dPeriodMs = 0;
    m_dLastGapMs = 0;
    if (m_pNotify)
    {
        m_pNotify->SetFrameListener(m_pRelay);
        // A picture published before the listener was set is told of here.
        m_pRelay->OnFramePublished();
    }
    m_bNetworkCamera = kBuild.bNetworkCamera && g_bNetworkCamera;
    if (g_pDeviceMgr && !m_bNetworkCamera)
    {
        if (const char* pName = g_pDeviceMgr->GetCameraName(nIndex))
        {
            m_strCameraName = pName;
            const char* pId = g_pDeviceMgr->GetCameraId(nIndex);
            m_strCameraId = pId ? QByteArray(pId) : QByteArray();
            // Its namesakes now are other cameras: losing this one must never
            // switch to one of them.
            m_listOtherIds.clear();
            const int nCount = g_pDeviceMgr->GetDeviceCount();
            for (int i = 0; i < nCount; ++i)
            {
                const char* pOtherName = g_pDeviceMgr->GetCameraName(i);
                const char* pOtherId = g_pDeviceMgr->GetCameraId(i);
                if (i != nIndex && pOtherName && m_strCameraName == pOtherName && pOtherId && *pOtherId)
                    m_listOtherIds.append(QByteArray(pOtherId));
            }
        }
    }
    m_uLastSequence = 0;
    // Open already when made: lost before the first check, it still counts
    // as a camera that went away.
    m_bCameraWasOpened = m_pCamera && m_pCamera->IsOpened();
    m_bGoneSeen = false;
    m_sinceCameraOpened.start();
    m_sincePicture.invalidate();
    m_uLastProgress = 0;
    m_sinceProgress.invalidate();
}

void VideoView::OnReadFrame()
{
    // A camera that tells of its pictures is not polled.
    if (!m_pNotify)
        ComposeNewest();
}

void VideoView::OnFrameArrived()
{
    m_pRelay->Rearm();
    if (!m_pCamera || !m_pNotify || m_bFrozen)
        return;
    const qint64 nNow = m_clock.nsecsElapsed();
    if (m_nLastArrivalNs >= 0)
    {
        const double dGapMs = (nNow - m_nLastArrivalNs) / 1e6;
        if (dGapMs > 0 && dGapMs < 1000)
        {
            m_dPeriodMs = m_dPeriodMs > 0 ? 0.75 * m_dPeriodMs + 0.25 * dGapMs : dGapMs;
            m_dLastGapMs = dGapMs;
        }
    }
    m_nLastArrivalNs = nNow;
    ScheduleShow();
}

void VideoView::ScheduleShow()
{
    const double dInterval = ShowInterval();
    const qint64 nNow = m_clock.nsecsElapsed();
    const double dWaitMs = m_nLastShownNs < 0 ? 0 : dInterval - (nNow - m_nLastShownNs) / 1e6;
    if (dWaitMs <= 0)
    {
        m_pShowTimer->stop();
        OnShowTimer();
        return;
    }
    // A picture held back long is old when it is shown: when the camera's
    // next one is due sooner, that one is shown instead as it arrives, and
    // this one only if none comes (late enough that a next picture delayed
    // by a busy machine still finds the interval open).
    // A camera that sends in clumps (Wi-Fi) has gaps far from its average:
    // the next picture is expected after the last gap seen when that was
    // shorter, so the end of a clump is shown when the interval ends.
    double dDueMs = dWaitMs;
    const double dPeriodMs = m_dLastGapMs > 0 ? std::min(m_dPeriodMs, m_dLastGapMs) : m_dPeriodMs;
    if (dPeriodMs > 0 && dWaitMs > std::min(dPeriodMs, dInterval) / 2)
        dDueMs = std::max(dWaitMs + dPeriodMs, 3 * dPeriodMs);
    m_pShowTimer->start(static_cast<int>(std::ceil(dDueMs)));
}

void VideoView::OnShowTimer()
{
    if (ComposeNewest())
        m_nLastShownNs = m_clock.nsecsElapsed();
}

bool VideoView::ComposeNewest()
{
    if (!m_pCamera || m_bFrozen)
        return false;
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (!m_pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        return false;
    // A frame that does not hold width x height pixels is dropped, never read past its end.
    const bool bValid = pBuffer && nWidth > 0 && nHeight > 0 &&
                        static_cast<qint64>(nWidth) * nHeight * 4 <= static_cast<qint64>(nSize);
    if (bValid)
    {
        // A camera without a picture sequence counts every frame as new.
        auto* pStatus = dynamic_cast<ICameraStatus*>(m_pCamera);
        const uint64_t uSequence = pStatus ? pStatus->GetFrameSequence() : m_uLastSequence + 1;
        if (uSequence == m_uLastSequence && m_sincePicture.isValid())
        {
            // The picture the renderer already holds: composing it again
            // would only cost time, most of all while the camera is gone.
            m_pCamera->ReleaseFrame();
            return false;
        }
        m_uLastSequence = uSequence;
        m_sincePicture.start();
        m_bCameraWasOpened = true;
        m_bGoneSeen = false;
        m_pViewWidget->SetNoSignal(false);
        // A camera converting into the shown size tells the picture's own size.
        QSize sizePicture(nWidth, nHeight);
        int nPictureWidth = 0;
        int nPictureHeight = 0;
        if (m_pScaling && m_pScaling->GetPictureSize(&nPictureWidth, &nPictureHeight))
            sizePicture = QSize(nPictureWidth, nPictureHeight);
        m_nFrameWidth = sizePicture.width();
        m_nFrameHeight = sizePicture.height();
        UpdateShownArea();
        if (sizePicture != QSize(nWidth, nHeight) && NeedsFullPicture())
        {
            // Converted small before the full one was asked for: that
            // picture again at its full size.
            m_pCamera->ReleaseFrame();
            if (!m_pScaling->GetFrameAt(0, 0, &pBuffer, &nSize, &nWidth, &nHeight))
                return false;
            if (!pBuffer || nWidth <= 0 || nHeight <= 0 || static_cast<qint64>(nWidth) * nHeight * 4 > nSize)
            {
                m_pCamera->ReleaseFrame();
                return false;
            }
        }
        if constexpr (kBuild.bHeldZoom)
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
            HandOver(pBuffer, nWidth, nHeight, sizePicture);
        }
        else
        {
            const QImage image(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32);
            const int nLevel = m_nZoomLevel;
            const QRect rcCrop(16 * nLevel, 9 * nLevel, 32 * nLevel < nWidth ? nWidth - 32 * nLevel : 32,
                               18 * nLevel < nHeight ? nHeight - 18 * nLevel : 18);
            m_bScaledShown = false;
            m_sizeScaledShown = QSize();
            m_pViewWidget->TakeFrame(
                image.copy(rcCrop).scaled(nWidth, nHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        }
    }
    m_pCamera->ReleaseFrame();
    return bValid;
}

void VideoView::OnCheckCamera()
{
    const bool bOpened = m_pCamera && m_pCamera->IsOpened();
    m_bCameraWasOpened = m_bCameraWasOpened || bOpened;
    // A camera that was open and is gone takes its buttons with it until
    // it, or another, is open again (a frozen picture too).
    const bool bControlsLost = m_pCamera && !bOpened && m_bCameraWasOpened;
    if (bControlsLost != m_bControlsLost)
    {
        m_bControlsLost = bControlsLost;
        emit CameraControlsChanged(CameraControlCodes());
    }
    if (m_bFrozen)
    {
        // A frozen picture is the user's choice, not a lost camera.
        m_pViewWidget->SetNoSignal(false);
        return;
    }
    // A camera still opening gets the same grace as one between pictures;
    // one that was open and reports itself gone shows the sign at once.
    // A camera just opened (first or again) is measured from its opening,
    // with the longer grace for its first picture.
    const qint64 nQuietMs = m_sincePicture.isValid() ? m_sincePicture.elapsed()
                          : m_pCamera                ? m_sinceCameraOpened.elapsed()
                                                     : kReopenAfterMs;
    const int nReopenAfterMs = m_sincePicture.isValid() ? kReopenAfterMs : kFirstPictureGraceMs;
    // A camera still working toward its first picture (a unit of thousands
    // of 4K pictures on a busy machine) keeps its grace from its latest
    // progress: opening it again would only start that work afresh.
    qint64 nReopenQuietMs = nQuietMs;
    if (m_pCamera && !m_sincePicture.isValid())
    {
        auto* pStatus = dynamic_cast<ICameraStatus*>(m_pCamera);
        const uint64_t uProgress = pStatus ? pStatus->GetProgressSequence() : 0;
        if (uProgress != m_uLastProgress)
        {
            m_uLastProgress = uProgress;
            m_sinceProgress.start();
        }
        if (m_sinceProgress.isValid())
            nReopenQuietMs = std::min(nReopenQuietMs, m_sinceProgress.elapsed());
    }
    const bool bGone = m_pCamera && !bOpened && (m_bCameraWasOpened || nQuietMs >= kNoSignalAfterMs);
    m_bGoneSeen = m_bGoneSeen || bGone;
    m_pViewWidget->SetNoSignal(!m_pCamera || m_bGoneSeen || nQuietMs >= kNoSignalAfterMs);

    const bool bReopen = m_pCamera ? bGone || nReopenQuietMs >= nReopenAfterMs
                                   : m_bHasChoice || !m_strCameraName.isEmpty() || !m_strCameraId.isEmpty();
    if (bReopen && !m_bInDialog && (!m_sinceReopen.isValid() || m_sinceReopen.elapsed() >= kReopenEveryMs))
        ReopenCamera();
}

void VideoView::ReopenCamera()
{
    if (!g_pDeviceMgr)
        return;
    m_sinceReopen.start();
    int nIndex = 0;
    if (!m_bNetworkCamera)
    {
        // The camera may come back under another index, or not yet. With
        // none open and none chosen, the rule of the start applies: the first.
        g_pDeviceMgr->Refresh();
        nIndex = FindChosenCamera();
        if (nIndex < 0 && !m_pCamera && !m_bHasChoice && g_pDeviceMgr->GetDeviceCount() > 0)
            nIndex = 0;
        if (nIndex < 0)
            return;
    }
    const bool bSignShown = m_pViewWidget->IsNoSignalShown() || m_bGoneSeen;
    m_pFrameTimer->stop();
    if (m_pCamera)
        ReleaseCamera();
    // The new camera gets the grace of a first opening; the sign stays
    // until its first picture comes.
    SetCamera(g_pDeviceMgr->CreateCamera(nIndex, 0), nIndex);
    m_bGoneSeen = bSignShown;
    if (m_pCamera)
        m_pFrameTimer->start(kFrameIntervalMs);
}

int VideoView::FindChosenCamera() const
{
    if (!g_pDeviceMgr)
        return -1;
    if (!m_strCameraId.isEmpty())
    {
        const int nIndex = g_pDeviceMgr->FindCameraById(m_strCameraId.constData());
        if (nIndex >= 0)
            return nIndex;
    }
    if (m_strCameraName.isEmpty())
        return -1;
    // By name: the first namesake that is not known as another camera. With
    // an identity stored, a namesake of another identity is taken only when
    // it is not one seen beside ours (ours may have come back elsewhere).
    const int nCount = g_pDeviceMgr->GetDeviceCount();
    for (int i = 0; i < nCount; ++i)
    {
        const char* pName = g_pDeviceMgr->GetCameraName(i);
        if (!pName || m_strCameraName != pName)
            continue;
        const char* pId = g_pDeviceMgr->GetCameraId(i);
        if (m_strCameraId.isEmpty() || !pId || !*pId || !m_listOtherIds.contains(QByteArray(pId)))
            return i;
    }
    return -1;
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
    // A tool draws in the full picture's pixels.
    OnNeedChanged();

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
        if (!m_bFrozen && m_sincePicture.isValid())
            m_sincePicture.start();   // the camera had no reason to be polled
        // A picture that came while frozen is shown now, not at the next one.
        if (!m_bFrozen && m_pNotify)
            m_pRelay->OnFramePublished();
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
    OnNeedChanged();
}

void VideoView::OnNeedChanged()
{
    UpdateShownArea();
    if (NeedsFullPicture())
        ShowFullPicture();
    else
        ShowScaledAgain();
}

void VideoView::OnSetControlHappend(int nType)
{
    switch (nType)
    {
    case 0:
        // A photo is taken of the full picture, also when a smaller one is shown.
        ShowFullPicture();
        m_pRecorder->TakePhoto(m_pViewWidget->GetRenderWidget());
        break;
    case 1:
        // A recording gets full pictures from its first one on.
        ShowFullPicture();
        m_pRecorder->StartOrStop(m_pViewWidget->GetRenderWidget(), m_nFrameWidth, m_nFrameHeight);
        UpdateShownArea();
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
    // The stored identity may be an older one (the camera came back under
    // another): the dialog shows the camera of this view, found in the list
    // it has just made, and a choice is compared with that one.
    if (!m_bNetworkCamera)
        pDialog->SelectDevice(FindChosenCamera());
    // The dialog lists the cameras afresh: no reopening meanwhile.
    m_bInDialog = true;
    pDialog->exec();
    m_bInDialog = false;
    const bool bChanged = pDialog->m_bChanged;
    m_dFpsIntervalMs = 1000.0 / Settings::FramesPerSecond();
    const int nIndex = pDialog->m_nDeviceIndex;
    delete pDialog;
    if (!bChanged)
        return;
    if (m_pCamera)
    {
        m_pFrameTimer->stop();
        ReleaseCamera();
    }
    // An empty list has no index to open; only the macOS build's network
    // camera does without one.
    ICamera* pCamera = nullptr;
    if (g_pDeviceMgr && (nIndex >= 0 || (kBuild.bNetworkCamera && g_bNetworkCamera)))
        pCamera = g_pDeviceMgr->CreateCamera(nIndex, 0);
    SetCamera(pCamera, nIndex);
    // The choice was stored by the dialog: it is kept from now on.
    m_bHasChoice = !m_bNetworkCamera && g_pDeviceMgr && nIndex >= 0 && g_pDeviceMgr->GetCameraName(nIndex);
    m_sinceReopen.start();
    if (m_pCamera)
        m_pFrameTimer->start(kSwitchedFrameIntervalMs);
}
