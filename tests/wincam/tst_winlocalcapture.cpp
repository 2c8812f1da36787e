// The Windows build's local cameras through the test camera (the production
// V4L2 and uvcvideo code, unchanged, on a camera that behaves as the kernel
// presents one): every video input listed in node order, Motion-JPEG
// pictures reaching GetFrame at the camera's own mode, a camera without
// Motion-JPEG failing cleanly, vendor commands accepted by the driver's
// checks, and unplug and replug at the device manager.

#include "Camera/AndroidUsbDevices.h"
#include "Camera/DShowCamera.h"
#include "Camera/Win32DeviceMgr.h"
#include "CameraDoubles.h"
#include "CameraPictures.h"
#include "ICameraStatus.h"
#include "TestCamSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace testcam;

namespace
{
// Desk Camera: Motion-JPEG and YUYV, vendor unit 5, at video9 with its
// metadata node at video10. Plain Camera: YUYV only, at video11.
const char* const kCameras =
    "usb=9-1 video=9 vid=046d pid=0825 xu=5 selectors=2,4 name=Desk Camera\n"
    "usb=9-2 video=11 vid=1209 pid=0002 formats=yuyv xu=7 selectors=4 name=Plain Camera\n";

Win32DeviceMgr* NewManager()
{
    return new Win32DeviceMgr(new AndroidUsbDevices(new testdoubles::StatusBridge(1)));
}

int ThreadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The writes of one command: the command byte, then the four that follow it.
QStringList CommandWrites(int nUnit, const QString& strCommand)
{
    const QString strPrefix = QString("xu unit=%1 selector=4 query=SET_CUR size=4 data=20,").arg(nUnit);
    return {strPrefix + "46,b4," + strCommand + " result=0", strPrefix + "38,b4,02 result=0",
            strPrefix + "40,b4,00 result=0", strPrefix + "41,b4,00 result=0", strPrefix + "44,b4,01 result=0"};
}
} // namespace

