// The standard controls of a camera's camera terminal and processing unit as
// uvcvideo maps them onto V4L2 controls: enumeration in id order with
// V4L2_CTRL_FLAG_NEXT_CTRL (the user and camera class entries included),
// menus with the entries the camera offers, integer values clamped to the
// range and rounded to the step on set, a control whose auto switch is on
// reported inactive and refused (EACCES) on set, unknown ids refused (EINVAL).

#include "TestCam.h"

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace testcam
{
namespace
{
// Answers V4L2 control requests from a table of control records, m_vecStd, which BuildStdControls
// fills from the configuration. StdIoctl wraps a request in a SharedStd object: its constructor
// locks a values file and loads it into the table, the chosen handler works on the table, and the
// destructor writes changed values back and unlocks. The handlers call AdvanceZoom first, because
// a running zoom is moved only when a request comes in. Setting goes through CheckStdValue, which
// adjusts or refuses a value, and then WriteStd, which stores it. Handlers return 0 or a negative
// errno; QueryMenu stands apart from StdIoctl and needs only the fixed parts of a record.
const char* ErrName(int nError)
{
    switch (nError)
    {
    case 0: return "0";
    case EINVAL: return "EINVAL";
    case EACCES: return "EACCES";
    case ERANGE: return "ERANGE";
    case ENOSPC: return "ENOSPC";
    default: return "error";
    }
}

// The names v4l2-ctl shows: lower case, words joined by '_'.
std::string ShortName(const char* pName)
{
    std::string str;
    // The '_' is written only when another letter or digit follows, so a run of other characters
    // gives one '_' and none appears at either end: "White Balance, Automatic" becomes
    // "white_balance_automatic".
    bool bSep = false;
    for (const char* p = pName; *p; ++p)
    {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
        {
            if (bSep && !str.empty())
                str += '_';
            bSep = false;
            str += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        else
            bSep = true;
    }
    return str;
}

// Indexed directly by the menu value, 0 to 3. QueryMenu takes the entry names of menu controls
// from here, which fits as long as the exposure mode is the only menu in the table.
const char* const kExposureMenu[] = {"Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode"};

struct ClassEntry
{
    uint32_t uId;
    const char* pName;
};
// A class id is lower than the ids of the controls in its class, so an enumeration meets the
// heading before its controls.
const ClassEntry kClasses[] = {{V4L2_CID_USER_CLASS, "User Controls"}, {V4L2_CID_CAMERA_CLASS, "Camera Controls"}};
} // namespace

// Turns a comma-separated list into a set of kStd bits. Words must match exactly, with no blanks
// around them; "none" and empty items add nothing, so "none,zoom" gives zoom alone. An unknown
// word returns false and leaves *puControls untouched.
bool ParseStdControls(const std::string& strList, unsigned* puControls)
{
    unsigned u = 0;
    std::istringstream list(strList);
    std::string strItem;
    while (std::getline(list, strItem, ','))
    {
        if (strItem == "zoom")
            u |= kStdZoom;
        else if (strItem == "focus")
            u |= kStdFocus;
        else if (strItem == "brightness")
            u |= kStdBrightness;
        else if (strItem == "exposure")
            u |= kStdExposure;
        else if (strItem == "wb")
            u |= kStdWhiteBalance;
        else if (strItem == "zoomcont")
            u |= kStdZoomContinuous;
        else if (strItem != "none" && !strItem.empty())
            return false;
    }
    *puControls = u;
    return true;
}

// Reads "min:max:step" and writes *pRange only when all checks pass. A minimum equal to the
// maximum is accepted, a step of 0 is not, which leaves a step of 0 free to mean "no range
// configured" in BuildStdControls.
bool ParseStdRange(const std::string& strText, long nLowest, long nHighest, CameraConfig::Range* pRange)
{
    long nMin = 0, nMax = 0, nStep = 0;
    // Catches trailing text: "0:250:5" converts three fields and passes, while "0:250:5x" also
    // fills cEnd, converts four and is refused.
    char cEnd = 0;
    // A camera declares its range in the control's own 16-bit field (its
    // step in an unsigned one): a range no such field holds is refused.
    if (std::sscanf(strText.c_str(), "%ld:%ld:%ld%c", &nMin, &nMax, &nStep, &cEnd) != 3 || nStep <= 0 ||
        nMax < nMin || nMin < nLowest || nMax > nHighest || nStep > 0xFFFF)
        return false;
    *pRange = {static_cast<int32_t>(nMin), static_cast<int32_t>(nMax), static_cast<int32_t>(nStep)};
    return true;
}

// Appends to m_vecStd without clearing it, so it is meant to run once, on an empty table.
void Camera::BuildStdControls()
{
    const unsigned u = m_config.uControls;
    // The initializers below give, in order: id, name, type, minimum, maximum, step, default and
    // current value (always equal here), the id of the auto switch or 0, the switch value that
    // frees the control, and the mask of offered menu entries.
    std::vector<StdControl>& v = m_vecStd;
    // The camera's own range where one is configured, its default inside it.
    auto ranged = [](StdControl control, const CameraConfig::Range& range) {
        // Without a configured range the built-in one stays. With one, the default is pulled
        // inside: zoom starts at 100 by itself, but at 120 under a range of 120 to 400.
        if (range.nStep > 0)
        {
            control.nMin = range.nMin;
            control.nMax = range.nMax;
            control.nStep = range.nStep;
            control.nDefault = control.nCur = std::min(std::max(control.nDefault, range.nMin), range.nMax);
        }
        return control;
    };
    if (u & kStdBrightness)
        v.push_back(ranged({V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 0, 0, 0, 0},
                           m_config.brightnessRange));
    if (u & kStdWhiteBalance)
    {
        // The switch starts on (1) and the temperature below is freed by switch value 0, so the
        // temperature is inactive until the switch is turned off.
        v.push_back({V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1, 0,
                     0, 0});
        v.push_back({V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", V4L2_CTRL_TYPE_INTEGER, 2800,
                     6500, 10, 4600, 4600, V4L2_CID_AUTO_WHITE_BALANCE, 0, 0});
    }
    if (u & kStdExposure)
    {
        // Manual and aperture priority, as most webcams offer.
        v.push_back({V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3, 3, 0, 0,
                     1u << V4L2_EXPOSURE_MANUAL | 1u << V4L2_EXPOSURE_APERTURE_PRIORITY});
        // Free only while the mode above is V4L2_EXPOSURE_MANUAL (1). The mode starts at 3, so the
        // exposure time starts inactive. The mode's mask has bits 1 and 3 set, so entries 0 and 2
        // lie in its range but are not offered.
        v.push_back({V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1, 250,
                     250, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, 0});
    }
    if (u & kStdFocus)
    {
        // Without autofocus the switch id is 0, and the focus can then be set at any time.
        v.push_back(ranged({V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", V4L2_CTRL_TYPE_INTEGER, 0, 250, 5, 0, 0,
                            m_config.bFocusAuto ? static_cast<uint32_t>(V4L2_CID_FOCUS_AUTO) : 0u, 0, 0},
                           m_config.focusRange));
        if (m_config.bFocusAuto)
            v.push_back({V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1, 0,
                         0, 0});
    }
    if (u & kStdZoom)
        v.push_back(ranged(
            {V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", V4L2_CTRL_TYPE_INTEGER, 100, 500, 1, 100, 100, 0, 0, 0},
            m_config.zoomRange));
    if (u & kStdZoomContinuous)
        v.push_back({V4L2_CID_ZOOM_CONTINUOUS, "Zoom, Continuous", V4L2_CTRL_TYPE_INTEGER, -3, 3, 1, 0, 0, 0, 0, 0});
    // Sorting moves the records, so it has to be done before FindStd hands out pointers into the
    // vector. It also fixes the order of the lines StdText writes.
    std::sort(v.begin(), v.end(), [](const StdControl& a, const StdControl& b) { return a.uId < b.uId; });
    // m_dZoom is the zoom position with its fraction, nCur the rounded value that clients see. It
    // starts from the record because a configured range may have moved the default.
    if (StdControl* pZoom = FindStd(V4L2_CID_ZOOM_ABSOLUTE))
        m_dZoom = pZoom->nCur;
    m_tpZoom = std::chrono::steady_clock::now();
}

// Holds the file lock for as long as the object lives, so loading, changing and storing the values
// is one step as seen by other processes using the same file.
class Camera::SharedStd
{
public:
    static constexpr std::chrono::milliseconds kLockWait{2000};

    explicit SharedStd(Camera* pCamera) : m_pCamera(pCamera)
    {
        // One values file per strUsb and folder: processes share values only when both agree.
        const std::string strPath = pCamera->m_strDir + "/" + pCamera->m_config.strUsb + ".controls";
        m_nFd = Real().open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_nFd < 0)
            return;  // a folder that cannot be written: this process's values only
        // A holder that is stopped (not killed: that frees the lock) must not
        // hang every other process: after kLockWait this one goes on with the
        // values it last saw, and tries once only per request until the
        // holder lets go.
        const auto tpGiveUp =
            std::chrono::steady_clock::now() + (pCamera->m_bStdStalled ? std::chrono::milliseconds(0) : kLockWait);
        // A blocking flock could not be given a time limit, so the lock is polled every
        // millisecond until tpGiveUp. An errno other than EWOULDBLOCK or EINTR ends the wait at
        // once.
        while (flock(m_nFd, LOCK_EX | LOCK_NB) != 0)
        {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= tpGiveUp)
            {
                // Logged only on the first failure of a stall, as the flag is set right after.
                // With m_nFd back at -1 the destructor does nothing, so a change made by this
                // request stays in this process.
                if (!pCamera->m_bStdStalled)
                    WriteLog(std::string("ctrl values file busy: ") + pCamera->m_config.strUsb);
                pCamera->m_bStdStalled = true;
                Real().close(m_nFd);
                m_nFd = -1;
                return;
            }
            usleep(1000);
        }
        // Getting the lock ends the stall: the next busy file gets the full wait and its own log
        // line again.
        pCamera->m_bStdStalled = false;
        std::string strText;
        char arrBuffer[4096];
        ssize_t nRead = 0;
        // Reads from the offset already reached until end of file or an error; the size test stops
        // a file that is far too long from being read whole.
        while ((nRead = pread(m_nFd, arrBuffer, sizeof(arrBuffer), static_cast<off_t>(strText.size()))) > 0 &&
               strText.size() < 65536)
            strText.append(arrBuffer, static_cast<size_t>(nRead));
        if (!strText.empty())
            pCamera->ApplyStdText(strText);
        // For a file with content, this is the text rebuilt after loading, not the raw text, so
        // clamped values or ignored lines do not count as a change. For an empty file it stays
        // empty; StdText never is, so the destructor then stores the starting values even after a
        // plain read.
        m_strBefore = strText.empty() ? std::string() : pCamera->StdText();
    }
    ~SharedStd()
    {
        if (m_nFd < 0)
            return;
        const std::string strNow = m_pCamera->StdText();
        // The file is cut to zero first because the new text may be shorter, and the end of the
        // old one would otherwise remain behind it.
        if (strNow != m_strBefore && ftruncate(m_nFd, 0) == 0)
        {
            size_t nDone = 0;
            while (nDone < strNow.size())
            {
                const ssize_t n = pwrite(m_nFd, strNow.data() + nDone, strNow.size() - nDone,
                                         static_cast<off_t>(nDone));
                if (n <= 0)
                    break;
                nDone += static_cast<size_t>(n);
            }
        }
        // Unlocking comes after the writing, so the next holder reads the finished text. The
        // explicit LOCK_UN also frees the lock when a forked child still holds a copy of the
        // descriptor.
        flock(m_nFd, LOCK_UN);
        Real().close(m_nFd);
    }
    // A copy would unlock and close the same descriptor a second time.
    SharedStd(const SharedStd&) = delete;
    SharedStd& operator=(const SharedStd&) = delete;

private:
    Camera* m_pCamera;
    // -1 means that no file is held: the request runs on this process's values and nothing is
    // written back.
    int m_nFd = -1;
    std::string m_strBefore;
};

int Camera::StdIoctl(unsigned long uRequest, void* pArg)
{
    // The values are the device's, seen alike by every process.
    SharedStd shared(this);
    // The handler's result is computed before shared is destroyed, so the write-back sees what the
    // handler changed.
    switch (uRequest)
    {
    case VIDIOC_QUERYCTRL: return QueryCtrl(pArg, false);
    case VIDIOC_QUERY_EXT_CTRL: return QueryCtrl(pArg, true);
    case VIDIOC_G_CTRL: return GetCtrl(pArg);
    case VIDIOC_S_CTRL: return SetCtrl(pArg);
    // ExtCtrls tells get and set apart and treats any other request as a try, so callers must pass
    // nothing here but the extended get, set and try requests.
    default: return ExtCtrls(uRequest, pArg);
    }
}

// One line per control with id and current value, for instance "ctrl 9963776 0" for a brightness
// of 0, then one line for the zoom movement. ApplyStdText reads the same format.
std::string Camera::StdText() const
{
    std::string str;
    char sz[96];
    for (const StdControl& control : m_vecStd)
    {
        std::snprintf(sz, sizeof(sz), "ctrl %" PRIu32 " %" PRId32 "\n", control.uId, control.nCur);
        str += sz;
    }
    // A running continuous zoom: where it was and when (the monotonic clock
    // is the same for every process).
    const long long nSince =
        m_nZoomSpeed == 0 ? 0
                          : std::chrono::duration_cast<std::chrono::nanoseconds>(m_tpZoom.time_since_epoch()).count();
    // The time is 0 while the lens stands still: AdvanceZoom renews m_tpZoom on each call, and
    // storing that would make every read look like a change to SharedStd. 17 digits bring a double
    // back exactly, so loading and rewriting m_dZoom does not alter the text.
    std::snprintf(sz, sizeof(sz), "zoom %" PRId32 " %.17g %lld\n", m_nZoomSpeed, m_dZoom, nSince);
    str += sz;
    return str;
}

// Lines that fit neither format, or name a control this camera lacks, are skipped; a control
// without a line keeps the value it had.
void Camera::ApplyStdText(const std::string& strText)
{
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        unsigned long uId = 0;
        long nValue = 0;
        double dZoom = 0;
        long long nSince = 0;
        if (std::sscanf(strLine.c_str(), "ctrl %lu %ld", &uId, &nValue) == 2)
        {
            StdControl* pControl = FindStd(static_cast<uint32_t>(uId));
            // A menu entry the camera does not offer is never its value.
            if (pControl && pControl->uType == V4L2_CTRL_TYPE_MENU &&
                (nValue < pControl->nMin || nValue > pControl->nMax || !(pControl->uMenuMask & (1u << nValue))))
                continue;
            // The file may come from a process with another range, so the value is clamped to this
            // one: a stored zoom of 600 becomes 500 under 100 to 500. It is not rounded to the
            // step.
            if (pControl)
                pControl->nCur = static_cast<int32_t>(std::min<long>(std::max<long>(nValue, pControl->nMin),
                                                                     pControl->nMax));
        }
        else if (std::sscanf(strLine.c_str(), "zoom %ld %lf %lld", &nValue, &dZoom, &nSince) == 3 &&
                 nValue >= -255 && nValue <= 255 && std::isfinite(dZoom))
        {
            // isfinite above matters because sscanf accepts "nan" and "inf", which AdvanceZoom
            // could not clamp or round sensibly.
            m_nZoomSpeed = static_cast<int32_t>(nValue);
            m_dZoom = dZoom;
            // The start time is needed only for a running zoom; for a resting one AdvanceZoom
            // renews m_tpZoom before a new speed can be stored.
            if (m_nZoomSpeed != 0)
                m_tpZoom = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nSince));
        }
    }
}

