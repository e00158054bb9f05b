// Xlib ends the process when the connection to the X server breaks (the
// server ended, play's windows killed), from whichever thread met the
// break, and nothing of play would be written. Watched, the break is noted
// and Xlib returns to its caller: play stops serving the windows, writes
// its files and says why it ended. Apart from the windows' source, since
// Xlib's header (which SDL's window-system header takes in) defines names
// (None, Status) that other headers use.
#pragma once

struct SDL_Window;

namespace plughost {

// The connection of `window`, when it is an X window.
void watchXConnection(SDL_Window* window);
// Any thread: whether the connection has broken.
bool xConnectionLost();

}  // namespace plughost
