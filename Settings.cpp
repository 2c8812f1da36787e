/*
 * Gives typed access to the key-value store behind g_pSettings and derives from it the folders for
 * photos, recordings and the settings file. Stored indices pass through ReadIndex, because the
 * table lookups themselves check no bounds. A stored save path decides the save folders; without
 * one, UsesUserFolders picks between per-user folders and one common root. SetInstalledDataFolder
 * has to come before the folder queries, or an installed copy is not recognised by its data.
 */
#include "Settings.h"

#include "BuildConfig.h"
#include "Globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace Settings
{
const char* const kGroupSetting = "Setting";
const char* const kKeySavePath = "SavePath";
const char* const kKeyFps = "FPS";
const char* const kKeySaveResolution = "SaveResolution";
const char* const kKeyRecordResolution = "RecordResolution";
const char* const kKeyDevice = "Device";
const char* const kKeyDeviceId = "DeviceId";
const char* const kGroupText = "Text";
const char* const kKeyWidth = "Width";
const char* const kKeyColor = "Color";
const char* const kKeyWeight = "Weight";

namespace
{
// Indexed by tool code minus kFirstPenTool, so the order must follow the tool codes, with "Text"
// at kTextTool.
const char* const kToolGroups[] = {"Line", "Doodle", "Arrow", "Triangle", "Rectangle", "Diamond", "Round", "Text"};

using SizeEntry = PhotoSizeEntry;

const SizeEntry kRecordSizes[] = {{1280, 720, "720P"}, {1920, 1080, "1080P"}};

template <typename T, int N>
constexpr int Count(const T (&)[N])
{
    return N;
}

// A null pStore selects the global store, which may be null as well, so callers test the result.
QSettings* Store(QSettings* pStore)
{
    return pStore ? pStore : g_pSettings;
}
} // namespace

const char* ToolGroup(int nRemarkType)
{
    if (nRemarkType < kFirstPenTool || nRemarkType > kTextTool)
        return nullptr;
    return kToolGroups[nRemarkType - kFirstPenTool];
}

int FpsCount() { return kBuild.nFpsCount; }
int FpsValue(int nIndex) { return kBuild.pFps[nIndex]; }
int PhotoSizeCount() { return kBuild.nPhotoSizeCount; }
QSize PhotoSize(int nIndex) { return QSize(kBuild.pPhotoSizes[nIndex].nWidth, kBuild.pPhotoSizes[nIndex].nHeight); }
const char* PhotoSizeLabel(int nIndex) { return kBuild.pPhotoSizes[nIndex].pLabel; }
int RecordSizeCount() { return Count(kRecordSizes); }
QSize RecordSize(int nIndex) { return QSize(kRecordSizes[nIndex].nWidth, kRecordSizes[nIndex].nHeight); }
const char* RecordSizeLabel(int nIndex) { return kRecordSizes[nIndex].pLabel; }

QVariant Read(const char* pGroup, const char* pKey, const QVariant& vDefault, QSettings* pStore)
{
    QSettings* pSettings = Store(pStore);
    if (!pSettings)
        return vDefault;
    // Each beginGroup needs its endGroup: the store is shared, and a group left open would prefix
    // the keys of later calls.
    pSettings->beginGroup(QString::fromUtf8(pGroup));
    QVariant vValue = pSettings->value(QString::fromUtf8(pKey), vDefault);
    pSettings->endGroup();
    return vValue;
}

void Write(const char* pGroup, const char* pKey, const QVariant& vValue, QSettings* pStore)
{
    QSettings* pSettings = Store(pStore);
    if (!pSettings)
        return;
    pSettings->beginGroup(QString::fromUtf8(pGroup));
    pSettings->setValue(QString::fromUtf8(pKey), vValue);
    pSettings->endGroup();
}

// Text that is no number, and any index outside 0 to nCount - 1, gives nDefault: with nCount 2, a
// stored 2 or -1 is rejected. nDefault itself is not checked, so it must fit the table.
int ReadIndex(const char* pGroup, const char* pKey, int nDefault, int nCount, QSettings* pStore)
{
    bool bOk = false;
    const int nValue = Read(pGroup, pKey, nDefault, pStore).toInt(&bOk);
    if (!bOk || nValue < 0 || nValue >= nCount)
        return nDefault;
    return nValue;
}

QColor ReadColor(const char* pGroup, const char* pKey, QRgb uDefault, QSettings* pStore)
{
    // The alpha byte is dropped: a stored 0x80FF0000 comes back as opaque red. A value that does
    // not convert to a number reads as 0, which is black.
    const QRgb uValue = Read(pGroup, pKey, uDefault, pStore).toUInt();
    return QColor(qRed(uValue), qGreen(uValue), qBlue(uValue));
}

void WriteColor(const char* pGroup, const char* pKey, const QColor& crColor, QSettings* pStore)
{
    Write(pGroup, pKey, static_cast<unsigned int>(crColor.rgba()), pStore);
}

QString SavePath()
{
    return Read(kGroupSetting, kKeySavePath, QString()).toString();
}

namespace
{
// Path from the executable's folder to the data folder; while it is empty, the test for an
// installed copy is skipped.
QString g_strDataFromBin;
} // namespace

void SetInstalledDataFolder(const QString& strDataFromBin)
{
    g_strDataFromBin = strDataFromBin;
}

bool UsesUserFolders()
{
    if constexpr (kBuild.bDocumentsFolders)
        return false;
    else
    {
        const QString strBin = QCoreApplication::applicationDirPath();
        // Installed (in /usr/bin, ~/.local/bin): never beside the executable,
        // even where root or the user may write there.
        if (!g_strDataFromBin.isEmpty()
            && QFileInfo::exists(strBin + QLatin1Char('/') + g_strDataFromBin + QStringLiteral("/Pavilux_en.qm")))
            return true;
        // A copy that is not installed keeps its files beside the executable as long as that
        // folder is writable. This is asked anew on each call, so the answer can change during a
        // run.
        return !QFileInfo(strBin).isWritable();
    }
}

QString SettingsFolder()
{
    if constexpr (kBuild.bDocumentsFolders)
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Pavilux";
    if (UsesUserFolders())
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Pavilux";
    return QCoreApplication::applicationDirPath();
}

namespace
{
QString UserPhotoFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Pavilux/";
}

QString UserRecordFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Pavilux/";
}
} // namespace

