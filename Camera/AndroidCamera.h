#pragma once

#include "Camera/AndroidCommandChannel.h"
#include "Camera/AndroidVideoChannel.h"
#include "Camera/H264Decoder.h"
#include "ICamera.h"
#include "ICameraNotify.h"
#include "ICameraScaling.h"
#include "ICameraStatus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An Android device serving as a camera: a command connection that follows
// the device's state, a video connection that delivers H.264 access units,
// and a decoding thread that publishes the newest picture for GetFrame.
//
// Created with new, opened once, ended only through Release().
struct AVFrame;
struct SwsContext;

class AndroidCamera final : public ICamera, public ICameraStatus, public ICameraNotify, public ICameraScaling
{
public:
    // The unit queue holds at most this many bytes or units. Past that the
    // decoder has fallen behind: queued units are dropped up to the newest
    // key frame, or, when none is queued, everything until the next one
    // arrives, so the picture freezes briefly instead of breaking. A stream
    // may bring no key frame for long (intra refresh, a long GOP): after
    // kKeyFrameWaitMs decoding goes on from the next unit, and the picture
    // mends itself as the stream refreshes it.
    static constexpr size_t kMaxQueuedBytes = 32u * 1024u * 1024u;
    static constexpr size_t kMaxQueuedUnits = 90;
    static constexpr int kKeyFrameWaitMs = 1000;
    // Scheduling niceness of the decoding thread from the first picture on
    // (the GUI thread's is 0).
    static constexpr int kDecodeNice = 5;

    // Why a camera reports itself gone (IsOpened false) while opened.
    enum class StreamLoss
    {
        None,
        PictureTooLarge,   // the stream announced a picture above the size limit
        UnitTooLarge       // a video header announced a unit above the channel's limit
    };

    AndroidCamera();

    // nReserved is passed on from CreateCamera and not used. Returns at once:
    // the decoder is opened and the connections are made on a thread of
    // their own (the command one, or without a command port the video one),
    // each with a time-out. False when the address and ports cannot be used.
    // A decoder that cannot be opened, a connection that fails, or one lost
    // later is reported once: IsOpened() turns false and stays so, and the
    // owner opens a new camera.
    bool Open(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort, int nReserved);
    // Returns without waiting for the peer: connection attempts and waits in
    // progress are cut short. Waits for the decoding thread to leave the
    // picture it is on.
    void Close();

    const std::string& GetClientId() const { return m_strClientId; }

    // Opens the decoder alone: no connection and no decoding thread. Units
    // handed to OnVideoData are decoded by DecodeNext on the caller's thread
    // (checks of the decoding path, fuzzing).
    bool OpenWithoutLink();
    // Decodes the oldest queued unit; false when the queue is empty.
    bool DecodeNext();

    // Observation for diagnostics (the connection check tool): these only
    // read counters and flags.
    bool IsCommandConnected() const { return m_bCommandConnected; }
    // The decoder has been opened (in the background, after Open).
    bool IsDecoderReady() const { return m_bDecoderReady; }
    // The camera's connection failed or was lost (IsOpened() is false then).
    bool IsLost() const { return m_bLost; }
    uint32_t GetDeviceState() const { return m_commandChannel.GetDeviceState(); }
    bool HasSeenParameterSet() const { return m_bSpsSeen; }
    uint64_t GetUnitsReceived() const { return m_uUnitsReceived; }
    uint64_t GetUnitsDropped() const { return m_uUnitsDropped; }
    uint64_t GetPicturesDecoded() const { return m_uPicturesDecoded; }
    uint32_t GetVideoConnections() const { return m_uVideoConnections; }
    uint32_t GetVideoConnectAttempts() const { return m_uVideoConnectAttempts; }
    size_t GetQueuedBytes();
    const char* GetDecoderName() const { return m_decoder.DecoderName(); }
    uint64_t GetResumesWithoutKeyFrame() const { return m_uResumesWithoutKeyFrame; }
    StreamLoss GetStreamLoss() const { return m_eLoss; }
    // The picture size a refused stream announced.
    int GetRefusedWidth() const { return m_nRefusedWidth; }
    int GetRefusedHeight() const { return m_nRefusedHeight; }

    // Called for each unit as the video channel's thread hands it over.
    void OnVideoData(const unsigned char* pData, uint32_t uLength);

    // ICamera
    bool GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight) override;
    void ReleaseFrame() override;
    bool IsOpened() override;
    void Release() override;
    bool Auto() override;
    bool LedOn() override;
    bool LedOff() override;
    bool ZoomIn() override;
    bool ZoomOut() override;
    bool Brighten() override;
    bool Darken() override;
    bool FocusFar() override;
    bool FocusNear() override;
    bool Rotate() override;
    bool Mirror() override;
    bool Negative() override;
    bool BlackWhite() override;
    bool SpareControl() override;
    bool Freeze() override;
    bool Mosaic() override;
    bool StopAdjust() override;

    // ICameraStatus
    uint64_t GetFrameSequence() override { return m_uPicturesDecoded; }
    // Units taken for decoding and pictures decoded, shown or not.
    uint64_t GetProgressSequence() override { return m_uUnitsDecoded + m_decoder.GetDecodedCount(); }
    // ICameraNotify: told on the decoding thread of every new picture.
    void SetFrameListener(IFrameListener* pListener) override { m_notifier.Set(pListener); }
    // ICameraScaling: the decoder converts each picture into the size it is
    // shown at; the full one is converted again only when asked for.
    void SetShownArea(int nWidth, int nHeight, bool bTurned) override;
    bool GetPictureSize(int* pnWidth, int* pnHeight) override;
    bool GetFrameAt(int nWidth, int nHeight, unsigned char** ppBuffer, int* pnSize, int* pnWidth,
                    int* pnHeight) override;

