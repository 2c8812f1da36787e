// The macOS device manager: model-ID parsing, the combined list of local
// cameras and the Android device, camera creation for each kind of entry, and
// the network camera against pavilux-devicesim on loopback.

#include "Camera/AndroidUsbDevices.h"
#include "Camera/MacDeviceMgr.h"
#include "CameraDoubles.h"
#include "DeviceSimProcess.h"
#include "Globals.h"
#include "ICamera.h"
#include "Platform/DemoCamera.h"
#include "doubles/FakeCapture.h"
#include "doubles/FakeUsb.h"
#include "ScopedEnv.h"

#include <QTcpServer>
#include <QtTest>

#include <cstring>
#include <string>

using namespace Platform;
using testdoubles::MarkerCamera;
using testdoubles::StatusBridge;

namespace
{
// The discovery with the test bridge; cameras it opens are recorded, not connected.
class TestAndroidDevices : public AndroidUsbDevices
{
public:
    // The bridge status stands for the phone: 0 makes the manager list an Android entry, -1 makes
    // it list none.
    explicit TestAndroidDevices(bool bAttached) : AndroidUsbDevices(new StatusBridge(bAttached ? 0 : -1)) {}

    struct Opened
    {
        std::string strAddress;
        uint16_t uCommandPort;
        uint16_t uVideoPort;
        int nReserved;
    };
    // One record per OpenAndroidCamera call, in call order, so a test can check the target of an
    // opening and also that a refused index opened nothing.
    std::vector<Opened> m_vecOpened;
    // The marker cameras get the address of this counter, so a camera must be released while this
    // object still exists.
    int m_nReleased = 0;

protected:
    // Stands in for the real connection. It returns a camera that is not null, so the manager goes
    // on as after a successful opening. A null address is recorded as an empty string, because a
    // std::string must not be built from a null pointer.
    ICamera* OpenAndroidCamera(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort,
                               int nReserved) override
    {
        m_vecOpened.push_back({pAddress ? pAddress : "", uCommandPort, uVideoPort, nReserved});
        return new MarkerCamera(&m_nReleased);
    }
};

FakeCaptureDeviceRef Device(const char* pId, const char* pName, const char* pModel)
{
    return std::make_shared<FakeCaptureDevice>(pId, pName, pModel);
}

// Switches the network camera on or off through the globals for one scope. The destructor writes
// fixed defaults, not the values found before, so these scopes must follow one another and not be
// nested. It also runs when a failed check returns early, which keeps the settings out of the next
// test.
struct NetworkCameraSettings
{
    NetworkCameraSettings(bool bOn, const std::string& strIP, unsigned int uCommand, unsigned int uVideo)
    {
        g_bNetworkCamera = bOn;
        g_strNetworkCameraIP = strIP;
        g_uCommandPort = uCommand;
        g_uVideoPort = uVideo;
    }
    ~NetworkCameraSettings()
    {
        g_bNetworkCamera = false;
        g_strNetworkCameraIP.clear();
        g_uCommandPort = 0;
        g_uVideoPort = 0;
    }
};
} // namespace

