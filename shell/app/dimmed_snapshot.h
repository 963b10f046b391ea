// The dimmed snapshot of a form (modBmpRoutines): what the main window lays over itself while
// it is being left.
#pragma once

#include <QImage>
#include <QWidget>

// Grabs `form`'s client area at its size in pixels and dims it (DimImage). The caller owns the
// picture.
QImage CaptureFormDimmed(QWidget& form);

// Sets black every pixel whose x + y is odd: the picture combined by AND with a checkerboard of
// white and black, a copy dimmed by half. The image keeps its size; its format becomes 32-bit RGB.
void DimImage(QImage& image);
