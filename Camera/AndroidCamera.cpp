#include "Camera/AndroidCamera.h"

#include "BuildConfig.h"

#include <QDebug>
#include <QLoggingCategory>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// Silent unless switched on: QT_LOGGING_RULES="pavilux.android.camera.debug=true".
Q_LOGGING_CATEGORY(lcAndroidCamera, "pavilux.android.camera", QtInfoMsg)

namespace
{

// True when decoding can start afresh at this access unit: it holds an IDR
// picture or a sequence parameter set before its first picture slice.
bool IsKeyFrameUnit(const unsigned char* pData, size_t uLength)
{
    size_t i = 0;
    while (i + 3 < uLength)
    {
        if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1)
        {
            const int nType = pData[i + 3] & 0x1F;
            if (nType == 5 || nType == 7)
                return true;
            if (nType >= 1 && nType <= 4)
                return false;   // a picture slice that needs earlier pictures
            i += 4;
        }
        else
        {
            ++i;
        }
    }
    return false;
}

// Appends the sequence and picture parameter sets of a unit, each with a
// four-byte start code, to vecSps and vecPps; a newer one replaces an older.
void KeepParameterSets(const std::vector<unsigned char>& unit, std::vector<unsigned char>& vecSps,
                       std::vector<unsigned char>& vecPps)
{
    const size_t uLength = unit.size();
    size_t uNal = 0;
    bool bInNal = false;
    auto take = [&](size_t uEnd) {
        if (!bInNal || uNal >= uEnd)
            return;
        const int nType = unit[uNal] & 0x1F;
        if (nType != 7 && nType != 8)
            return;
        // The zero byte of a following four-byte start code is not part of it.
        while (uEnd > uNal + 1 && unit[uEnd - 1] == 0)
            --uEnd;
        std::vector<unsigned char>& vecSet = nType == 7 ? vecSps : vecPps;
        vecSet.assign({0, 0, 0, 1});
        vecSet.insert(vecSet.end(), unit.begin() + long(uNal), unit.begin() + long(uEnd));
    };
    for (size_t i = 0; i + 2 < uLength; ++i)
    {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1)
        {
            take(i);
            uNal = i + 3;
            bInNal = true;
            i += 2;
        }
    }
    take(uLength);
}

bool HasSps(const std::vector<unsigned char>& unit)
{
    int nWidth = 0;
    int nHeight = 0;
    return FindSpsPictureSize(unit.data(), int(unit.size()), &nWidth, &nHeight);
}

// Client ids differ between cameras, also those made in the same second.
std::string NewClientId()
{
    static std::mutex s_mutex;
    static std::mt19937_64 s_engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    static const char kDigits[] = "0123456789abcdef";
    std::string strId(32, '0');
    std::lock_guard<std::mutex> lock(s_mutex);
    for (char& c : strId)
        c = kDigits[s_engine() % 16];
    return strId;
}

} // namespace

AndroidCamera::AndroidCamera()
    : m_strClientId(NewClientId())
{
    m_strClientName = m_strClientId;
    // A unit of many pictures shows its progress, not only its last picture.
    m_decoder.SetPictureCallback([this](int nWidth, int nHeight) { PublishFrame(nWidth, nHeight); });
}

AndroidCamera::~AndroidCamera()
{
    Close();
    delete[] m_pFrame;
    delete[] m_pBackFrame;
    av_frame_free(&m_pFramePicture);
    av_frame_free(&m_pHandedPicture);
    av_freep(&m_pAtBuffer);
    sws_freeContext(m_pAtScaler);
}