class TestWinLocalCapture : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestCamFolder> m_pFolder;

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCamFolder::Preloaded(), "run through ctest: the test camera must be preloaded");
        qunsetenv("PAVILUX_DEMO_CAMERA");
        m_pFolder.reset(new TestCamFolder);
        QVERIFY(m_pFolder->SetCameras(kCameras, {"video9", "video11"}));
    }

    void cleanupTestCase() { m_pFolder.reset(); }

    void everyVideoInputListedInNodeOrder()
    {
        std::unique_ptr<Win32DeviceMgr> pMgr(NewManager());
        QCOMPARE(pMgr->GetDeviceCount(), 2);
        QCOMPARE(QString(pMgr->GetCameraName(0)), QString("Desk Camera"));
        QCOMPARE(QString(pMgr->GetCameraName(1)), QString("Plain Camera"));
        QCOMPARE(pMgr->FindCamera("Plain Camera"), 1);
    }

    void motionJpegPicturesAtTheCamerasMode()
    {
        std::unique_ptr<Win32DeviceMgr> pMgr(NewManager());
        const int nLog = m_pFolder->LogSize();
        CameraPtr pCamera(pMgr->CreateCamera(pMgr->FindCamera("Desk Camera"), 0));
        QVERIFY(pCamera);
        QVERIFY(pCamera->IsOpened());
        // Opening switches the capture pin to Motion-JPEG at the camera's
        // current size and sends the automatic adjustment.
        QCOMPARE(m_pFolder->LogMatching("^s_fmt ", nLog), QStringList{"s_fmt video9 MJPG 1280x720"});
        // First a read of the vendor control: the camera has the vendor unit,
        // so its commands go there and no standard control is touched.
        QCOMPARE(m_pFolder->LogMatching("^xu ", nLog),
                 QStringList{"xu unit=5 selector=4 query=GET_CUR size=4 result=0"} + CommandWrites(5, "35") +
                     CommandWrites(5, "36"));
        QVERIFY(m_pFolder->LogMatching("^ctrl ", nLog).isEmpty());
        auto* pStatus = dynamic_cast<ICameraStatus*>(pCamera.get());
        QVERIFY(pStatus);
        const QImage first = NextPicture(pCamera.get());
        QCOMPARE(first.size(), QSize(1280, 720));
        QVERIFY(Near(first.pixel(160, 90), qRgb(200, 30, 30)));
        QVERIFY(Near(first.pixel(1120, 90), qRgb(230, 200, 40)));
        QVERIFY(Near(first.pixel(80, 360), qRgb(232, 230, 220)));
        const uint64_t nSequence = pStatus->GetFrameSequence();
        QVERIFY(nSequence > 0);
        QTRY_VERIFY(pStatus->GetFrameSequence() >= nSequence + 5);
        // The current sample is shown until a frame is released; the next
        // one is the newest.
        NextPicture(pCamera.get());
        const QImage later = NextPicture(pCamera.get());
        pCamera.reset();
        QVERIFY(later != first);
    }

    void cameraWithoutMotionJpegFailsCleanly()
    {
        std::unique_ptr<Win32DeviceMgr> pMgr(NewManager());
        const int nThreads = ThreadCount();
        const int nLog = m_pFolder->LogSize();
        QVERIFY(!CameraPtr(pMgr->CreateCamera(pMgr->FindCamera("Plain Camera"), 0)));
        QCOMPARE(ThreadCount(), nThreads);
        QVERIFY(m_pFolder->LogMatching("^streamon ", nLog).isEmpty());
        // Nothing was left holding the camera: another program can take it.
        const int nFd = open("/dev/video11", O_RDWR | O_NONBLOCK);
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(ioctl(nFd, VIDIOC_REQBUFS, &req), 0);
        close(nFd);
    }

    void vendorCommandsAcceptedByTheDriver()
    {
        std::unique_ptr<Win32DeviceMgr> pMgr(NewManager());
        CameraPtr pCamera(pMgr->CreateCamera(pMgr->FindCamera("Desk Camera"), 0));
        QVERIFY(pCamera);
        const int nLog = m_pFolder->LogSize();
        QVERIFY(pCamera->ZoomIn());
        QVERIFY(pCamera->LedOff());
        QCOMPARE(m_pFolder->LogMatching("^xu ", nLog), CommandWrites(5, "31") + CommandWrites(5, "49"));
        pCamera.reset();
    }

    void unplugStopsTheCameraAndReplugBringsItBack()
    {
        std::unique_ptr<Win32DeviceMgr> pMgr(NewManager());
        CameraPtr pCamera(pMgr->CreateCamera(pMgr->FindCamera("Desk Camera"), 0));
        QVERIFY(pCamera);
        // Its identity, remembered for the next run, is the USB port, not the node.
        const QByteArray strId = pMgr->GetCameraId(pMgr->FindCamera("Desk Camera"));
        QVERIFY(!strId.isEmpty());
        QVERIFY(!NextPicture(pCamera.get()).isNull());

        QVERIFY(m_pFolder->Unplug("9-1", "video9"));
        QElapsedTimer timer;
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(!pCamera->IsOpened(), 1000);
        qInfo("IsOpened false %lld ms after the unplug", timer.elapsed());
        // Nothing spins while the camera is gone, with the view still polling it.
        const double dCpu = CpuPercentOver(1000, [&] { PollFrame(pCamera.get()); });
        qInfo("CPU while unplugged: %.1f %% of a core", dCpu);
        QVERIFY2(dCpu < 15.0, qPrintable(QString::number(dCpu)));
        QVERIFY(pCamera->ZoomIn());  // a command to a gone camera fails quietly

        const double dRefreshGone = TimedMs([&] { pMgr->Refresh(); });
        QCOMPARE(pMgr->FindCamera("Desk Camera"), -1);
        QCOMPARE(pMgr->GetDeviceCount(), 1);

        QVERIFY(m_pFolder->Replug("9-1", "video13"));  // the old camera still holds video9
        int nIndex = -1;
        CameraPtr pNew;
        const double dRefresh = TimedMs([&] { pMgr->Refresh(); });
        const double dFind = TimedMs([&] { nIndex = pMgr->FindCamera("Desk Camera"); });
        QVERIFY(nIndex >= 0);
        QCOMPARE(QByteArray(pMgr->GetCameraId(nIndex)), strId);
        QCOMPARE(pMgr->FindCameraById(strId.constData()), nIndex);
        const double dCreate = TimedMs([&] { pNew.reset(pMgr->CreateCamera(nIndex, 0)); });
        QVERIFY(pNew);
        const double dRelease = TimedMs([&] { pCamera.reset(); });
        qInfo("Refresh (gone) %.1f ms, Refresh %.1f ms, FindCamera %.2f ms, CreateCamera %.1f ms, Release %.1f ms",
              dRefreshGone, dRefresh, dFind, dCreate, dRelease);
        for (double d : {dRefreshGone, dRefresh, dFind, dCreate, dRelease})
            QVERIFY2(d < 1000, qPrintable(QString::number(d)));
        QVERIFY(pNew->IsOpened());
        QCOMPARE(NextPicture(pNew.get()).size(), QSize(1280, 720));
        pNew.reset();
        pMgr.reset();
        QVERIFY(m_pFolder->Unplug("9-1", "video13"));
        QVERIFY(m_pFolder->Replug("9-1", "video9"));
    }
};

QTEST_MAIN(TestWinLocalCapture)
#include "tst_winlocalcapture.moc"
