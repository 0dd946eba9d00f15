#pragma once

#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

// A picture among the program's resources (RCDATA: JPEG, PNG or whatever the system reads),
// decoded by the system's imaging component.
class Picture {
public:
    explicit Picture(int resource);

    [[nodiscard]] bool Loaded() const { return source_ != nullptr; }
    // Its own size; 0 x 0 when it could not be read.
    [[nodiscard]] SIZE Size() const;
    // A top-down 32-bit bitmap of it at that size, for the caller to delete; nullptr when it
    // cannot be made.
    [[nodiscard]] HBITMAP Bitmap(SIZE size) const;

private:
    Microsoft::WRL::ComPtr<IWICImagingFactory> factory_;
    Microsoft::WRL::ComPtr<IWICBitmapSource> source_;
};
