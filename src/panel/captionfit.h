#pragma once

#include <span>

class QStyle;
class QWidget;

// Captions and labels set so that the font in use shows them whole. The table's places were
// drawn for a narrower font than many a system has; where a text does not fit its place, its
// box grows to the right, as far as the next control or the frame's edge, and where even that
// is too little the text is set a size smaller.
namespace CaptionFit {

// A label that names or qualifies the control beside it ("pps" after an entry), and that
// control: the label's text shares the control's line.
struct Line
{
    const char *label;
    const char *control;
};

// Centres each label's box vertically on its control's box, so that the label's text and the
// control's text stand on one line; the left edge and the width stay as placed.
void setOnLines(QWidget *window, std::span<const Line> lines);

// Fits every label, option button and push button among the window's descendants to its text:
// each is widened to the right, never past the next control on its row nor its container's
// edge, until its text fits; one that still does not fit takes a smaller font, a pixel at a
// time. A box that already fits is left as placed.
void fit(QWidget *window);

// The width a control's box needs to show its whole text in its present font; 0 for a control
// without a caption.
int neededWidth(const QWidget *control);

// The style the window's frames are drawn with: one that draws a frame's line through the
// middle of its caption, where the table puts the first row of controls below it (the
// application's own style where it does that already).
QStyle *frameStyle();

} // namespace CaptionFit
