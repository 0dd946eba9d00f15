/*
 * Decodes a picture from the program's resources and makes bitmaps of it at a wanted size. The
 * constructor links stream, decoder, frame and converter, and keeps the end of that chain in
 * source_ once every link has succeeded; Size and Bitmap read from there. COM must be initialised
 * on the thread first, which WindowSystem does.
 */
#include "picture.h"

using Microsoft::WRL::ComPtr;

Picture::Picture(int resource) {
    const HMODULE module = ::GetModuleHandleW(nullptr);
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(resource), RT_RCDATA);
    const HGLOBAL data = found != nullptr ? ::LoadResource(module, found) : nullptr;
    auto* bytes = static_cast<BYTE*>(data != nullptr ? ::LockResource(data) : nullptr);
    // Without the resource or the factory source_ stays empty: Loaded is false, Size is 0 x 0 and
    // Bitmap gives nullptr.
    if (bytes == nullptr || FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                                      IID_PPV_ARGS(&factory_)))) {
        return;
    }
    // The resource stays mapped while the program runs, so the stream can read it in place.
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    // The chain stops at the first failure, so no step uses an object that an earlier one did not
    // make.
    if (FAILED(factory_->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(bytes, ::SizeofResource(module, found))) ||
        FAILED(factory_->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                 &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory_->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return;
    }
    // Set last, so a half-built chain is dropped. Its format has four bytes a pixel, which the
    // stride in Bitmap relies on.
    source_ = converter;
}

SIZE Picture::Size() const {
    UINT width = 0;
    UINT height = 0;
    if (source_ != nullptr) {
        source_->GetSize(&width, &height);
    }
    return {static_cast<LONG>(width), static_cast<LONG>(height)};
}

HBITMAP Picture::Bitmap(SIZE size) const {
    if (source_ == nullptr || size.cx <= 0 || size.cy <= 0) {
        return nullptr;
    }
    ComPtr<IWICBitmapSource> sized = source_;
    const SIZE own = Size();
    if (own.cx != size.cx || own.cy != size.cy) {
        ComPtr<IWICBitmapScaler> scaler;
        if (FAILED(factory_->CreateBitmapScaler(&scaler)) ||
            FAILED(scaler->Initialize(source_.Get(), static_cast<UINT>(size.cx), static_cast<UINT>(size.cy),
                                      WICBitmapInterpolationModeFant))) {
            return nullptr;
        }
        // sized holds a reference of its own, so the scaler outlives this block.
        sized = scaler;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    // A negative height puts the top row first in memory, the order in which CopyPixels writes.
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) {
        return nullptr;
    }
    // Rows of 32-bit pixels need no padding: 100 x 50 has a stride of 400 and takes 20000 bytes.
    const UINT stride = static_cast<UINT>(size.cx) * 4;
    if (FAILED(sized->CopyPixels(nullptr, stride, stride * static_cast<UINT>(size.cy),
                                 static_cast<BYTE*>(bits)))) {
        ::DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}