bool AndroidCamera::Open(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort, int /*nReserved*/)
{
    if (m_bOpened || m_pConnectThread)
        return false;
    // Without a port there is nothing to connect to, and a camera that can
    // never show a picture must not pass for an open one.
    in_addr address;
    if (!pAddress || ::inet_aton(pAddress, &address) == 0 || (uCommandPort == 0 && uVideoPort == 0))
        return false;

    // Kept before connecting: the device may report state 1, and so start
    // the video channel, as soon as the command connection exists.
    m_strAddress = pAddress;
    m_uCommandPort = uCommandPort;
    m_uVideoPort = uVideoPort;

    m_bOpened = true;
    // Opening the decoder (probing for hardware) and connecting may take as
    // long as the machine and the peer like: never on the caller's thread,
    // which is the live view's.
    m_pConnectThread = new std::thread(&AndroidCamera::ConnectLoop, this);
    return true;
}

void AndroidCamera::ConnectLoop()
{
    bool bDecoderOpen = false;
    if constexpr (!kBuild.bSoftwareDecodeOnly)
    {
        bDecoderOpen = m_decoder.Open(true);
        if (!bDecoderOpen)
            m_decoder.Close();
    }
    if (!bDecoderOpen)
        bDecoderOpen = m_decoder.Open(false);
    if (!bDecoderOpen)
    {
        OnLost("no H.264 decoder");
        return;
    }
    m_bDecoderReady = true;
    ++m_nHolders;
    m_pDecodeThread = new std::thread(&AndroidCamera::DecodeLoop, this);
    if (m_bClosing)
        return;

    if (m_uCommandPort == 0)
    {
        StartVideoChannel();
        return;
    }
    if (!m_commandChannel.Connect(m_strAddress.c_str(), m_uCommandPort, [this] { StartVideoChannel(); },
                                  [this] { OnLost("command connection closed"); }))
    {
        OnLost("command connection failed");
        return;
    }
    m_bCommandConnected = true;
    m_commandChannel.GetClientLocalInfoData(m_strClientId, m_strClientName);
    m_commandChannel.RequestDeviceState();
}

void AndroidCamera::OnLost(const char* pWhat)
{
    // A Close of ours ends channels too: that is no loss.
    if (m_bClosing || m_bLost.exchange(true))
        return;
    qCDebug(lcAndroidCamera) << "camera lost:" << pWhat;
}

bool AndroidCamera::OpenWithoutLink()
{
    if (m_bOpened || !m_decoder.Open(false))
        return false;
    m_bOpened = true;
    return true;
}

void AndroidCamera::StartVideoChannel()
{
    m_videoChannel.Close();
    if (m_bClosing)
        return;
    ++m_uVideoConnectAttempts;
    if (m_videoChannel.Connect(m_strAddress.c_str(), m_uVideoPort,
                               [this](const unsigned char* pData, uint32_t uLength) { OnVideoData(pData, uLength); },
                               [this] {
                                   if (m_videoChannel.HasOversizedUnit())
                                       ReportLoss(StreamLoss::UnitTooLarge);
                                   else
                                       OnLost("video connection closed");
                               }))
        ++m_uVideoConnections;
    else
        OnLost("video connection failed");
}

void AndroidCamera::Close()
{
    Shutdown(true);
}

void AndroidCamera::Shutdown(bool bJoinDecoder)
{
    // Nothing below may wait on the peer: attempts and waits in progress end
    // now, and no new connection is made.
    m_bClosing = true;
    m_commandChannel.Abort();
    m_videoChannel.Abort();
    if (m_pConnectThread)
    {
        m_pConnectThread->join();
        delete m_pConnectThread;
        m_pConnectThread = nullptr;
    }
    // The command channel's receive thread may reopen the video channel: it
    // has to end before the video channel is closed for good.
    m_commandChannel.Close();
    m_videoChannel.Close();
    m_bCommandConnected = false;
    bool bDecoderInUse = false;
    if (m_bOpened)
    {
        m_bOpened = false;
        // A unit of many pictures is left between two of them: Close never
        // waits for a whole unit to be decoded.
        m_decoder.Interrupt();
        {
            // Taken so that the wake-up cannot fall between the thread's
            // look at the flag and its wait.
            std::lock_guard<std::mutex> lock(m_queueMutex);
        }
        m_queueCondition.notify_all();
        if (m_pDecodeThread)
        {
            // Even the rest of one picture may take long at the thread's
            // lower priority on a busy machine: Release leaves it to finish
            // and to end the camera.
            if (bJoinDecoder)
                m_pDecodeThread->join();
            else
                m_pDecodeThread->detach();
            bDecoderInUse = !bJoinDecoder;
            delete m_pDecodeThread;
            m_pDecodeThread = nullptr;
        }
    }
    if (!bDecoderInUse)
        m_decoder.Close();
}

