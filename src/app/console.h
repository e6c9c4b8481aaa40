#pragma once

// The console the program was started from. On Windows the panel is a window program, which
// gets no console of its own: started from one, it attaches to it, so that --help, --version,
// the open failures and Qt's messages appear there and the console's Ctrl+C reaches the exit
// stop. Elsewhere the program simply has its terminal, and this does nothing.
namespace Console {

// Once, first thing in main().
void attachToStarter();

} // namespace Console