// In these tests the scoped doubles are declared before the manager. Locals are destroyed in
// reverse order, so the manager goes first, while the capture and USB doubles it may use are still
// installed.
class TestMacDeviceMgr : public QObject
{
    Q_OBJECT

private slots:
    // Rows with bOk false carry 0 for both numbers only to fill the columns; parseModelID does not
    // compare them.
    void parseModelID_data()
    {
        QTest::addColumn<QByteArray>("modelID");
        QTest::addColumn<bool>("bOk");
        QTest::addColumn<int>("nVendor");
        QTest::addColumn<int>("nProduct");
        QTest::newRow("decimal") << QByteArray("UVC Camera VendorID_1133 ProductID_2085") << true << 1133 << 2085;
        QTest::newRow("hexadecimal") << QByteArray("UVC Camera VendorID_0x1234 ProductID_0x5678") << true << 0x1234
                                     << 0x5678;
        // 0x1a2b gives 1 and 0x3c4d gives 3, since the letter a or c ends the number. The row
        // above has digits only, so there the whole number is read.
        QTest::newRow("hexadecimal stops at its first letter")
            << QByteArray("VendorID_0x1a2b ProductID_0x3c4d") << true << 0x1 << 0x3;
        QTest::newRow("product right after vendor") << QByteArray("VendorID_1133ProductID_2085") << true << 1133
                                                    << 2085;
        QTest::newRow("text after the product") << QByteArray("VendorID_1 ProductID_2 rev 3") << true << 1 << 2;
        // 7 comes from the first marker. The second one is passed over in the search for the
        // product marker and does not spoil the result.
        QTest::newRow("first vendor marker") << QByteArray("VendorID_7 VendorID_8 ProductID_9") << true << 7 << 9;
        QTest::newRow("empty tokens read as 0") << QByteArray("VendorID_ ProductID_") << true << 0 << 0;
        QTest::newRow("\"0x\" alone is decimal") << QByteArray("VendorID_0x ProductID_0x") << true << 0 << 0;
        // In "x12" the x comes first, so the token is decimal and ends at once with 0. In "1x5"
        // the x is in second place, so 5 is read as hex and the 1 before it does not count.
        QTest::newRow("x only in second place makes hex") << QByteArray("VendorID_x12 ProductID_1x5") << true << 0
                                                          << 5;
        QTest::newRow("built-in camera") << QByteArray("FaceTime HD Camera (Built-in)") << false << 0 << 0;
        QTest::newRow("no product marker") << QByteArray("VendorID_1133 Camera") << false << 0 << 0;
        // The blank at the end closes the vendor token, so only the order of the markers can be
        // the reason for the refusal.
        QTest::newRow("product before vendor") << QByteArray("ProductID_2085 VendorID_1133 ") << false << 0 << 0;
        QTest::newRow("vendor token reaches the end") << QByteArray("Camera VendorID_1133") << false << 0 << 0;
        QTest::newRow("nothing after the vendor marker") << QByteArray("Camera VendorID_") << false << 0 << 0;
        // 99999999999 is above 2147483647, the largest 32-bit int; the text is refused, not
        // wrapped to some other ID.
        QTest::newRow("number too large") << QByteArray("VendorID_99999999999 ProductID_1") << false << 0 << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0 << 0;
    }
    void parseModelID()
    {
        QFETCH(QByteArray, modelID);
        QFETCH(bool, bOk);
        QFETCH(int, nVendor);
        QFETCH(int, nProduct);
        // No row expects -7, so finding it afterwards proves that a failed parse left both outputs
        // untouched. Starting from 0 would hide a parser that clears them.
        int nOutVendor = -7, nOutProduct = -7;
        QCOMPARE(ParseModelID(modelID.constData(), &nOutVendor, &nOutProduct), bOk);
        QCOMPARE(nOutVendor, bOk ? nVendor : -7);
        QCOMPARE(nOutProduct, bOk ? nProduct : -7);
        QVERIFY(!ParseModelID(nullptr, &nOutVendor, &nOutProduct));
    }

