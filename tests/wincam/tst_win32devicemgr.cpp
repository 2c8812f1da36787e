// The Windows device manager: the video input list (names read from the whole
// UTF-16 friendly names as UTF-8, device paths as identities, devices that cannot be read or bound, a missing
// enumerator), the combined list with the Android device, and camera
// creation for each kind of entry; start-up without the bridge library.

#include "Camera/AndroidUsbDevices.h"
#include "Camera/Win32DeviceMgr.h"
#include "CameraDoubles.h"
#include "ICamera.h"
#include "doubles/FakeWinLibrary.h"
#include "WinCamTestSupport.h"

#include <QElapsedTimer>

#include <cstring>
#include <string>

using namespace Win32;
using testdoubles::MarkerCamera;
using testdoubles::StatusBridge;

namespace
{
class TestAndroidDevices : public AndroidUsbDevices
{
public:
    explicit TestAndroidDevices(bool bAttached, int* pnOpened, int* pnReleased)
        : AndroidUsbDevices(new StatusBridge(bAttached ? 0 : 1)), m_pnOpened(pnOpened), m_pnReleased(pnReleased)
    {
    }

protected:
    ICamera* OpenAndroidCamera(const char*, uint16_t uCommandPort, uint16_t uVideoPort, int) override
    {
        if (uCommandPort != 15000 || uVideoPort != 25544)
            return nullptr;
        ++*m_pnOpened;
        return new MarkerCamera(m_pnReleased);
    }

private:
    int* m_pnOpened;
    int* m_pnReleased;
};

FakeVideoInputRef Device(const std::u16string& strName)
{
    return std::make_shared<FakeVideoInput>(strName);
}

struct Manager
{
    explicit Manager(bool bAndroid)
        : pMgr(new Win32DeviceMgr(new TestAndroidDevices(bAndroid, &nOpened, &nReleased)))
    {
    }
    ~Manager() { delete pMgr; }
    int nOpened = 0;
    int nReleased = 0;
    Win32DeviceMgr* pMgr;
};
} // namespace

