#pragma once

#include <QString>
#include <Qt>

#include <vector>

// What a presenter's key does. Most keys stand for a panel button and run
// exactly what that button runs.
enum class KeyAction
{
    ClickButton,     // a click on the button
    HoldButton,      // the button pressed while the key is held, released with it
    SetButtonOn,     // a click on a toggle button that is off
    SetButtonOff,    // a click on a toggle button that is on
    FullScreen,      // full screen on or off
    FullScreenOn,    // full screen on (a clicker's "start")
    Leave,           // full screen off and the current tool ended
    Help,            // the list of keys
    BlackScreen,     // black until any key
    WhiteScreen      // white until any key
};

struct PresenterKey
{
    int nKey;                 // Qt::Key
    bool bCtrl;               // with Ctrl held
    KeyAction eAction;
    const char* pButton;      // object name of the panel button, or null
    // Name of the key as shown (context "PresenterKeys"); null for a second
    // key of the same action, which is neither listed nor in a tooltip.
    const char* pKeyName;
    // What it does: source text and translation context (a button's own
    // tooltip or text where there is one).
    const char* pContext;
    const char* pText;
};

// The keys of this build, in the order they are listed.
const std::vector<PresenterKey>& PresenterKeys();

// The entry of a key pressed with these modifiers, or null. Shift and the
// keypad do not count (capital letters, "+" on the shifted "=" key).
const PresenterKey* FindPresenterKey(int nKey, Qt::KeyboardModifiers modifiers);

// Translated name of the key and description of what it does.
QString PresenterKeyName(const PresenterKey& key);
QString PresenterKeyText(const PresenterKey& key);
