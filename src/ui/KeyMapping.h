// Qt key events as the grid model's key codes, shift states and characters.
#pragma once

#include <QKeyEvent>

#include "basegrid/GridTypes.h"

TKey virtualKeyOf(const QKeyEvent& event);
TShiftState shiftStateOf(Qt::KeyboardModifiers modifiers);
// The character a key press produces, or 0 for none. Ctrl with a letter gives the
// control character (Ctrl+C is 3).
TKeyChar characterOf(const QKeyEvent& event);