class TestWin32DeviceMgr : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        SetDeviceEnumeratorAvailable(true);
        QCOMPARE(LiveMediaSampleCount(), 0);
    }

    void combinedList()
    {
        ScopedVideoInputs inputs({Device(u"Cam A"), Device(u"Cam B"), Device(u"Cam A")});
        Manager manager(true);
        Win32DeviceMgr* pMgr = manager.pMgr;
        QCOMPARE(pMgr->GetDeviceCount(), 4);
        QCOMPARE(pMgr->GetCameraName(0), "Cam A");
        QCOMPARE(pMgr->GetCameraName(1), "Cam B");
        QCOMPARE(pMgr->GetCameraName(2), "Cam A");
        QCOMPARE(pMgr->GetCameraName(3), AndroidUsbDevices::kDeviceName);
        QVERIFY(!pMgr->GetCameraName(4));
        QVERIFY(!pMgr->GetCameraName(-1));

        QCOMPARE(pMgr->FindCamera("Cam A"), 0);  // the first of two
        QCOMPARE(pMgr->FindCamera("Cam B"), 1);
        QCOMPARE(pMgr->FindCamera("[USB Device]"), 3);
        QCOMPARE(pMgr->FindCamera("Cam"), -1);
        QCOMPARE(pMgr->FindCamera("Cam A "), -1);
        QCOMPARE(pMgr->FindCamera(""), -1);
    }

    void localNameBeforeAndroid()
    {
        ScopedVideoInputs inputs({Device(u"[USB Device]")});
        Manager manager(true);
        QCOMPARE(manager.pMgr->FindCamera("[USB Device]"), 0);
        QCOMPARE(manager.pMgr->GetDeviceCount(), 2);
    }

    void withoutAndroid()
    {
        ScopedVideoInputs inputs({Device(u"Cam A")});
        Manager manager(false);
        QCOMPARE(manager.pMgr->GetDeviceCount(), 1);
        QVERIFY(!manager.pMgr->GetCameraName(1));
        QCOMPARE(manager.pMgr->FindCamera("[USB Device]"), -1);
        QVERIFY(!manager.pMgr->CreateCamera(1, 0));
    }

    void names_data()
    {
        QTest::addColumn<QString>("strFriendly");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("ascii") << QString("USB Video") << QByteArray("USB Video");
        // Whole UTF-16 read, stored as UTF-8 (the low bytes alone would give "Kam\xE9ra -").
        QTest::newRow("non-ascii") << QString::fromUtf8("Kam\xC3\xA9ra \xE4\xB8\xAD")
                                   << QByteArray("Kam\xC3\xA9ra \xE4\xB8\xAD");
        QTest::newRow("outside the basic plane") << QString::fromUtf8("Cam \xF0\x9F\x93\xB7")
                                                 << QByteArray("Cam \xF0\x9F\x93\xB7");
        // An unpaired surrogate has no UTF-8 form: Qt writes '?' for it.
        QTest::newRow("unpaired surrogate") << (QString("Cam ") + QChar(0xD800)) << QByteArray("Cam ?");
        QTest::newRow("cut at 511 units") << QString(600, QChar('n')) << QByteArray(511, 'n');
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void names()
    {
        QFETCH(QString, strFriendly);
        QFETCH(QByteArray, name);
        const std::u16string strName(reinterpret_cast<const char16_t*>(strFriendly.utf16()),
                                     static_cast<size_t>(strFriendly.size()));
        ScopedVideoInputs inputs({Device(strName), Device(u"Other")});
        Manager manager(false);
        QCOMPARE(QByteArray(manager.pMgr->GetCameraName(0)), name);
        // The stored name finds the camera again.
        QCOMPARE(manager.pMgr->FindCamera(name.constData()), 0);
    }

    // Two cameras of one model share a name: their device paths tell them
    // apart, and each is found again by its own even when the other one is
    // gone or the order changed.
    void identities()
    {
        FakeVideoInputRef pFirst = Device(u"Doc Cam");
        pFirst->m_strDevicePath = u"\\\\?\\usb#vid_1133&pid_2085#1";
        FakeVideoInputRef pSecond = Device(u"Doc Cam");
        pSecond->m_strDevicePath = u"\\\\?\\usb#vid_1133&pid_2085#2";
        FakeVideoInputRef pNoPath = Device(u"Old Cam");
        const std::string strFirst = QString::fromStdU16String(pFirst->m_strDevicePath).toStdString();
        const std::string strSecond = QString::fromStdU16String(pSecond->m_strDevicePath).toStdString();
        {
            ScopedVideoInputs inputs({pFirst, pSecond, pNoPath});
            Manager manager(true);
            QCOMPARE(QByteArray(manager.pMgr->GetCameraId(0)), QByteArray(strFirst.c_str()));
            QCOMPARE(QByteArray(manager.pMgr->GetCameraId(1)), QByteArray(strSecond.c_str()));
            QCOMPARE(QByteArray(manager.pMgr->GetCameraId(2)), QByteArray());
            QVERIFY(manager.pMgr->GetCameraId(3));   // the Android entry
            QVERIFY(!manager.pMgr->GetCameraId(4));
            QVERIFY(!manager.pMgr->GetCameraId(-1));
            QCOMPARE(manager.pMgr->FindCameraById(strSecond.c_str()), 1);
            QCOMPARE(manager.pMgr->FindCameraById(strFirst.c_str()), 0);
            QCOMPARE(manager.pMgr->FindCameraById(""), -1);
            QCOMPARE(manager.pMgr->FindCameraById(nullptr), -1);
        }
        {
            ScopedVideoInputs inputs({pNoPath, pSecond});
            Manager manager(false);
            QCOMPARE(manager.pMgr->FindCameraById(strSecond.c_str()), 1);
            QCOMPARE(manager.pMgr->FindCameraById(strFirst.c_str()), -1);
        }
    }

    void unreadableDevices()
    {
        FakeVideoInputRef pNoBag = Device(u"No bag");
        pNoBag->m_bPropertyBag = false;
        FakeVideoInputRef pNoName = Device(u"No name");
        pNoName->m_bNameReadable = false;
        FakeVideoInputRef pNoBind = Device(u"No bind");
        pNoBind->m_bCanBind = false;
        FakeVideoInputRef pGood = Device(u"Good");
        ScopedVideoInputs inputs({pNoBag, pNoName, pNoBind, pGood});
        Manager manager(false);
        Win32DeviceMgr* pMgr = manager.pMgr;
        // Without a property bag the device is skipped; without a name it is
        // listed with an empty one; unbound, it is listed but cannot open.
        QCOMPARE(pMgr->GetDeviceCount(), 3);
        QCOMPARE(pMgr->GetCameraName(0), "");
        QCOMPARE(pMgr->GetCameraName(1), "No bind");
        QCOMPARE(pMgr->GetCameraName(2), "Good");
        QVERIFY(!pMgr->CreateCamera(1, 0));
        ICamera* pCamera = pMgr->CreateCamera(2, 0);
        QVERIFY(pCamera);
        pCamera->Release();
    }

    void refreshAndMissingEnumerator()
    {
        ScopedVideoInputs inputs({Device(u"First")});
        Manager manager(false);
        Win32DeviceMgr* pMgr = manager.pMgr;
        QCOMPARE(pMgr->GetDeviceCount(), 1);

        inputs.Set({Device(u"Second"), Device(u"Third")});
        pMgr->Refresh();
        QCOMPARE(pMgr->GetDeviceCount(), 2);
        QCOMPARE(pMgr->GetCameraName(1), "Third");

        // No enumerator: the list keeps what it had.
        inputs.Set({});
        SetDeviceEnumeratorAvailable(false);
        pMgr->Refresh();
        QCOMPARE(pMgr->GetDeviceCount(), 2);
        QCOMPARE(pMgr->GetCameraName(0), "Second");

        // An empty category empties it.
        SetDeviceEnumeratorAvailable(true);
        pMgr->Refresh();
        QCOMPARE(pMgr->GetDeviceCount(), 0);
    }

    void emptyAtStartWithoutEnumerator()
    {
        ScopedVideoInputs inputs({Device(u"Cam")});
        SetDeviceEnumeratorAvailable(false);
        Manager manager(false);
        QCOMPARE(manager.pMgr->GetDeviceCount(), 0);
    }

    void createCameras()
    {
        FakeVideoInputRef pNoMjpeg = Device(u"Raw only");
        pNoMjpeg->m_vecSubtypes = {MEDIASUBTYPE_YUY2};
        FakeVideoInputRef pGood = Device(u"Good");
        ScopedVideoInputs inputs({pNoMjpeg, pGood});
        Manager manager(true);
        Win32DeviceMgr* pMgr = manager.pMgr;

        QVERIFY(!pMgr->CreateCamera(0, 0));  // cannot be opened: released, null
        QVERIFY(!pNoMjpeg->IsRunning());

        ICamera* pCamera = pMgr->CreateCamera(1, 0);
        QVERIFY(pCamera);
        QVERIFY(pGood->IsRunning());
        QVERIFY(pGood->PushSample(SolidJpeg(QColor(20, 180, 40))));
        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QVERIFY(Near(CentreColour(pBuffer, nWidth, nHeight), QColor(20, 180, 40)));
        pCamera->ReleaseFrame();

        // A camera stays usable across a Refresh that rebuilds the list.
        pMgr->Refresh();
        QVERIFY(pGood->PushSample(SolidJpeg(QColor(200, 20, 40))));
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        pCamera->ReleaseFrame();
        pCamera->Release();
        QVERIFY(!pGood->IsRunning());

        // Opened again on the same entry, as when the user switches back.
        pCamera = pMgr->CreateCamera(1, 0);
        QVERIFY(pCamera);
        QVERIFY(pGood->PushSample(SolidJpeg(QColor(30, 30, 200))));
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QVERIFY(Near(CentreColour(pBuffer, nWidth, nHeight), QColor(30, 30, 200)));
        pCamera->ReleaseFrame();
        pCamera->Release();

        // The Android entry: through the forwarded ports.
        ICamera* pAndroid = pMgr->CreateCamera(2, 0);
        QVERIFY(pAndroid);
        QCOMPARE(manager.nOpened, 1);
        pAndroid->Release();
        QCOMPARE(manager.nReleased, 1);

        QVERIFY(!pMgr->CreateCamera(3, 0));
        QVERIFY(!pMgr->CreateCamera(-1, 0));
    }

    void withoutBridgeLibrary()
    {
        // The build's own discovery, with no library beside the executable:
        // nothing to wait for, only the local cameras.
        QTemporaryDir dir;
        FakeLibraryLoader loader((dir.path() + "/pavilux-win").toStdString());
        ScopedLibraryLoader scoped(&loader);
        ScopedVideoInputs inputs({Device(u"Cam")});
        QElapsedTimer timer;
        timer.start();
        Win32DeviceMgr* pMgr = new Win32DeviceMgr;
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(pMgr->GetDeviceCount(), 1);
        QVERIFY(!pMgr->GetCameraName(1));
        delete pMgr;
        QCOMPARE(loader.OpenedPaths(),
                 std::vector<std::string>{(dir.path() + "/libCordlink.so").toStdString()});
        QCOMPARE(loader.LoadedCount(), 0);
    }
};

QTEST_MAIN(TestWin32DeviceMgr)
#include "tst_win32devicemgr.moc"
