// Scroll bars a finger can use: a dark handle a finger wide on a light groove, and arrow
// buttons that show their arrows.
#pragma once

class QAbstractScrollArea;

// The width a finger needs, as the shell's other touch targets have it (the help page's Close
// button, the on-screen keyboard's keys).
inline constexpr int kFingerWidth = 48;

// Gives both scroll bars of `area` the touch look: the handle kFingerWidth across (the bar is
// as wide as that needs), each arrow button drawn with its triangle.
void UseTouchScrollBars(QAbstractScrollArea& area);
