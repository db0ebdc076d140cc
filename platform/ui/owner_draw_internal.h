// Owner-drawn buttons inside the window layer: the button's paint asks its parent through
// WM_DRAWITEM and shows what the parent drew.
#pragma once

class QWidget;

namespace platform::ui {
class WindowImpl;
bool PaintOwnerDrawButton(WindowImpl* impl, QWidget* w, bool down, bool focus);
}  // namespace platform::ui
