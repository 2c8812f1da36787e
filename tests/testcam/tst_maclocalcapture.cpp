// The macOS build's local cameras through the test camera (the production
// V4L2 and uvcvideo code, unchanged, on a camera that behaves as the kernel
// presents one): the camera list with names and model IDs, the mode chosen,
// Motion-JPEG and YUYV pictures reaching GetFrame, vendor commands accepted
// by the driver's checks, and unplug and replug at the device manager.

#include "Camera/AVFoundationCamera.h"
#include "Camera/AndroidUsbDevices.h"
#include "Camera/MacDeviceMgr.h"
#include "CameraDoubles.h"
#include "CameraPictures.h"
#include "ControlErrorLog.h"
#include "ICameraStatus.h"
#include "Platform/CaptureService.h"
#include "TestCamSupport.h"

#include <QElapsedTimer>
#include <QImage>
#include <QtTest>


using namespace Platform;

using namespace testcam;

namespace
{
// Desk Camera: Motion-JPEG and YUYV, vendor unit 5, at video9 with its
// metadata node at video10 (which sorts before video9 by name).
// Plain Camera: YUYV only, vendor unit 7, at video11.
const char* const kCameras =
    "usb=9-1 video=9 vid=046d pid=0825 xu=5 selectors=2,4 name=Desk Camera\n"
    "usb=9-2 video=11 vid=1209 pid=0002 formats=yuyv xu=7 selectors=4 name=Plain Camera\n";

MacDeviceMgr* NewManager()
{
    return new MacDeviceMgr(new AndroidUsbDevices(new testdoubles::StatusBridge(-1)));
}
} // namespace

