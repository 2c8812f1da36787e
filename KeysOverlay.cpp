/*
 * Builds the whole key list once, in the constructor, from the PresenterKeys() table. The card
 * starts hidden; the main window places, raises and shows it, and places it again when its own
 * layout changes. Key presses are handled there, while a click on the card hides it here.
 */
#include "KeysOverlay.h"

#include "PresenterKeys.h"

#include <QGridLayout>
#include <QLabel>
#include <QVariant>

KeysOverlay::KeysOverlay(QWidget* parent)
    : QFrame(parent)
{
    setObjectName("keysOverlay");
    // Readable on a projector: light text on a dark, nearly opaque card.
    // Larger than the panels' text: it is read from the back of a room.
    setStyleSheet("#keysOverlay { background-color: rgba(30, 34, 40, 235); border: 2px solid rgb(67, 195, 234); "
                  "border-radius: 8px; } QLabel { color: rgb(255, 255, 255); background: transparent; "
                  "font-size: 13pt; } QLabel[keyName=\"true\"] { font-weight: bold; } "
                  "#keysTitle { font-size: 17pt; font-weight: bold; }");
    setAttribute(Qt::WA_StyledBackground);
    QGridLayout* pLayout = new QGridLayout(this);
    pLayout->setContentsMargins(24, 16, 24, 16);
    pLayout->setHorizontalSpacing(24);
    pLayout->setVerticalSpacing(4);

    QLabel* pTitle = new QLabel(tr("按键"), this);
    pTitle->setObjectName("keysTitle");
    pLayout->addWidget(pTitle, 0, 0, 1, 4);

    // Two columns of key and action, filled top to bottom.
    std::vector<const PresenterKey*> vecListed;
    for (const PresenterKey& key : PresenterKeys())
        if (key.pKeyName)
            vecListed.push_back(&key);
    // Rounded up, so an odd count leaves the second column one short: 7 keys give 4 rows, and i =
    // 5 lands in row 2, column 2. With no keys the loop never runs, so nothing is divided by zero.
    const int nRows = static_cast<int>(vecListed.size() + 1) / 2;
    for (int i = 0; i < static_cast<int>(vecListed.size()); ++i)
    {
        const int nRow = 1 + i % nRows;
        const int nColumn = (i / nRows) * 2;
        QLabel* pKey = new QLabel(PresenterKeyName(*vecListed[i]), this);
        // The style sheet's QLabel[keyName="true"] rule matches this property; without it the key
        // would not be bold.
        pKey->setProperty("keyName", true);
        pKey->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        pLayout->addWidget(pKey, nRow, nColumn);
        pLayout->addWidget(new QLabel(PresenterKeyText(*vecListed[i]), this), nRow, nColumn + 1);
    }

    QLabel* pHint = new QLabel(tr("按任意键关闭"), this);
    pHint->setObjectName("keysHint");
    pHint->setAlignment(Qt::AlignCenter);
    pLayout->addWidget(pHint, nRows + 1, 0, 1, 4);
    hide();
}

void KeysOverlay::PlaceInParent()
{
    if (!parentWidget())
        return;
    adjustSize();
    const QRect rcParent = parentWidget()->rect();
    // Capped at the parent's size: a 900 x 700 hint in a 1024 x 600 window becomes 900 x 600.
    const QSize size = sizeHint().boundedTo(rcParent.size());
    resize(size);
    move(rcParent.center() - QPoint(size.width() / 2, size.height() / 2));
}

void KeysOverlay::mousePressEvent(QMouseEvent*)
{
    hide();
}