private:
    ~AndroidCamera();
    AndroidCamera(const AndroidCamera&) = delete;
    AndroidCamera& operator=(const AndroidCamera&) = delete;

    // Close; the decoding thread is joined, or, with bJoinDecoder false and
    // the thread still running, left to end the camera itself.
    void Shutdown(bool bJoinDecoder);
    void StartVideoChannel();
    void ConnectLoop();
    // A channel failed or ended: reported once, from any of its threads.
    void OnLost(const char* pWhat);
    void DecodeLoop();
    void DecodeUnit(const std::vector<unsigned char>& unit);
    void DropBacklog();   // queue lock held
    // Queue lock held: puts the parameter sets of dropped units in front of
    // the queue, unless the unit there brings its own; forgets them.
    void QueueDroppedParameterSets(bool bFrontHasOwn);
    // Decoding thread: copies the decoder's frame buffer into the shared frame.
    void PublishFrame(int nWidth, int nHeight);
    void ReportLoss(StreamLoss eLoss);

    struct QueuedUnit
    {
        std::vector<unsigned char> data;
        bool bKeyFrame;   // decoding can start afresh here (IDR picture or parameter set)
    };
    void SendCommand(uint32_t uCommand);

    std::string m_strClientId;
    std::string m_strClientName;
    std::atomic<bool> m_bOpened{false};

    AndroidCommandChannel m_commandChannel;
    AndroidVideoChannel m_videoChannel;
    H264Decoder m_decoder;
    std::atomic<bool> m_bSpsSeen{false};

    // The shared frame, guarded by m_frameMutex.
    std::mutex m_frameMutex;
    unsigned char* m_pFrame = nullptr;
    int m_nFrameSize = 0;
    // The next picture is copied here, without the frame lock, and then
    // swapped with the shared one under it (decoding thread only).
    unsigned char* m_pBackFrame = nullptr;
    int m_nBackFrameSize = 0;
    // The decoder's conversion last published (decoding thread only).
    uint64_t m_uPublishedConversion = 0;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    // The shared frame's picture as decoded, and its full size.
    AVFrame* m_pFramePicture = nullptr;
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    // GUI thread: the picture GetFrame handed out last, as decoded, its full
    // size, and the buffer and scaler GetFrameAt converts it with.
    AVFrame* m_pHandedPicture = nullptr;
    int m_nHandedWidth = 0;
    int m_nHandedHeight = 0;
    unsigned char* m_pAtBuffer = nullptr;
    int m_nAtSize = 0;
    SwsContext* m_pAtScaler = nullptr;

    std::string m_strAddress;
    uint16_t m_uCommandPort = 0;
    uint16_t m_uVideoPort = 0;

    // Makes the first connection, then ends.
    std::thread* m_pConnectThread = nullptr;
    std::atomic<bool> m_bCommandConnected{false};
    std::atomic<bool> m_bDecoderReady{false};
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bClosing{false};

    std::thread* m_pDecodeThread = nullptr;
    // The decoding thread's id while it runs at the normal priority, before
    // the first picture is published; 0 afterwards.
    long m_nNormalPriorityTid = 0;
    // The owner, and the decoding thread while it runs: the last of them to
    // let go deletes the camera (Release does not wait for the thread).
    std::atomic<int> m_nHolders{1};

    // The unit queue, guarded by m_queueMutex.
    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;   // wakes the decoding thread
    std::deque<QueuedUnit> m_queue;
    size_t m_uQueuedBytes = 0;
    bool m_bSkipToKeyFrame = false;
    // The newest parameter sets of units dropped since the last key frame kept.
    std::vector<unsigned char> m_droppedSps;
    std::vector<unsigned char> m_droppedPps;
    std::chrono::steady_clock::time_point m_skipSince;

    std::atomic<StreamLoss> m_eLoss{StreamLoss::None};
    std::atomic<int> m_nRefusedWidth{0};
    std::atomic<int> m_nRefusedHeight{0};
    std::atomic<uint64_t> m_uResumesWithoutKeyFrame{0};

    std::atomic<uint64_t> m_uUnitsReceived{0};
    std::atomic<uint64_t> m_uUnitsDropped{0};
    std::atomic<uint64_t> m_uUnitsDecoded{0};   // taken by the decoder, parameter set seen
    std::atomic<uint64_t> m_uPicturesDecoded{0};
    FrameNotifier m_notifier;
    std::atomic<uint32_t> m_uVideoConnections{0};
    std::atomic<uint32_t> m_uVideoConnectAttempts{0};
};