// With user folders, the settings dialog compares its path field with this text to detect an
// untouched default, so repeated calls must give the same spelling.
QString DefaultSaveRoot()
{
    if constexpr (!kBuild.bDocumentsFolders)
    {
        // Shown by the settings dialog; photos and recordings each have their own folder.
        if (UsesUserFolders())
            return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Pavilux";
    }
    return SettingsFolder();
}

QString SaveRoot()
{
    const QString strPath = SavePath();
    return strPath.isEmpty() ? DefaultSaveRoot() : strPath;
}

QString PhotoFolder()
{
    // A stored path takes precedence over the per-user folder. With "/data" stored, the result is
    // "/data/Screenshot/", ending in a slash like the per-user one.
    if (SavePath().isEmpty() && UsesUserFolders())
        return UserPhotoFolder();
    return SaveRoot() + QStringLiteral("/Screenshot/");
}

QString RecordFolder()
{
    if (SavePath().isEmpty() && UsesUserFolders())
        return UserRecordFolder();
    return SaveRoot() + QStringLiteral("/Record/");
}

// The per-user folders are recognised by exact text, final slash included, so pass the result of
// PhotoFolder or RecordFolder unchanged. For other paths only the last level is created, and a
// missing parent makes this return false.
bool MakeSaveFolder(const QString& strFolder)
{
    if (QDir(strFolder).exists())
        return true;
    // The user's pictures or videos folder may not exist yet on a new account.
    if (UsesUserFolders() && (strFolder == UserPhotoFolder() || strFolder == UserRecordFolder()))
        return QDir().mkpath(strFolder);
    return QDir().mkdir(strFolder);
}

// The default 2 is the third frame rate, so the build's table needs at least three entries.
int FpsIndex() { return ReadIndex(kGroupSetting, kKeyFps, 2, FpsCount()); }
int FramesPerSecond() { return FpsValue(FpsIndex()); }
int SaveResolutionIndex() { return ReadIndex(kGroupSetting, kKeySaveResolution, 1, PhotoSizeCount()); }
// Default 1 selects the 1080P entry of kRecordSizes.
int RecordResolutionIndex() { return ReadIndex(kGroupSetting, kKeyRecordResolution, 1, RecordSizeCount()); }

QString DeviceName()
{
    // A missing key reads as the text "0", not as an empty string, so an empty check cannot tell
    // whether a camera was stored; HasDeviceChoice can.
    return Read(kGroupSetting, kKeyDevice, 0).toString();
}

QString DeviceId()
{
    return Read(kGroupSetting, kKeyDeviceId, QString()).toString();
}

bool HasDeviceChoice()
{
    // Presence of the key counts, not its content: the empty name that the settings dialog writes
    // when no camera is listed also makes this true.
    return g_pSettings && g_pSettings->contains(QString(kGroupSetting) + "/" + kKeyDevice);
}

QString SettingsFilePath()
{
    return SettingsFolder() + "/config.ini";
}
} // namespace Settings
