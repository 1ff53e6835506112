// SIGTERM and SIGINT (a service manager stopping the program, a logout, Ctrl+C in its
// terminal) end the program as File > Exit does: the project windows close, so that the
// session databases commit what they hold and every file is closed, and the event loop ends
// with 0. Nobody may be there to answer, so the questions of the way out are answered without
// a person: changes to a project's design are not saved (No), anything else takes its
// default button. The handler itself only writes a byte to a pipe; the rest runs in the event
// loop.
#pragma once

// Installs the handlers (once; later calls do nothing). TRUE when they are in place.
bool InstallExitSignals();