void AndroidCamera::OnVideoData(const unsigned char* pData, uint32_t uLength)
{
    ++m_uUnitsReceived;
    if (m_eLoss != StreamLoss::None)
    {
        ++m_uUnitsDropped;
        return;
    }
    // Memory running out costs this unit, not the program.
    try
    {
        QueuedUnit unit;
        unit.data.assign(pData, pData + uLength);
        unit.bKeyFrame = IsKeyFrameUnit(pData, uLength);

        std::unique_lock<std::mutex> lock(m_queueMutex);
        if (m_bSkipToKeyFrame)
        {
            const bool bWaitedEnough = std::chrono::steady_clock::now() - m_skipSince
                >= std::chrono::milliseconds(kKeyFrameWaitMs);
            if (!unit.bKeyFrame && !bWaitedEnough)
            {
                ++m_uUnitsDropped;
                return;
            }
            // Without a key frame the next pictures refer to ones that were
            // dropped: damaged until the stream refreshes them, but moving.
            if (!unit.bKeyFrame)
                ++m_uResumesWithoutKeyFrame;
            m_bSkipToKeyFrame = false;
            QueueDroppedParameterSets(HasSps(unit.data));
        }
        m_queue.push_back(std::move(unit));
        m_uQueuedBytes += m_queue.back().data.size();
        if (m_queue.size() > kMaxQueuedUnits || m_uQueuedBytes > kMaxQueuedBytes)
            DropBacklog();
    }
    catch (const std::bad_alloc&)
    {
        ++m_uUnitsDropped;
        return;
    }
    m_queueCondition.notify_one();
}

void AndroidCamera::ReportLoss(StreamLoss eLoss)
{
    StreamLoss eNone = StreamLoss::None;
    if (!m_eLoss.compare_exchange_strong(eNone, eLoss))
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_uUnitsDropped += m_queue.size();
        m_queue.clear();
        m_uQueuedBytes = 0;
    }
    OnLost(eLoss == StreamLoss::PictureTooLarge ? "picture above the size limit" : "unit above the length limit");
}

void AndroidCamera::DropBacklog()
{
    // Keep from the newest key frame on; without one nothing queued can be
    // decoded cleanly, so wait for the next key frame.
    size_t uKeep = m_queue.size();
    for (size_t i = m_queue.size(); i-- > 0;)
    {
        if (m_queue[i].bKeyFrame)
        {
            uKeep = i;
            break;
        }
    }
    if (uKeep == 0)
    {
        // The oldest unit is the newest key frame: everything after it is
        // needed. Drop all to stay bounded, and restart at the next key frame.
        uKeep = m_queue.size();
    }
    if (uKeep == m_queue.size())
    {
        m_bSkipToKeyFrame = true;
        m_skipSince = std::chrono::steady_clock::now();
    }
    for (size_t i = 0; i < uKeep; ++i)
    {
        // Parameter sets sent before the key frame kept (a new picture size)
        // are needed to decode it: the newest ones are kept.
        KeepParameterSets(m_queue.front().data, m_droppedSps, m_droppedPps);
        m_uQueuedBytes -= m_queue.front().data.size();
        m_queue.pop_front();
        ++m_uUnitsDropped;
    }
    if (!m_queue.empty())
        QueueDroppedParameterSets(HasSps(m_queue.front().data));
}