// Returns a pointer into m_vecStd, valid only while no record is added or moved, or null for an id
// the camera does not have.
Camera::StdControl* Camera::FindStd(uint32_t uId)
{
    for (StdControl& control : m_vecStd)
        if (control.uId == uId)
            return &control;
    return nullptr;
}

// A control is inactive when its switch has any value but nMasterManual: with the exposure mode at
// 3 and a manual value of 1, the exposure time is inactive. A control without a switch, or whose
// switch is not in the table, is active.
bool Camera::StdInactive(const StdControl& control)
{
    if (!control.uMasterId)
        return false;
    const StdControl* pMaster = FindStd(control.uMasterId);
    return pMaster && pMaster->nCur != control.nMasterManual;
}

// Moves the zoom by the time passed since the last call. It has to run before a handler reads or
// changes values, or the position would be out of date.
void Camera::AdvanceZoom()
{
    const auto tpNow = std::chrono::steady_clock::now();
    const double dSeconds = std::chrono::duration<double>(tpNow - m_tpZoom).count();
    // Renewed even when nothing moves, so that a movement started later in this request counts
    // from now and not from some earlier request.
    m_tpZoom = tpNow;
    StdControl* pZoom = FindStd(V4L2_CID_ZOOM_ABSOLUTE);
    if (!pZoom || m_nZoomSpeed == 0)
        return;
    // The fastest speed crosses the range in 3 s.
    const double dRange = pZoom->nMax - pZoom->nMin;
    // At speed 3 over 100 to 500 this is 3 * 400 / 9, about 133 units a second. The fraction is
    // kept in m_dZoom because at speed 1 a client polling every 10 ms adds only about 0.44 units
    // each time, which rounding would lose.
    m_dZoom += m_nZoomSpeed * dRange / 9.0 * dSeconds;
    if (m_dZoom <= pZoom->nMin || m_dZoom >= pZoom->nMax)
    {
        m_dZoom = std::min<double>(std::max<double>(m_dZoom, pZoom->nMin), pZoom->nMax);
        m_nZoomSpeed = 0;  // the lens stops at its end
        // The speed control is reset along with m_nZoomSpeed, so a client reading it sees that the
        // movement is over.
        if (StdControl* pSpeed = FindStd(V4L2_CID_ZOOM_CONTINUOUS))
            pSpeed->nCur = 0;
        WriteLog("ctrl zoom stopped at " + std::to_string(static_cast<int>(m_dZoom)));
    }
    pZoom->nCur = static_cast<int32_t>(std::lround(m_dZoom));
}

