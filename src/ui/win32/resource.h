#pragma once

// Resource numbers, shared by muzorama.rc and the code that loads them.

#define IDI_MUZORAMA 1   // the program's icon; the first, so the shell shows it for the file
#define IDI_GENERATE 101 // the note on the generate button
#define IDR_ABOUT 102    // the About window's photograph, a JPEG