void AndroidCamera::QueueDroppedParameterSets(bool bFrontHasOwn)
{
    if (!bFrontHasOwn && (!m_droppedSps.empty() || !m_droppedPps.empty()))
    {
        QueuedUnit sets;
        sets.data = m_droppedSps;
        sets.data.insert(sets.data.end(), m_droppedPps.begin(), m_droppedPps.end());
        sets.bKeyFrame = true;
        m_uQueuedBytes += sets.data.size();
        m_queue.push_front(std::move(sets));
    }
    m_droppedSps.clear();
    m_droppedPps.clear();
}

size_t AndroidCamera::GetQueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_uQueuedBytes;
}

void AndroidCamera::DecodeLoop()
{
    // A stream that costs more than a core (units of thousands of 4K
    // pictures) must not take the live view's thread's turn on a busy
    // machine: decoding yields to it once the first picture is out
    // (PublishFrame). Before, the view has nothing to show, and the first
    // picture decoded at the lower priority may take seconds.
    m_nNormalPriorityTid = ::syscall(SYS_gettid);
    while (m_bOpened)
    {
        if (DecodeNext())
            continue;
        // Woken by each new unit; the time-out bounds how long Close waits
        // for this thread.
        std::unique_lock<std::mutex> lock(m_queueMutex);
        if (m_queue.empty() && m_bOpened)
            m_queueCondition.wait_for(lock, std::chrono::milliseconds(10));
    }
    // After a Release the camera is this thread's to end.
    if (--m_nHolders == 0)
        delete this;
}

bool AndroidCamera::DecodeNext()
{
    QueuedUnit unit;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.empty())
            return false;
        unit = std::move(m_queue.front());
        m_queue.pop_front();
        m_uQueuedBytes -= unit.data.size();
    }
    DecodeUnit(unit.data);
    return true;
}

void AndroidCamera::DecodeUnit(const std::vector<unsigned char>& unit)
{
    const unsigned char* pData = unit.data();
    const int nLength = int(unit.size());
    int nWidth = 0;
    int nHeight = 0;

    if (m_eLoss != StreamLoss::None)
    {
        ++m_uUnitsDropped;
        return;
    }

    if (!m_bSpsSeen)
    {
        // Nothing can be decoded before the first sequence parameter set,
        // wherever in its unit it lies (after a delimiter or an SEI, behind a
        // three- or four-byte start code). Its size is checked before the
        // decoder sees it; the unit's own picture is shown.
        int nSpsWidth = 0;
        int nSpsHeight = 0;
        if (!FindSpsPictureSize(pData, nLength, &nSpsWidth, &nSpsHeight))
        {
            ++m_uUnitsDropped;
            return;
        }
        if (!IsPictureSizeAccepted(nSpsWidth, nSpsHeight))
        {
            ++m_uUnitsDropped;
            m_nRefusedWidth = nSpsWidth;
            m_nRefusedHeight = nSpsHeight;
            ReportLoss(StreamLoss::PictureTooLarge);
            return;
        }
        m_bSpsSeen = true;
    }

    ++m_uUnitsDecoded;
    const int nPictures = m_decoder.Decode(pData, nLength, &nWidth, &nHeight);
    // A long unit's newest picture may have been shown as its progress
    // already: the same picture is not published twice.
    if (nPictures > 0 && m_decoder.GetFrameSize() > 0 && !m_decoder.IsInterrupted()
        && m_decoder.GetConvertedCount() != m_uPublishedConversion)
        PublishFrame(nWidth, nHeight);

    if (m_decoder.IsRefused())
    {
        ++m_uUnitsDropped;
        m_nRefusedWidth = m_decoder.GetRefusedWidth();
        m_nRefusedHeight = m_decoder.GetRefusedHeight();
        ReportLoss(StreamLoss::PictureTooLarge);
    }
}

