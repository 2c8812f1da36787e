#include "Lecternia.h"

Lecternia::Lecternia(QWidget* parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
}

Lecternia::~Lecternia() = default;
