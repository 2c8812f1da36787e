/*
 * Qt Test suite that drives a settings dialog and a small button panel through their real child
 * widgets, then checks what reaches the settings store, a few global variables and the emitted
 * signals. Tests prepare the store, the fake device manager and the globals before building a
 * dialog, because the dialog takes its starting values from them while it is constructed. Edits in
 * the widgets take effect only through a click on OK, so a typical test edits, clicks, and
 * compares the store or the globals. Several tests then open a second dialog to prove that the
 * accepted values come back. Expectations that differ between builds branch on kWindowsBuild.
 */
#include "BuildConfig.h"
#include "Globals.h"
#include "PanelTestSupport.h"
#include "ScopedEnv.h"
#include "SettingDlg.h"
#include "SettingPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace
{
// Collects the entries in list order, so one comparison covers their texts, order and number.
QStringList Items(const QComboBox* pCombo)
{
    QStringList list;
    for (int i = 0; i < pCombo->count(); ++i)
        list << pCombo->itemText(i);
    return list;
}
} // namespace

// One object serves all tests, so anything a test changes in the members or globals lasts until
// init() or cleanup() replaces it. Qt Test runs the private slots as tests, treats init and
// cleanup as per-test hooks, and takes slots ending in _data as row providers.
class TestSettingDlg : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the desktop's file manager.
    void OpenFolder(const QUrl& url) { m_listOpened << url.toLocalFile(); }

private:
    std::unique_ptr<ScopedSettings> m_pSettings;
    // Owns the fake that g_pDeviceMgr points to; the global is a plain pointer and frees nothing.
    std::unique_ptr<FakeDeviceMgr> m_pDeviceMgr;
    // Not emptied by init(); infoButton() is the one test that causes entries, and it compares the
    // whole list after its first click.
    QStringList m_listOpened;

    // Finds a descendant by type and object name, which makes the object names part of what the
    // tests rely on. A missing child aborts the run through qFatal, so callers can use the result
    // without a null check.
    template <typename T>
    static T* Child(QWidget* pParent, const char* pName)
    {
        T* pChild = pParent->findChild<T*>(pName);
        if (!pChild)
            qFatal("no child %s", pName);
        return pChild;
    }
    // Goes through a mouse click rather than a direct call, so the button's connection to the
    // dialog is exercised as well.
    static void Ok(SettingDlg& dialog) { QTest::mouseClick(Child<QPushButton>(&dialog, "okButton"), Qt::LeftButton); }
    // Reads a key of the "Setting/" group as text; numbers come back as digits, such as "2" for an
    // index. An absent key and an empty value can look alike here, so tests that care also ask the
    // store with contains().
    QString Stored(const char* pKey) { return m_pSettings->Value(QString("Setting/") + pKey).toString(); }