    // Four devices go in, but "b" has no IDs in its model text and is left out. The entries are
    // therefore a, c and d at 0 to 2, with the Android device at 3.
    void listHoldsUsbCamerasThenTheAndroidDevice()
    {
        ScopedCaptureDevices devices({
            Device("a", "Doc Cam", "UVC VendorID_1133 ProductID_2085"),
            Device("b", "FaceTime HD Camera", "Apple Camera"),
            Device("c", "Doc Cam", "UVC VendorID_0x1234 ProductID_0x5678"),
            Device("d", "[USB Device]", "VendorID_1 ProductID_2"),
        });
        MacDeviceMgr manager(new TestAndroidDevices(true));
        const std::vector<LocalCameraInfo>& vecLocal = manager.LocalCameras();
        QCOMPARE(int(vecLocal.size()), 3);
        QCOMPARE(vecLocal[1].strUniqueID, std::string("c"));
        QCOMPARE(vecLocal[1].nDeviceIndex, 2);  // position among all video devices
        QCOMPARE(vecLocal[1].nVendorID, 0x1234);
        QCOMPARE(vecLocal[1].nProductID, 0x5678);

        QCOMPARE(manager.GetDeviceCount(), 4);
        QCOMPARE(QByteArray(manager.GetCameraName(0)), QByteArray("Doc Cam"));
        QCOMPARE(QByteArray(manager.GetCameraName(2)), QByteArray("[USB Device]"));
        // Entry 2 is a local camera that happens to bear the Android entry's name, and entry 3 is
        // the Android device itself. The search by name further down must settle on 2.
        QCOMPARE(QByteArray(manager.GetCameraName(3)), QByteArray("[USB Device]"));
        QVERIFY(!manager.GetCameraName(4));
        QVERIFY(!manager.GetCameraName(-1));

        QCOMPARE(manager.FindCamera("Doc Cam"), 0);         // the first of two
        QCOMPARE(manager.FindCamera("[USB Device]"), 2);    // local entries first
        // Names match only as a whole: neither a trailing blank nor a prefix is accepted, and an
        // empty name does not fall back to the first entry.
        QCOMPARE(manager.FindCamera("Doc Cam "), -1);
        QCOMPARE(manager.FindCamera("Doc"), -1);
        QCOMPARE(manager.FindCamera(""), -1);
        QCOMPARE(manager.FindCamera("FaceTime HD Camera"), -1);  // not listed

        // Two of one model: their unique IDs tell them apart.
        QCOMPARE(QByteArray(manager.GetCameraId(0)), QByteArray("a"));
        QCOMPARE(QByteArray(manager.GetCameraId(1)), QByteArray("c"));
        QVERIFY(manager.GetCameraId(3));   // the Android entry
        QVERIFY(!manager.GetCameraId(4));
        QCOMPARE(manager.FindCameraById("c"), 1);
        QCOMPARE(manager.FindCameraById("a"), 0);
        QCOMPARE(manager.FindCameraById("b"), -1);   // not listed
        QCOMPARE(manager.FindCameraById(""), -1);
        QCOMPARE(manager.FindCameraById(nullptr), -1);
    }

    void androidEntryFollowsTheLocalOnes()
    {
        ScopedCaptureDevices devices({Device("a", "Doc Cam", "VendorID_1133 ProductID_2085")});
        // The pointer is kept so that the test can read the records after handing the object to
        // the manager. The test does not delete it.
        TestAndroidDevices* pAndroid = new TestAndroidDevices(true);
        MacDeviceMgr manager(pAndroid);
        QCOMPARE(manager.GetDeviceCount(), 2);
        QCOMPARE(manager.FindCamera("[USB Device]"), 1);

        ICamera* pCamera = manager.CreateCamera(1, 0);
        QVERIFY(pCamera);
        QCOMPARE(int(pAndroid->m_vecOpened.size()), 1);
        QCOMPARE(pAndroid->m_vecOpened[0].strAddress, std::string("127.0.0.1"));
        // No NetworkCameraSettings is active here, so the loopback address and these two ports
        // belong to the USB route.
        QCOMPARE(int(pAndroid->m_vecOpened[0].uCommandPort), 15000);
        QCOMPARE(int(pAndroid->m_vecOpened[0].uVideoPort), 25544);
        pCamera->Release();
        QCOMPARE(pAndroid->m_nReleased, 1);

        // With two entries, 2 is the first index past the end. Both bad indices are refused before
        // any opening, which is why the record count stays at 1.
        QVERIFY(!manager.CreateCamera(2, 0));
        QVERIFY(!manager.CreateCamera(-1, 0));
        QCOMPARE(int(pAndroid->m_vecOpened.size()), 1);
    }

    // Without the device the entry is missing everywhere: in the count, the names, the search and
    // the creation. Index 1 is then simply out of range.
    void withoutAndroidDevice()
    {
        ScopedCaptureDevices devices({Device("a", "Doc Cam", "VendorID_1133 ProductID_2085")});
        MacDeviceMgr manager(new TestAndroidDevices(false));
        QCOMPARE(manager.GetDeviceCount(), 1);
        QVERIFY(!manager.GetCameraName(1));
        QCOMPARE(manager.FindCamera("[USB Device]"), -1);
        QVERIFY(!manager.CreateCamera(1, 0));
    }