void AndroidCamera::PublishFrame(int nWidth, int nHeight)
{
    const int nSize = m_decoder.GetFrameSize();
    if (nSize <= 0 || nWidth <= 0 || nHeight <= 0 || int64_t(nWidth) * nHeight * 4 > nSize)
        return;
    // The copy is made while the live view may hold the shared picture: its
    // GetFrame never waits for a copy on this lower-priority thread. Both
    // buffers grow to the largest picture seen.
    const int nBackSize = std::max(nSize, m_nFrameSize);
    if (m_nBackFrameSize < nBackSize)
    {
        // Without memory for the larger picture the old one stays.
        unsigned char* pLarger = new (std::nothrow) unsigned char[size_t(nBackSize)];
        if (!pLarger)
            return;
        delete[] m_pBackFrame;
        m_pBackFrame = pLarger;
        m_nBackFrameSize = nBackSize;
    }
    memcpy(m_pBackFrame, m_decoder.GetFrameData(), size_t(nSize));
    m_uPublishedConversion = m_decoder.GetConvertedCount();
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        std::swap(m_pFrame, m_pBackFrame);
        std::swap(m_nFrameSize, m_nBackFrameSize);
        m_nFrameWidth = nWidth;
        m_nFrameHeight = nHeight;
        // A reference, not a copy: the full picture is converted only when
        // it is asked for.
        if (!m_pFramePicture)
            m_pFramePicture = av_frame_alloc();
        if (m_pFramePicture)
        {
            av_frame_unref(m_pFramePicture);
            if (const AVFrame* pDecoded = m_decoder.GetConvertedPicture())
                if (pDecoded->buf[0])
                    av_frame_ref(m_pFramePicture, pDecoded);
        }
        m_nPictureWidth = m_decoder.GetPictureWidth();
        m_nPictureHeight = m_decoder.GetPictureHeight();
        ++m_uPicturesDecoded;
    }
    // Outside the frame lock: the listener may read the picture at once.
    m_notifier.Notify();
    if (m_nNormalPriorityTid != 0 && ::syscall(SYS_gettid) == m_nNormalPriorityTid)
    {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(m_nNormalPriorityTid), kDecodeNice);
        m_nNormalPriorityTid = 0;
    }
}

bool AndroidCamera::GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight)
{
    m_frameMutex.lock();
    if (!m_pFrame || m_nFrameWidth == 0 || m_nFrameHeight == 0)
    {
        m_frameMutex.unlock();
        return false;
    }
    if (ppBuffer)
        *ppBuffer = m_pFrame;
    if (pnSize)
        *pnSize = m_nFrameSize;
    if (pnWidth)
        *pnWidth = m_nFrameWidth;
    if (pnHeight)
        *pnHeight = m_nFrameHeight;
    // Remembered for GetFrameAt, also when the decoder has moved on.
    if (!m_pHandedPicture)
        m_pHandedPicture = av_frame_alloc();
    if (m_pHandedPicture)
    {
        av_frame_unref(m_pHandedPicture);
        if (m_pFramePicture && m_pFramePicture->buf[0])
            av_frame_ref(m_pHandedPicture, m_pFramePicture);
    }
    m_nHandedWidth = m_nPictureWidth > 0 ? m_nPictureWidth : m_nFrameWidth;
    m_nHandedHeight = m_nPictureHeight > 0 ? m_nPictureHeight : m_nFrameHeight;
    return true;
}

void AndroidCamera::SetShownArea(int nWidth, int nHeight, bool bTurned)
{
    m_decoder.SetShownArea(nWidth, nHeight, bTurned);
}

bool AndroidCamera::GetPictureSize(int* pnWidth, int* pnHeight)
{
    if (m_nHandedWidth <= 0 || m_nHandedHeight <= 0)
        return false;
    if (pnWidth)
        *pnWidth = m_nHandedWidth;
    if (pnHeight)
        *pnHeight = m_nHandedHeight;
    return true;
}

