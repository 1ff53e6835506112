// The application's style: the desktop's own, with the pictures of the extension buttons
// (the "more" button of a menu bar or tool bar too narrow for its items) drawn by the program
// at the ratio asked for, instead of read from image files. The first image file a process
// reads has every image format plug-in opened to ask whether it reads that format, which a
// start that shows no image does not need.
#pragma once

// Makes the application's style the program's, over the style in force (once: a later call
// keeps it). Does nothing without a widget application.
void InstallProgramStyle();
