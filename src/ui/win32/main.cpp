/*
 * Builds both windows, publishes them in Form1 and Form2 and runs the message loop; system
 * outlives both windows.
 */
#include "Unit2.h"
#include "win32form1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    const WindowSystem system;
    Win32Form1 form1;
    Form1 = &form1;
    TForm2 form2;
    Form2 = &form2;

    ::ShowWindow(form1.Handle(), show);
    ::UpdateWindow(form1.Handle());
    const int code = RunMessageLoop();
    Form2 = nullptr;
    Form1 = nullptr;
    return code;
}