class TestMacLocalCapture : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestCamFolder> m_pFolder;

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCamFolder::Preloaded(), "run through ctest: the test camera must be preloaded");
        qunsetenv("PAVILUX_DEMO_CAMERA");
        ControlErrorLog::Install();
        m_pFolder.reset(new TestCamFolder);
        QVERIFY(m_pFolder->SetCameras(kCameras, {"video9", "video11"}));
    }

    void cleanupTestCase()
    {
        ControlErrorLog::Uninstall();
        m_pFolder.reset();
    }

    void camerasListedInNodeOrder()
    {
        std::unique_ptr<MacDeviceMgr> pMgr(NewManager());
        QCOMPARE(pMgr->GetDeviceCount(), 2);
        QCOMPARE(QString(pMgr->GetCameraName(0)), QString("Desk Camera"));
        QCOMPARE(QString(pMgr->GetCameraName(1)), QString("Plain Camera"));
        QCOMPARE(pMgr->FindCamera("Plain Camera"), 1);
        const std::vector<CaptureDeviceRef> vecDevices = CaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
        QCOMPARE(int(vecDevices.size()), 2);
        QCOMPARE(QString::fromStdString(vecDevices[0]->modelID()),
                 QString("Desk Camera VendorID_1133 ProductID_2085"));
        QCOMPARE(QString::fromStdString(vecDevices[1]->modelID()), QString("Plain Camera VendorID_4617 ProductID_2"));
        QVERIFY(!vecDevices[0]->isInUseByAnotherApplication());
    }

    void picturesReachGetFrame_data()
    {
        QTest::addColumn<QString>("strName");
        QTest::addColumn<QString>("strMode");
        // The medium preset: the mode nearest 640 x 480, Motion-JPEG first.
        QTest::newRow("Motion-JPEG") << "Desk Camera" << "video9 MJPG 640x480";
        QTest::newRow("YUYV") << "Plain Camera" << "video11 YUYV 640x480";
    }
    void picturesReachGetFrame()
    {
        QFETCH(QString, strName);
        QFETCH(QString, strMode);
        std::unique_ptr<MacDeviceMgr> pMgr(NewManager());
        const int nLog = m_pFolder->LogSize();
        CameraPtr pCamera(pMgr->CreateCamera(pMgr->FindCamera(strName.toUtf8().constData()), 0));
        QVERIFY(pCamera);
        QVERIFY(pCamera->IsOpened());
        QCOMPARE(m_pFolder->LogMatching("^s_fmt ", nLog), QStringList{"s_fmt " + strMode});
        auto* pStatus = dynamic_cast<ICameraStatus*>(pCamera.get());
        QVERIFY(pStatus);
        const QImage first = NextPicture(pCamera.get());
        QCOMPARE(first.size(), QSize(640, 480));
        // The scene's bars and paper, converted to BGRA.
        QVERIFY(Near(first.pixel(80, 60), qRgb(200, 30, 30)));
        QVERIFY(Near(first.pixel(400, 60), qRgb(40, 60, 200)));
        QVERIFY(Near(first.pixel(40, 240), qRgb(232, 230, 220)));
        QCOMPARE(qAlpha(first.pixel(40, 240)), 255);
        // Live: the sequence moves on and the picture changes.
        const uint64_t nSequence = pStatus->GetFrameSequence();
        QVERIFY(nSequence > 0);
        QTRY_VERIFY(pStatus->GetFrameSequence() >= nSequence + 5);
        QVERIFY(NextPicture(pCamera.get()) != first);
        pCamera.reset();
    }

    void vendorCommandsAcceptedByTheDriver_data()
    {
        QTest::addColumn<QString>("strName");
        QTest::addColumn<int>("nUnit");
        QTest::newRow("unit 5 beside a metadata node that sorts first") << "Desk Camera" << 5;
        QTest::newRow("unit 7") << "Plain Camera" << 7;
    }
    void vendorCommandsAcceptedByTheDriver()
    {
        QFETCH(QString, strName);
        QFETCH(int, nUnit);
        std::unique_ptr<MacDeviceMgr> pMgr(NewManager());
        CameraPtr pCamera(pMgr->CreateCamera(pMgr->FindCamera(strName.toUtf8().constData()), 0));
        QVERIFY(pCamera);
        ControlErrorLog::Take();
        const int nLog = m_pFolder->LogSize();
        QVERIFY(pCamera->ZoomIn());
        QVERIFY(pCamera->Auto());
        const QString strPrefix = QString("xu unit=%1 selector=4 query=SET_CUR size=4 data=20,46,b4,").arg(nUnit);
        QCOMPARE(m_pFolder->LogMatching("^xu ", nLog),
                 QStringList({strPrefix + "31 result=0", strPrefix + "35 result=0", strPrefix + "36 result=0"}));
        QVERIFY(ControlErrorLog::Take().isEmpty());
        pCamera.reset();
    }

    void unplugStopsTheCameraAndReplugBringsItBack()
    {
        std::unique_ptr<MacDeviceMgr> pMgr(NewManager());
        CameraPtr pCamera(pMgr->CreateCamera(pMgr->FindCamera("Desk Camera"), 0));
        QVERIFY(pCamera);
        // Its identity, remembered for the next run, is the USB port, not the node.
        const QByteArray strId = pMgr->GetCameraId(pMgr->FindCamera("Desk Camera"));
        QVERIFY(!strId.isEmpty());
        const QImage before = NextPicture(pCamera.get());
        QVERIFY(!before.isNull());

        QVERIFY(m_pFolder->Unplug("9-1", "video9"));
        QElapsedTimer timer;
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(!pCamera->IsOpened(), 1000);
        qInfo("IsOpened false %lld ms after the unplug", timer.elapsed());
        // Nothing spins while the camera is gone, with the view still polling it.
        const double dCpu = CpuPercentOver(1000, [&] { PollFrame(pCamera.get()); });
        qInfo("CPU while unplugged: %.1f %% of a core", dCpu);
        QVERIFY2(dCpu < 15.0, qPrintable(QString::number(dCpu)));
        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        if (pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))  // the last picture, or none
            QCOMPARE(QSize(nWidth, nHeight), before.size());
        QVERIFY(pCamera->ZoomIn());  // a command to a gone camera fails quietly

        const double dRefreshGone = TimedMs([&] { pMgr->Refresh(); });
        QCOMPARE(pMgr->FindCamera("Desk Camera"), -1);
        QCOMPARE(pMgr->GetDeviceCount(), 1);

        QVERIFY(m_pFolder->Replug("9-1", "video13"));  // video9 and 10 are still held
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
        const QImage after = NextPicture(pNew.get());
        QCOMPARE(after.size(), QSize(640, 480));
        QVERIFY(dynamic_cast<ICameraStatus*>(pNew.get())->GetFrameSequence() > 0);
        pNew.reset();
        // With every file of the old camera closed, its numbers are free again.
        QVERIFY(m_pFolder->Unplug("9-1", "video13"));
        QVERIFY(m_pFolder->Replug("9-1", "video9"));
    }
};

QTEST_MAIN(TestMacLocalCapture)
#include "tst_maclocalcapture.moc"