    void createsTheLocalCameraOfTheEntry()
    {
        FakeUsbHost usb;
        FakeUsbDeviceConfig first;
        first.nVendorID = 1133;
        first.nProductID = 2085;
        first.vecInterfaces = {FakeUsbInterfaceConfig()};
        // Copied from the first, so the two USB devices have the same interfaces and only the IDs
        // can direct a command to the right one.
        FakeUsbDeviceConfig second = first;
        second.nVendorID = 0x1234;
        second.nProductID = 0x5678;
        usb.AddDevice(first);
        usb.AddDevice(second);
        ScopedUsbHost scopedUsb(&usb);
        FakeCaptureDeviceRef pFirst = Device("a", "Doc Cam", "VendorID_1133 ProductID_2085");
        // Placed between the two listed cameras so that entry number and device index differ: "c"
        // is entry 1 but device 2.
        FakeCaptureDeviceRef pBuiltIn = Device("b", "FaceTime", "Apple");
        FakeCaptureDeviceRef pSecond = Device("c", "Visualizer", "VendorID_0x1234 ProductID_0x5678");
        ScopedCaptureDevices devices({pFirst, pBuiltIn, pSecond});
        MacDeviceMgr manager(new TestAndroidDevices(false));

        ICamera* pCamera = manager.CreateCamera(1, 0);
        QVERIFY(pCamera);
        QCOMPARE(pSecond->OpenCount(), 1);  // device index 2, not 1
        QCOMPARE(pFirst->OpenCount(), 0);
        QCOMPARE(pBuiltIn->OpenCount(), 0);
        QVERIFY(pCamera->IsOpened());
        QVERIFY(pCamera->ZoomIn());
        // The vendor commands go to the USB device with the entry's IDs.
        QCOMPARE(int(usb.Requests().size()), 1);
        // The fake numbers its devices in the order they were added, so 1 is the second one, with
        // IDs 0x1234 and 0x5678.
        QCOMPARE(usb.Requests()[0].nDevice, 1);
        pCamera->Release();
        QVERIFY(!pSecond->IsStreaming());

        // A camera held by another program yields null from CreateCamera, although the entry stays
        // in the list.
        pFirst->SetInUse(true);
        QVERIFY(!manager.CreateCamera(0, 0));
    }

    void refreshRebuildsTheLocalList()
    {
        ScopedCaptureDevices devices({Device("a", "Doc Cam", "VendorID_1133 ProductID_2085")});
        MacDeviceMgr manager(new TestAndroidDevices(true));
        QCOMPARE(manager.FindCamera("[USB Device]"), 1);
        // The new device goes in front, so after Refresh "Doc Cam" moves from 0 to 1 and the
        // Android entry from 1 to 2. An index kept across Refresh may therefore mean another
        // camera; look it up again by name or ID.
        devices.Set({Device("x", "Other", "VendorID_1 ProductID_2"),
                     Device("a", "Doc Cam", "VendorID_1133 ProductID_2085")});
        QCOMPARE(manager.FindCamera("Doc Cam"), 0);  // unchanged until Refresh
        manager.Refresh();
        QCOMPARE(manager.FindCamera("Doc Cam"), 1);
        QCOMPARE(manager.FindCamera("[USB Device]"), 2);
        QCOMPARE(manager.LocalCameras()[1].nDeviceIndex, 1);
    }

    void networkFlagIgnoresTheIndex()
    {
        ScopedCaptureDevices devices({Device("a", "Doc Cam", "VendorID_1133 ProductID_2085")});
        TestAndroidDevices* pAndroid = new TestAndroidDevices(true);
        MacDeviceMgr manager(pAndroid);
        NetworkCameraSettings settings(true, "127.0.0.1", 6000, 6544);
        // The list has two entries, so 5 and -1 would be refused without the flag. With it, each
        // index leads to the network camera.
        for (int nIndex : {0, 1, 5, -1})
        {
            ICamera* pCamera = manager.CreateCamera(nIndex, 0);
            QVERIFY(pCamera);
            pCamera->Release();
        }
        QCOMPARE(int(pAndroid->m_vecOpened.size()), 4);
        for (const auto& opened : pAndroid->m_vecOpened)
        {
            QCOMPARE(opened.strAddress, std::string("127.0.0.1"));
            QCOMPARE(int(opened.uCommandPort), 6000);
            QCOMPARE(int(opened.uVideoPort), 6544);
        }
    }

