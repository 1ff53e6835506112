// The desktop's font configuration (some sixty files of fontconfig's XML on a usual desktop)
// takes longer to read than the application object takes to make; main starts reading it on
// a thread of its own before that object exists, so that it is read by the time the first
// text of the main frame is measured.
#pragma once

// Sets the locale from the environment, as the application object is about to, then starts
// the reading. A second call does nothing.
void StartReadingFontConfiguration();

// Returns once the reading started above is done; at once where none was started.
void WaitForFontConfiguration();
