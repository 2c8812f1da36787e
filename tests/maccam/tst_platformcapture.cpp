// The capture and USB control services' own behaviour: the serial queue, the
// session's delivery with late-frame dropping, the V4L2 backend's frame
// conversion and sysfs reading, the uvcvideo USB backend on a made-up sysfs
// tree, and the demo camera.

#include "Platform/CaptureService.h"
#include "Platform/DemoCamera.h"
#include "Platform/DispatchQueue.h"
#include "doubles/FakeCapture.h"
#include "doubles/FakeUsb.h"
#include "Platform/UsbControl.h"
#include "Platform/V4L2Capture.h"
#include "ScopedEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/videodev2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Platform;

namespace
{
// Records what arrives and where; can be held busy to make frames late.
class RecordingDelegate : public CaptureVideoDataOutputSampleBufferDelegate
{
public:
    // Runs on the output's queue. The frame is recorded before the wait, so Count includes a frame
    // that is being held. The wait gives up the mutex, so the test thread can still call Count,
    // Inside and Hold meanwhile.
    void captureOutput(CaptureOutput*, const SampleBuffer& sampleBuffer, CaptureConnection*) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_vecLabels.push_back(DispatchQueue::CurrentLabel());
        m_vecThreads.push_back(std::this_thread::get_id());
        m_vecImages.push_back(sampleBuffer.GetImageBuffer());
        ++m_nInside;
        m_cv.wait(lock, [this] { return !m_bHold; });
        --m_nInside;
    }

    // Hold(true) makes the next call block inside captureOutput, and Hold(false) lets a blocked
    // one go on. The flag changes under the mutex, so a waiting call cannot miss it between
    // testing and sleeping.
    void Hold(bool bHold)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bHold = bHold;
        }
        m_cv.notify_all();
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_vecImages.size());
    }
    // Gives null for a frame that has not arrived. The returned reference keeps the image alive
    // without the lock.
    ImageBufferRef Image(size_t nIndex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return nIndex < m_vecImages.size() ? m_vecImages[nIndex] : nullptr;
    }
    // 1 while a call is held in captureOutput. Tests wait for this to know that the delegate is
    // truly busy, not just that a frame was pushed.
    int Inside()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nInside;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bHold = false;
    int m_nInside = 0;
    // The tests also read these three vectors directly, without the mutex. That is sound only when
    // no more frames can arrive: after all pushed frames were counted, or once the session has
    // stopped.
    std::vector<std::string> m_vecLabels;
    std::vector<std::thread::id> m_vecThreads;
    std::vector<ImageBufferRef> m_vecImages;
};

// A complete capture chain from device to recording delegate, ready for startRunning. The session
// is declared last and so destroyed first, while the input, output and delegate are still there.
struct Pipeline
{
    explicit Pipeline(const CaptureDeviceRef& pDevice)
    {
        std::string strError;
        pInput = CaptureDeviceInput::deviceInputWithDevice(pDevice, &strError);
        pDelegate = std::make_shared<RecordingDelegate>();
        pOutput = std::make_shared<CaptureVideoDataOutput>();
        // The label is what RecordingDelegate later reads back through CurrentLabel, which proves
        // that delivery happens on this queue.
        pOutput->setSampleBufferDelegate(pDelegate, dispatch_queue_create("cameraQueue"));
        session.setSessionPreset(AVCaptureSessionPresetMedium);
        // The input is null when the device cannot be opened. The chain is then built without it,
        // and tests that depend on it check pInput themselves.
        if (pInput)
            session.addInput(pInput);
        session.addOutput(pOutput);
    }
    // Runs before the members are destroyed. If a check fails while the delegate is held, the
    // queue's thread would otherwise still sit in captureOutput during the teardown.
    ~Pipeline() { pDelegate->Hold(false); }

    CaptureDeviceInputRef pInput;
    std::shared_ptr<RecordingDelegate> pDelegate;
    CaptureVideoDataOutputRef pOutput;
    CaptureSession session;
};

// Creates missing parent folders, so a test can lay out a sysfs tree file by file. WriteOnly
// empties an existing file first, which a test relies on when it replaces a file with a shorter
// one.
bool WriteFile(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).path());
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// YUYV: two pixels share U and V.
QByteArray YuyvFrame(int nWidth, int nHeight, int nBytesPerLine, uint8_t nLeftY, uint8_t nRightY)
{
    // Padding keeps the filler 0x55. A converter that takes rows to be packed would read it as
    // pixels and give wrong colours.
    QByteArray data(nBytesPerLine * nHeight, char(0x55));
    for (int y = 0; y < nHeight; ++y)
    {
        for (int x = 0; x < nWidth; x += 2)
        {
            // The left half gets one brightness and the right half the other. With width 8 the
            // pairs at x = 0 and 2 are left, those at 4 and 6 right; the width must be even, since
            // a step writes two pixels.
            const uint8_t nY = x < nWidth / 2 ? nLeftY : nRightY;
            char* p = data.data() + y * nBytesPerLine + x * 2;
            p[0] = char(nY);
            // 128 is neutral for both U and V, so the picture is grey and only the brightness
            // decides the result.
            p[1] = char(128);
            p[2] = char(nY);
            p[3] = char(128);
        }
    }
    return data;
}

