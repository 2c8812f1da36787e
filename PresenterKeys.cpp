/*
 * Keeps one table that ties keys to actions, button names and the words shown for them.
 * PresenterKeys builds it on first use and never changes it afterwards, so the pointers
 * FindPresenterKey returns stay valid. Name and description are stored as source text and
 * translated at each call, so they follow the language installed at that moment.
 */
#include "PresenterKeys.h"

#include "BuildConfig.h"

#include <QCoreApplication>

namespace
{
using A = KeyAction;

std::vector<PresenterKey> BuildKeys()
{
    // The order here is the order of the list shown. Source text and context together are the
    // lookup key for a translation, so changing a single character of either loses the translated
    // text.
    std::vector<PresenterKey> vecKeys = {
        {Qt::Key_F11, false, A::FullScreen, nullptr, "F11", "PresenterKeys",
         QT_TRANSLATE_NOOP("PresenterKeys", "全屏显示 / 返回窗口")},
        {Qt::Key_F5, false, A::FullScreenOn, nullptr, "F5", "PresenterKeys",
         QT_TRANSLATE_NOOP("PresenterKeys", "全屏显示（翻页笔的“开始放映”）")},
        {Qt::Key_Escape, false, A::Leave, nullptr, "Esc", "PresenterKeys",
         QT_TRANSLATE_NOOP("PresenterKeys", "返回窗口，结束当前工具")},
        {Qt::Key_F1, false, A::Help, nullptr, "F1", "PresenterKeys",
         QT_TRANSLATE_NOOP("PresenterKeys", "显示按键列表")},
        {Qt::Key_Space, false, A::ClickButton, "frozenButton", QT_TRANSLATE_NOOP("PresenterKeys", "空格"),
         "ControlPanel", "冻结"},
        {Qt::Key_PageUp, false, A::SetButtonOn, "frozenButton", "Page Up", "PresenterKeys",
         QT_TRANSLATE_NOOP("PresenterKeys", "冻结（翻页笔的“上一页”）")},
        {Qt::Key_PageDown, false, A::SetButtonOff, "frozenButton", "Page Down", "PresenterKeys",
         QT_TRANSLATE_NOOP("PresenterKeys", "实时画面（翻页笔的“下一页”）")},
        {Qt::Key_S, true, A::ClickButton, "photoButton", "Ctrl+S", "SettingPanel", "拍照"},
        {Qt::Key_R, true, A::ClickButton, "recordButton", "Ctrl+R", "SettingPanel", "摄像"},
        {Qt::Key_Plus, false, A::HoldButton, "zoomInButton", "+", "ControlPanel", "放大"},
        {Qt::Key_Equal, false, A::HoldButton, "zoomInButton", nullptr, "ControlPanel", "放大"},
        {Qt::Key_Minus, false, A::HoldButton, "zoomOutButton", "-", "ControlPanel", "缩小"},
        {Qt::Key_R, false, A::ClickButton, "rotateButton", "R", "ControlPanel", "旋转"},
        {Qt::Key_M, false, A::ClickButton, "mirrorButton", "M", "ControlPanel", "镜像"},
        {Qt::Key_A, false, A::ClickButton, "autoButton", "A", "ControlPanel", "自动"},
    };
    // Without the lamp the entry is absent altogether, so the key is neither found nor listed.
    if constexpr (kBuild.bLamp)
        vecKeys.push_back({Qt::Key_L, false, A::ClickButton, "ledButton", "L", "ControlPanel", "LED"});
    if constexpr (kBuild.bCompareAndTitle)
    {
        vecKeys.push_back({Qt::Key_C, false, A::ClickButton, "negativeButton", "C", "ControlPanel", "同屏对比"});
        vecKeys.push_back({Qt::Key_T, false, A::ClickButton, "blackWhiteButton", "T", "ControlPanel", "标题"});
    }
    // The same button is also reached by the digit 9 below; two keys may share a button, but two
    // entries with the same key and Ctrl state would hide the later one.
    vecKeys.push_back({Qt::Key_Delete, false, A::ClickButton, "clearButton", "Delete", "RemarkView", "擦除全部"});
    // The tool column, top to bottom.
    const char* const pTools[][2] = {{"lineButton", "直线"},    {"doodleButton", "曲线"}, {"arrowButton", "箭头"},
                                     {"triangleButton", "三角形"}, {"rectButton", "矩形"},  {"roundButton", "圆形"},
                                     {"textButton", "文字"},    {"eraserButton", "橡皮檫"}, {"clearButton", "擦除全部"}};
    static const char* const kDigits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // Relies on Qt numbering the digit keys in a row: i = 2 gives Qt::Key_3, "arrowButton" and the
    // name "3". The limit, pTools and kDigits must keep the same length. The entries keep pointers
    // to string literals, which outlive the local array.
    for (int i = 0; i < 9; ++i)
        vecKeys.push_back({Qt::Key_1 + i, false, A::ClickButton, pTools[i][0], kDigits[i], "RemarkView", pTools[i][1]});
    vecKeys.push_back({Qt::Key_B, false, A::BlackScreen, nullptr, "B / .", "PresenterKeys",
                       QT_TRANSLATE_NOOP("PresenterKeys", "黑屏，按任意键返回")});
    // Clickers send the period for their black-screen button.
    vecKeys.push_back({Qt::Key_Period, false, A::BlackScreen, nullptr, nullptr, "PresenterKeys", "黑屏，按任意键返回"});
    vecKeys.push_back({Qt::Key_W, false, A::WhiteScreen, nullptr, "W", "PresenterKeys",
                       QT_TRANSLATE_NOOP("PresenterKeys", "白屏，按任意键返回")});
    return vecKeys;
}
} // namespace

const std::vector<PresenterKey>& PresenterKeys()
{
    static const std::vector<PresenterKey> s_vecKeys = BuildKeys();
    return s_vecKeys;
}

const PresenterKey* FindPresenterKey(int nKey, Qt::KeyboardModifiers modifiers)
{
    // Ctrl has to match exactly: R alone rotates, Ctrl+R records, and Ctrl+M finds nothing.
    const bool bCtrl = modifiers & Qt::ControlModifier;
    // Alt and Meta combinations belong to the desktop and the window manager.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return nullptr;
    for (const PresenterKey& key : PresenterKeys())
    {
        if (key.nKey == nKey && key.bCtrl == bCtrl)
            return &key;
    }
    return nullptr;
}

QString PresenterKeyName(const PresenterKey& key)
{
    // Secondary keys such as Qt::Key_Equal have no name and give an empty string, by which a
    // caller can leave them out.
    return key.pKeyName ? QCoreApplication::translate("PresenterKeys", key.pKeyName) : QString();
}

QString PresenterKeyText(const PresenterKey& key)
{
    // The context varies by entry, because many descriptions reuse a panel's own text.
    return QCoreApplication::translate(key.pContext, key.pText);
}
