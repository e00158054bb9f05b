// Xlib ends the process when the connection to the X server breaks (the
// server ended, play's windows killed), from whichever thread met the
// break, and nothing of play would be written. Watched, the break is noted
// and Xlib returns to its caller (play's own thread leaves SDL's call
// instead: callLeftOnBreak): play stops serving the windows, writes its
// files and says why it ended; before its windows are open, there is no
// display.
//
// Another X client may also destroy one of play's windows (a tool that
// closes windows, say). SDL's next request on it then fails, and Xlib's
// default error handler ends the process too. play's own handler takes
// such an error on one of its windows as that window gone, which play then
// closes as if the user had closed it; any other error goes to Xlib's
// handler as before.
//
// Apart from the windows' source, since Xlib's header (which SDL's
// window-system header takes in) defines names (None, Status) that other
// headers use.
#pragma once

#include <SDL2/SDL_events.h>

struct SDL_Window;

namespace plughost {

// Before SDL's video starts: SDL's X driver keeps the error handler it
// finds, calls it after its own and puts it back at its end, so that
// play's handler is the one in place however SDL comes and goes.
void watchXErrors();
// Calls `call`, which must hold nothing that needs ending, and leaves it
// at once if the connection breaks under it: false then. For every call of
// play's thread into SDL's video that may talk to the server: SDL does not
// survive a break under it (it goes on with the replies it did not get and
// crashes, or waits for the server forever). Once it broke, nothing of
// SDL's video is called again.
bool callLeftOnBreak(void (*call)(void*), void* data);
template <class Call>
bool callLeftOnBreak(Call& call) {
  return callLeftOnBreak([](void* c) { (*static_cast<Call*>(c))(); }, &call);
}
// The connection of `window`, when it is an X window, and the window itself
// (SDL is made to pass on the window system's own events, for noteXEvent).
void watchXWindow(SDL_Window* window);
// Any thread: whether the connection has broken.
bool xConnectionLost();
// Each event SDL gives: one that says a watched window was destroyed is noted.
void noteXEvent(const SDL_Event& event);
// Whether another X client destroyed `window` (its destruction seen, or an
// error about it met).
bool xWindowDestroyed(SDL_Window* window);
// Whether `event` is the window system's own word of the left button going
// up; then where the pointer was at that moment, on the screen (SDL's own
// release says only where it last saw the pointer in a window).
bool xLeftRelease(const SDL_Event& event, int& x, int& y);

}  // namespace plughost
