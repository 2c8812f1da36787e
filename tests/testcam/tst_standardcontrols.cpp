// The camera buttons on cameras without the vendor extension unit, in both
// builds, through the production camera and platform code on the test camera
// (uvcvideo's controls): each button moves the control it names, held zoom
// and focus move on and stop on release and at the range's end, a refused
// control is answered once, a missing control is logged once, and a camera
// with the vendor unit still gets vendor commands only.

#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "CameraDoubles.h"
#include "ControlCodes.h"
#include "ControlErrorLog.h"
#include "ICamera.h"
#include "ICameraControls.h"
#include "TestCamSupport.h"

#if PAVILUX_MAC
#include "Camera/MacDeviceMgr.h"
#include "Camera/UVCCameraControl.h"
#include "Platform/UsbControl.h"
#else
#include "Camera/Win32DeviceMgr.h"
#include "Platform/DirectShow.h"
#include "Platform/DirectShowObjects.h"
#endif

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

namespace
{
// Webcam: zoom, focus with auto, brightness, auto exposure, auto white
// balance and no vendor unit. Vendor Camera: the vendor unit and the same
// standard controls. Zoom Camera: continuous zoom beside the absolute one.
// Bright Camera: brightness only.
const char* const kCameras =
    "usb=9-1 video=0 pid=0011 xu=0 controls=zoom,focus,brightness,exposure,wb name=Webcam\n"
    "usb=9-2 video=2 pid=0012 xu=5 selectors=2,4 name=Vendor Camera\n"
    "usb=9-3 video=4 pid=0013 xu=0 controls=zoom,zoomcont name=Zoom Camera\n"
    "usb=9-4 video=6 pid=0014 xu=0 controls=brightness name=Bright Camera\n";

#if PAVILUX_MAC
using DeviceMgr = MacDeviceMgr;
#else
using DeviceMgr = Win32DeviceMgr;
#endif

struct CameraDeleter
{
    void operator()(ICamera* pCamera) const { pCamera->Release(); }
};
using CameraPtr = std::unique_ptr<ICamera, CameraDeleter>;
} // namespace

class TestStandardControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestCamFolder> m_pFolder;
    std::unique_ptr<DeviceMgr> m_pMgr;

    CameraPtr Open(const char* pName)
    {
        const int nIndex = m_pMgr->FindCamera(pName);
        return CameraPtr(nIndex < 0 ? nullptr : m_pMgr->CreateCamera(nIndex, 0));
    }

    // The values a control was set to since log line nFrom (the driver's
    // value after clamping and rounding), and the refusals.
    QList<int> SetValues(const QString& strControl, int nFrom) const
    {
        QList<int> values;
        const QRegularExpression re("^ctrl set " + strControl + "=-?\\d+ now=(-?\\d+) result=0$");
        for (const QString& strLine : m_pFolder->OwnLog().mid(nFrom))
        {
            const QRegularExpressionMatch match = re.match(strLine);
            if (match.hasMatch())
                values << match.captured(1).toInt();
        }
        return values;
    }

    // Sets a control on the camera's node directly, as another program would.
    static bool SetDirectly(const char* pNode, uint32_t uId, int nValue)
    {
        const int nFd = open(pNode, O_RDWR);
        if (nFd < 0)
            return false;
        v4l2_control control = {uId, nValue};
        const bool bOk = ioctl(nFd, VIDIOC_S_CTRL, &control) == 0;
        close(nFd);
        return bOk;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCamFolder::Preloaded(), "run through ctest: the test camera must be preloaded");
        qunsetenv("PAVILUX_DEMO_CAMERA");
        ControlErrorLog::Install();
        m_pFolder.reset(new TestCamFolder);
        QVERIFY(m_pFolder->SetCameras(kCameras, {"video0", "video2", "video4", "video6"}));
        m_pMgr.reset(new DeviceMgr(new AndroidUsbDevices(new testdoubles::StatusBridge(kWindowsBuild ? 1 : -1))));
        QCOMPARE(m_pMgr->GetDeviceCount(), 4);
    }

    void cleanupTestCase()
    {
        m_pMgr.reset();
        ControlErrorLog::Uninstall();
        m_pFolder.reset();
    }

    void vendorCameraGetsVendorCommandsOnly()
    {
        const int nFrom = m_pFolder->LogSize();
        CameraPtr pCamera = Open("Vendor Camera");
        QVERIFY(pCamera);
        for (bool (ICamera::*pOperation)() :
             {&ICamera::Auto, &ICamera::ZoomIn, &ICamera::StopAdjust, &ICamera::ZoomOut, &ICamera::StopAdjust,
              &ICamera::FocusFar, &ICamera::StopAdjust, &ICamera::FocusNear, &ICamera::StopAdjust,
              &ICamera::Brighten, &ICamera::Darken, &ICamera::LedOn, &ICamera::LedOff})
            QVERIFY((pCamera.get()->*pOperation)());
        QTest::qWait(200);  // a standard move would have gone on meanwhile
        const QStringList lines = m_pFolder->OwnLog().mid(nFrom);
        QVERIFY2(lines.filter(QRegularExpression("^ctrl ")).isEmpty(),
                 qPrintable(lines.filter(QRegularExpression("^ctrl ")).join('\n')));
        QVERIFY(!lines.filter(QRegularExpression("^xu unit=5 selector=4 query=SET_CUR size=4 data=20,46,b4,31 ")).isEmpty());
        auto* pControls = dynamic_cast<ICameraControls*>(pCamera.get());
        QVERIFY(pControls);
        QVERIFY(pControls->CanControl(CONTROL_LED_ON));
        QVERIFY(pControls->CanControl(CONTROL_ZOOM_IN));
        QVERIFY(!pControls->CanControl(CONTROL_ROTATE));
        ControlErrorLog::Take();
    }

    void whatTheWebcamCanDo()
    {
        const int nFrom = m_pFolder->LogSize();
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        auto* pControls = dynamic_cast<ICameraControls*>(pCamera.get());
        QVERIFY(pControls);
        for (int nCode : {CONTROL_AUTO, CONTROL_ZOOM_IN, CONTROL_ZOOM_OUT, CONTROL_BRIGHTEN, CONTROL_DARKEN,
                          CONTROL_FOCUS_FAR, CONTROL_FOCUS_NEAR, CONTROL_STOP_ADJUST})
            QVERIFY2(pControls->CanControl(nCode), qPrintable(QString::number(nCode)));
        for (int nCode : {CONTROL_LED_ON, CONTROL_LED_OFF, CONTROL_NEGATIVE, CONTROL_BLACK_WHITE, CONTROL_SPARE})
            QVERIFY2(!pControls->CanControl(nCode), qPrintable(QString::number(nCode)));
        // No lamp, negative or black-and-white on a webcam: the software
        // fallbacks apply.
        QVERIFY(!pCamera->LedOn());
        QVERIFY(!pCamera->LedOff());
        QVERIFY(!pCamera->Negative());
        QVERIFY(!pCamera->BlackWhite());
        QVERIFY(!pCamera->SpareControl());
        QVERIFY(m_pFolder->LogMatching("^xu ", nFrom).isEmpty());
    }

    void brightenAndDarkenStepASixteenth()
    {
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        const int nFrom = m_pFolder->LogSize();
        // Brightness -64..64 from 0: a step of 8.
        QVERIFY(pCamera->Brighten());
        QVERIFY(pCamera->Brighten());
        QVERIFY(pCamera->Darken());
        QCOMPARE(SetValues("brightness", nFrom), (QList<int>{8, 16, 8}));
        for (int i = 0; i < 20; ++i)
            QVERIFY(pCamera->Darken());
        // Down to the range's end and no further.
        QCOMPARE(SetValues("brightness", nFrom).last(), -64);
        QVERIFY(!SetValues("brightness", nFrom).contains(-72));
        QCOMPARE(SetValues("brightness", nFrom).count(-64), 1);
    }

    void heldZoomMovesAndStopsOnRelease()
    {
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        const int nFrom = m_pFolder->LogSize();
        QVERIFY(pCamera->ZoomIn());
        QTRY_VERIFY_WITH_TIMEOUT(SetValues("zoom_absolute", nFrom).size() >= 3, 10000);
        QVERIFY(pCamera->StopAdjust());
        const QList<int> values = SetValues("zoom_absolute", nFrom);
        for (int i = 1; i < values.size(); ++i)
            QVERIFY(values[i] > values[i - 1]);
        QVERIFY(values.first() > 100);
        QVERIFY2(values.last() < 500, qPrintable(QString::number(values.last())));
        // Released: nothing moves any more.
        QTest::qWait(300);
        QCOMPARE(SetValues("zoom_absolute", nFrom).size(), values.size());

        // Out again, past where it started: it stops at 100.
        const int nBack = m_pFolder->LogSize();
        QVERIFY(pCamera->ZoomOut());
        QTRY_VERIFY_WITH_TIMEOUT(!SetValues("zoom_absolute", nBack).isEmpty() &&
                                     SetValues("zoom_absolute", nBack).last() == 100, 20000);
        QVERIFY(pCamera->StopAdjust());
    }

    void heldZoomStopsAtTheRangesEnd()
    {
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        const int nFrom = m_pFolder->LogSize();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(pCamera->ZoomIn());
        QTRY_VERIFY_WITH_TIMEOUT(!SetValues("zoom_absolute", nFrom).isEmpty() &&
                                     SetValues("zoom_absolute", nFrom).last() == 500, 20000);
        // About 3 s from one end to the other, in small steps.
        QVERIFY2(timer.elapsed() >= 2000, qPrintable(QString::number(timer.elapsed())));
        const QList<int> values = SetValues("zoom_absolute", nFrom);
        QVERIFY2(values.size() >= 30, qPrintable(QString::number(values.size())));
        // Held on past the end: no further request, and none refused.
        QTest::qWait(400);
        QCOMPARE(SetValues("zoom_absolute", nFrom).size(), values.size());
        QVERIFY(m_pFolder->LogMatching("^ctrl set zoom_absolute=.* result=E", nFrom).isEmpty());
        QVERIFY(pCamera->StopAdjust());
        // At the end, zooming further in does nothing and needs nothing.
        const int nAtEnd = m_pFolder->LogSize();
        QVERIFY(pCamera->ZoomIn());
        QTest::qWait(200);
        QVERIFY(pCamera->StopAdjust());
        QVERIFY(SetValues("zoom_absolute", nAtEnd).isEmpty());
    }

    void heldFocusTurnsManualAndMoves()
    {
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        QVERIFY(SetDirectly("/dev/video0", V4L2_CID_FOCUS_AUTO, 1));
        const int nFrom = m_pFolder->LogSize();
        QVERIFY(pCamera->FocusFar());
        QTest::qWait(400);
        QVERIFY(pCamera->StopAdjust());
        const QStringList lines = m_pFolder->OwnLog().mid(nFrom);
        const int nManual = lines.indexOf(QRegularExpression("^ctrl set focus_automatic_continuous=0 .*result=0$"));
        const int nMoved = lines.indexOf(QRegularExpression("^ctrl set focus_absolute=[1-9]\\d* .*result=0$"));
        QVERIFY2(nManual >= 0 && nMoved > nManual, qPrintable(lines.join('\n')));
        const QList<int> values = SetValues("focus_absolute", nFrom);
        QVERIFY(values.last() > 0);
        for (int nValue : values)
            QCOMPARE(nValue % 5, 0);  // the driver's step
        // Near brings it back down.
        const int nNear = m_pFolder->LogSize();
        QVERIFY(pCamera->FocusNear());
        QTest::qWait(200);
        QVERIFY(pCamera->StopAdjust());
        QVERIFY(!SetValues("focus_absolute", nNear).isEmpty());
        QVERIFY(SetValues("focus_absolute", nNear).last() < values.last());
    }

    void focusHeldByItsAutoSwitchIsTakenBackOnce()
    {
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        QVERIFY(pCamera->FocusNear());  // manual now
        QVERIFY(pCamera->StopAdjust());
        // Another program turns automatic focus on again while a move runs.
        const int nFrom = m_pFolder->LogSize();
        QVERIFY(pCamera->FocusFar());
        QVERIFY(SetDirectly("/dev/video0", V4L2_CID_FOCUS_AUTO, 1));
        // The move goes on (one more step after the switch came back on).
        const auto movedAfterSwitch = [&] {
            const QStringList lines = m_pFolder->OwnLog().mid(nFrom);
            const int nOn = lines.indexOf(QRegularExpression("^ctrl set focus_automatic_continuous=1 .*"));
            return nOn >= 0 &&
                   QStringList(lines.mid(nOn)).indexOf(QRegularExpression("^ctrl set focus_absolute=.*result=0$")) > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(movedAfterSwitch(), 10000);
        QVERIFY(pCamera->StopAdjust());
        const QStringList lines = m_pFolder->OwnLog().mid(nFrom);
        const int nOn = lines.indexOf(QRegularExpression("^ctrl set focus_automatic_continuous=1 .*"));
        QVERIFY2(nOn >= 0, qPrintable(lines.join('\n')));
        const QStringList after = lines.mid(nOn);
        if constexpr (!kWindowsBuild)
        {
            // The driver refuses the inactive control; the camera turns the
            // switch off and sets the value once more, and only once.
            const int nRefused = after.indexOf(QRegularExpression("^ctrl set focus_absolute=.* result=EACCES$"));
            QVERIFY2(nRefused >= 0, qPrintable(after.join('\n')));
            QCOMPARE(after.filter(QRegularExpression("^ctrl set focus_absolute=.* result=EACCES$")).size(), 1);
            QVERIFY(QStringList(after.mid(nRefused)).indexOf(QRegularExpression("^ctrl set focus_automatic_continuous=0 .*")) > 0);
        }
        else
        {
            // A manual value takes the property out of its automatic mode.
            QVERIFY(after.indexOf(QRegularExpression("^ctrl set focus_automatic_continuous=0 .*")) > 0);
        }
        const int nLastManual = after.lastIndexOf(QRegularExpression("^ctrl set focus_automatic_continuous=0 .*"));
        QVERIFY2(QStringList(after.mid(nLastManual)).indexOf(QRegularExpression("^ctrl set focus_absolute=.*result=0$")) > 0,
                 qPrintable(after.join('\n')));
    }

    void autoTurnsEverythingBackToAutomatic()
    {
        CameraPtr pCamera = Open("Webcam");
        QVERIFY(pCamera);
        QVERIFY(pCamera->FocusFar());
        QVERIFY(pCamera->StopAdjust());
        QVERIFY(SetDirectly("/dev/video0", V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL));
        QVERIFY(SetDirectly("/dev/video0", V4L2_CID_AUTO_WHITE_BALANCE, 0));
        const int nFrom = m_pFolder->LogSize();
        QVERIFY(pCamera->Auto());
        QCOMPARE(SetValues("focus_automatic_continuous", nFrom), (QList<int>{1}));
        // The camera offers aperture priority, not full auto exposure.
        QCOMPARE(SetValues("auto_exposure", nFrom), (QList<int>{V4L2_EXPOSURE_APERTURE_PRIORITY}));
        QCOMPARE(SetValues("white_balance_automatic", nFrom), (QList<int>{1}));
    }

    void continuousZoomWhereTheCameraHasIt()
    {
        CameraPtr pCamera = Open("Zoom Camera");
        QVERIFY(pCamera);
        const int nFrom = m_pFolder->LogSize();
        QVERIFY(pCamera->ZoomIn());
        QTest::qWait(300);
        QVERIFY(pCamera->StopAdjust());
        if constexpr (!kWindowsBuild)
        {
            // The camera moves the lens itself: fastest speed in, then stop.
            QCOMPARE(SetValues("zoom_continuous", nFrom), (QList<int>{3, 0}));
            QVERIFY(SetValues("zoom_absolute", nFrom).isEmpty());
        }
        else
        {
            // The Windows build's control interface has no continuous zoom.
            QVERIFY(SetValues("zoom_continuous", nFrom).isEmpty());
            QVERIFY(!SetValues("zoom_absolute", nFrom).isEmpty());
        }
        // Neither auto nor focus nor brightness on this camera.
        auto* pControls = dynamic_cast<ICameraControls*>(pCamera.get());
        QVERIFY(pControls && !pControls->CanControl(CONTROL_AUTO) && !pControls->CanControl(CONTROL_FOCUS_FAR) &&
                !pControls->CanControl(CONTROL_BRIGHTEN) && pControls->CanControl(CONTROL_ZOOM_IN));
    }

    void aMissingControlIsLoggedOnce()
    {
        ControlErrorLog::Take();
        const int nFrom = m_pFolder->LogSize();
        CameraPtr pCamera = Open("Bright Camera");  // the Windows build's opening asks for Auto already
        QVERIFY(pCamera);
        for (int i = 0; i < 3; ++i)
        {
            QVERIFY(!pCamera->ZoomIn());
            pCamera->StopAdjust();
            QVERIFY(!pCamera->FocusFar());
            pCamera->StopAdjust();
            QVERIFY(!pCamera->Auto());
        }
        const QStringList errors = ControlErrorLog::Take();
        QCOMPARE(errors.filter("zoom").size(), 1);
        QCOMPARE(errors.filter("focus").size(), 1);
        QCOMPARE(errors.filter("automatic").size(), 1);
        // Beside them at most the opening's note that the vendor unit is missing.
        QVERIFY2(errors.filter("the camera has no").size() == 3 &&
                     errors.size() == 3 + errors.filter("No vendor extension unit").size(),
                 qPrintable(errors.join('\n')));
        // Nothing was changed on the camera.
        QVERIFY(m_pFolder->LogMatching("^ctrl set ", nFrom).isEmpty());
        QVERIFY(pCamera->Brighten());
    }

#if PAVILUX_MAC
    // The USB stand-in answers as a camera: a value outside the range stalls
    // and the request error code says why; a control the unit lacks stalls too.
    void usbStandInRefusesAsACamera()
    {
        UVCCameraControl control;
        control.initWithVendorID(0x1209, 0x0011);  // Webcam
        QVERIFY(control.HasInterface());
        QVERIFY(!control.HasVendorUnit());
        const Platform::UvcStandardUnits units = control.standardUnits();
        QCOMPARE(units.nCameraTerminal, 1);
        QCOMPARE(units.nProcessingUnit, 2);
        uint8_t arrZoom[2] = {0xF4, 0x01};  // 500: the top of the range
        QCOMPARE(control.unitRequest(true, 0x01, 1, 0x0B, 2, arrZoom), Platform::kIOReturnSuccess);
        uint8_t arrTooFar[2] = {0xF5, 0x01};  // 501
        QCOMPARE(control.unitRequest(true, 0x01, 1, 0x0B, 2, arrTooFar), Platform::kIOUSBPipeStalled);
        QCOMPARE(control.requestErrorCode(), 0x04);  // out of range
        uint8_t arrShort[1] = {0};
        QCOMPARE(control.unitRequest(false, 0x81, 1, 0x0B, 1, arrShort), Platform::kIOUSBPipeStalled);
        uint8_t arrIris[2] = {0, 0};
        QCOMPARE(control.unitRequest(false, 0x81, 1, 0x09, 2, arrIris), Platform::kIOUSBPipeStalled);  // iris
        QCOMPARE(control.requestErrorCode(), 0x06);  // invalid control
        uint8_t arrMin[2] = {0, 0};
        QCOMPARE(control.unitRequest(false, 0x82, 2, 0x02, 2, arrMin), Platform::kIOReturnSuccess);
        QCOMPARE(int(int16_t(arrMin[0] | arrMin[1] << 8)), -64);  // brightness is signed
    }
#else
    // The DirectShow stand-in's control interfaces refuse as Windows does.
    void directShowStandInRefusesAsWindows()
    {
        std::vector<Win32::VideoInputDeviceRef> vecDevices = Win32::SystemVideoInputDevices();
        QVERIFY(!vecDevices.empty());
        Win32::IBaseFilter* pFilter = Win32::NewSourceFilter(vecDevices.front());
        QVERIFY(pFilter);
        Win32::IAMCameraControl* pCameraControl = nullptr;
        QCOMPARE(pFilter->QueryInterface(Win32::IID_IAMCameraControl, reinterpret_cast<void**>(&pCameraControl)),
                 Win32::S_OK);
        Win32::LONG nMin = 0, nMax = 0, nStep = 0, nDefault = 0, nCaps = 0;
        QCOMPARE(pCameraControl->GetRange(Win32::CameraControl_Focus, &nMin, &nMax, &nStep, &nDefault, &nCaps),
                 Win32::S_OK);
        QCOMPARE(nMax, 250);
        QCOMPARE(nStep, 5);
        QCOMPARE(nCaps, Win32::LONG(Win32::CameraControl_Flags_Auto | Win32::CameraControl_Flags_Manual));
        QCOMPARE(pCameraControl->Set(Win32::CameraControl_Focus, 255, Win32::CameraControl_Flags_Manual),
                 Win32::E_INVALIDARG);
        QCOMPARE(pCameraControl->Set(Win32::CameraControl_Focus, 10, 0), Win32::E_INVALIDARG);
        QCOMPARE(pCameraControl->Set(Win32::CameraControl_Zoom, 100, Win32::CameraControl_Flags_Auto),
                 Win32::E_INVALIDARG);  // zoom has no automatic mode
        QCOMPARE(pCameraControl->GetRange(Win32::CameraControl_Iris, &nMin, &nMax, &nStep, &nDefault, &nCaps),
                 Win32::E_PROP_ID_UNSUPPORTED);
        pCameraControl->Release();
        Win32::IAMVideoProcAmp* pProcAmp = nullptr;
        QCOMPARE(pFilter->QueryInterface(Win32::IID_IAMVideoProcAmp, reinterpret_cast<void**>(&pProcAmp)),
                 Win32::S_OK);
        QCOMPARE(pProcAmp->GetRange(Win32::VideoProcAmp_Brightness, &nMin, &nMax, &nStep, &nDefault, &nCaps),
                 Win32::S_OK);
        QCOMPARE(nMin, -64);
        QCOMPARE(nCaps, Win32::LONG(Win32::VideoProcAmp_Flags_Manual));
        pProcAmp->Release();
        QCOMPARE(pFilter->Release(), Win32::ULONG(0));
    }
#endif
};

QTEST_MAIN(TestStandardControls)
#include "tst_standardcontrols.moc"
