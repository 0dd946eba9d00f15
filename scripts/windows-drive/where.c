/* where.exe: what scripts/windows-drive.sh needs to know of the running program's windows,
 * read from outside as a user sees them. Screen coordinates, text in UTF-8.
 *
 *   where wait CLASS [SECONDS]   exit 0 once a window of the class is shown
 *   where gone CLASS [SECONDS]   exit 0 once none is left
 *   where point CLASS X Y        the screen point of the design's client point X,Y
 *   where text CLASS X Y         the text of the control at the design's point
 *   where count CLASS X Y        the rows of the list box at the design's point
 *   where box                    caption and text of the message box that is open
 *   where copy FILE FOLDER       the stand-in opener: copies FILE into FOLDER under its own name
 *                                (cmd's copy would expand a %NAME% in FILE's path)
 *   where opens FILE CODEPAGE    for each line of the list FILE, read in CODEPAGE (a number, or
 *                                acp: the system's), the file index of what it names, or
 *                                "missing LINE"; exit 1 when some line names nothing
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int designWidth(const wchar_t* cls) {
    return wcscmp(cls, L"TForm2") == 0 ? 638 : 1100;
}

static HWND shown(const wchar_t* cls) {
    HWND window = FindWindowW(cls, NULL);
    return window != NULL && IsWindowVisible(window) ? window : NULL;
}

static void printText(const wchar_t* text) {
    char out[8192];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    printf("%s\n", out);
}

/* The design's client point on the screen, at the scale the window has now. */
static POINT designPoint(HWND window, const wchar_t* cls, int x, int y) {
    RECT client;
    GetClientRect(window, &client);
    const double scale = (double)client.right / designWidth(cls);
    POINT point = {(LONG)(x * scale + 0.5), (LONG)(y * scale + 0.5)};
    ClientToScreen(window, &point);
    return point;
}

static HWND controlAt(HWND window, const wchar_t* cls, int x, int y) {
    POINT point = designPoint(window, cls, x, y);
    ScreenToClient(window, &point);
    return ChildWindowFromPointEx(window, point, CWP_SKIPINVISIBLE);
}

static BOOL CALLBACK findBox(HWND window, LPARAM found) {
    wchar_t cls[64];
    GetClassNameW(window, cls, 64);
    if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window)) {
        *(HWND*)found = window;
        return FALSE;
    }
    return TRUE;
}

static BOOL CALLBACK printStatic(HWND child, LPARAM unused) {
    wchar_t cls[64], text[4096];
    (void)unused;
    GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, L"Static") == 0 && GetWindowTextW(child, text, 4096) > 0) {
        printText(text);
    }
    return TRUE;
}

/* A list file as the program writes them, read as a player would, each line asked of Windows. */
static int opens(const wchar_t* list, const wchar_t* page) {
    const UINT codePage = _wcsicmp(page, L"acp") == 0 ? CP_ACP : (UINT)_wtoi(page);
    /* A list in a folder past MAX_PATH opens in the long form only. */
    wchar_t name[32768] = L"\\\\?\\";
    wcsncat(name, list, 32760);
    FILE* in = _wfopen(wcslen(list) >= MAX_PATH ? name : list, L"rb");
    if (in == NULL) {
        fprintf(stderr, "cannot read the list\n");
        return 2;
    }
    static char bytes[1 << 20];
    const size_t size = fread(bytes, 1, sizeof bytes - 1, in);
    fclose(in);
    bytes[size] = '\0';
    int missing = 0;
    for (char* line = strtok(bytes, "\r\n"); line != NULL; line = strtok(NULL, "\r\n")) {
        wchar_t path[32768];
        const int n = MultiByteToWideChar(codePage, 0, line, -1, path, 32768);
        const HANDLE file = n > 0 ? CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL)
                                  : INVALID_HANDLE_VALUE;
        BY_HANDLE_FILE_INFORMATION info;
        if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info)) {
            printf("%llu\n", ((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow);
        } else {
            printf("missing ");
            printText(path);
            missing = 1;
        }
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    return missing;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"copy") == 0) {
        const wchar_t* name = wcsrchr(argv[2], L'\\');
        wchar_t target[32768];
        _snwprintf(target, 32768, L"%ls\\%ls", argv[3], name != NULL ? name + 1 : argv[2]);
        return CopyFileW(argv[2], target, FALSE) ? 0 : 1;
    }
    if (argc == 4 && wcscmp(argv[1], L"opens") == 0) {
        return opens(argv[2], argv[3]);
    }
    if (argc >= 3 && (wcscmp(argv[1], L"wait") == 0 || wcscmp(argv[1], L"gone") == 0)) {
        const int wantShown = wcscmp(argv[1], L"wait") == 0;
        const int tenths = argc >= 4 ? _wtoi(argv[3]) * 10 : 300;
        for (int i = 0; i < tenths; ++i) {
            if ((shown(argv[2]) != NULL) == wantShown) {
                return 0;
            }
            Sleep(100);
        }
        return 1;
    }
    if (argc == 2 && wcscmp(argv[1], L"box") == 0) {
        HWND box = NULL;
        EnumWindows(findBox, (LPARAM)&box);
        if (box == NULL) {
            return 1;
        }
        wchar_t caption[256];
        GetWindowTextW(box, caption, 256);
        printText(caption);
        EnumChildWindows(box, printStatic, 0);
        return 0;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: see the top of where.c\n");
        return 2;
    }
    HWND window = shown(argv[2]);
    if (window == NULL) {
        fprintf(stderr, "no window of that class is shown\n");
        return 1;
    }
    if (argc < 5) {
        return 2;
    }
    const int x = _wtoi(argv[3]);
    const int y = _wtoi(argv[4]);
    if (wcscmp(argv[1], L"point") == 0) {
        const POINT point = designPoint(window, argv[2], x, y);
        printf("%ld %ld\n", point.x, point.y);
        return 0;
    }
    HWND control = controlAt(window, argv[2], x, y);
    if (control == NULL || control == window) {
        return 1;
    }
    if (wcscmp(argv[1], L"text") == 0) {
        wchar_t text[4096];
        GetWindowTextW(control, text, 4096);
        printText(text);
        return 0;
    }
    if (wcscmp(argv[1], L"count") == 0) {
        printf("%ld\n", (long)SendMessageW(control, LB_GETCOUNT, 0, 0));
        return 0;
    }
    return 2;
}
