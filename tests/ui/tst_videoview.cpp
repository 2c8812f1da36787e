/*
 * Runs the video view against fake cameras and a fake device list, and checks what it opens,
 * shows, stores and releases. A test fills m_pDeviceMgr before it builds a VideoView, because the
 * constructor already picks and creates a camera; from then on the view owns that camera. Pictures
 * reach the view on two paths: polled through OnReadFrame(), by the timer or by the test itself,
 * or announced by NotifyingCamera, possibly from another thread, and handled as a queued call.
 * Modal dialogs are answered by zero timers that must be queued before the call that opens them.
 */
#include "BuildConfig.h"
#include "Globals.h"
#include "ICameraNotify.h"
#include "IVideoRender.h"
#include "PanelTestSupport.h"
#include "QTRender.h"
#include "RecordTestSupport.h"
#include "SettingDlg.h"
#include "Settings.h"
#include "VideoRenderWidget.h"
#include "VideoView.h"
#include "VideoViewRecorder.h"
#include "VideoViewWidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// A picture whose colour tells where each pixel came from.
QImage Gradient(int nWidth, int nHeight)
{
    // Both sizes must be at least 2, since the ramps divide by width - 1 and height - 1.
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    for (int y = 0; y < nHeight; ++y)
    {
        QRgb* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Red grows to the right, green downwards, and blue alternates in squares of 8 pixels. At
        // a width of 320, x = 160 gives red 160 * 255 / 319 = 127.
        for (int x = 0; x < nWidth; ++x)
            pLine[x] = qRgb(x * 255 / (nWidth - 1), y * 255 / (nHeight - 1), (x / 8 + y / 8) % 2 ? 255 : 0);
    }
    return image;
}
// A camera that tells of its pictures, published from a thread of its own
// like a decoder's. Each Publish moves the sequence on (unless told not to)
// and calls the listener; hand-overs of a new sequence are counted.
class NotifyingCamera final : public FakeCamera, public ICameraNotify
{
public:
    NotifyingCamera(int nWidth, int nHeight, bool* pReleased) : FakeCamera(nWidth, nHeight, pReleased)
    {
        // The sequence number is to move only in Publish(), under the test's control.
        m_bAutoSequence = false;
    }
    void SetFrameListener(IFrameListener* pListener) override
    {
        // Counts calls with null too, so a test can tell how often the view registered or
        // withdrew.
        ++m_nListenerSets;
        // The notifier is what Publish() uses; m_pListener is a plain copy kept for Release() to
        // look at.
        m_notifier.Set(pListener);
        m_pListener = pListener;
    }
    uint64_t GetFrameSequence() override { return m_uPublished; }
    uint64_t GetProgressSequence() override { return m_uProgress; }
    bool GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight) override
    {
        const bool bResult = FakeCamera::GetFrame(ppBuffer, pnSize, pnWidth, pnHeight);
        // Read once into a local: the publishing thread may move the number between the comparison
        // and the assignment below.
        const uint64_t uSequence = m_uPublished;
        // Reading the same picture twice counts once, so m_nNewHandOuts is the number of different
        // pictures the view took.
        if (bResult && uSequence != m_uHandedOut)
        {
            m_uHandedOut = uSequence;
            ++m_nNewHandOuts;
        }
        return bResult;
    }
    void Publish(bool bNewPicture = true)
    {
        // The number moves before the news goes out, so a listener that asks for it at once finds
        // the new picture.
        if (bNewPicture)
            ++m_uPublished;
        m_notifier.Notify();
    }
    void Release() override
    {
        // Kept in a static member because the object is gone after the delete below.
        m_bListenerAtRelease = m_pListener != nullptr;
        if (m_pReleasedFlag)
            *m_pReleasedFlag = true;
        delete this;
    }

    // Atomic because a publishing thread moves it while the view and the test read it.
    std::atomic<uint64_t> m_uPublished{0};
    std::atomic<uint64_t> m_uProgress{0};
    // This and the counters below are not atomic: they belong to the thread that runs the view and
    // the test, while Publish() may run on another.
    uint64_t m_uHandedOut = 0;
    int m_nNewHandOuts = 0;
    int m_nListenerSets = 0;
    IFrameListener* m_pListener = nullptr;
    bool* m_pReleasedFlag = nullptr;
    static inline bool m_bListenerAtRelease = false;

private:
    // Private, so an instance cannot live on the stack or in a unique_ptr; Release() is the way to
    // end it.
    ~NotifyingCamera() = default;
    FrameNotifier m_notifier;
};

// Handles the queued calls the camera's news made, and nothing else: no
// timer runs meanwhile.
void DeliverQueuedCalls()
{
    // A null receiver means all objects. A picture that shows up after this call was therefore
    // brought by the camera's news and not by the frame timer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
} // namespace