// Pixels lie in memory as blue, green, red, alpha, while qRgba takes red first. The row length
// comes from the buffer, so padded rows work. Coordinates are not checked; they must lie inside
// the image.
QRgb PixelAt(const ImageBufferRef& pImage, int x, int y)
{
    const unsigned char* p = pImage->Data() + y * pImage->GetBytesPerRow() + x * 4;
    return qRgba(p[2], p[1], p[0], p[3]);
}

// Compares the three colours channel by channel and ignores alpha, which tests check on its own.
// The tolerance covers rounding in scaling and conversion and the losses of JPEG.
bool Near(QRgb a, QRgb b, int nTolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= nTolerance && std::abs(qGreen(a) - qGreen(b)) <= nTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= nTolerance;
}
} // namespace

class TestPlatformCapture : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedEnv> m_pDemoEnv;

private slots:
    // Qt Test calls init before and cleanup after each test function, and once per row for the
    // data-driven ones. The variable is thus handled anew for each run.
    void init()
    {
        m_pDemoEnv = std::make_unique<ScopedEnv>("PAVILUX_DEMO_CAMERA");
    }
    void cleanup()
    {
        // Takes out a lister that is still installed, so that the next test starts with the
        // system's own list.
        SetCaptureDeviceLister(nullptr);
        m_pDemoEnv.reset();
    }

    void queueRunsTasksInOrderOnItsNamedThread()
    {
        // Declared outside the inner block, so these outlive the queue whose tasks refer to them.
        std::vector<int> vecOrder;
        std::vector<std::string> vecLabels;
        std::thread::id idWorker;
        {
            DispatchQueue queue("cameraQueue");
            // i is captured by value, because a task may run long after the loop has moved on. The
            // rest is captured by reference and needs no lock: one thread writes it, and the test
            // reads it after Flush.
            for (int i = 0; i < 50; ++i)
                queue.Async([&, i] {
                    vecOrder.push_back(i);
                    vecLabels.push_back(DispatchQueue::CurrentLabel());
                    idWorker = std::this_thread::get_id();
                });
            // Waits until the tasks queued so far have run; without it the count below could be
            // anything from 0 to 50.
            queue.Flush();
            QCOMPARE(int(vecOrder.size()), 50);
        }
        for (int i = 0; i < 50; ++i)
            QCOMPARE(vecOrder[i], i);
        QCOMPARE(vecLabels.front(), std::string("cameraQueue"));
        QVERIFY(idWorker != std::this_thread::get_id());
        // The label belongs to the queue's thread. The test's own thread is not a queue and gets
        // an empty one.
        QVERIFY(DispatchQueue::CurrentLabel().empty());
    }

    void baseAddressOnlyWhileLocked()
    {
        // 4 pixels of 4 bytes make the row length of 16, so there is no padding.
        ImageBuffer image(4, 2, 16);
        QVERIFY(!image.GetBaseAddress());
        image.LockBaseAddress();
        QVERIFY(image.GetBaseAddress());
        image.UnlockBaseAddress();
        QVERIFY(!image.GetBaseAddress());
        // With false as the last argument even a locked image has no address, so code that locks
        // must still check for null.
        ImageBuffer empty(4, 2, 16, false);
        empty.LockBaseAddress();
        QVERIFY(!empty.GetBaseAddress());
    }

    void sessionDeliversFramesOnTheCameraQueue()
    {
        auto pDevice = std::make_shared<FakeCaptureDevice>("id", "Cam", "x");
        Pipeline pipeline(pDevice);
        // Dropping is on by default. Three frames pushed in a row could then overtake the delegate
        // and some would be lost, so the order could not be checked.
        pipeline.pOutput->setAlwaysDiscardsLateVideoFrames(false);
        QVERIFY(pipeline.pInput);
        pipeline.session.startRunning();
        QVERIFY(pipeline.session.isRunning());
        QVERIFY(pDevice->IsStreaming());
        for (int i = 0; i < 3; ++i)
            pDevice->PushFrame(MakeTestImage(8, 4, 32, static_cast<unsigned char>(i)));
        // Delivery happens on another thread, so the count is polled. At 3 nothing more is on its
        // way and the vectors may be read directly.
        QTRY_COMPARE(pipeline.pDelegate->Count(), 3);
        for (int i = 0; i < 3; ++i)
        {
            QCOMPARE(pipeline.pDelegate->m_vecLabels[i], std::string("cameraQueue"));
            QVERIFY(pipeline.pDelegate->m_vecThreads[i] != std::this_thread::get_id());
            // MakeTestImage puts its last argument where byte 2 of the first pixel shows it, so
            // the byte serves as a frame number.
            QCOMPARE(int(pipeline.pDelegate->m_vecImages[i]->Data()[2]), i);  // in order
        }
        pipeline.session.stopRunning();
        QVERIFY(!pipeline.session.isRunning());
        QVERIFY(!pDevice->IsStreaming());
    }

    void lateFramesAreDropped()
    {
        auto pDevice = std::make_shared<FakeCaptureDevice>("id", "Cam", "x");
        Pipeline pipeline(pDevice);
        QVERIFY(pipeline.pOutput->alwaysDiscardsLateVideoFrames());
        // Set before the first frame is pushed, so that frame is sure to be held in the delegate.
        pipeline.pDelegate->Hold(true);
        pipeline.session.startRunning();
        pDevice->PushFrame(MakeTestImage(8, 4, 32, 1));
        // The delegate must be inside its call before more frames are pushed. Otherwise frame 1
        // might still be waiting and the number of dropped frames would not be exactly 4.
        QTRY_COMPARE(pipeline.pDelegate->Inside(), 1);
        for (int i = 2; i <= 5; ++i)
            pDevice->PushFrame(MakeTestImage(8, 4, 32, static_cast<unsigned char>(i)));
        // The delegate still works on the first one: the other four go.
        QTRY_COMPARE(pipeline.pOutput->DroppedFrameCount(), 4);
        pipeline.pDelegate->Hold(false);
        QTRY_COMPARE(pipeline.pDelegate->Inside(), 0);
        // The delegate counts as busy until its call has fully returned, so
        // a frame right behind it may still be dropped: offer until one lands.
        for (int i = 0; i < 200 && pipeline.pDelegate->Count() < 2; ++i)
        {
            // Offered every 10 ms, at most 200 times, so the loop gives up after about 2 seconds.
            // The new number 6 tells these frames from the dropped ones.
            pDevice->PushFrame(MakeTestImage(8, 4, 32, 6));
            QTest::qWait(10);
        }
        QVERIFY(pipeline.pDelegate->Count() >= 2);
        // The second image recorded is number 6, so none of frames 2 to 5 was delivered late after
        // the release.
        QCOMPARE(int(pipeline.pDelegate->Image(1)->Data()[2]), 6);
        pipeline.session.stopRunning();
    }

    void outputSizeScalesFrames()
    {
        auto pDevice = std::make_shared<FakeCaptureDevice>("id", "Cam", "x");
        Pipeline pipeline(pDevice);
        VideoSettings settings;
        // Half of the source's 64x32 in both directions, so the proportions are kept.
        settings.nWidth = 32;
        settings.nHeight = 16;
        pipeline.pOutput->setVideoSettings(settings);
        pipeline.session.startRunning();
        // Rows take 64 * 4 + 16 = 272 bytes. The 16 spare bytes check that the scaler steps by the
        // row length and not by the width.
        auto pImage = std::make_shared<ImageBuffer>(64, 32, 64 * 4 + 16);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
            {
                unsigned char* p = pImage->Data() + y * pImage->GetBytesPerRow() + x * 4;
                // In the buffer's byte order this is blue 200, green 100, red 50, hence qRgb(50,
                // 100, 200) below. One colour throughout means that scaling may not change it
                // beyond rounding.
                p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
            }
        pDevice->PushFrame(pImage);
        QTRY_COMPARE(pipeline.pDelegate->Count(), 1);
        const ImageBufferRef pScaled = pipeline.pDelegate->m_vecImages[0];
        QCOMPARE(pScaled->GetWidth(), 32);
        QCOMPARE(pScaled->GetHeight(), 16);
        QVERIFY(Near(PixelAt(pScaled, 10, 10), qRgb(50, 100, 200), 2));
        pipeline.session.stopRunning();
    }

    // A device can fail at two points. If opening fails, there is no input and the reason is in
    // the error text; if only the start fails, the input exists but the session does not count as
    // running.
    void deviceThatCannotStartLeavesTheSessionStopped()
    {
        auto pDevice = std::make_shared<FakeCaptureDevice>("id", "Cam", "x");
        pDevice->SetStartFails(true);
        Pipeline pipeline(pDevice);
        pipeline.session.startRunning();
        QVERIFY(!pipeline.session.isRunning());

        auto pClosed = std::make_shared<FakeCaptureDevice>("id2", "Cam", "x");
        pClosed->SetOpenError("busy");
        std::string strError;
        QVERIFY(!CaptureDeviceInput::deviceInputWithDevice(pClosed, &strError));
        QCOMPARE(strError, std::string("busy"));
    }

    void listerReplacesTheSystemList()
    {
        auto pDevice = std::make_shared<FakeCaptureDevice>("id", "Cam", "x");
        {
            ScopedCaptureDevices devices({pDevice});
            const auto vecDevices = CaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
            QCOMPARE(int(vecDevices.size()), 1);
            QCOMPARE(vecDevices[0]->uniqueID(), std::string("id"));
            // The fake is a video device, so asking for audio must not return it even while the
            // lister is installed.
            QVERIFY(CaptureDevice::devicesWithMediaType(AVMediaTypeAudio).empty());
        }
        // Once the scope has ended the system's list is back. It may be empty or hold real
        // cameras, so only the absence of the fake can be checked.
        for (const auto& pListed : CaptureDevice::devicesWithMediaType(AVMediaTypeVideo))
            QVERIFY(pListed->uniqueID() != "id");
    }

    void yuyvConverts_data()
    {
        QTest::addColumn<int>("nBytesPerLine");
        // 8 pixels of 2 bytes fill 16 bytes exactly; the 24-byte rows end in 8 bytes of filler.
        QTest::newRow("packed") << 16;
        QTest::newRow("padded rows") << 24;
    }
    void yuyvConverts()
    {
        QFETCH(int, nBytesPerLine);
        // 235 and 16 are the white and black levels of video-range brightness, so they must spread
        // to about 255 and 0. A conversion without that spread would miss the tolerance of 3.
        const QByteArray frame = YuyvFrame(8, 4, nBytesPerLine, 235, 16);
        V4L2FrameConverter converter;
        const ImageBufferRef pImage = converter.Convert(V4L2_PIX_FMT_YUYV,
                                                        reinterpret_cast<const uint8_t*>(frame.constData()),
                                                        size_t(frame.size()), 8, 4, nBytesPerLine);
        QVERIFY(pImage);
        QCOMPARE(pImage->GetWidth(), 8);
        QCOMPARE(pImage->GetHeight(), 4);
        // 8 pixels of 4 bytes: the result is packed, whatever the row length of the source was.
        QCOMPARE(pImage->GetBytesPerRow(), 32);
        // The last row is sampled, because an error in the row length grows with each row and
        // shows most there.
        QVERIFY(Near(PixelAt(pImage, 0, 3), qRgb(255, 255, 255), 3));
        QVERIFY(Near(PixelAt(pImage, 7, 3), qRgb(0, 0, 0), 3));
        QCOMPARE(qAlpha(PixelAt(pImage, 7, 3)), 255);
    }

    void badFramesAreRefused()
    {
        V4L2FrameConverter converter;
        // 4 rows of 16 bytes make 64. The first call below passes 63, so a check of the size alone
        // must stop it before the last pixel is read.
        const QByteArray frame = YuyvFrame(8, 4, 16, 235, 16);
        // One byte short of the last row.
        QVERIFY(!converter.Convert(V4L2_PIX_FMT_YUYV, reinterpret_cast<const uint8_t*>(frame.constData()),
                                   size_t(frame.size() - 1), 8, 4, 16));
        // Size and row length are in order here, so only the unsupported pixel format can be the
        // reason for the refusal.
        QVERIFY(!converter.Convert(V4L2_PIX_FMT_RGB24, reinterpret_cast<const uint8_t*>(frame.constData()),
                                   size_t(frame.size()), 8, 4, 16));
        // These bytes do not begin as a JPEG picture does, so the decoder must report failure and
        // not hand out an unfilled image.
        const QByteArray junk(4000, char(0x5A));
        QVERIFY(!converter.Convert(V4L2_PIX_FMT_MJPEG, reinterpret_cast<const uint8_t*>(junk.constData()),
                                   size_t(junk.size()), 8, 4, 0));
        QVERIFY(!converter.Convert(V4L2_PIX_FMT_MJPEG, nullptr, 0, 8, 4, 0));
    }

    void mjpegConverts()
    {
        QImage source(64, 32, QImage::Format_RGB32);
        // Reddish on the left, bluish on the right: swapped colour channels would show at both
        // sample points.
        source.fill(QColor(220, 30, 30));
        for (int y = 0; y < 32; ++y)
            for (int x = 32; x < 64; ++x)
                source.setPixel(x, y, qRgb(30, 30, 220));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(source.save(&buffer, "JPG", 95));

        V4L2FrameConverter converter;
        for (int nRound = 0; nRound < 2; ++nRound)  // the decoder is kept between frames
        {
            // 640x480 is wrong for this picture on purpose, to show that the size comes from the
            // JPEG data.
            const ImageBufferRef pImage = converter.Convert(
                V4L2_PIX_FMT_MJPEG, reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size()), 640,
                480, 0);
            QVERIFY(pImage);
            QCOMPARE(pImage->GetWidth(), 64);  // the picture's own size wins
            QCOMPARE(pImage->GetHeight(), 32);
            // Both samples lie 24 pixels from the colour edge at x = 32, away from the blur that
            // JPEG leaves there.
            QVERIFY(Near(PixelAt(pImage, 8, 16), qRgb(220, 30, 30), 12));
            QVERIFY(Near(PixelAt(pImage, 56, 16), qRgb(30, 30, 220), 12));
        }
        // A truncated picture is decoded as far as it goes or refused; never read past.
        converter.Convert(V4L2_PIX_FMT_MJPEG, reinterpret_cast<const uint8_t*>(jpeg.constData()),
                          size_t(jpeg.size() / 2), 640, 480, 0);
    }

    // Worked example for 800x600, which is 480000 pixels: 640x480 has 307200 and is 172800 away,
    // 1280x720 is 441600 away and 320x240 is 403200 away. So 640x480 wins, and of its two formats
    // Motion-JPEG is taken.
    void modeChoice_data()
    {
        QTest::addColumn<int>("nPreferredWidth");
        QTest::addColumn<int>("nPreferredHeight");
        QTest::addColumn<int>("nWidth");
        QTest::addColumn<int>("nHeight");
        QTest::addColumn<bool>("bMjpeg");
        QTest::newRow("exact size, Motion-JPEG first") << 640 << 480 << 640 << 480 << true;
        QTest::newRow("nearest area") << 800 << 600 << 640 << 480 << true;
        // 320x240 exists in YUYV alone. The size counts before the format, so Motion-JPEG at
        // 640x480 does not win here.
        QTest::newRow("only in YUYV") << 320 << 240 << 320 << 240 << false;
        QTest::newRow("no preference: the largest") << 0 << 0 << 1920 << 1080 << true;
    }
    void modeChoice()
    {
        QFETCH(int, nPreferredWidth);
        QFETCH(int, nPreferredHeight);
        QFETCH(int, nWidth);
        QFETCH(int, nHeight);
        QFETCH(bool, bMjpeg);
        // 640x480 is offered in both formats to test the tie. The last entry has no size and must
        // not be chosen by any row.
        const std::vector<V4L2Mode> vecModes = {
            {V4L2_PIX_FMT_MJPEG, 1920, 1080}, {V4L2_PIX_FMT_MJPEG, 1280, 720}, {V4L2_PIX_FMT_MJPEG, 640, 480},
            {V4L2_PIX_FMT_YUYV, 640, 480},    {V4L2_PIX_FMT_YUYV, 320, 240},   {V4L2_PIX_FMT_YUYV, 0, 0}};
        V4L2Mode mode;
        QVERIFY(ChooseV4L2Mode(vecModes, nPreferredWidth, nPreferredHeight, &mode));
        QCOMPARE(mode.nWidth, nWidth);
        QCOMPARE(mode.nHeight, nHeight);
        QCOMPARE(mode.uFourcc, bMjpeg ? uint32_t(V4L2_PIX_FMT_MJPEG) : uint32_t(V4L2_PIX_FMT_YUYV));
        QVERIFY(!ChooseV4L2Mode({}, 640, 480, &mode));
        // A mode with one side of 0 is no candidate, so this list counts as empty and the call
        // fails.
        QVERIFY(!ChooseV4L2Mode({{V4L2_PIX_FMT_YUYV, 0, 480}}, 640, 480, &mode));
    }

    // The made-up tree follows sysfs: a node's "device" link leads to the USB interface folder,
    // and the ID files lie one level up, in the device folder. The lookup has to follow the link
    // and then go to the parent.
    void usbIdsComeFromTheNodesUsbParent()
    {
        QTemporaryDir dir;
        const QString strRoot = dir.path();
        QVERIFY(WriteFile(strRoot + "/devices/usb1/1-2/idVendor", "046d\n"));
        QVERIFY(WriteFile(strRoot + "/devices/usb1/1-2/idProduct", "0825\n"));
        QVERIFY(QDir().mkpath(strRoot + "/devices/usb1/1-2/1-2:1.0"));
        QVERIFY(QDir().mkpath(strRoot + "/class/video0"));
        QVERIFY(QFile::link(strRoot + "/devices/usb1/1-2/1-2:1.0", strRoot + "/class/video0/device"));
        // A virtual camera: its link leads to a folder without USB IDs above it, so the lookup
        // must fail. "video9" below does not exist at all.
        QVERIFY(QDir().mkpath(strRoot + "/devices/platform/vivid"));
        QVERIFY(QDir().mkpath(strRoot + "/class/video1"));
        QVERIFY(QFile::link(strRoot + "/devices/platform/vivid", strRoot + "/class/video1/device"));

        int nVendor = 0, nProduct = 0;
        const std::string strClass = (strRoot + "/class").toStdString();
        QVERIFY(ReadVideoNodeUsbIds(strClass, "video0", &nVendor, &nProduct));
        // The files hold hexadecimal text without a prefix, so "0825" means 2085 and not 825.
        QCOMPARE(nVendor, 0x046d);
        QCOMPARE(nProduct, 0x0825);
        QVERIFY(!ReadVideoNodeUsbIds(strClass, "video1", &nVendor, &nProduct));
        QVERIFY(!ReadVideoNodeUsbIds(strClass, "video9", &nVendor, &nProduct));

        // The IDs go into the model text as decimal numbers, 0x046d as 1133 and 0x0825 as 2085.
        // Without USB IDs the name stays as it is, with no markers.
        QCOMPARE(MakeV4L2ModelID("UVC Camera", true, 0x046d, 0x0825),
                 std::string("UVC Camera VendorID_1133 ProductID_2085"));
        QCOMPARE(MakeV4L2ModelID("vivid", false, 0, 0), std::string("vivid"));

        // Nodes that are not video devices (here plain files) are not listed.
        QVERIFY(WriteFile(strRoot + "/dev/video0", "x"));
        const std::string strDev = (strRoot + "/dev").toStdString();
        QVERIFY(V4L2CaptureDevices(strClass.c_str(), strDev.c_str()).empty());
        // A missing class folder, as on a machine without video devices, gives an empty list and
        // no error.
        QVERIFY(V4L2CaptureDevices((strRoot + "/none").toUtf8().constData(), strDev.c_str()).empty());
    }

    // Of two identical cameras, the one at the capture node's bus (as
    // uvcvideo reports it, "#N" for a later node of the device); the first
    // when that bus is not among them.
    void linuxUsbHostFindsTheDeviceAtItsBus()
    {
        QTemporaryDir dir;
        // The folder above usb1 bears the controller's address, which the bus strings below name
        // as "0000:00:14.0".
        const QString strHub = dir.path() + "/devices/pci0000:00/0000:00:14.0/usb1";
        const QString strUsb = dir.path() + "/usb";
        QVERIFY(QDir().mkpath(strUsb));
        // The first has two interfaces, the second three: that tells them apart.
        const struct { const char* pName; const char* pDevPath; int nInterfaces; } arrDevices[] = {
            {"1-2", "2", 2}, {"1-3.1", "3.1", 3}};
        for (const auto& device : arrDevices)
        {
            const QString strDevice = strHub + "/" + device.pName;
            QVERIFY(WriteFile(strDevice + "/idVendor", "046d\n"));
            QVERIFY(WriteFile(strDevice + "/idProduct", "0825\n"));
            QVERIFY(WriteFile(strDevice + "/devpath", QByteArray(device.pDevPath) + "\n"));
            for (int i = 0; i < device.nInterfaces; ++i)
            {
                // Interface folders lie beside the device entry and are named after it, so those
                // of "1-3.1" are "1-3.1:1.0" to "1-3.1:1.2".
                const QString strInterface = strUsb + "/" + device.pName + ":1." + QString::number(i);
                QVERIFY(WriteFile(strInterface + "/bInterfaceClass", "0e\n"));
                QVERIFY(WriteFile(strInterface + "/bInterfaceSubClass", i == 0 ? "01\n" : "02\n"));
                QVERIFY(WriteFile(strInterface + "/bInterfaceNumber", QString("0%1\n").arg(i).toUtf8()));
            }
            // The entry is a link, as in sysfs. Only its target path contains the controller's
            // address, so the host has to resolve it to compare the bus.
            QVERIFY(QFile::link(strDevice, strUsb + "/" + device.pName));
        }
        LinuxUsbHost host(strUsb.toStdString(), (dir.path() + "/dev").toStdString());
        // Returns the number of interfaces of the device found, which is enough to tell the two
        // cameras apart. The steps build on each other, so || stops at the first failure, and -1
        // cannot be taken for either camera.
        auto interfacesAt = [&host](const std::string& strBus) {
            std::unique_ptr<UsbDevicePlugIn> pPlugIn;
            std::unique_ptr<UsbDevice> pDevice;
            std::vector<std::unique_ptr<UsbInterfaceService>> vecAll;
            const IOUSBFindInterfaceRequest any{kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                                kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
            if (host.CreateDevicePlugInAt(0x046d, 0x0825, strBus, &pPlugIn) != kIOReturnSuccess ||
                pPlugIn->QueryInterface(&pDevice) != S_OK ||
                pDevice->CreateInterfaceIterator(any, &vecAll) != kIOReturnSuccess)
                return -1;
            return int(vecAll.size());
        };
        // Controller 0000:00:14.0 and port path 3.1 fit only the second camera, which has three
        // interfaces. The first one's port path is 2.
        QCOMPARE(interfacesAt("usb-0000:00:14.0-3.1"), 3);
        QCOMPARE(interfacesAt("usb-0000:00:14.0-3.1#2"), 3);
        QCOMPARE(interfacesAt("usb-0000:00:14.0-2"), 2);
        QCOMPARE(interfacesAt("usb-0000:00:1d.0-3.1"), 2);  // another controller: the first
        // No bus known is treated like an unknown bus: the search falls back to the first camera
        // with the right IDs.
        QCOMPARE(interfacesAt(""), 2);
    }

    void linuxUsbHostFindsTheVideoControlInterface()
    {
        QTemporaryDir dir;
        const QString strUsb = dir.path() + "/usb";
        const QString strDev = dir.path() + "/dev";
        // Two identical cameras and another device; the first by name is used.
        for (const QString& strName : {QStringLiteral("1-2"), QStringLiteral("1-3")})
        {
            QVERIFY(WriteFile(strUsb + "/" + strName + "/idVendor", "046d\n"));
            QVERIFY(WriteFile(strUsb + "/" + strName + "/idProduct", "0825\n"));
            // The streaming interface is written first and has the same class as the control
            // interface, so a search has to look at the subclass to tell them apart.
            const QString strStreaming = strUsb + "/" + strName + ":1.1";
            QVERIFY(WriteFile(strStreaming + "/bInterfaceClass", "0e\n"));
            QVERIFY(WriteFile(strStreaming + "/bInterfaceSubClass", "02\n"));
            QVERIFY(WriteFile(strStreaming + "/bInterfaceNumber", "01\n"));
            const QString strControl = strUsb + "/" + strName + ":1.0";
            QVERIFY(WriteFile(strControl + "/bInterfaceClass", "0e\n"));
            QVERIFY(WriteFile(strControl + "/bInterfaceSubClass", "01\n"));
            QVERIFY(WriteFile(strControl + "/bInterfaceNumber", "00\n"));
        }
        // This folder ties the control interface of "1-2" to the node video7. The twin "1-3" gets
        // none, so the node can only be reached through the first camera.
        QVERIFY(QDir().mkpath(strUsb + "/1-2:1.0/video4linux/video7"));
        // Comes before the cameras by name but has other IDs, so taking simply the first entry
        // would be wrong.
        QVERIFY(WriteFile(strUsb + "/1-1/idVendor", "1d6b\n"));
        QVERIFY(WriteFile(strUsb + "/1-1/idProduct", "0002\n"));
        // A plain file in the node's place: it can be opened but answers no video query.
        QVERIFY(WriteFile(strDev + "/video7", "not a device"));

        LinuxUsbHost host(strUsb.toStdString(), strDev.toStdString());
        std::unique_ptr<UsbDevicePlugIn> pMissing;
        // The vendor exists but the product does not; both must match. On failure the output
        // pointer stays null.
        QCOMPARE(host.CreateDevicePlugIn(0x046d, 0x0999, &pMissing), kIOReturnNoDevice);
        QVERIFY(!pMissing);

        std::unique_ptr<UsbDevicePlugIn> pPlugIn;
        QCOMPARE(host.CreateDevicePlugIn(0x046d, 0x0825, &pPlugIn), kIOReturnSuccess);
        std::unique_ptr<UsbDevice> pDevice;
        QCOMPARE(pPlugIn->QueryInterface(&pDevice), S_OK);

        // 14 is the 0x0e of the class files, the USB video class, and subclass 1 is its control
        // interface. The request uses numbers, while the files hold hexadecimal text.
        IOUSBFindInterfaceRequest request{14, 1, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
        std::vector<std::unique_ptr<UsbInterfaceService>> vecInterfaces;
        QCOMPARE(pDevice->CreateInterfaceIterator(request, &vecInterfaces), kIOReturnSuccess);
        QCOMPARE(int(vecInterfaces.size()), 1);
        IOUSBFindInterfaceRequest any{14, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                      kIOUSBFindInterfaceDontCare};
        std::vector<std::unique_ptr<UsbInterfaceService>> vecAll;
        QCOMPARE(pDevice->CreateInterfaceIterator(any, &vecAll), kIOReturnSuccess);
        // Control and streaming interface of the first camera. The result would be 4 if the twin's
        // interfaces were counted as well.
        QCOMPARE(int(vecAll.size()), 2);

        std::unique_ptr<UsbInterfacePlugIn> pInterfacePlugIn;
        // Making the plug-in does not touch the node yet; the refusal comes only from
        // QueryInterface below.
        QCOMPARE(vecInterfaces[0]->CreatePlugIn(&pInterfacePlugIn), kIOReturnSuccess);
        // A node that answers no capture query is no capture node: requests
        // go nowhere rather than to it.
        std::unique_ptr<UsbInterface> pInterface;
        QCOMPARE(pInterfacePlugIn->QueryInterface(&pInterface), E_NOINTERFACE);
        QVERIFY(!pInterface);
    }

    void linuxUsbDeviceReadsItsConfiguration()
    {
        QTemporaryDir dir;
        const QString strUsb = dir.path() + "/usb";
        const std::vector<uint8_t> vecConfig = MakeUvcConfigDescriptor(5, {4});
        const std::vector<uint8_t> vecDevice = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x6d, 0x04,
                                                0x25, 0x08, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
        // The file holds the device descriptor with the configuration right behind it. A read of
        // configuration 0 must skip the former and return exactly vecConfig.
        QByteArray descriptors(reinterpret_cast<const char*>(vecDevice.data()), int(vecDevice.size()));
        descriptors.append(reinterpret_cast<const char*>(vecConfig.data()), int(vecConfig.size()));
        QVERIFY(WriteFile(strUsb + "/1-2/idVendor", "046d\n"));
        QVERIFY(WriteFile(strUsb + "/1-2/idProduct", "0825\n"));
        QVERIFY(WriteFile(strUsb + "/1-2/descriptors", descriptors));
        LinuxUsbHost host(strUsb.toStdString(), (dir.path() + "/dev").toStdString());
        std::unique_ptr<UsbDevicePlugIn> pPlugIn;
        QCOMPARE(host.CreateDevicePlugIn(0x046d, 0x0825, &pPlugIn), kIOReturnSuccess);
        std::unique_ptr<UsbDevice> pDevice;
        QCOMPARE(pPlugIn->QueryInterface(&pDevice), S_OK);
        std::vector<uint8_t> vecRead;
        QCOMPARE(pDevice->GetConfigurationDescriptorPtr(0, &vecRead), kIOReturnSuccess);
        QCOMPARE(vecRead, vecConfig);
        // There is one configuration, so index 1 is a bad argument. That differs from a damaged
        // file and from a missing one, which have their own codes below.
        QCOMPARE(pDevice->GetConfigurationDescriptorPtr(1, &vecRead), kIOReturnBadArgument);
        // A configuration longer than the file is refused, not read past.
        descriptors.chop(5);
        // The same pDevice is asked again and must notice the shorter file, so the descriptors are
        // read at each call and not kept from the first.
        QVERIFY(WriteFile(strUsb + "/1-2/descriptors", descriptors));
        QCOMPARE(pDevice->GetConfigurationDescriptorPtr(0, &vecRead), kIOReturnError);
        QVERIFY(QFile::remove(strUsb + "/1-2/descriptors"));
        // A missing file is taken as an unplugged device, hence a different code from the one for
        // a file cut short.
        QCOMPARE(pDevice->GetConfigurationDescriptorPtr(0, &vecRead), kIOReturnNoDevice);
    }

    void controlInterfaceWithoutDriverOrDevice()
    {
        QTemporaryDir dir;
        const QString strDev = dir.path() + "/dev";
        // The control interface has no video node: no driver holds it.
        const QString strOnly = dir.path() + "/usb";
        QVERIFY(WriteFile(strOnly + "/2-1/idVendor", "046d\n"));
        QVERIFY(WriteFile(strOnly + "/2-1/idProduct", "0825\n"));
        // The interface folder has no video4linux folder below it. The interface is still found by
        // class and subclass, but there is no node through which requests could go.
        QVERIFY(WriteFile(strOnly + "/2-1:1.0/bInterfaceClass", "0e\n"));
        QVERIFY(WriteFile(strOnly + "/2-1:1.0/bInterfaceSubClass", "01\n"));
        LinuxUsbHost host(strOnly.toStdString(), strDev.toStdString());
        std::unique_ptr<UsbDevicePlugIn> pPlugIn;
        QCOMPARE(host.CreateDevicePlugIn(0x046d, 0x0825, &pPlugIn), kIOReturnSuccess);
        std::unique_ptr<UsbDevice> pDevice;
        QCOMPARE(pPlugIn->QueryInterface(&pDevice), S_OK);
        std::vector<std::unique_ptr<UsbInterfaceService>> vecInterfaces;
        IOUSBFindInterfaceRequest request{14, 1, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
        QCOMPARE(pDevice->CreateInterfaceIterator(request, &vecInterfaces), kIOReturnSuccess);
        QCOMPARE(int(vecInterfaces.size()), 1);
        std::unique_ptr<UsbInterfacePlugIn> pInterfacePlugIn;
        QCOMPARE(vecInterfaces[0]->CreatePlugIn(&pInterfacePlugIn), kIOReturnSuccess);
        std::unique_ptr<UsbInterface> pInterface;
        QCOMPARE(pInterfacePlugIn->QueryInterface(&pInterface), E_NOINTERFACE);
        QVERIFY(!pInterface);
        // Unplugged after being found.
        QVERIFY(QDir(strOnly + "/2-1").removeRecursively());
        std::unique_ptr<UsbDevice> pGone;
        // The plug-in was made while the device was there. QueryInterface looks again and refuses,
        // although the interface folder still exists.
        QCOMPARE(pPlugIn->QueryInterface(&pGone), E_NOINTERFACE);
    }

    void demoCameraIsListedOnlyWhenEnabled()
    {
        // The camera can be enabled by the variable or by EnableDemoCamera. The variable is
        // cleared first so that the switch is tested alone.
        m_pDemoEnv->Unset();
        QVERIFY(!DemoCameraEnabled());
        for (const auto& pDevice : SystemCaptureDevices())
            QVERIFY(pDevice->uniqueID() != kDemoCameraUniqueID);
        EnableDemoCamera(true);   // the program's --demo-camera
        QVERIFY(DemoCameraEnabled());
        // Must be switched off again here: cleanup restores the variable but not this switch. It
        // also makes sure that the next check depends on the variable alone.
        EnableDemoCamera(false);
        QVERIFY(!DemoCameraEnabled());
        m_pDemoEnv->Set("1");
        QVERIFY(DemoCameraEnabled());
        const auto vecDevices = SystemCaptureDevices();
        QVERIFY(!vecDevices.empty());
        // The demo camera comes after any real ones, so it is looked for at the end of the list.
        const CaptureDeviceRef pDemo = vecDevices.back();
        QCOMPARE(pDemo->uniqueID(), std::string(kDemoCameraUniqueID));
        QCOMPARE(pDemo->localizedName(), std::string(kDemoCameraName));
        // Decimal forms of 0x1234 and 0x5678; the model text carries its IDs in decimal.
        QVERIFY(pDemo->modelID().find("VendorID_4660") != std::string::npos);
        QVERIFY(pDemo->modelID().find("ProductID_22136") != std::string::npos);
        QVERIFY(!pDemo->isInUseByAnotherApplication());
    }

    void demoCameraShowsALivePage()
    {
        Pipeline pipeline(CreateDemoCameraDevice());
        pipeline.session.startRunning();
        QTRY_VERIFY(pipeline.pDelegate->Count() >= 1);
        // Index of the newest frame at this moment. Waiting for nFirst + 4 frames means that at
        // least three more follow it, enough for the picture to have changed.
        const int nFirst = pipeline.pDelegate->Count() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(pipeline.pDelegate->Count() >= nFirst + 4, 5000);
        // Stopped before the vectors are read directly, since the demo camera keeps sending frames
        // on its own.
        pipeline.session.stopRunning();

        const ImageBufferRef pA = pipeline.pDelegate->m_vecImages[size_t(nFirst)];
        const ImageBufferRef pB = pipeline.pDelegate->m_vecImages.back();
        QCOMPARE(pA->GetWidth(), kDemoCameraWidth);
        QCOMPARE(pA->GetHeight(), kDemoCameraHeight);
        QCOMPARE(pA->GetBytesPerRow(), kDemoCameraWidth * 4);
        // QImage only wraps the buffer and does not copy it, so pA and pB must live as long as the
        // two images.
        QImage imgA(pA->Data(), pA->GetWidth(), pA->GetHeight(), pA->GetBytesPerRow(), QImage::Format_ARGB32);
        QImage imgB(pB->Data(), pB->GetWidth(), pB->GetHeight(), pB->GetBytesPerRow(), QImage::Format_ARGB32);
        QVERIFY(imgA != imgB);  // something moves
        // A page: mostly light paper in the middle, dark desk at the edge.
        QVERIFY(qGray(imgA.pixel(kDemoCameraWidth / 2, kDemoCameraHeight / 2 + 60)) > 150);
        // A corner pixel, which belongs to the desk and not the page. The limits of 120 here and
        // 150 for the page leave a gap, so a picture of one even grey cannot pass both.
        QVERIFY(qGray(imgA.pixel(5, 5)) < 120);
        QCOMPARE(qAlpha(imgA.pixel(5, 5)), 255);
    }
};

QTEST_MAIN(TestPlatformCapture)
#include "tst_platformcapture.moc"
