#pragma once
// The images built into the program (assets/corvane.qrc): the window icon
// and the sign-in logo, under ":/assets/images/".

namespace corvane {

// Registers the built-in images; cheap after the first call. The window's
// constructor calls it, so the pages of a window can rely on it.
void ensure_resources();

}  // namespace corvane
