#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QVariant>

class QSettings;

// The key table of config.ini. Every read and write goes through here, and
// each access opens its group and closes it again.
namespace Settings
{
// Groups and keys, spelled exactly as stored.
extern const char* const kGroupSetting;  // "Setting"
extern const char* const kKeySavePath;   // "SavePath"
extern const char* const kKeyFps;        // "FPS"
extern const char* const kKeySaveResolution;
extern const char* const kKeyRecordResolution;
extern const char* const kKeyDevice;
extern const char* const kKeyDeviceId;   // "DeviceId": the chosen camera's stable identity
extern const char* const kGroupText;     // "Text"
extern const char* const kKeyWidth;
extern const char* const kKeyColor;
extern const char* const kKeyWeight;

// Remark types 1..7 are the pen tools, 8 the text tool.
constexpr int kFirstPenTool = 1;
constexpr int kLastPenTool = 7;
constexpr int kTextTool = 8;
// Group of a tool: "Line" ... "Round" for 1..7, "Text" for 8, null otherwise.
const char* ToolGroup(int nRemarkType);

// Tables the stored indices point into.
constexpr int kPenWidths[4] = {1, 3, 5, 7};
constexpr int kFontSizes[4] = {18, 26, 34, 45};
int FpsCount();
int FpsValue(int nIndex);            // frames per second of a valid index
int PhotoSizeCount();
QSize PhotoSize(int nIndex);         // valid index
const char* PhotoSizeLabel(int nIndex);
int RecordSizeCount();
QSize RecordSize(int nIndex);
const char* RecordSizeLabel(int nIndex);

// Raw access on g_pSettings (or the given store).
QVariant Read(const char* pGroup, const char* pKey, const QVariant& vDefault, QSettings* pStore = nullptr);
void Write(const char* pGroup, const char* pKey, const QVariant& vValue, QSettings* pStore = nullptr);

// An index read back from the file. A value that is not a whole number or
// lies outside [0, nCount) is replaced by the reader's default.
int ReadIndex(const char* pGroup, const char* pKey, int nDefault, int nCount, QSettings* pStore = nullptr);

// Stored colours are ARGB; the alpha byte is ignored on the way back.
QColor ReadColor(const char* pGroup, const char* pKey, QRgb uDefault, QSettings* pStore = nullptr);
void WriteColor(const char* pGroup, const char* pKey, const QColor& crColor, QSettings* pStore = nullptr);

// "Setting" group, with the table's defaults.
QString SavePath();                  // as stored, may be empty
QString DefaultSaveRoot();           // used when SavePath is empty
QString SaveRoot();                  // SavePath, or the default root when empty
// Folders photos and recordings are written to, ending in "/": the save
// root + "/Screenshot/" and + "/Record/"; with per-user folders and no save
// path, "Pavilux" in the user's pictures and videos folders.
QString PhotoFolder();
QString RecordFolder();
// Creates a save folder that is missing: under a save root one level only
// (its parent must exist), a per-user folder with its missing parents.
// True when the folder exists afterwards.
bool MakeSaveFolder(const QString& strFolder);
int FpsIndex();                      // default 2
int FramesPerSecond();
int SaveResolutionIndex();           // default 1
int RecordResolutionIndex();         // default 1
QString DeviceName();                // default "0"
QString DeviceId();                  // default empty
// Whether a camera has been chosen and stored at all.
bool HasDeviceChoice();

// Where config.ini lives in this build. The macOS build keeps it beside
// the executable when that folder is writable (a build folder, a portable
// copy) and in the user's configuration folder + "/Pavilux" otherwise (an
// installed program, also one that root or its owner could write to).
QString SettingsFolder();
QString SettingsFilePath();
// The macOS build cannot write its own folder, or runs from an install
// tree: config.ini, photos and recordings go to the user's folders. Always
// false in the Windows build.
bool UsesUserFolders();
// The install tree's data folder relative to the executable's folder; a
// program whose data folder holds its translation runs installed.
void SetInstalledDataFolder(const QString& strDataFromBin);
}