private slots:
    // Runs before each test and each data row. The dialog writes accepted network values to
    // globals, so without this reset a camera switched on in one test would appear ticked in the
    // next.
    void init()
    {
        m_pSettings.reset(new ScopedSettings);
        // The third name ends in a two-byte UTF-8 letter, which lets anotherCamera() prove that
        // non-ASCII names survive storing and matching.
        m_pDeviceMgr.reset(new FakeDeviceMgr({"Cam A", "Cam B", "Kamera \xC3\xA4"}));
        g_pDeviceMgr = m_pDeviceMgr.get();
        g_bNetworkCamera = false;
        g_strNetworkCameraIP.clear();
        g_uCommandPort = 0;
        g_uVideoPort = 0;
        g_bRecording = false;
    }
    void cleanup()
    {
        // Cleared before the fake is destroyed, so the global never points to a dead object.
        g_pDeviceMgr = nullptr;
        m_pDeviceMgr.reset();
        m_pSettings.reset();
    }

    void formAndFreshDefaults()
    {
        SettingDlg dialog;
        QCOMPARE(dialog.objectName(), QString("SettingDlg"));
        QCOMPARE(dialog.size(), QSize(513, 195));
        QCOMPARE(dialog.windowTitle(), QString("设置"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(Child<QPushButton>(&dialog, "okButton")->styleSheet(), QString("text-align: center;"));
        QVERIFY(Child<QLineEdit>(&dialog, "pathEdit")->isReadOnly());
        // Wide enough for its label in both languages.
        QCOMPARE(Child<QCheckBox>(&dialog, "networkCamera")->geometry(), QRect(10, 200, 200, 20));

        QComboBox* pFps = Child<QComboBox>(&dialog, "fpsCB");
        QComboBox* pSave = Child<QComboBox>(&dialog, "saveCB");
        QComboBox* pRecord = Child<QComboBox>(&dialog, "recordCB");
        // An ordinary branch, so both sets of expectations are compiled in either build. The
        // default frame rate is index 2 in both lists: "30" of three entries, or "20" of four.
        if (kWindowsBuild)
        {
            QCOMPARE(Items(pFps), (QStringList{"10", "20", "30"}));
            QCOMPARE(Items(pSave), (QStringList{"1080P", "2M", "5M", "8M"}));
            QCOMPARE(pFps->currentText(), QString("30"));
            QCOMPARE(Child<QLineEdit>(&dialog, "pathEdit")->text(),
                     QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Pavilux/");
        }
        else
        {
            QCOMPARE(Items(pFps), (QStringList{"10", "16", "20", "25"}));
            QCOMPARE(Items(pSave), (QStringList{"1080P", "2M", "5M"}));
            QCOMPARE(pFps->currentText(), QString("20"));
            QCOMPARE(Child<QLineEdit>(&dialog, "pathEdit")->text(), QCoreApplication::applicationDirPath());
        }
        QCOMPARE(Items(pRecord), (QStringList{"720P", "1080P"}));
        QCOMPARE(pSave->currentText(), QString("2M"));
        QCOMPARE(pRecord->currentText(), QString("1080P"));

        // "Device" absent reads as "0": no such camera, so the first one.
        QComboBox* pDevice = Child<QComboBox>(&dialog, "deviceCB");
        // Building the dialog refreshes the device list exactly once.
        QCOMPARE(m_pDeviceMgr->m_nRefresh, 1);
        QCOMPARE(Items(pDevice), (QStringList{"Cam A", "Cam B", QString::fromUtf8("Kamera \xC3\xA4")}));
        QCOMPARE(pDevice->currentIndex(), 0);
        QCOMPARE(dialog.m_nDeviceIndex, 0);
        QVERIFY(!dialog.m_bChanged);
        // The network camera is off after init(), so its three fields start disabled, yet they
        // still show the current values, here port 0.
        for (const char* pEdit : {"addrEdit", "controlPortEdit", "videoPortEdit"})
            QVERIFY(!Child<QLineEdit>(&dialog, pEdit)->isEnabled());
        QCOMPARE(Child<QLineEdit>(&dialog, "controlPortEdit")->text(), QString("0"));
    }

    void okWithoutChangesWritesAllFiveKeys()
    {
        SettingDlg dialog;
        // Shown first, since a dialog that was never shown would pass the visibility check after
        // OK without having closed.
        dialog.show();
        Ok(dialog);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.m_bChanged);
        // The combo boxes are stored as indices, not as their texts: 2 for the frame rate, 1 for
        // both resolutions. The device is stored by name. Writing these defaults does not count as
        // a change.
        QCOMPARE(Stored("FPS"), QString("2"));
        QCOMPARE(Stored("SaveResolution"), QString("1"));
        QCOMPARE(Stored("RecordResolution"), QString("1"));
        QCOMPARE(Stored("Device"), QString("Cam A"));
        QCOMPARE(Stored("SavePath"), Child<QLineEdit>(&dialog, "pathEdit")->text());
    }

    void closingWritesNothing()
    {
        // Edits one widget of each kind before closing. The store stays empty, and m_nDeviceIndex
        // stays 0 although the combo box already stands at 1.
        SettingDlg dialog;
        dialog.show();
        Child<QComboBox>(&dialog, "deviceCB")->setCurrentIndex(1);
        Child<QComboBox>(&dialog, "fpsCB")->setCurrentIndex(0);
        Child<QCheckBox>(&dialog, "networkCamera")->setChecked(true);
        dialog.close();
        QVERIFY(!dialog.m_bChanged);
        QCOMPARE(dialog.m_nDeviceIndex, 0);
        QVERIFY(m_pSettings->Store()->allKeys().isEmpty());
        QVERIFY(!g_bNetworkCamera);
    }

    void anotherCamera()
    {
        {
            // The inner scope destroys this dialog before the next is built, so the second one can
            // know the choice only from the store.
            SettingDlg dialog;
            Child<QComboBox>(&dialog, "deviceCB")->setCurrentIndex(2);
            Child<QComboBox>(&dialog, "saveCB")->setCurrentIndex(0);
            Ok(dialog);
            QVERIFY(dialog.m_bChanged);
            QCOMPARE(dialog.m_nDeviceIndex, 2);
            QCOMPARE(Stored("Device"), QString::fromUtf8("Kamera \xC3\xA4"));
            QCOMPARE(Stored("SaveResolution"), QString("0"));
        }
        // The next opening finds the stored name again, also when it is not ASCII.
        SettingDlg dialog;
        QCOMPARE(dialog.m_nDeviceIndex, 2);
        QCOMPARE(Child<QComboBox>(&dialog, "deviceCB")->currentIndex(), 2);
        QCOMPARE(Child<QComboBox>(&dialog, "saveCB")->currentText(), QString("1080P"));
        // The restored camera is accepted again, and choosing what is already in use leaves
        // m_bChanged false.
        Ok(dialog);
        QVERIFY(!dialog.m_bChanged);
    }

    // Two cameras of one model can be told apart in the list; the name
    // stored is the camera's own, the identity the chosen one's.
    void namesakesAreNumberedInTheList()
    {
        // Names and ids are matched by position. The first "Doc Cam" keeps its plain label and
        // later ones get a running number, so index 2 is labelled "Doc Cam (2)" but is stored as
        // "Doc Cam" with the id "usb-3".
        m_pDeviceMgr->m_vecNames = {"Doc Cam", "Cam B", "Doc Cam", "Doc Cam"};
        m_pDeviceMgr->m_vecIds = {"usb-1", "usb-2", "usb-3", "usb-4"};
        SettingDlg dialog;
        QComboBox* pDevices = Child<QComboBox>(&dialog, "deviceCB");
        QStringList labels;
        for (int i = 0; i < pDevices->count(); ++i)
            labels << pDevices->itemText(i);
        QCOMPARE(labels, (QStringList{"Doc Cam", "Cam B", "Doc Cam (2)", "Doc Cam (3)"}));
        pDevices->setCurrentIndex(2);
        Ok(dialog);
        QCOMPARE(Stored("Device"), QString("Doc Cam"));
        QCOMPARE(Stored("DeviceId"), QString("usb-3"));
    }

    void networkFieldsFollowTheCheckBox()
    {
        SettingDlg dialog;
        QCheckBox* pBox = Child<QCheckBox>(&dialog, "networkCamera");
        // Both directions are tested on one dialog, so the fields must react to each toggle and
        // not just to the state at construction.
        pBox->setChecked(true);
        for (const char* pEdit : {"addrEdit", "controlPortEdit", "videoPortEdit"})
            QVERIFY(Child<QLineEdit>(&dialog, pEdit)->isEnabled());
        pBox->setChecked(false);
        for (const char* pEdit : {"addrEdit", "controlPortEdit", "videoPortEdit"})
            QVERIFY(!Child<QLineEdit>(&dialog, pEdit)->isEnabled());
    }

    void networkCameraOnAndOff()
    {
        {
            SettingDlg dialog;
            Child<QCheckBox>(&dialog, "networkCamera")->setChecked(true);
            Child<QLineEdit>(&dialog, "addrEdit")->setText("192.168.1.20");
            Child<QLineEdit>(&dialog, "controlPortEdit")->setText("5000");
            // The surrounding spaces are deliberate: the port must still arrive as 5544, and the
            // next dialog shows it without them.
            Child<QLineEdit>(&dialog, "videoPortEdit")->setText(" 5544 ");
            Ok(dialog);
            QVERIFY(dialog.m_bChanged);
            // Switching to the network camera counts as a change even though the selected device
            // index stays at 0.
            QCOMPARE(dialog.m_nDeviceIndex, 0);
        }
        QVERIFY(g_bNetworkCamera);
        QCOMPARE(g_strNetworkCameraIP, std::string("192.168.1.20"));
        QCOMPARE(g_uCommandPort, 5000u);
        QCOMPARE(g_uVideoPort, 5544u);
        // Network values are never stored.
        QVERIFY(!m_pSettings->Store()->allKeys().join(' ').contains("192.168"));

        {
            // The next opening shows them, ticked and enabled; the same values are no change.
            SettingDlg dialog;
            QVERIFY(Child<QCheckBox>(&dialog, "networkCamera")->isChecked());
            QVERIFY(Child<QLineEdit>(&dialog, "addrEdit")->isEnabled());
            QCOMPARE(Child<QLineEdit>(&dialog, "addrEdit")->text(), QString("192.168.1.20"));
            QCOMPARE(Child<QLineEdit>(&dialog, "videoPortEdit")->text(), QString("5544"));
            Ok(dialog);
            QVERIFY(!dialog.m_bChanged);
        }
        {
            // Off again: a change; the disabled fields' edits are not taken over.
            SettingDlg dialog;
            // Unticking comes first, which disables the fields; setText() still works on a
            // disabled field, so new text is present when OK is clicked. The globals must
            // nevertheless keep the earlier address and port 5000.
            Child<QCheckBox>(&dialog, "networkCamera")->setChecked(false);
            Child<QLineEdit>(&dialog, "addrEdit")->setText("10.0.0.1");
            Child<QLineEdit>(&dialog, "controlPortEdit")->setText("1");
            Ok(dialog);
            QVERIFY(dialog.m_bChanged);
        }
        QVERIFY(!g_bNetworkCamera);
        QCOMPARE(g_strNetworkCameraIP, std::string("192.168.1.20"));
        QCOMPARE(g_uCommandPort, 5000u);
        {
            // Here the box is already off when the dialog opens, so an edited address alone is
            // neither a change nor taken over.
            SettingDlg dialog;
            Child<QLineEdit>(&dialog, "addrEdit")->setText("10.0.0.1");
            Ok(dialog);
            QVERIFY(!dialog.m_bChanged);
        }
        QCOMPARE(g_strNetworkCameraIP, std::string("192.168.1.20"));
    }

    // Rows sit on both sides of the 16-bit limit: 65535 is accepted and 65536 becomes 0, as does
    // anything that is not a number in range.
    void portFieldsTakeOnlyPortNumbers_data()
    {
        QTest::addColumn<QString>("strText");
        QTest::addColumn<unsigned int>("uPort");
        QTest::newRow("number") << "15000" << 15000u;
        QTest::newRow("highest") << "65535" << 65535u;
        QTest::newRow("too large") << "65536" << 0u;
        QTest::newRow("huge") << "99999999999" << 0u;
        QTest::newRow("negative") << "-5" << 0u;
        QTest::newRow("text") << "abc" << 0u;
        QTest::newRow("empty") << "" << 0u;
    }
    void portFieldsTakeOnlyPortNumbers()
    {
        QFETCH(QString, strText);
        QFETCH(unsigned int, uPort);
        // Starts from a value that no row expects. With the 0 from init(), the rows expecting 0
        // would also pass if OK left the port untouched.
        g_uCommandPort = 7;
        SettingDlg dialog;
        Child<QCheckBox>(&dialog, "networkCamera")->setChecked(true);
        Child<QLineEdit>(&dialog, "controlPortEdit")->setText(strText);
        Ok(dialog);
        QCOMPARE(g_uCommandPort, uPort);
    }

    void storedIndicesOutsideTheLists()
    {
        // Covers an index past the end, a negative one and text that is no number. Each falls back
        // to the default of its own list, 2 for the frame rate and 1 for the resolutions, and OK
        // then overwrites the bad values with those defaults.
        m_pSettings->Store()->setValue("Setting/FPS", 9);
        m_pSettings->Store()->setValue("Setting/SaveResolution", -1);
        m_pSettings->Store()->setValue("Setting/RecordResolution", "big");
        SettingDlg dialog;
        QCOMPARE(Child<QComboBox>(&dialog, "fpsCB")->currentIndex(), 2);
        QCOMPARE(Child<QComboBox>(&dialog, "saveCB")->currentIndex(), 1);
        QCOMPARE(Child<QComboBox>(&dialog, "recordCB")->currentIndex(), 1);
        Ok(dialog);
        QCOMPARE(Stored("FPS"), QString("2"));
        QCOMPARE(Stored("SaveResolution"), QString("1"));
        QCOMPARE(Stored("RecordResolution"), QString("1"));
    }

    // An empty device list and a null manager must lead to the same result.
    void noCameras_data()
    {
        QTest::addColumn<bool>("bManager");
        QTest::newRow("empty list") << true;
        QTest::newRow("no device manager") << false;
    }
    void noCameras()
    {
        QFETCH(bool, bManager);
        m_pDeviceMgr->m_vecNames.clear();
        // Only the global is cleared; m_pDeviceMgr still owns the fake until cleanup().
        if (!bManager)
            g_pDeviceMgr = nullptr;
        SettingDlg dialog;
        QComboBox* pDevice = Child<QComboBox>(&dialog, "deviceCB");
        QVERIFY(!pDevice->isEnabled());
        QCOMPARE(pDevice->count(), 0);
        // -1 stands for no device, both before and after OK.
        QCOMPARE(dialog.m_nDeviceIndex, -1);
        Ok(dialog);
        QVERIFY(!dialog.m_bChanged);
        QCOMPARE(dialog.m_nDeviceIndex, -1);
        // Checked separately because Stored() alone would not tell an empty value from a key that
        // was never written.
        QVERIFY(m_pSettings->Store()->contains("Setting/Device"));
        QCOMPARE(Stored("Device"), QString());
    }

    // The chosen camera is unplugged while the dialog is used for something
    // else: the list shows another camera, and OK must not make that one the
    // choice the next start opens.
    void absentChoiceIsKeptWhenNoCameraIsPicked_data()
    {
        QTest::addColumn<QStringList>("listListed");
        QTest::newRow("others listed") << QStringList{"Cam A", "Cam B"};
        QTest::newRow("none listed") << QStringList{};
    }
    void absentChoiceIsKeptWhenNoCameraIsPicked()
    {
        QFETCH(QStringList, listListed);
        // Replaces the three names from init(); neither row lists "Doc Cam" or "usb-7", so the
        // stored choice cannot be matched.
        m_pDeviceMgr->m_vecNames.clear();
        for (const QString& strName : listListed)
            m_pDeviceMgr->m_vecNames.push_back(strName.toStdString());
        m_pDeviceMgr->m_vecIds = {"usb-1", "usb-2"};
        m_pSettings->Store()->setValue("Setting/Device", "Doc Cam");
        m_pSettings->Store()->setValue("Setting/DeviceId", "usb-7");
        {
            SettingDlg dialog;
            // An unrelated edit gives OK something to write: the stored frame rate of "0" proves
            // that saving took place while the device keys were left alone.
            Child<QComboBox>(&dialog, "fpsCB")->setCurrentIndex(0);
            Ok(dialog);
            QVERIFY(!dialog.m_bChanged);
            QCOMPARE(Stored("Device"), QString("Doc Cam"));
            QCOMPARE(Stored("DeviceId"), QString("usb-7"));
            QCOMPARE(Stored("FPS"), QString("0"));
        }
        // The rest picks the entry at index 1, so it needs two cameras; the "none listed" row ends
        // here as passed.
        if (listListed.size() < 2)
            return;
        // The view's camera, not stored (the first one, opened without a
        // choice), is the one unplugged: the first listed now is another.
        m_pSettings->Store()->clear();
        {
            SettingDlg dialog;
            // With -1 the dialog is told that no listed camera is the current one. OK must then
            // leave both device keys absent instead of storing the first entry.
            dialog.SelectDevice(-1);
            Ok(dialog);
            QVERIFY(!dialog.m_bChanged);
            QVERIFY(!m_pSettings->Store()->contains("Setting/Device"));
            QVERIFY(!m_pSettings->Store()->contains("Setting/DeviceId"));
        }
        // Picking one of the listed cameras is a choice.
        SettingDlg dialog;
        // Moving the selection is what makes it a choice: index 1 stores "Cam B" together with its
        // id "usb-2".
        Child<QComboBox>(&dialog, "deviceCB")->setCurrentIndex(1);
        Ok(dialog);
        QVERIFY(dialog.m_bChanged);
        QCOMPARE(Stored("Device"), QString("Cam B"));
        QCOMPARE(Stored("DeviceId"), QString("usb-2"));
    }

    // Each button reports a number through one signal: 0 for the photo, 1 for recording, 2 for
    // settings. The icon depends on g_bRecording after the signal was handled, so the lambda has
    // to flip the flag during the click.
    void settingPanelCodes()
    {
        SettingPanel panel;
        QCOMPARE(panel.size(), QSize(200, 72));
        QSignalSpy spy(&panel, &SettingPanel::OneControlHappend);
        // A stand-in for the video view's recording action.
        connect(&panel, &SettingPanel::OneControlHappend, this, [](int nCode) {
            if (nCode == 1)
                g_bRecording = !g_bRecording;
        });
        QPushButton* pRecord = Child<QPushButton>(&panel, "recordButton");
        QTest::mouseClick(Child<QPushButton>(&panel, "photoButton"), Qt::LeftButton);
        QTest::mouseClick(pRecord, Qt::LeftButton);
        QCOMPARE(IconFile(pRecord), QString("RecordSel.png"));
        QTest::mouseClick(pRecord, Qt::LeftButton);
        QCOMPARE(IconFile(pRecord), QString("Record.png"));
        QTest::mouseClick(Child<QPushButton>(&panel, "setButton"), Qt::LeftButton);
        // Four clicks give four signals, recording having been clicked twice; the settings click
        // is therefore at index 3.
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        QCOMPARE(spy.at(1).at(0).toInt(), 1);
        QCOMPARE(spy.at(3).at(0).toInt(), 2);
    }

    // Nothing is connected to the panel here, so g_bRecording stays false and the click must not
    // change the icon. This shows that the icon follows the actual state and not the number of
    // clicks.
    void recordIconStaysWhenRefused()
    {
        SettingPanel panel;
        QPushButton* pRecord = Child<QPushButton>(&panel, "recordButton");
        QTest::mouseClick(pRecord, Qt::LeftButton);
        QCOMPARE(IconFile(pRecord), QString("Record.png"));
    }

    // The info button handles its click itself in both builds, so the panel's signal must stay
    // silent. One build opens a modal about box, the other opens the folder with the saved files.
    void infoButton()
    {
        SettingPanel panel;
        QPushButton* pInfo = Child<QPushButton>(&panel, "infoButton");
        QSignalSpy spy(&panel, &SettingPanel::OneControlHappend);
        if (!kWindowsBuild)
        {
            QCOMPARE(pInfo->text(), QString("信息"));
            QString strShown;
            // Queued before the click, because the click does not return while the modal box is
            // open. The timer fires inside the box's own event loop, notes its object name and
            // closes it through its OK button.
            QTimer::singleShot(0, [&] {
                QWidget* pModal = QApplication::activeModalWidget();
                strShown = pModal ? pModal->objectName() : QString();
                if (pModal)
                    QTest::mouseClick(Child<QPushButton>(pModal, "okButton"), Qt::LeftButton);
            });
            {
                ModalWatchdog watchdog;
                QTest::mouseClick(pInfo, Qt::LeftButton);
                QVERIFY2(!watchdog.Fired(), "the about box was left open");
            }
            QCOMPARE(strShown, QString("AboutDlg"));
            QVERIFY(!QApplication::activeModalWidget());
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(pInfo->text(), QString("历史"));
        // The handler is looked up by its name as text, so OpenFolder has to remain a slot with a
        // QUrl parameter. It catches file URLs, which keeps a real file manager from opening.
        QDesktopServices::setUrlHandler("file", this, "OpenFolder");
        // Declared before the two environment objects, so the directory outlives them when the
        // scope ends.
        QTemporaryDir home;
        ScopedEnv homeEnv("HOME", home.path().toUtf8());
        ScopedEnv configEnv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        // Asked for after the environment was redirected, so that it names the same place the
        // panel will look up.
        const QString strDocuments = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(strDocuments));

        // No stored path: documents + "/Pavilux", created first.
        QTest::mouseClick(pInfo, Qt::LeftButton);
        // The opened path has no trailing slash, unlike the default text in the dialog's path
        // field.
        QCOMPARE(m_listOpened, QStringList{strDocuments + "/Pavilux"});
        QVERIFY(QDir(strDocuments + "/Pavilux").exists());

        // A stored path is opened as it is.
        m_pSettings->Store()->setValue("Setting/SavePath", home.filePath("saves"));
        // The "saves" folder does not exist before this click, so the check below also proves that
        // a stored path is created when needed.
        QTest::mouseClick(pInfo, Qt::LeftButton);
        QCOMPARE(m_listOpened.last(), home.filePath("saves"));
        QVERIFY(QDir(home.filePath("saves")).exists());
        QCOMPARE(spy.count(), 0);

        // The handler refers to this test object, so it is removed once the clicks are done.
        QDesktopServices::unsetUrlHandler("file");
    }
};

// Supplies main() with the QApplication that the widgets need. The moc include after it is
// required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestSettingDlg)
#include "tst_settingdlg.moc"