// Serves both query structures. With the NEXT_CTRL flag it finds the smallest id above the given
// one, so starting from 0 yields the first entry; without it the id must match exactly.
int Camera::QueryCtrl(void* pArg, bool bExt)
{
    AdvanceZoom();
    uint32_t uId = bExt ? static_cast<v4l2_query_ext_ctrl*>(pArg)->id : static_cast<v4l2_queryctrl*>(pArg)->id;
    const bool bNext = (uId & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    uId &= ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    // Candidates: the controls and the class entry of each class in use.
    const StdControl* pFound = nullptr;
    const ClassEntry* pClass = nullptr;
    // Starts above all ids, so the first candidate wins and later ones replace it only with a
    // lower id. It ends as the id to report.
    uint32_t uBest = UINT32_MAX;
    for (const StdControl& control : m_vecStd)
        if (bNext ? control.uId > uId && control.uId < uBest : control.uId == uId)
        {
            pFound = &control;
            uBest = control.uId;
        }
    for (const ClassEntry& entry : kClasses)
    {
        // A class is listed only if the camera has at least one control in it.
        const bool bUsed = std::any_of(m_vecStd.begin(), m_vecStd.end(), [&](const StdControl& c) {
            return V4L2_CTRL_ID2WHICH(c.uId) == V4L2_CTRL_ID2WHICH(entry.uId);
        });
        if (bUsed && (bNext ? entry.uId > uId && entry.uId < uBest : entry.uId == uId))
        {
            pClass = &entry;
            // A class entry beats the control found so far; clearing pFound leaves just one of the
            // two pointers set for the code below.
            pFound = nullptr;
            uBest = entry.uId;
        }
    }
    if (!pFound && !pClass)
    {
        // Running past the last id is how an enumeration normally ends, so only a failed exact
        // query is logged.
        if (!bNext)
            WriteLog("ctrl query id=" + std::to_string(uId) + " result=EINVAL");
        return -EINVAL;
    }
    const char* pName = pFound ? pFound->pName : pClass->pName;
    const uint32_t uType = pFound ? pFound->uType : static_cast<uint32_t>(V4L2_CTRL_TYPE_CTRL_CLASS);
    int32_t nMin = 0, nMax = 0, nStep = 0, nDef = 0;
    // A class entry is only a heading: it can be neither read nor written, and its range stays
    // zero.
    uint32_t uFlags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    if (pFound)
    {
        nMin = pFound->nMin;
        nMax = pFound->nMax;
        nStep = pFound->nStep;
        nDef = pFound->nDefault;
        uFlags = 0;
        if (StdInactive(*pFound))
            uFlags |= V4L2_CTRL_FLAG_INACTIVE;
        // A control that others name as their switch gets the UPDATE flag: setting it can change
        // their INACTIVE flag, so clients should query them again.
        const bool bMaster = std::any_of(m_vecStd.begin(), m_vecStd.end(),
                                         [&](const StdControl& c) { return c.uMasterId == pFound->uId; });
        if (bMaster)
            uFlags |= V4L2_CTRL_FLAG_UPDATE;
        WriteLog("ctrl query " + ShortName(pName));
    }
    if (bExt)
    {
        auto* p = static_cast<v4l2_query_ext_ctrl*>(pArg);
        // This wipes the requested id as well, which is why the id comes from uBest; reserved
        // fields are returned as zero.
        std::memset(p, 0, sizeof(*p));
        p->id = uBest;
        p->type = uType;
        std::snprintf(p->name, sizeof(p->name), "%s", pName);
        p->minimum = nMin;
        p->maximum = nMax;
        p->step = static_cast<uint64_t>(nStep);
        p->default_value = nDef;
        p->flags = uFlags;
        p->elem_size = uType == V4L2_CTRL_TYPE_CTRL_CLASS ? 0 : 4;
        p->elems = 1;
        p->nr_of_dims = 0;
    }
    else
    {
        auto* p = static_cast<v4l2_queryctrl*>(pArg);
        std::memset(p, 0, sizeof(*p));
        p->id = uBest;
        p->type = uType;
        std::snprintf(reinterpret_cast<char*>(p->name), sizeof(p->name), "%s", pName);
        p->minimum = nMin;
        p->maximum = nMax;
        p->step = nStep;
        p->default_value = nDef;
        p->flags = uFlags;
    }
    return 0;
}

// An entry missing from the mask gives EINVAL although higher ones may exist: for the exposure
// mode, 0 and 2 fail while 1 and 3 succeed, so a client has to try the whole range. The index is
// held to 31 before it is cast or used as a shift.
int Camera::QueryMenu(void* pArg)
{
    auto* p = static_cast<v4l2_querymenu*>(pArg);
    const StdControl* pControl = FindStd(p->id);
    if (!pControl || pControl->uType != V4L2_CTRL_TYPE_MENU || p->index > 31 ||
        static_cast<int32_t>(p->index) < pControl->nMin || static_cast<int32_t>(p->index) > pControl->nMax ||
        !(pControl->uMenuMask & (1u << p->index)))
        return -EINVAL;
    // Saved because the memset below clears the caller's structure, inputs included.
    const uint32_t uIndex = p->index;
    const uint32_t uId = p->id;
    std::memset(p, 0, sizeof(*p));
    p->id = uId;
    p->index = uIndex;
    std::snprintf(reinterpret_cast<char*>(p->name), sizeof(p->name), "%s", kExposureMenu[uIndex]);
    return 0;
}

// Checks a value without changing the control and writes the adjusted one to *pnValue only when it
// returns 0. With bOtherMasterValue set, nMasterValue stands in for the switch's current value.
int Camera::CheckStdValue(StdControl& control, int32_t* pnValue, bool bOtherMasterValue, int32_t nMasterValue)
{
    // Inactive: its auto switch (as it is, or as the same request sets it)
    // holds it under the camera's control.
    if (control.uMasterId)
    {
        const StdControl* pMaster = FindStd(control.uMasterId);
        const int32_t nMaster = bOtherMasterValue ? nMasterValue : pMaster ? pMaster->nCur : control.nMasterManual;
        if (nMaster != control.nMasterManual)
            return -EACCES;
    }
    int64_t nValue = *pnValue;
    switch (control.uType)
    {
    case V4L2_CTRL_TYPE_INTEGER:
    {
        // Keeps the division below away from zero; 64-bit arithmetic keeps the sums from
        // overflowing for wide ranges.
        const int64_t nStep = std::max<int32_t>(1, control.nStep);
        nValue = std::min<int64_t>(std::max<int64_t>(nValue, control.nMin), control.nMax);
        // Rounds to the nearest step counted from the minimum. For 0 to 250 in steps of 5, 13
        // gives (13 + 2) / 5 = 3 steps, so 15, and 12 gives 2 steps, so 10.
        nValue = control.nMin + (nValue - control.nMin + nStep / 2) / nStep * nStep;
        // Rounding can pass the maximum when the range is no whole number of steps: with 0 to 253
        // in steps of 5, 253 rounds to 255 and is brought back to 253.
        nValue = std::min<int64_t>(nValue, control.nMax);
        break;
    }
    case V4L2_CTRL_TYPE_BOOLEAN: nValue = nValue != 0 ? 1 : 0; break;
    case V4L2_CTRL_TYPE_MENU:
        // The range test must precede the shift by nValue. For the exposure mode, 5 is out of
        // range (ERANGE), while 2 is in range but not offered (EINVAL).
        if (nValue < control.nMin || nValue > control.nMax)
            return -ERANGE;
        if (!(control.uMenuMask & (1u << nValue)))
            return -EINVAL;
        break;
    default: return -EINVAL;
    }
    *pnValue = static_cast<int32_t>(nValue);
    return 0;
}

// Expects a value that CheckStdValue has passed, and AdvanceZoom to have run in the same request,
// so that a new speed starts from the present position and time.
void Camera::WriteStd(StdControl& control, int32_t nValue)
{
    control.nCur = nValue;
    if (control.uId == V4L2_CID_ZOOM_CONTINUOUS)
        m_nZoomSpeed = nValue;
    else if (control.uId == V4L2_CID_ZOOM_ABSOLUTE)
    {
        m_dZoom = nValue;
        m_nZoomSpeed = 0;  // a new position ends a movement
        if (StdControl* pSpeed = FindStd(V4L2_CID_ZOOM_CONTINUOUS))
            pSpeed->nCur = 0;
    }
}

int Camera::GetCtrl(void* pArg)
{
    AdvanceZoom();
    auto* p = static_cast<v4l2_control*>(pArg);
    const StdControl* pControl = FindStd(p->id);
    if (!pControl)
    {
        WriteLog("ctrl get id=" + std::to_string(p->id) + " result=EINVAL");
        return -EINVAL;
    }
    p->value = pControl->nCur;
    WriteLog("ctrl get " + ShortName(pControl->pName) + "=" + std::to_string(p->value));
    return 0;
}

int Camera::SetCtrl(void* pArg)
{
    AdvanceZoom();
    auto* p = static_cast<v4l2_control*>(pArg);
    StdControl* pControl = FindStd(p->id);
    if (!pControl)
    {
        WriteLog("ctrl set id=" + std::to_string(p->id) + " value=" + std::to_string(p->value) + " result=EINVAL");
        return -EINVAL;
    }
    // Kept for the log, because p->value is replaced by the stored value on success: a focus of 13
    // is returned to the caller as 15. On failure the caller's value stays as it was.
    const std::string strAsked = std::to_string(p->value);
    int32_t nValue = p->value;
    const int nResult = CheckStdValue(*pControl, &nValue, false, 0);
    if (nResult == 0)
    {
        WriteStd(*pControl, nValue);
        p->value = nValue;
    }
    WriteLog("ctrl set " + ShortName(pControl->pName) + "=" + strAsked +
             (nResult == 0 ? " now=" + std::to_string(nValue) : std::string()) + " result=" + ErrName(-nResult));
    return nResult;
}

// Handles get, set and try for a list of controls. The whole list is checked before anything is
// written, so a refused set changes no control.
int Camera::ExtCtrls(unsigned long uRequest, void* pArg)
{
    AdvanceZoom();
    auto* p = static_cast<v4l2_ext_controls*>(pArg);
    const bool bGet = uRequest == VIDIOC_G_EXT_CTRLS;
    const bool bSet = uRequest == VIDIOC_S_EXT_CTRLS;
    const uint32_t uWhich = p->which;
    // Default values can only be read.
    if (uWhich == V4L2_CTRL_WHICH_REQUEST_VAL || (uWhich == V4L2_CTRL_WHICH_DEF_VAL && !bGet))
        return -EINVAL;
    if (uWhich != V4L2_CTRL_WHICH_CUR_VAL && uWhich != V4L2_CTRL_WHICH_DEF_VAL &&
        uWhich != V4L2_CTRL_ID2WHICH(V4L2_CID_USER_CLASS) && uWhich != V4L2_CTRL_ID2WHICH(V4L2_CID_CAMERA_CLASS))
        return -EINVAL;
    if (p->count == 0)
        return 0;
    // Bounds the list before it is walked and before vecValues is sized from it.
    if (p->count > 1024)
        return -EINVAL;
    if (!p->controls)
        return -EFAULT;
    // The core's check first: ids of the class asked for, controls that exist.
    for (uint32_t i = 0; i < p->count; ++i)
    {
        const uint32_t uId = p->controls[i].id;
        const bool bClassOk = uWhich == V4L2_CTRL_WHICH_CUR_VAL || uWhich == V4L2_CTRL_WHICH_DEF_VAL ||
                              V4L2_CTRL_ID2WHICH(uId) == uWhich;
        if (!bClassOk)
        {
            // An error_idx equal to count says that the request failed without naming an entry; a
            // smaller one is the index of the entry at fault. The tests below choose between the
            // two by request type.
            p->error_idx = bGet ? i : p->count;
            return -EINVAL;
        }
        const bool bClassEntry = uId == V4L2_CID_USER_CLASS || uId == V4L2_CID_CAMERA_CLASS;
        if (bClassEntry && std::any_of(m_vecStd.begin(), m_vecStd.end(), [&](const StdControl& c) {
                return V4L2_CTRL_ID2WHICH(c.uId) == V4L2_CTRL_ID2WHICH(uId);
            }))
        {
            // A class entry holds no value.
            p->error_idx = bGet || bSet ? p->count : i;
            return -EACCES;
        }
        // A class entry with no control in use ends here too, as EINVAL. Past this loop each id
        // has a record, so the FindStd results below are used without a null test.
        if (!FindStd(uId))
        {
            p->error_idx = bSet ? p->count : i;
            return -EINVAL;
        }
    }
    if (bGet)
    {
        for (uint32_t i = 0; i < p->count; ++i)
        {
            const StdControl* pControl = FindStd(p->controls[i].id);
            p->controls[i].value = uWhich == V4L2_CTRL_WHICH_DEF_VAL ? pControl->nDefault : pControl->nCur;
            WriteLog("ctrl get " + ShortName(pControl->pName) + "=" + std::to_string(p->controls[i].value));
        }
        return 0;
    }
    // Validate everything (a master set in the same request counts), then write.
    std::vector<int32_t> vecValues(p->count);
    for (uint32_t i = 0; i < p->count; ++i)
    {
        StdControl* pControl = FindStd(p->controls[i].id);
        bool bMasterHere = false;
        int32_t nMasterValue = 0;
        // If the switch is listed twice, the last value counts, which is also the one left after
        // the writes further down run in list order.
        for (uint32_t j = 0; j < p->count; ++j)
            if (pControl->uMasterId && p->controls[j].id == pControl->uMasterId)
            {
                bMasterHere = true;
                nMasterValue = p->controls[j].value;
            }
        // Works on a copy, so the caller's values stay untouched if a later entry is refused.
        vecValues[i] = p->controls[i].value;
        // Like the driver, only a real set looks at the auto switch.
        int nResult = 0;
        if (bSet)
            nResult = CheckStdValue(*pControl, &vecValues[i], bMasterHere, nMasterValue);
        else
        {
            // The copy has its switch removed, so a try gets the range, step and menu checks but
            // never EACCES.
            StdControl probe = *pControl;
            probe.uMasterId = 0;
            nResult = CheckStdValue(probe, &vecValues[i], false, 0);
        }
        if (nResult != 0)
        {
            p->error_idx = bSet ? p->count : i;
            WriteLog(std::string("ctrl ") + (bSet ? "set " : "try ") + ShortName(pControl->pName) + "=" +
                     std::to_string(p->controls[i].value) + " result=" + ErrName(-nResult));
            return nResult;
        }
    }
    // Nothing can fail from here on. Writes follow list order, which matters for zoom: a speed
    // after a position starts moving from it, while a position after a speed ends the movement.
    for (uint32_t i = 0; i < p->count; ++i)
    {
        StdControl* pControl = FindStd(p->controls[i].id);
        if (bSet)
        {
            WriteLog("ctrl set " + ShortName(pControl->pName) + "=" + std::to_string(p->controls[i].value) +
                     " now=" + std::to_string(vecValues[i]) + " result=0");
            WriteStd(*pControl, vecValues[i]);
        }
        // Set and try both return the adjusted value; for a try this is the only effect on the
        // entry.
        p->controls[i].value = vecValues[i];
    }
    p->error_idx = 0;
    return 0;
}
} // namespace testcam
