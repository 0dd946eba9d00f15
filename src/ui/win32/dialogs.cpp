#include "dialogs.h"

#include "syspath.h"
#include "wide.h"

#include <cwchar>
#include <shlobj.h>

namespace {

// The shell's allocator, given back on every path.
class ShellAllocator {
public:
    ShellAllocator() {
        if (FAILED(::SHGetMalloc(&malloc_))) {
            malloc_ = nullptr;
        }
    }
    ~ShellAllocator() {
        if (malloc_ != nullptr) {
            malloc_->Release();
        }
    }
    ShellAllocator(const ShellAllocator&) = delete;
    ShellAllocator& operator=(const ShellAllocator&) = delete;

    [[nodiscard]] IMalloc* Get() const { return malloc_; }

private:
    IMalloc* malloc_ = nullptr;
};

// Memory of the shell's allocator, freed with it on every path.
class ShellMemory {
public:
    ShellMemory(IMalloc* malloc, void* memory) : malloc_(malloc), memory_(memory) {}
    ~ShellMemory() {
        if (memory_ != nullptr) {
            malloc_->Free(memory_);
        }
    }
    ShellMemory(const ShellMemory&) = delete;
    ShellMemory& operator=(const ShellMemory&) = delete;

    [[nodiscard]] void* Get() const { return memory_; }

private:
    IMalloc* malloc_;
    void* memory_;
};

int CALLBACK OpenAtStartFolder(HWND dialog, UINT message, LPARAM, LPARAM startFolder) {
    // Wine's tree matches each folder on the way down by the times it listed, access time
    // included. Parsing the path can move a stale access time after the parse read it and
    // before the tree lists the folder, so the first walk misses; a second one parses again
    // and meets the times the tree holds.
    if (message == BFFM_INITIALIZED && ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, startFolder) == 0) {
        ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, startFolder);
    }
    return 0;
}

} // namespace

void ShowBox(HWND owner, const std::string& caption, const std::string& text, UINT icon) {
    ::MessageBoxW(owner, platform::Wide(text).c_str(), platform::Wide(caption).c_str(), MB_OK | icon);
}

std::optional<std::string> ShowFolderDialog(HWND owner, const std::string& title,
                                            const std::string& startFolder) {
    const ShellAllocator allocator;
    if (allocator.Get() == nullptr) {
        return std::nullopt;
    }
    const ShellMemory name(allocator.Get(), allocator.Get()->Alloc(MAX_PATH * sizeof(wchar_t)));
    if (name.Get() == nullptr) {
        return std::nullopt;
    }
    auto* buffer = static_cast<wchar_t*>(name.Get());
    const std::wstring caption = platform::Wide(title);
    const std::wstring start = platform::Wide(startFolder);

    BROWSEINFOW request{};
    request.hwndOwner = owner;
    request.pszDisplayName = buffer;
    request.lpszTitle = caption.c_str();
    request.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_EDITBOX | BIF_NEWDIALOGSTYLE; // 0x55
    request.lpfn = OpenAtStartFolder;
    request.lParam = reinterpret_cast<LPARAM>(start.c_str());
    const ShellMemory item(allocator.Get(), ::SHBrowseForFolderW(&request));
    if (item.Get() == nullptr) {
        return std::nullopt;
    }
    // The folder's path may be of any length the system takes, unlike its name in the dialog.
    std::wstring path(32768, L'\0');
    if (::SHGetPathFromIDListEx(static_cast<PCIDLIST_ABSOLUTE>(item.Get()), path.data(),
                                static_cast<DWORD>(path.size()), GPFIDL_DEFAULT) == 0) {
        return std::nullopt;
    }
    path.resize(std::wcslen(path.c_str()));
    std::string folder;
    if (!platform::NarrowPath(path, folder)) {
        return std::nullopt;
    }
    return folder;
}

void DisabledWindows::Disable() {
    std::vector<HWND> found;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM list) {
            if (::IsWindowVisible(window) != 0 && ::IsWindowEnabled(window) != 0) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    for (const HWND window : found) {
        ::EnableWindow(window, FALSE);
        windows_.push_back(window);
    }
}

void DisabledWindows::Enable() {
    for (const HWND window : windows_) {
        if (::IsWindow(window) != 0) {
            ::EnableWindow(window, TRUE);
        }
    }
    windows_.clear();
}
