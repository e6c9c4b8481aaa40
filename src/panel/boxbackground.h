#pragma once

class QWidget;

// The system colours a style-dependent box is shown on: the face of a button, or the usual
// background of an editable entry (the window background of the system's colour scheme).
enum class BoxBackground { ButtonFace, Entry };

// Sets the box's background in every colour group, so that a locked box keeps the colour it was
// given instead of the style's own for disabled boxes.
void setBoxBackground(QWidget *box, BoxBackground background);