    void networkCameraAgainstTheDeviceSimulator()
    {
        const QString strSim = qEnvironmentVariable("PAVILUX_BIN_DIR") + "/pavilux-devicesim";
        QVERIFY2(QFileInfo(strSim).isExecutable(), qPrintable(strSim));
        DeviceSimProcess sim;
        QVERIFY(sim.Start({"--size", "320x240", "--fps", "15", "--duration", "30"}));
        // No ports are given on the command line, so the simulator has to be asked for them after
        // it has started.
        const int nCommandPort = sim.CommandPort(), nVideoPort = sim.VideoPort();

        ScopedCaptureDevices devices({Device("a", "Doc Cam", "VendorID_1133 ProductID_2085")});
        // The real discovery class is used here, so CreateCamera makes a camera that really
        // connects over loopback.
        MacDeviceMgr manager(new AndroidUsbDevices(nullptr));  // no bridge: no USB device
        {
            NetworkCameraSettings settings(true, "127.0.0.1", unsigned(nCommandPort), unsigned(nVideoPort));
            ICamera* pCamera = manager.CreateCamera(0, 0);
            QVERIFY(pCamera);
            unsigned char* pBuffer = nullptr;
            int nSize = 0, nWidth = 0, nHeight = 0;
            // GetFrame locks until ReleaseFrame: call it once per try.
            bool bFrame = false;
            QElapsedTimer waited;
            waited.start();
            // The frame is tried before the clock is read, so a success on the last try still
            // counts. qWait keeps events running between tries.
            while (!(bFrame = pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight)) && waited.elapsed() < 10000)
                QTest::qWait(20);
            QVERIFY(bFrame);
            QCOMPARE(nWidth, 320);
            QCOMPARE(nHeight, 240);
            pCamera->ReleaseFrame();
            pCamera->Release();
        }

        // Nobody listens on a port just given up: the camera connects in
        // the background and reports itself gone at once.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Read before close(), because a server that is not listening reports port 0.
        const unsigned int uClosed = server.serverPort();
        server.close();
        {
            NetworkCameraSettings settings(true, "127.0.0.1", uClosed, uClosed);
            ICamera* pCamera = manager.CreateCamera(0, 0);
            // A refused connection does not make CreateCamera fail. The caller gets a camera,
            // learns of the failure from IsOpened and still has to release it.
            QVERIFY(pCamera);
            QTRY_VERIFY_WITH_TIMEOUT(!pCamera->IsOpened(), 2000);
            pCamera->Release();
        }
        // An address that is none: no camera.
        {
            NetworkCameraSettings settings(true, "no.such.host", 5000, 5544);
            // Unlike the closed port, a bad address is noticed during creation, so there is
            // nothing to release.
            QVERIFY(!manager.CreateCamera(0, 0));
        }
        sim.Stop();
    }

    void demoCameraIsListedWithItsIds()
    {
        ScopedEnv demo("PAVILUX_DEMO_CAMERA", "1");
        MacDeviceMgr manager(new TestAndroidDevices(false));
        // No capture doubles are installed, so the machine's own cameras may be listed too. The
        // entry is found by name, not assumed to be at 0.
        const int nIndex = manager.FindCamera(kDemoCameraName);
        QVERIFY(nIndex >= 0);
        const LocalCameraInfo& info = manager.LocalCameras()[size_t(nIndex)];
        QCOMPARE(info.nVendorID, kDemoCameraVendorID);
        QCOMPARE(info.nProductID, kDemoCameraProductID);
        demo.Unset();
        manager.Refresh();
        QCOMPARE(manager.FindCamera(kDemoCameraName), -1);
    }
};

QTEST_MAIN(TestMacDeviceMgr)
#include "tst_macdevicemgr.moc"