bool AndroidCamera::GetFrameAt(int nWidth, int nHeight, unsigned char** ppBuffer, int* pnSize, int* pnWidth,
                               int* pnHeight)
{
    const AVFrame* pPicture = m_pHandedPicture;
    if (!pPicture || !pPicture->buf[0] || pPicture->width <= 0 || pPicture->height <= 0)
        return false;
    // Never enlarged; 0 x 0 is the full picture.
    if (nWidth <= 0 || nHeight <= 0)
    {
        nWidth = pPicture->width;
        nHeight = pPicture->height;
    }
    nWidth = std::min(nWidth, pPicture->width);
    nHeight = std::min(nHeight, pPicture->height);
    // The GUI thread's own buffer and scaler: the decoding thread goes on
    // meanwhile, and the frame lock is taken only to hand the result out.
    const int nSize = av_image_get_buffer_size(AV_PIX_FMT_BGRA, nWidth, nHeight, 1);
    if (nSize <= 0)
        return false;
    if (m_nAtSize < nSize)
    {
        av_freep(&m_pAtBuffer);
        m_nAtSize = 0;
        // The scaler's vector code may write a few pixels past the last row.
        m_pAtBuffer = static_cast<unsigned char*>(av_malloc(size_t(nSize) + 256));
        if (!m_pAtBuffer)
            return false;
        m_nAtSize = nSize;
    }
    m_pAtScaler = sws_getCachedContext(m_pAtScaler, pPicture->width, pPicture->height, AVPixelFormat(pPicture->format),
                                       nWidth, nHeight, AV_PIX_FMT_BGRA,
                                       H264Decoder::ScalerFlags(pPicture->width, pPicture->height, nWidth, nHeight),
                                       nullptr, nullptr, nullptr);
    if (!m_pAtScaler)
        return false;
    uint8_t* pDst[4] = {m_pAtBuffer, nullptr, nullptr, nullptr};
    int nDstStride[4] = {nWidth * 4, 0, 0, 0};
    sws_scale(m_pAtScaler, pPicture->data, pPicture->linesize, 0, pPicture->height, pDst, nDstStride);
    m_frameMutex.lock();
    if (ppBuffer)
        *ppBuffer = m_pAtBuffer;
    if (pnSize)
        *pnSize = m_nAtSize;
    if (pnWidth)
        *pnWidth = nWidth;
    if (pnHeight)
        *pnHeight = nHeight;
    return true;
}

void AndroidCamera::ReleaseFrame()
{
    m_frameMutex.unlock();
}

bool AndroidCamera::IsOpened()
{
    // A refused stream counts as a lost camera too (ReportLoss).
    return m_bOpened && !m_bLost;
}

void AndroidCamera::Release()
{
    Shutdown(false);
    // Nothing of the camera is touched after letting go: the decoding thread
    // may delete it at any moment.
    if (--m_nHolders == 0)
        delete this;
}

void AndroidCamera::SendCommand(uint32_t uCommand)
{
    // A command that cannot be sent is not reported: the device simply
    // does not react, as with any lost command.
    m_commandChannel.SendCameraCommand(uCommand, 0);
}

bool AndroidCamera::Auto() { SendCommand(8); return true; }
bool AndroidCamera::LedOn() { SendCommand(2005); return true; }
bool AndroidCamera::LedOff() { SendCommand(2005); return true; }
bool AndroidCamera::ZoomIn() { SendCommand(4); return true; }
bool AndroidCamera::ZoomOut() { SendCommand(5); return true; }
bool AndroidCamera::Brighten() { SendCommand(2); return true; }
bool AndroidCamera::Darken() { SendCommand(3); return true; }
bool AndroidCamera::FocusFar() { SendCommand(9); return true; }
bool AndroidCamera::FocusNear() { SendCommand(10); return true; }
bool AndroidCamera::Rotate() { return false; }

bool AndroidCamera::Mirror()
{
    if constexpr (!kBuild.bPhoneMirror)
        return false;
    SendCommand(2001);
    return true;
}

bool AndroidCamera::Negative() { return false; }
bool AndroidCamera::BlackWhite() { return false; }
bool AndroidCamera::SpareControl() { return false; }
bool AndroidCamera::Freeze() { return false; }
bool AndroidCamera::Mosaic() { return false; }
bool AndroidCamera::StopAdjust() { SendCommand(6); return true; }