// Most tests build a VideoView as a local variable, so it is destroyed before cleanup() takes the
// device manager and the settings away.
class TestVideoView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScopedSettings> m_pSettings;
    std::unique_ptr<FakeDeviceMgr> m_pDeviceMgr;
    FakeCamera* m_pCamera = nullptr;  // owned by the view once created
    // Set through a pointer the fake camera holds; the flag belongs to the fixture because it is
    // read after the camera is gone.
    bool m_bReleased = false;
    std::unique_ptr<PulseMicrophone> m_pMicrophone;  // started once, by the first recording case

    void StartMicrophone()
    {
        // Later recording cases find it running. It is kept across tests and ends in
        // cleanupTestCase().
        if (m_pMicrophone)
            return;
        m_pMicrophone.reset(new PulseMicrophone);
        QString strError;
        QVERIFY2(m_pMicrophone->Start(&strError), qPrintable(strError));
    }

    // A list of two cameras; the first one is prepared.
    void TwoCameras(int nWidth = 640, int nHeight = 360)
    {
        // Names, identities and cameras are parallel lists: one index stands for the same device
        // in each.
        m_pDeviceMgr->m_vecNames = {"Cam A", "Cam B"};
        m_pCamera = new FakeCamera(nWidth, nHeight, &m_bReleased);
        // A slot yields its camera once. Creating from an empty slot gives no camera, which tests
        // use to play a device that cannot be opened.
        m_pDeviceMgr->m_vecCameras = {m_pCamera, nullptr};
    }
    // A list of one camera that tells of its pictures; none published yet.
    NotifyingCamera* OneNotifyingCamera(int nWidth = 320, int nHeight = 180)
    {
        auto* pCamera = new NotifyingCamera(nWidth, nHeight, nullptr);
        // Release() is overridden here and writes through this pointer, which is why the base
        // class gets null.
        pCamera->m_pReleasedFlag = &m_bReleased;
        // Nothing to hand out yet; a test that publishes sets this to true first.
        pCamera->m_bHasFrame = false;
        m_pDeviceMgr->m_vecNames = {"Cam N"};
        m_pDeviceMgr->m_vecCameras = {pCamera};
        return pCamera;
    }
    static IVideoRender* Render(VideoView& view)
    {
        return view.GetViewWidget()->GetRenderWidget()->GetVideoRender();
    }
    static QTextEdit* TextBox(VideoView& view) { return view.GetViewWidget()->GetRenderWidget()->GetTextBox(); }
    // Runs the settings dialog of code 2, choosing a camera (or closing it when -1).
    static void AnswerSettings(int nDevice)
    {
        // Code 2 blocks in the dialog until it closes, so this must be called before
        // OnSetControlHappend(2); the timer fires inside the dialog's loop.
        QTimer::singleShot(0, [nDevice] {
            auto* pDialog = qobject_cast<SettingDlg*>(QApplication::activeModalWidget());
            QVERIFY(pDialog);
            if (nDevice < 0)
            {
                pDialog->close();
                return;
            }
            // The row in the box equals the index in the device list, so AnswerSettings(1) picks
            // the second camera.
            pDialog->findChild<QComboBox*>("deviceCB")->setCurrentIndex(nDevice);
            QTest::mouseClick(pDialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
        });
    }

private slots:
    void cleanupTestCase() { m_pMicrophone.reset(); }

    void init()
    {
        m_pSettings.reset(new ScopedSettings);
        m_pDeviceMgr.reset(new FakeDeviceMgr);
        // Must be in place before a test builds a view, whose constructor looks for a camera
        // through this global pointer.
        g_pDeviceMgr = m_pDeviceMgr.get();
        // Globals outlive a test, so an angle or network choice left by the last one would change
        // what this one sees.
        g_nRotateAngle = 0;
        g_bNetworkCamera = false;
        m_pCamera = nullptr;
        m_bReleased = false;
    }
    void cleanup()
    {
        // Cleared before the manager is deleted, so the global does not point to a dead object
        // between tests.
        g_pDeviceMgr = nullptr;
        m_pDeviceMgr.reset();
        m_pSettings.reset();
        g_nRotateAngle = 0;
    }

    void formAndTimer()
    {
        VideoView view;
        QCOMPARE(view.objectName(), QString("VideoView"));
        QCOMPARE(view.size(), QSize(660, 422));
        QCOMPARE(view.GetViewWidget()->size(), QSize(660, 422));
        QCOMPARE(view.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(view.GetViewWidget()->focusPolicy(), Qt::StrongFocus);
        // The timer already has its normal interval although no camera is listed.
        QCOMPARE(view.FrameInterval(), 50);
        view.show();
        view.resize(800, 500);
        // The picture area has to follow the view it lies in, or the fitting below would use an
        // old size.
        QCOMPARE(view.GetViewWidget()->size(), QSize(800, 500));
    }

    void cameraChosenByName_data()
    {
        QTest::addColumn<QVariant>("vDevice");
        QTest::addColumn<int>("nCreated");
        // No choice stored: the first camera. A stored choice not listed
        // (yet) is kept: no other camera is opened in its place.
        QTest::newRow("absent") << QVariant() << 0;
        QTest::newRow("second") << QVariant("Cam B") << 1;
        QTest::newRow("unknown") << QVariant("Cam C") << -1;
        // Names are compared case-sensitively, so this choice counts as not listed.
        QTest::newRow("case differs") << QVariant("cam b") << -1;
    }
    void cameraChosenByName()
    {
        QFETCH(QVariant, vDevice);
        QFETCH(int, nCreated);
        m_pDeviceMgr->m_vecNames = {"Cam A", "Cam B"};
        // An invalid variant writes no key at all, which is the "absent" row.
        if (vDevice.isValid())
            m_pSettings->Store()->setValue("Setting/Device", vDevice);
        VideoView view;
        // The manager notes the index of each creation. A row of -1 expects an empty list: not
        // even an attempt.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, nCreated < 0 ? std::vector<int>{} : std::vector<int>{nCreated});
        // The choice has to survive even where nothing was opened, since the view needs it to
        // recognise the camera later.
        if (vDevice.isValid())
            QCOMPARE(view.ChosenName(), vDevice.toByteArray());
    }

    // A phone behind an adb server that starts slowly is listed only after
    // the start: the stored choice is kept, the sign shows meanwhile, and the
    // phone is opened as soon as it appears.
    void storedChoiceListedLaterIsOpened()
    {
        m_pDeviceMgr->m_vecNames = {"Cam A"};
        // There to be passed over: it is listed and could be opened, but it is not the stored
        // choice.
        m_pDeviceMgr->m_vecCameras = {new FakeCamera(320, 180)};
        m_pSettings->Store()->setValue("Setting/Device", "[USB Device]");
        VideoView view;
        view.show();
        QVERIFY(!view.HasCamera());
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 1000);
        // Waits past one retry period, so the view has had its chance to take the wrong camera.
        QTest::qWait(VideoView::kReopenEveryMs + 500);
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{});
        QCOMPARE(view.ChosenName(), QByteArray("[USB Device]"));

        bool bPhoneReleased = false;
        m_pDeviceMgr->m_vecNames = {"Cam A", "[USB Device]"};
        m_pDeviceMgr->m_vecCameras.push_back(new FakeCamera(320, 180, &bPhoneReleased));
        // Index 1 is the phone's place in the new list; {0} or {0, 1} would mean that the other
        // camera was opened.
        QTRY_COMPARE_WITH_TIMEOUT(m_pDeviceMgr->m_vecCreated, std::vector<int>{1}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!view.IsNoSignalShown(), 2000);
        QCOMPARE(view.FrameInterval(), 50);
        // The view did not take this one, so the test has to release it.
        m_pDeviceMgr->m_vecCameras[0]->Release();
    }

    // Two cameras of one model: the stored identity picks the second, and
    // losing it never switches to the first; it is opened again when it is back.
    void namesakeIsNeverOpenedInItsPlace()
    {
        m_pDeviceMgr->m_vecNames = {"Doc Cam", "Doc Cam"};
        m_pDeviceMgr->m_vecIds = {"usb-1", "usb-2"};
        bool bSecondReleased = false;
        FakeCamera* pSecond = new FakeCamera(320, 180, &bSecondReleased);
        m_pDeviceMgr->m_vecCameras = {new FakeCamera(320, 180), pSecond};
        m_pSettings->Store()->setValue("Setting/Device", "Doc Cam");
        m_pSettings->Store()->setValue("Setting/DeviceId", "usb-2");
        VideoView view;
        view.show();
        // Both names are equal, so index 1 can only have come from the stored identity.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{1});

        // Unplugged: the list holds the first one alone.
        pSecond->m_bOpened = false;
        m_pDeviceMgr->m_vecNames = {"Doc Cam"};
        m_pDeviceMgr->m_vecIds = {"usb-1"};
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 1000);
        // Two refreshes of the list show that the view looked again and declined; without that,
        // the unchanged creation list would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(m_pDeviceMgr->m_nRefresh >= 2, 8000);
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{1});
        // The lost camera object is kept while its device is missing from the list, and given up
        // when the device is back.
        QVERIFY(!bSecondReleased);

        // Back, now listed first.
        m_pDeviceMgr->m_vecNames = {"Doc Cam", "Doc Cam"};
        m_pDeviceMgr->m_vecIds = {"usb-2", "usb-1"};
        // Saved before the list is replaced, as the list holds the only pointer to it.
        ICamera* pFirst = m_pDeviceMgr->m_vecCameras[0];   // never handed out
        m_pDeviceMgr->m_vecCameras = {new FakeCamera(320, 180), pFirst};
        // The identity usb-2 now stands at index 0, so the second creation follows the device and
        // not its old place.
        QTRY_COMPARE_WITH_TIMEOUT(m_pDeviceMgr->m_vecCreated, (std::vector<int>{1, 0}), 5000);
        QVERIFY(bSecondReleased);
        QCOMPARE(view.ChosenId(), QByteArray("usb-2"));
        // A slot is emptied when its camera is handed out; finding the pointer still there proves
        // that the namesake was left alone.
        QVERIFY(m_pDeviceMgr->m_vecCameras[1] == pFirst);
        pFirst->Release();
        m_pDeviceMgr->m_vecCameras.clear();
    }

    // The second of two cameras of one model came back under a new identity
    // (unplugged and plugged in again): the settings dialog shows the camera
    // the view has open, choosing the other one switches to it, and the
    // stored choice names the camera chosen.
    void settingsDialogShowsTheOpenCameraAfterAReplug()
    {
        m_pDeviceMgr->m_vecNames = {"Doc Cam", "Doc Cam"};
        m_pDeviceMgr->m_vecIds = {"usb-1", "usb-2"};
        FakeCamera* pSecond = new FakeCamera(320, 180);
        m_pDeviceMgr->m_vecCameras = {nullptr, pSecond};
        m_pSettings->Store()->setValue("Setting/Device", "Doc Cam");
        m_pSettings->Store()->setValue("Setting/DeviceId", "usb-2");
        VideoView view;
        view.show();
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{1});

        // The device stays in the same place but its identity changes from usb-2 to usb-2b, while
        // the name is shared with its neighbour.
        pSecond->m_bOpened = false;
        m_pDeviceMgr->m_vecIds = {"usb-1", "usb-2b"};
        bool bFirstReleased = false;
        m_pDeviceMgr->m_vecCameras = {new FakeCamera(320, 180, &bFirstReleased), new FakeCamera(320, 180)};
        // The stored identity is no longer listed, yet the camera opened is the one at index 1 and
        // not the namesake at 0.
        QTRY_COMPARE_WITH_TIMEOUT(m_pDeviceMgr->m_vecCreated, (std::vector<int>{1, 1}), 8000);
        QCOMPARE(view.ChosenId(), QByteArray("usb-2b"));

        // Stays -1 if the dialog did not appear, which cannot be mistaken for a row.
        int nShown = -1;
        QTimer::singleShot(0, [&nShown] {
            auto* pDialog = qobject_cast<SettingDlg*>(QApplication::activeModalWidget());
            QVERIFY(pDialog);
            auto* pDevices = pDialog->findChild<QComboBox*>("deviceCB");
            // Read before the selection is changed: it is the row the dialog opened with.
            nShown = pDevices->currentIndex();
            pDevices->setCurrentIndex(0);
            QTest::mouseClick(pDialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
        });
        {
            ModalWatchdog watchdog;
            view.OnSetControlHappend(2);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        QCOMPARE(nShown, 1);
        // The third creation, index 0, comes from the choice made in the dialog.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, (std::vector<int>{1, 1, 0}));
        QVERIFY(view.HasCamera());
        // The names are equal, so the identity alone tells which camera was stored.
        QCOMPARE(m_pSettings->Store()->value("Setting/DeviceId").toString(), QString("usb-1"));
        QCOMPARE(view.ChosenId(), QByteArray("usb-1"));
        QVERIFY(!bFirstReleased);
    }

    // A camera opened again gets the grace of a first opening for its first
    // picture (a phone whose encoder starts 4 s after the connection), and
    // the normal frame interval, also after an attempt whose camera could not
    // be created.
    void reopenedCameraGetsFirstPictureGrace()
    {
        TwoCameras(320, 180);
        VideoView view;
        view.show();
        // One picture, so that this camera counts as working before it disappears.
        view.OnReadFrame();
        QVERIFY(!view.IsNoSignalShown());

        // Gone; the first attempt gets no camera, the next one a camera
        // whose first picture takes its time.
        m_pCamera->m_bOpened = false;
        // The retry gives up the old camera first and then gets nothing from the empty slot, which
        // leaves the view without one.
        QTRY_VERIFY_WITH_TIMEOUT(m_bReleased, 2000);
        QVERIFY(!view.HasCamera());
        // An interval of 0 means that the timer is stopped: there is nothing to poll.
        QCOMPARE(view.FrameInterval(), 0);
        bool bSlowReleased = false;
        FakeCamera* pSlow = new FakeCamera(320, 180, &bSlowReleased);
        pSlow->m_bHasFrame = false;
        m_pDeviceMgr->m_vecCameras[0] = pSlow;
        QTRY_VERIFY_WITH_TIMEOUT(view.HasCamera(), 5000);
        QElapsedTimer sinceOpened;
        sinceOpened.start();
        // The failed attempt stopped the timer, so opening has to start it again with the normal
        // interval.
        QCOMPARE(view.FrameInterval(), 50);
        QVERIFY(view.IsNoSignalShown());

        // Waits 1.5 s past kReopenAfterMs. A camera that has not yet shown its first picture must
        // not be given up at that limit.
        QTest::qWait(VideoView::kReopenAfterMs + 1500);
        QVERIFY2(!bSlowReleased, qPrintable(QString("released within %1 ms").arg(sinceOpened.elapsed())));
        QVERIFY(view.IsNoSignalShown());
        pSlow->m_bHasFrame = true;
        QTRY_VERIFY_WITH_TIMEOUT(!view.IsNoSignalShown(), 2000);
        QVERIFY(!bSlowReleased);
        // One entry for the first opening, one for the attempt without a result and one for the
        // slow camera. A fourth would mean that the slow one was opened afresh.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, (std::vector<int>{0, 0, 0}));
    }

    void noCameraChangesNothing()
    {
        VideoView view;
        QVERIFY(m_pDeviceMgr->m_vecCreated.empty());
        QVERIFY(!view.HasCamera());
        // Runs over all codes and one past either end, so a handler that used the camera without a
        // check would crash here.
        for (int nCode = -1; nCode <= 20; ++nCode)
            view.OnOneControlHappend(nCode);
        view.OnReadFrame();
        QCOMPARE(view.RotateAngle(), 0);
        QCOMPARE(g_nRotateAngle, 0);
        QVERIFY(!view.IsMirror());
        QVERIFY(!view.IsFrozen());
        QVERIFY(!view.IsMosaic());
        QVERIFY(!view.IsCompare());
        QVERIFY(!view.IsTitle());
        QVERIFY(!view.GetViewWidget()->GetRenderWidget()->IsMirrorFlag());
    }

    void controlDispatch_data()
    {
        QTest::addColumn<int>("nCode");
        QTest::addColumn<bool>("bCameraResult");
        QTest::addColumn<QString>("strCall");   // "" when the camera is not called
        QTest::addColumn<QString>("strEffect"); // "" when nothing changes in software
        // Codes 12 and 13 do not reach the camera on the Windows build, where they switch the
        // compare and title effects instead.
        const bool bWin = kWindowsBuild;
        QTest::newRow("auto") << 1 << false << "Auto" << "";
        QTest::newRow("led on") << 2 << false << "LedOn" << "";
        QTest::newRow("led off") << 3 << false << "LedOff" << "";
        QTest::newRow("brighten") << 6 << false << "Brighten" << "";
        QTest::newRow("darken") << 7 << false << "Darken" << "";
        QTest::newRow("focus far") << 8 << false << "FocusFar" << "";
        QTest::newRow("focus near") << 9 << false << "FocusNear" << "";
        QTest::newRow("rotate, done by camera") << 10 << true << "Rotate" << "";
        // The camera is asked first. Its false means that it cannot do this, and only then does
        // the view rotate in software; with true both would rotate the picture twice.
        QTest::newRow("rotate, software") << 10 << false << "Rotate" << "rotate";
        QTest::newRow("mirror, done by camera") << 11 << true << "Mirror" << "";
        QTest::newRow("mirror, software") << 11 << false << "Mirror" << "mirror";
        QTest::newRow("negative") << 12 << false << (bWin ? "" : "Negative") << (bWin ? "compare" : "");
        QTest::newRow("black white") << 13 << true << (bWin ? "" : "BlackWhite") << (bWin ? "title" : "");
        QTest::newRow("spare") << 14 << false << "SpareControl" << "";
        // Codes 15, 16 and 0 belong to the remark panel and must pass by without a camera call.
        QTest::newRow("shade on") << 15 << false << "" << "";
        QTest::newRow("emphasize on") << 16 << false << "" << "";
        QTest::newRow("region off") << 0 << false << "" << "";
        QTest::newRow("freeze, done by camera") << 17 << true << "Freeze" << "";
        QTest::newRow("freeze, software") << 17 << false << "Freeze" << "freeze";
        QTest::newRow("mosaic, software") << 18 << false << "Mosaic" << "mosaic";
        QTest::newRow("mosaic, done by camera") << 18 << true << "Mosaic" << "";
        QTest::newRow("stop adjust") << 19 << false << "StopAdjust" << "";
        // Just past the last code, 19; a table lookup without a range check would read beyond its
        // end.
        QTest::newRow("beyond the table") << 20 << false << "" << "";
        QTest::newRow("negative code") << -3 << false << "" << "";
    }
    void controlDispatch()
    {
        QFETCH(int, nCode);
        QFETCH(bool, bCameraResult);
        QFETCH(QString, strCall);
        QFETCH(QString, strEffect);
        TwoCameras();
        VideoView view;
        m_pCamera->m_bResult = bCameraResult;
        view.OnOneControlHappend(nCode);
        std::vector<std::string> vecExpected;
        if (!strCall.isEmpty())
            vecExpected.push_back(strCall.toStdString());
        // The whole call list is compared, so a second call or a wrong one fails too.
        QCOMPARE(m_pCamera->m_vecCalls, vecExpected);
        // The angle is held in the view, in the global and in the render widget; the next lines
        // require all three to agree.
        QCOMPARE(view.RotateAngle(), strEffect == "rotate" ? 90 : 0);
        QCOMPARE(g_nRotateAngle, view.RotateAngle());
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->GetRotate(), view.RotateAngle());
        QCOMPARE(view.IsMirror(), strEffect == "mirror");
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->IsMirrorFlag(), strEffect == "mirror");
        QCOMPARE(view.IsFrozen(), strEffect == "freeze");
        QCOMPARE(view.IsMosaic(), strEffect == "mosaic");
        QCOMPARE(view.IsCompare(), strEffect == "compare");
        QCOMPARE(view.IsTitle(), strEffect == "title");
    }

    void fourRotatesComeBackToZero()
    {
        TwoCameras();
        VideoView view;
        m_pCamera->m_bResult = false;
        QList<int> listAngles;
        for (int i = 0; i < 4; ++i)
        {
            view.OnOneControlHappend(10);
            listAngles << g_nRotateAngle;
        }
        // Each step adds 90, and 270 + 90 = 360 wraps to 0.
        QCOMPARE(listAngles, (QList<int>{90, 180, 270, 0}));
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->GetRotate(), 0);
    }

    void effectsToggleBack()
    {
        TwoCameras();
        VideoView view;
        m_pCamera->m_bResult = false;
        // Each effect is switched twice, with the others in between, so a flag that disturbs
        // another would be left on.
        for (int nCode : {11, 17, 18, 11, 17, 18})
            view.OnOneControlHappend(nCode);
        QVERIFY(!view.IsMirror());
        QVERIFY(!view.IsFrozen());
        QVERIFY(!view.IsMosaic());
        if (kWindowsBuild)
        {
            view.OnOneControlHappend(12);
            // Compare and title exclude each other: 12 turns compare on, 13 moves to title, 12
            // moves back to compare, and a second 12 turns it off.
            view.OnOneControlHappend(13);
            QVERIFY(view.IsTitle());
            QVERIFY(!view.IsCompare());
            view.OnOneControlHappend(12);
            QVERIFY(view.IsCompare());
            QVERIFY(!view.IsTitle());
            view.OnOneControlHappend(12);
            QVERIFY(!view.IsCompare());
        }
    }

    void framesReachTheRenderWidget()
    {
        TwoCameras(320, 180);
        VideoView view;
        // No event loop runs up to the check of the second call, so the timer cannot add reads and
        // the counts are exact.
        view.OnReadFrame();
        QCOMPARE(m_pCamera->m_nGetFrame, 1);
        QCOMPARE(m_pCamera->m_nReleaseFrame, 1);
        // Back to zero: each frame taken was given back.
        QCOMPARE(m_pCamera->m_nLocked, 0);
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->GetViewSize().x, 320);

        // No frame yet: nothing to release.
        m_pCamera->m_bHasFrame = false;
        view.OnReadFrame();
        QCOMPARE(m_pCamera->m_nGetFrame, 2);
        // Releasing after a failed GetFrame() would upset the balance of locks, so the count must
        // stay at 1.
        QCOMPARE(m_pCamera->m_nReleaseFrame, 1);

        // The timer drives it.
        m_pCamera->m_bHasFrame = true;
        // Only one release has happened so far, so reaching three needs two ticks of the view's
        // own timer.
        QTRY_VERIFY_WITH_TIMEOUT(m_pCamera->m_nReleaseFrame >= 3, 2000);
    }

    void frozenViewDoesNotPoll()
    {
        TwoCameras();
        VideoView view;
        m_pCamera->m_bResult = false;
        view.OnOneControlHappend(17);
        QVERIFY(view.IsFrozen());
        // The timer may have read before, so the comparison is with this count and not with 0.
        const int nBefore = m_pCamera->m_nGetFrame;
        view.OnReadFrame();
        // Four timer periods of 50 ms, enough for a poll to show up if freezing did not prevent
        // it.
        QTest::qWait(200);
        QCOMPARE(m_pCamera->m_nGetFrame, nBefore);
        view.OnOneControlHappend(17);
        view.OnReadFrame();
        QVERIFY(m_pCamera->m_nGetFrame > nBefore);
    }

    void fitting_data()
    {
        QTest::addColumn<QSize>("sizeFrame");
        QTest::addColumn<int>("nRotations");
        QTest::addColumn<QRect>("rcExpected");
        // The view is 660 x 422.
        QTest::newRow("smaller: own size, centred") << QSize(320, 180) << 0 << QRect(170, 121, 320, 180);
        // The width decides: 720 * 660 / 1280 = 371.25, cut to 371, and (422 - 371) / 2 = 25
        // leaves the picture in the middle.
        QTest::newRow("wider: fit the width") << QSize(1280, 720) << 0 << QRect(0, 25, 660, 371);
        // The height decides: 600 * 422 / 800 = 316.5, cut to 316, and x = (660 - 316) / 2 = 172.
        QTest::newRow("taller: fit the height") << QSize(600, 800) << 0 << QRect(172, 0, 316, 422);
        // The frame counts as 720 x 1280 here, so the width becomes 720 * 422 / 1280 = 237 and x =
        // (660 - 237) / 2 = 211.
        QTest::newRow("rotated 90: swapped size") << QSize(1280, 720) << 1 << QRect(211, 0, 237, 422);
        QTest::newRow("rotated 180") << QSize(1280, 720) << 2 << QRect(0, 25, 660, 371);
        // Swapped to 300 x 400, which fits as it is: x = (660 - 300) / 2 = 180 and y = (422 - 400)
        // / 2 = 11.
        QTest::newRow("rotated 270, small") << QSize(400, 300) << 3 << QRect(180, 11, 300, 400);
        QTest::newRow("exactly the view") << QSize(660, 422) << 0 << QRect(0, 0, 660, 422);
    }
    void fitting()
    {
        QFETCH(QSize, sizeFrame);
        QFETCH(int, nRotations);
        QFETCH(QRect, rcExpected);
        TwoCameras(sizeFrame.width(), sizeFrame.height());
        VideoView view;
        m_pCamera->m_bResult = false;
        // The frame comes before the rotations, so the fit has to be worked out again on each
        // rotation without a new frame.
        view.OnReadFrame();
        for (int i = 0; i < nRotations; ++i)
            view.OnOneControlHappend(10);
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->geometry(), rcExpected);
        QCOMPARE(view.GetViewWidget()->GetFittedSize(), rcExpected.size());
    }

    void fittingFollowsTheViewSize()
    {
        TwoCameras(1280, 720);
        VideoView view;
        view.show();
        view.OnReadFrame();
        view.resize(1400, 800);
        // Room to spare does not enlarge the picture: it keeps 1280 x 720 and is centred with
        // (1400 - 1280) / 2 = 60 and (800 - 720) / 2 = 40.
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->geometry(), QRect(60, 40, 1280, 720));
    }

    void badFramesAreDropped()
    {
        // A camera reporting fewer bytes than width x height x 4.
        class ShortCamera : public FakeCamera
        {
        public:
            using FakeCamera::FakeCamera;
            bool GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight) override
            {
                // For 64 x 32 the base class reports 8192 bytes, and this camera 4 fewer, one
                // pixel short.
                const bool bResult = FakeCamera::GetFrame(ppBuffer, pnSize, pnWidth, pnHeight);
                *pnSize -= 4;
                return bResult;
            }
        };
        m_pDeviceMgr->m_vecNames = {"Cam A"};
        ShortCamera* pCamera = new ShortCamera(64, 32);
        m_pDeviceMgr->m_vecCameras = {pCamera};
        VideoView view;
        view.OnReadFrame();
        // A dropped frame must still be given back, or the camera would stay locked.
        QCOMPARE(pCamera->m_nReleaseFrame, 1);
        // The size stays 0 because the picture did not reach the widget; reading it as 64 x 32
        // would run past the buffer.
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->GetViewSize().x, 0);
    }

    void windowsZoom()
    {
        TwoCameras(1920, 1080);
        const QImage frame = Gradient(1920, 1080);
        m_pCamera->SetPicture(frame);
        VideoView view;
        view.show();
        view.resize(1920, 1080);
        // Code 4 starts a zoom that goes on with each frame read until code 19 ends it.
        view.OnOneControlHappend(4);
        for (int i = 0; i < 20; ++i)
            view.OnReadFrame();
        view.OnOneControlHappend(19);
        // One more frame after the stop, which must not raise the level to 21.
        view.OnReadFrame();
        // The camera is told of the zoom on all builds, once at the start and once at the stop,
        // not per frame.
        QCOMPARE(m_pCamera->m_vecCalls, (std::vector<std::string>{"ZoomIn", "StopAdjust"}));
        if (!kWindowsBuild)
        {
            QCOMPARE(view.ZoomLevel(), 0);
            return;
        }
        // One level per frame. Each level takes 32 columns and 18 rows off the crop here: 1920 -
        // 20 * 32 = 1280 and 1080 - 20 * 18 = 720.
        QCOMPARE(view.ZoomLevel(), 20);

        // What the renderer shows is the centre crop 1280 x 720 at (320, 180), scaled up.
        VideoRenderWidget* pRenderWidget = view.GetViewWidget()->GetRenderWidget();
        QCOMPARE(pRenderWidget->size(), QSize(1920, 1080));
        // Forces a paint, so that the renderer's last image is the zoomed one.
        pRenderWidget->grab();
        const QImage shown = Render(view)->PeekLastImage().convertToFormat(QImage::Format_RGB32);
        // Fast scaling picks source pixels without blending, which makes an exact comparison
        // possible; both sides lose their alpha in the conversion.
        const QImage expected = frame.copy(320, 180, 1280, 720)
                                    .scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), expected.size());
        QCOMPARE(shown, expected);

        // Zoom out goes down one step per frame, and not below 0.
        view.OnOneControlHappend(5);
        for (int i = 0; i < 5; ++i)
            view.OnReadFrame();
        // Five frames take the level from 20 to 15.
        QCOMPARE(view.ZoomLevel(), 15);
        // Twice as many frames as levels are left, so stepping below 0 would show.
        for (int i = 0; i < 30; ++i)
            view.OnReadFrame();
        QCOMPARE(view.ZoomLevel(), 0);
        view.OnOneControlHappend(19);
    }

    void windowsZoomStopsAtTheSmallestCrop()
    {
        if (!kWindowsBuild)
            QSKIP("the digital zoom belongs to the Windows build");
        TwoCameras(320, 180);
        VideoView view;
        view.OnOneControlHappend(4);
        // Far more frames than levels available. At level 10 the crop would lose 32 * 10 = 320
        // columns, the whole width.
        for (int i = 0; i < 40; ++i)
            view.OnReadFrame();
        // 32 x 9 < 320 and 18 x 9 < 180: level 9 is the last whose crop lies inside.
        QCOMPARE(view.ZoomLevel(), 9);
        QCOMPARE(m_pCamera->m_nLocked, 0);
    }

    void toolChangeLoadsTheToolsSettings()
    {
        VideoView view;
        Settings::Write("Text", "Weight", 3);
        Settings::WriteColor("Text", "Color", QColor(0, 128, 0));
        view.OnRemarkOperationChanged(8);
        QCOMPARE(view.RemarkType(), 8);
        QCOMPARE(Render(view)->GetRemarkType(), 8);
        // A stored weight is an index: 3 gives 45 points here, and the default gives 18 further
        // down.
        QCOMPARE(TextBox(view)->font().pointSize(), 45);
        QCOMPARE(TextBox(view)->palette().color(QPalette::Text), QColor(0, 128, 0));

        // The same tool again reads nothing.
        Settings::Write("Text", "Weight", 0);
        view.OnRemarkOperationChanged(8);
        QCOMPARE(TextBox(view)->font().pointSize(), 45);

        // Clear all, twice, keeps the tool.
        view.OnRemarkOperationChanged(10);
        view.OnRemarkOperationChanged(10);
        QCOMPARE(view.RemarkType(), 8);
        QCOMPARE(Render(view)->GetRemarkType(), 8);

        // A stored weight outside the table reads as the default.
        Settings::Write("Text", "Weight", 17);
        // Away to the line tool and back, because choosing the current tool again does not read
        // the store.
        view.OnRemarkOperationChanged(1);
        view.OnRemarkOperationChanged(8);
        QCOMPARE(TextBox(view)->font().pointSize(), 18);
    }

    // The pen each drawing tool gives the renderer: the stored width index
    // through the 1/3/5/7 table, the stored colour without its alpha.
    void penToolsReachTheRenderer()
    {
        VideoView view;
        // The pen is not part of the general render interface, so the test needs the concrete
        // renderer.
        auto* pRender = dynamic_cast<QTRender*>(Render(view));
        QVERIFY(pRender);
        const int arrWidths[] = {1, 3, 5, 7};
        // Ordered by operation number: tool 1 uses entry 0, tool 7 entry 6.
        const char* const arrGroups[] = {"Line", "Doodle", "Arrow", "Triangle", "Rectangle", "Diamond", "Round"};
        for (int nTool = 1; nTool <= 7; ++nTool)
        {
            for (int nIndex = 0; nIndex < 4; ++nIndex)
            {
                const QString strCase = QString("tool %1, width index %2").arg(nTool).arg(nIndex);
                // Colours differ for each tool and index, so a pen left over from the case before
                // cannot pass. The alpha of 0x40 is there to be dropped.
                const QColor crStored(20 * nTool, 60 * nIndex, 200, 0x40);
                Settings::Write(arrGroups[nTool - 1], "Width", nIndex);
                Settings::WriteColor(arrGroups[nTool - 1], "Color", crStored);
                view.OnRemarkOperationChanged(nTool == 1 ? 2 : 1);   // away, so the tool is read again
                view.OnRemarkOperationChanged(nTool);
                QVERIFY2(pRender->GetShapePen().width() == arrWidths[nIndex], qPrintable(strCase));
                // The expected colour is opaque, whatever alpha was stored.
                QVERIFY2(pRender->GetShapePen().color() == QColor(crStored.rgb() | 0xFF000000u), qPrintable(strCase));
                QVERIFY2(pRender->GetShapePen().style() == Qt::SolidLine, qPrintable(strCase));
            }
            // An option change reaches the pen at once.
            QColor crChosen(1, 2, 3);
            view.OptionSettingChanged(3, crChosen);
            // Index 3 is the last entry of the width table, 7 pixels.
            QCOMPARE(pRender->GetShapePen().width(), 7);
            QCOMPARE(pRender->GetShapePen().color(), crChosen);
        }
    }

    // Clear all wipes what was drawn, and does so again the next time.
    void clearAllWipesTheAnnotations()
    {
        TwoCameras(320, 180);
        VideoView view;
        view.resize(640, 400);
        view.show();
        // The window must be on screen before mouse events are sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.OnReadFrame();
        VideoRenderWidget* pWidget = view.GetViewWidget()->GetRenderWidget();
        // The widget has exactly the size of the frame, so the points below are also picture
        // coordinates.
        QCOMPARE(pWidget->size(), QSize(320, 180));
        view.OnRemarkOperationChanged(1);
        QColor crRed(255, 0, 0);
        view.OptionSettingChanged(3, crRed);
        // Grabs the widget anew at each call, so the same check serves before and after clearing.
        const auto red = [&] { return pWidget->grab().toImage().pixel(160, 90) == qRgb(255, 0, 0); };
        for (int nRound = 0; nRound < 2; ++nRound)
        {
            // The drag runs level at y = 90 from x = 20 to 300 and so crosses the tested pixel
            // (160, 90).
            QTest::mousePress(pWidget, Qt::LeftButton, {}, QPoint(20, 90));
            QTest::mouseMove(pWidget, QPoint(160, 90));
            QTest::mouseMove(pWidget, QPoint(300, 90));
            QTest::mouseRelease(pWidget, Qt::LeftButton, {}, QPoint(300, 90));
            QVERIFY2(red(), qPrintable(QString("round %1: nothing drawn").arg(nRound)));
            view.OnRemarkOperationChanged(10);
            QVERIFY2(!red(), qPrintable(QString("round %1: not cleared").arg(nRound)));
            // The line tool is still active, so the second round can draw without choosing it
            // again.
            QCOMPARE(view.RemarkType(), 1);
        }
    }

    void optionChangeIsStoredUnderTheCurrentTool_data()
    {
        QTest::addColumn<int>("nTool");
        QTest::addColumn<QString>("strGroup");
        QTest::addColumn<QString>("strKey");
        QTest::newRow("line") << 1 << "Line" << "Width";
        QTest::newRow("arrow") << 3 << "Arrow" << "Width";
        QTest::newRow("diamond") << 6 << "Diamond" << "Width";
        QTest::newRow("round") << 7 << "Round" << "Width";
        QTest::newRow("text") << 8 << "Text" << "Weight";
        // Operations without a pen of their own share the text group; these rows pin down that
        // fallback.
        QTest::newRow("eraser") << 9 << "Text" << "Weight";
        QTest::newRow("no tool") << 0 << "Text" << "Weight";
        QTest::newRow("shade") << 12 << "Text" << "Weight";
    }
    void optionChangeIsStoredUnderTheCurrentTool()
    {
        QFETCH(int, nTool);
        QFETCH(QString, strGroup);
        QFETCH(QString, strKey);
        VideoView view;
        view.OnRemarkOperationChanged(nTool);
        QColor crColor(255, 0, 0);
        view.OptionSettingChanged(2, crColor);
        QCOMPARE(m_pSettings->Value(strGroup + "/" + strKey).toInt(), 2);
        // Stored as a number in ARGB order: alpha FF, red FF, green 00, blue 00.
        QCOMPARE(m_pSettings->Value(strGroup + "/Color").toUInt(), 0xFFFF0000u);
        // The size and the colour and nothing more, so a write to a second group would fail here.
        QCOMPARE(m_pSettings->Store()->allKeys().size(), 2);
        // Also where text is only the fallback, the text box takes the new size at once: index 2
        // gives 34 points.
        if (strGroup == "Text")
            QCOMPARE(TextBox(view)->font().pointSize(), 34);
    }

    void settingsDialogSwitchesTheCamera()
    {
        TwoCameras();
        bool bSecondReleased = false;
        FakeCamera* pSecond = new FakeCamera(320, 240, &bSecondReleased);
        m_pDeviceMgr->m_vecCameras[1] = pSecond;
        VideoView view;
        m_pCamera->m_bResult = false;
        view.OnOneControlHappend(11);  // mirror on, kept across the switch

        AnswerSettings(-1);  // closed: no change
        {
            ModalWatchdog watchdog;
            // Blocks until the timer queued above has closed the dialog. The watchdog ends with
            // this block, so each dialog gets its own.
            view.OnSetControlHappend(2);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        QVERIFY(!m_bReleased);
        QCOMPARE(view.FrameInterval(), 50);

        AnswerSettings(1);
        {
            ModalWatchdog watchdog;
            view.OnSetControlHappend(2);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        // The old camera is given up as part of the switch.
        QVERIFY(m_bReleased);
        QCOMPARE(m_pDeviceMgr->m_vecCreated, (std::vector<int>{0, 1}));
        // After a switch from the dialog the timer runs every 200 ms and no longer every 50.
        QCOMPARE(view.FrameInterval(), 200);
        QVERIFY(view.ShowInterval() >= 200);
        // The mirror belongs to the view and not to the camera, so the second camera is mirrored
        // too.
        QVERIFY(view.IsMirror());
        view.OnReadFrame();
        QCOMPARE(pSecond->m_nGetFrame, 1);
        QCOMPARE(m_pSettings->Value("Setting/Device").toString(), QString("Cam B"));

        // Back to the first, which cannot be opened any more: no camera, timer stopped.
        AnswerSettings(0);
        {
            ModalWatchdog watchdog;
            view.OnSetControlHappend(2);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        // The second camera goes before the first is created, so a failed creation leaves no
        // camera at all.
        QVERIFY(bSecondReleased);
        QVERIFY(!view.HasCamera());
        QCOMPARE(view.FrameInterval(), 0);
    }

    void networkCameraWithoutList()
    {
        // No camera listed; the dialog switches the network camera on.
        VideoView view;
        QTimer::singleShot(0, [] {
            auto* pDialog = qobject_cast<SettingDlg*>(QApplication::activeModalWidget());
            QVERIFY(pDialog);
            pDialog->findChild<QCheckBox*>("networkCamera")->setChecked(true);
            pDialog->findChild<QLineEdit*>("addrEdit")->setText("127.0.0.1");
            // The dialog is filled in and confirmed as a user would do it; the view acts when it
            // has closed.
            QTest::mouseClick(pDialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
        });
        {
            ModalWatchdog watchdog;
            view.OnSetControlHappend(2);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        QVERIFY(g_bNetworkCamera);
        // Only the macOS build opens a network camera, whatever the index.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, kWindowsBuild ? std::vector<int>{} : std::vector<int>{-1});
        // init() resets the flag for the next test but not the address, so both are cleared here.
        g_bNetworkCamera = false;
        g_strNetworkCameraIP.clear();
    }

    void frozenStaysFrozenAcrossASwitch()
    {
        TwoCameras();
        FakeCamera* pSecond = new FakeCamera(320, 240);
        m_pDeviceMgr->m_vecCameras[1] = pSecond;
        VideoView view;
        m_pCamera->m_bResult = false;
        view.OnOneControlHappend(17);
        AnswerSettings(1);
        {
            ModalWatchdog watchdog;
            view.OnSetControlHappend(2);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        view.OnReadFrame();
        // The new camera is open but unread: the freeze lives in the view and is not lifted by the
        // switch.
        QCOMPARE(pSecond->m_nGetFrame, 0);
        view.OnOneControlHappend(17);  // the new camera answers true... and still no software freeze
        QVERIFY(view.IsFrozen());
        // Now the camera declines, so the view handles the code itself and lifts its own freeze.
        pSecond->m_bResult = false;
        view.OnOneControlHappend(17);
        view.OnReadFrame();
        QCOMPARE(pSecond->m_nGetFrame, 1);
    }

    void photoOfWhatIsShown()
    {
        TwoCameras(320, 180);
        m_pSettings->Store()->setValue("Setting/SavePath", m_pSettings->Folder());
        m_pSettings->Store()->setValue("Setting/SaveResolution", 0);
        VideoView view;
        view.show();
        view.OnReadFrame();
        // Forces a paint, so that there is a composed picture to save.
        view.GetViewWidget()->GetRenderWidget()->grab();
        view.OnSetControlHappend(0);
        // The photo must land in a subfolder of the save path, and exactly one file is expected
        // for one call.
        const QFileInfoList listFiles = QDir(m_pSettings->Folder() + "/Screenshot").entryInfoList(QDir::Files);
        QCOMPARE(listFiles.size(), 1);
        QVERIFY(listFiles.first().fileName().endsWith(".jpg"));
        // The first resolution setting gives 1920 x 1080, although the camera's picture is only
        // 320 x 180.
        QCOMPARE(QImageReader(listFiles.first().filePath()).size(), QSize(1920, 1080));
    }

    void recordingStartsAndStops()
    {
        StartMicrophone();
        TwoCameras(320, 180);
        m_pSettings->Store()->setValue("Setting/SavePath", m_pSettings->Folder());
        m_pSettings->Store()->setValue("Setting/RecordResolution", 0);
        VideoView view;
        view.show();
        view.OnReadFrame();
        view.GetViewWidget()->GetRenderWidget()->grab();
        // Code 1 is a switch: the first call starts a recording and the second stops it.
        view.OnSetControlHappend(1);
        QVERIFY(view.GetRecorder()->IsRecording());
        // The global flag mirrors the recorder's state and is checked together with it at both
        // ends.
        QVERIFY(g_bRecording);
        QTest::qWait(300);
        view.OnSetControlHappend(1);
        QVERIFY(!view.GetRecorder()->IsRecording());
        QVERIFY(!g_bRecording);
        const QFileInfoList listFiles = QDir(m_pSettings->Folder() + "/Record").entryInfoList(QDir::Files);
        QCOMPARE(listFiles.size(), 1);
        // Read after the stop: a file that was opened but not written to would have size 0.
        QVERIFY(listFiles.first().size() > 0);
    }

    void recordingFolderFailureWarns()
    {
        // The save root is a file: no folder can be made beneath it.
        const QString strFile = m_pSettings->Folder() + "/not-a-folder";
        QFile file(strFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file only has to exist, because its name then cannot be used as a folder.
        file.close();
        m_pSettings->Store()->setValue("Setting/SavePath", strFile);
        VideoView view;
        QString strTitle;
        // The message box blocks the call to OnSetControlHappend(1), so its answer is queued
        // beforehand.
        QTimer::singleShot(0, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(pBox);
            strTitle = pBox->windowTitle();
            pBox->accept();
        });
        {
            ModalWatchdog watchdog;
            view.OnSetControlHappend(1);
            QVERIFY2(!watchdog.Fired(), "a dialog was left open");
        }
        // No translator is installed here, so the title is the source text.
        QCOMPARE(strTitle, QString("提示"));
        QVERIFY(!view.GetRecorder()->IsRecording());
        QVERIFY(!g_bRecording);
    }

    void destructionStopsARecording()
    {
        StartMicrophone();
        TwoCameras(320, 180);
        m_pSettings->Store()->setValue("Setting/SavePath", m_pSettings->Folder());
        {
            // The scope ends with the recording still running, so the destructor has to stop it
            // and then give up the camera.
            VideoView view;
            view.show();
            view.OnReadFrame();
            view.OnSetControlHappend(1);
            QVERIFY(g_bRecording);
        }
        QVERIFY(!g_bRecording);
        QVERIFY(m_bReleased);
    }

    // The sign comes after a quiet spell or at once when the camera says it
    // is gone, never while frozen, and the next picture removes it. Photos
    // never carry it. A camera that stays quiet is opened again.
    void noSignalSign()
    {
        TwoCameras(320, 180);
        m_pSettings->Store()->setValue("Setting/SavePath", m_pSettings->Folder());
        m_pCamera->SetPicture(Gradient(320, 180));
        // The camera goes on handing out frames, but the number that marks a new picture moves
        // only when the test moves it.
        m_pCamera->m_bAutoSequence = false;
        m_pCamera->m_uSequence = 1;
        m_pCamera->m_bResult = false;   // effects in software
        FakeCamera* pCamera = m_pCamera;
        VideoView view;
        view.resize(640, 400);
        view.show();
        QTimer moving;
        // The pixels stay the same and only the number moves: the number is what counts as a sign
        // of life.
        connect(&moving, &QTimer::timeout, [pCamera] { ++pCamera->m_uSequence; });
        moving.start(100);
        // Longer than the quiet spell of about 2 s, so the sign would be up if the moving number
        // were not noticed.
        QTest::qWait(2600);
        QVERIFY(!view.IsNoSignalShown());

        // The same picture again and again: the sign after about 2 s.
        moving.stop();
        // Halfway into the quiet spell the sign must still be absent; the wait below then allows
        // for a slow machine.
        QTest::qWait(1000);
        QVERIFY(!view.IsNoSignalShown());
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 4000);
        const QWidget* pSign = view.findChild<QWidget*>("noSignalSign");
        QVERIFY(pSign && pSign->isVisible());

        // A photo holds the picture, not the sign.
        view.OnSetControlHappend(0);
        const QFileInfoList listFiles = QDir(m_pSettings->Folder() + "/Screenshot").entryInfoList(QDir::Files);
        QCOMPARE(listFiles.size(), 1);
        const QImage photo(listFiles.first().filePath());
        const QRgb centre = photo.pixel(photo.width() / 2, photo.height() / 2);
        // The middle of the gradient has red and green near 127; the limit of 100 leaves room for
        // JPEG losses and would catch a dark sign.
        QVERIFY2(qRed(centre) > 100 && qGreen(centre) > 100, qPrintable(QString::number(centre, 16)));

        // The next picture removes it at once.
        ++pCamera->m_uSequence;
        view.OnReadFrame();
        QVERIFY(!view.IsNoSignalShown());

        // Frozen: no sign however long; unfrozen: a fresh grace.
        view.OnOneControlHappend(17);
        QVERIFY(view.IsFrozen());
        QTest::qWait(2600);
        QVERIFY(!view.IsNoSignalShown());
        view.OnOneControlHappend(17);
        // Had the frozen 2.6 s counted as silence, the sign would appear at once; 300 ms show that
        // the count started anew.
        QTest::qWait(300);
        QVERIFY(!view.IsNoSignalShown());

        // Gone: at once, even while pictures still seem to come.
        moving.start(100);
        QTest::qWait(300);
        // The number still moves every 100 ms, so the sign can only come from the camera saying
        // that it is closed.
        pCamera->m_bOpened = false;
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 1000);
        // The timer's lambda uses pCamera, so it has to stop before the wait for that camera's
        // release.
        moving.stop();
        QTRY_VERIFY(m_bReleased);   // opened again by name (the list has nothing more to give)
        // The second creation is the retry, which finds the slot empty.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, (std::vector<int>{0, 0}));
    }

    // A frame whose picture sequence has not moved is not handed over again.
    void samePictureIsNotComposedAgain()
    {
        TwoCameras(32, 18);
        m_pCamera->m_bAutoSequence = false;
        m_pCamera->m_uSequence = 5;
        m_pCamera->SetPicture(Gradient(32, 18));
        VideoView view;
        view.show();
        VideoRenderWidget* pWidget = view.GetViewWidget()->GetRenderWidget();
        view.OnReadFrame();
        const QImage first = pWidget->grab().toImage();
        QImage other(32, 18, QImage::Format_ARGB32);
        other.fill(Qt::blue);
        // The picture changes but the number stays at 5, so the view must go on showing the first
        // one.
        m_pCamera->SetPicture(other);
        view.OnReadFrame();
        QCOMPARE(pWidget->grab().toImage(), first);
        // The unchanged frame is given back even though it was not composed.
        QCOMPARE(m_pCamera->m_nLocked, 0);
        ++m_pCamera->m_uSequence;
        view.OnReadFrame();
        // The same blue picture now appears, which shows that the number alone held it back.
        QCOMPARE(pWidget->grab().toImage().pixel(16, 9), qRgb(0, 0, 255));
    }

    void quietCameraIsOpenedAgain()
    {
        TwoCameras(320, 180);
        m_pCamera->m_bAutoSequence = false;
        VideoView view;
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 4000);
        // The sign comes first; the retry follows only after a longer silence.
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{0});
        FakeCamera* pAgain = new FakeCamera(320, 180);
        // Fills the slot the first camera came from, so the retry has something to hand out.
        m_pDeviceMgr->m_vecCameras[0] = pAgain;
        QTRY_COMPARE_WITH_TIMEOUT(m_pDeviceMgr->m_vecCreated, (std::vector<int>{0, 0}), 8000);
        // A silent camera is replaced by a new object of the same entry, and the old one must be
        // released.
        QVERIFY(m_bReleased);
        QTRY_VERIFY(!view.IsNoSignalShown());
    }

    // Unplugged, then back under another index: the same camera by name,
    // with the effects kept. Nothing else is opened meanwhile.
    void lostCameraIsOpenedAgainByName()
    {
        TwoCameras(320, 180);
        m_pCamera->m_bResult = false;
        VideoView view;
        view.show();
        view.OnReadFrame();
        // Rotation and mirror are set before the loss, so there is something to carry over to the
        // reopened camera.
        view.OnOneControlHappend(10);
        view.OnOneControlHappend(11);
        QCOMPARE(view.RotateAngle(), 90);

        m_pCamera->m_bOpened = false;
        m_pDeviceMgr->m_vecNames = {"Cam B"};
        // The other camera now stands at index 0, where the lost one was; opening by index would
        // take it.
        m_pDeviceMgr->m_vecCameras = {new FakeCamera(320, 180)};
        // At once, not after the 2 s without a picture (a loaded machine
        // may take a few hundred ms more).
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 1800);
        QTRY_VERIFY_WITH_TIMEOUT(m_pDeviceMgr->m_nRefresh >= 2, 5000);
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{0});
        // With its name missing from the list, the lost camera is kept and not given up for
        // nothing.
        QVERIFY(!m_bReleased);

        bool bBackReleased = false;
        m_pDeviceMgr->m_vecNames = {"Cam B", "Cam A"};
        m_pDeviceMgr->m_vecCameras.push_back(new FakeCamera(320, 180, &bBackReleased));
        // "Cam A" is now at index 1, so the creation list shows that the name was followed.
        QTRY_COMPARE_WITH_TIMEOUT(m_pDeviceMgr->m_vecCreated, (std::vector<int>{0, 1}), 5000);
        QVERIFY(m_bReleased);
        QTRY_VERIFY_WITH_TIMEOUT(!view.IsNoSignalShown(), 2000);
        QCOMPARE(view.RotateAngle(), 90);
        QVERIFY(view.IsMirror());
        // "Cam B" was not opened, so the test releases it.
        m_pDeviceMgr->m_vecCameras[0]->Release();
    }

    void cameraListedLaterIsOpened()
    {
        VideoView view;
        view.show();
        QVERIFY(!view.HasCamera());
        QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 1000);
        m_pDeviceMgr->m_vecNames = {"Cam A"};
        m_pDeviceMgr->m_vecCameras = {new FakeCamera(320, 180, &m_bReleased)};
        // No choice is stored, so the first camera to be listed is taken on a later look at the
        // list.
        QTRY_VERIFY_WITH_TIMEOUT(view.HasCamera(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!view.IsNoSignalShown(), 2000);
    }

    // A picture published on the camera's thread is composed by the queued
    // call alone, without a timer tick.
    void notifiedPictureIsShownWithoutATick()
    {
        NotifyingCamera* pCamera = OneNotifyingCamera(320, 180);
        VideoView view;
        // The view registers once as soon as it opens the camera; a second call would hint at a
        // withdrawal in between.
        QCOMPARE(pCamera->m_nListenerSets, 1);
        DeliverQueuedCalls();
        QCOMPARE(pCamera->m_nNewHandOuts, 0);   // nothing published: nothing to show
        pCamera->m_bHasFrame = true;
        std::thread publisher([pCamera] { pCamera->Publish(); });
        // Joined before the delivery, so the call is certain to be in the queue when it is
        // processed.
        publisher.join();
        DeliverQueuedCalls();
        QCOMPARE(pCamera->m_nNewHandOuts, 1);
        QCOMPARE(pCamera->m_nLocked, 0);
        QCOMPARE(view.GetViewWidget()->GetRenderWidget()->GetViewSize().x, 320);
    }

    // A second picture within the interval is held back and shown once the
    // interval has passed; a flood of pictures is shown at most once per
    // interval.
    void notifiedPicturesAtMostOncePerInterval()
    {
        NotifyingCamera* pCamera = OneNotifyingCamera();
        pCamera->m_bHasFrame = true;
        VideoView view;
        const double dInterval = view.ShowInterval();
        // The interval may be longer than the setting asks, on a slow screen, but not shorter;
        // 0.001 absorbs rounding.
        QVERIFY(dInterval >= 1000.0 / Settings::FramesPerSecond() - 0.001);
        pCamera->Publish();
        DeliverQueuedCalls();
        QElapsedTimer sinceShown;
        sinceShown.start();
        QCOMPARE(pCamera->m_nNewHandOuts, 1);
        pCamera->Publish();
        DeliverQueuedCalls();
        // Checked only if the machine was quick enough; after a pause longer than the interval a
        // second picture would be right.
        if (sinceShown.nsecsElapsed() < (dInterval - 1) * 1e6)
            QCOMPARE(pCamera->m_nNewHandOuts, 1);
        QTRY_COMPARE_WITH_TIMEOUT(pCamera->m_nNewHandOuts, 2, 5000);
        // One millisecond of tolerance; the factor 1e6 turns milliseconds into nanoseconds.
        QVERIFY2(sinceShown.nsecsElapsed() >= (dInterval - 1) * 1e6, "the held picture came before the interval");

        // Pictures every 2 ms for about half a second.
        QElapsedTimer flood;
        flood.start();
        std::atomic<bool> bDone{false};
        std::thread publisher([pCamera, &bDone] {
            for (int i = 0; i < 250; ++i)
            {
                pCamera->Publish();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            bDone = true;
        });
        // The waiting loop runs the events, so the view can show pictures while the other thread
        // publishes.
        while (!bDone)
            QTest::qWait(5);
        publisher.join();
        const double dElapsedMs = flood.nsecsElapsed() / 1e6;
        // The two pictures from before the flood are taken off.
        const int nShown = pCamera->m_nNewHandOuts - 2;
        QVERIFY2(nShown >= 1, "no picture of the flood was shown");
        // One more than the whole intervals that fit, for the picture at the start: with 500 ms
        // and an interval of 40 ms, at most 12 + 1 = 13.
        QVERIFY2(nShown <= int(dElapsedMs / dInterval) + 1,
                 qPrintable(QString("%1 pictures in %2 ms").arg(nShown).arg(dElapsedMs)));
        // The last one is shown in the end, even with nothing after it.
        QTRY_COMPARE_WITH_TIMEOUT(pCamera->m_uHandedOut, uint64_t(pCamera->m_uPublished), 5000);
    }

    // A camera that sends its pictures in clumps (five 1 ms apart, then
    // nothing for 400 ms): the newest of a clump is shown when the interval
    // since the first ends, not held for pictures that do not come.
    void clumpedPicturesShownWhenTheIntervalEnds()
    {
        NotifyingCamera* pCamera = OneNotifyingCamera();
        pCamera->m_bHasFrame = true;
        VideoView view;
        const double dInterval = view.ShowInterval();
        using Clock = std::chrono::steady_clock;
        constexpr int kClumps = 5;
        // Shared between the publishing thread, which fills them, and the loop below, hence
        // atomic.
        std::atomic<uint64_t> uLast[kClumps];
        std::atomic<int64_t> nLastNs[kClumps];
        for (int i = 0; i < kClumps; ++i)
        {
            // Zero means "not sent yet", so the entries must be cleared before the thread starts.
            uLast[i] = 0;
            nLastNs[i] = 0;
        }
        std::atomic<bool> bDone{false};
        std::thread publisher([&] {
            for (int c = 0; c < kClumps; ++c)
            {
                for (int i = 0; i < 5; ++i)
                {
                    pCamera->Publish();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                nLastNs[c] = Clock::now().time_since_epoch().count();
                // Set when the clump is complete: the number of its last picture.
                uLast[c] = pCamera->m_uPublished.load();
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            bDone = true;
        });
        int64_t nShownNs[kClumps] = {};
        while (!bDone)
        {
            // One millisecond per round keeps the measured time close to the moment of showing.
            QTest::qWait(1);
            const int64_t nNow = Clock::now().time_since_epoch().count();
            // Notes the first moment at which the view has taken a clump's last picture or a later
            // one; an entry already set is not overwritten.
            for (int c = 0; c < kClumps; ++c)
                if (nShownNs[c] == 0 && uLast[c] != 0 && pCamera->m_uHandedOut >= uLast[c])
                    nShownNs[c] = nNow;
        }
        publisher.join();
        // The first clump gives no period yet; from the second on each one's
        // newest picture is shown about one interval after its first.
        for (int c = 1; c < kClumps; ++c)
        {
            QVERIFY2(nShownNs[c] != 0, qPrintable(QString("clump %1 never shown").arg(c)));
            const double dLatencyMs = (nShownNs[c] - nLastNs[c]) / 1e6;
            // Allows one interval and 100 ms for a busy machine. A picture held until the next
            // clump would come about 400 ms late.
            QVERIFY2(dLatencyMs <= dInterval + 100,
                     qPrintable(QString("clump %1 shown %2 ms after its last picture (interval %3 ms)")
                                    .arg(c).arg(dLatencyMs).arg(dInterval)));
        }
    }

    // A camera that tells of its pictures and sends none is not polled, and
    // news without a new picture composes nothing.
    // A camera still working toward its first picture (a unit of thousands
    // of 4K pictures decoded on a busy machine) keeps its grace from its
    // latest progress: it is not opened afresh, which would start that work
    // again. Once its progress stops it is, after the grace.
    void progressingCameraKeepsFirstPictureGrace()
    {
        NotifyingCamera* pCamera = OneNotifyingCamera();
        VideoView view;
        view.show();
        QTimer progress;
        // Moves only the progress number; no picture is published and the frame sequence stays at
        // 0.
        connect(&progress, &QTimer::timeout, [pCamera] { ++pCamera->m_uProgress; });
        progress.start(500);
        // Three seconds past the grace counted from the opening, so the camera survives only if
        // its progress renews the grace.
        QTest::qWait(VideoView::kFirstPictureGraceMs + 3000);
        QCOMPARE(m_pDeviceMgr->m_vecCreated, std::vector<int>{0});
        QVERIFY(!m_bReleased);
        // Meanwhile the user is told that there is no picture yet.
        QVERIFY(view.IsNoSignalShown());

        // From here on the grace runs out from the last progress, and the replacement below stands
        // ready in the slot.
        progress.stop();
        bool bAgainReleased = false;
        m_pDeviceMgr->m_vecCameras[0] = new FakeCamera(320, 180, &bAgainReleased);
        // The deadline leaves the full grace and 5 s on top for the retry.
        QTRY_COMPARE_WITH_TIMEOUT(m_pDeviceMgr->m_vecCreated, (std::vector<int>{0, 0}),
                                  VideoView::kFirstPictureGraceMs + 5000);
        QVERIFY(m_bReleased);
        QTRY_VERIFY(!view.IsNoSignalShown());
        QVERIFY(!bAgainReleased);
    }

    void quietNotifyingCameraComposesNothing()
    {
        NotifyingCamera* pCamera = OneNotifyingCamera(32, 18);
        pCamera->m_bHasFrame = true;
        pCamera->SetPicture(Gradient(32, 18));
        VideoView view;
        view.show();
        pCamera->Publish();
        QTRY_COMPARE(pCamera->m_nNewHandOuts, 1);
        VideoRenderWidget* pWidget = view.GetViewWidget()->GetRenderWidget();
        const QImage first = pWidget->grab().toImage();
        const int nCalls = pCamera->m_nGetFrame;
        QTest::qWait(300);   // several frame timer intervals
        // Not one further read: with a camera that announces its pictures, the timer does not ask
        // for frames.
        QCOMPARE(pCamera->m_nGetFrame, nCalls);

        QImage other(32, 18, QImage::Format_ARGB32);
        other.fill(Qt::blue);
        pCamera->SetPicture(other);
        // Waits out the interval, so that holding back for the rate cannot be the reason why
        // nothing is composed.
        QTest::qWait(int(view.ShowInterval()) + 5);
        // News without a new number. The picture behind it did change, so a careless repaint would
        // turn blue.
        pCamera->Publish(false);
        DeliverQueuedCalls();
        QCOMPARE(pWidget->grab().toImage(), first);
        QCOMPARE(pCamera->m_nLocked, 0);
    }

    // Frozen: news is not even looked at. Released: the camera tells nobody.
    void frozenAndReleasedNotifyingCamera()
    {
        NotifyingCamera* pCamera = OneNotifyingCamera();
        pCamera->m_bHasFrame = true;
        // Starts as true, so the false expected at the end can only have been written by
        // Release().
        NotifyingCamera::m_bListenerAtRelease = true;
        {
            VideoView view;
            pCamera->m_bResult = false;
            view.OnOneControlHappend(17);
            QVERIFY(view.IsFrozen());
            const int nCalls = pCamera->m_nGetFrame;
            pCamera->Publish();
            DeliverQueuedCalls();
            QTest::qWait(100);
            // Neither the queued call nor the timer may read while frozen.
            QCOMPARE(pCamera->m_nGetFrame, nCalls);
            // Unfrozen: the picture that came meanwhile is shown without
            // waiting for another.
            view.OnOneControlHappend(17);
            // The unfreezing itself has to leave a queued call behind, for no further news is
            // published here.
            DeliverQueuedCalls();
            QCOMPARE(pCamera->m_nNewHandOuts, 1);
        }
        QVERIFY(m_bReleased);
        // The view withdrew its listener before the release, so a late Publish() could not reach a
        // view that is going away.
        QVERIFY(!NotifyingCamera::m_bListenerAtRelease);
    }

    // The interval follows the FPS setting; never shorter than a screen refresh.
    void showIntervalFollowsTheFpsSetting_data()
    {
        QTest::addColumn<int>("nIndex");
        // The rows come from the settings table itself, so a value added there is tested without a
        // change here.
        for (int i = 0; i < Settings::FpsCount(); ++i)
            QTest::addRow("fps %d", Settings::FpsValue(i)) << i;
    }
    void showIntervalFollowsTheFpsSetting()
    {
        QFETCH(int, nIndex);
        m_pSettings->Store()->setValue("Setting/FPS", nIndex);
        VideoView view;
        const QScreen* pScreen = view.screen();
        // A missing screen or a rate of 1 or less counts as unknown and gives 0, which leaves the
        // setting to decide.
        const double dRefresh = pScreen && pScreen->refreshRate() > 1 ? 1000.0 / pScreen->refreshRate() : 0;
        // The longer of the two wins: on a 60 Hz screen a setting of 120 would ask for 8.3 ms but
        // get 16.7.
        QCOMPARE(view.ShowInterval(), std::max(1000.0 / Settings::FpsValue(nIndex), dRefresh));
    }

    void destructionReleasesTheCamera()
    {
        TwoCameras();
        {
            VideoView view;
            view.OnReadFrame();
            QVERIFY(!m_bReleased);
        }
        // The release belongs to the destructor: the flag was still false just before the scope
        // ended.
        QVERIFY(m_bReleased);
    }
};

QTEST_MAIN(TestVideoView)
#include "tst_videoview.moc"
